// A small render context for the renderer's unit tests: a W x H frame
// buffer with its depth buffer, edge map and background, the point lists,
// a slot table and small textures, all owned by the fixture.
#ifndef KVR_TESTS_RENDER_FIXTURE_H
#define KVR_TESTS_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/context.h"
#include "render/rasterizer.h"
#include "render/test_seam.h"
#include "scene/object_model.h"
#include "scene/scene.h"

namespace kvrtest {

using kvr::Point3;
using kvr::PolygonRecord;

// A texture with its own pixels, 4 bytes per texel (blue, green, red, spare).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    Picture() = default;
    Picture(int w, int h, std::array<uint8_t, 4> fill = {0, 0, 0, 0}) : width(w), height(h), pixels(w * h * 4) {
        for (int i = 0; i < w * h; ++i) std::memcpy(&pixels[i * 4], fill.data(), 4);
    }
    uint8_t* at(int x, int y) { return &pixels[(y * width + x) * 4]; }
    kvr::TextureSlot slot() { return kvr::TextureSlot{pixels.data(), uint32_t(width), uint32_t(height)}; }
};

// Counts opChkAbort calls (the test executable's own definition).
extern int chkAbortCalls;

class RenderFixture : public ::testing::Test {
protected:
    int width = 32, height = 24;
    std::vector<uint8_t> colour, background, edges, tile;
    std::vector<float> depth;
    std::vector<Point3> camera, screen;
    kvr::TextureSlot slots[kvr::kTextureSlotCount] = {};
    Picture white{32, 32, {255, 255, 255, 0}};
    kvr::SceneSlots scenes;  // filled by the tests that draw scenes
    kvr::RenderContext renderContext = {};

    void SetUp() override { configure(32, 24); }

    void TearDown() override {
        kvr::resetSlotCache();
    }

    // A fresh context for a w x h drawing area: black frame and background,
    // cleared depth and edges, slots 0 and 3 to 5 white, no light.
    void configure(int w, int h, int supersampleSize = 4) {
        width = w;
        height = h;
        colour.assign(w * h * 4, 0);
        background.assign(w * h * 4, 0);
        edges.assign(w * h, 0);
        depth.assign(w * h, 0.0f);
        tile.assign(supersampleSize * supersampleSize * 4, 0);
        camera.assign(kvr::kPointListCapacity, Point3{-1, -1, -1});
        screen.assign(kvr::kPointListCapacity, Point3{-1, -1, -1});
        for (auto& s : slots) s = kvr::TextureSlot{};
        for (int k : {0, 3, 4, 5}) slots[k] = white.slot();

        kvr::RenderContext& c = renderContext;
        c = kvr::RenderContext{};
        kvr::setDrawingArea(c, w, h);
        c.colourTarget = colour.data();
        c.background = background.data();
        c.depthBuffer = depth.data();
        c.edgeMap = edges.data();
        c.supersampleTile = tile.data();
        c.supersampleSize = supersampleSize;
        c.cameraPoints = camera.data();
        c.screenPoints = screen.data();
        c.textureSlots = slots;
        c.bilinearFilter = 1;
        c.progress = 0.5;
        kvr::resetSlotCache();
        chkAbortCalls = 0;
    }

    // Places vertex i at pixel position (sx, sy) with depth z; its camera
    // point is the projection undone, so the polygon's facing follows its
    // screen winding: clockwise on screen (y down) faces the viewer.
    void setVertex(int i, double sx, double sy, double z) {
        const kvr::RenderContext& c = renderContext;
        screen[i] = Point3{sx, sy, z};
        camera[i] = Point3{-(sx - c.centreX) / c.projScaleX * z / 1.4007,
                           -(sy - c.centreY) / c.projScaleY * z / 1.4007, z};
    }

    static PolygonRecord polygon(int a, int b, int c, int kind,
                                 std::array<float, 6> uv = {0, 0, 0, 0, 0, 0}) {
        PolygonRecord p{};
        p.vertexIndex[0] = a;
        p.vertexIndex[1] = b;
        p.vertexIndex[2] = c;
        p.vertexIndex[3] = -1;
        p.surfaceKind = kind;
        for (int k = 0; k < 6; ++k) p.texCoord[k] = uv[k];
        return p;
    }

    void draw(const PolygonRecord& p, int pointCount = 16) {
        kvr::drawTriangle(renderContext, p, screen.data(), camera.data(), pointCount);
    }

    uint8_t* pixel(int x, int y) { return &colour[(y * width + x) * 4]; }
    uint8_t edge(int x, int y) const { return edges[y * width + x]; }

    // Pixels whose colour differs from the background's.
    int drawnCount() const {
        int count = 0;
        for (int i = 0; i < width * height; ++i)
            if (std::memcmp(&colour[i * 4], &background[i * 4], 4) != 0) ++count;
        return count;
    }

    // Pixels that passed a depth test.
    int coveredCount() const {
        int count = 0;
        for (float d : depth) count += d != 0.0f;
        return count;
    }

    // 1 where a pixel was drawn (depth written), as rows of text.
    std::vector<std::string> coverage() const {
        std::vector<std::string> rows;
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x) row += depth[y * width + x] != 0.0f ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

}  // namespace kvrtest

#endif
