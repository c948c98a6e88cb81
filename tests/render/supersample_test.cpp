// Edge supersampling: pixel selection, the tile and its offsets, the
// average, and the context around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "render/render_workers.h"
#include "render/supersample.h"
#include "render/test_seam.h"
#include "render/traversal.h"
#include "render_fixture.h"
#include "test_scene.h"

namespace kvrtest {
namespace {

class Supersample : public RenderFixture {
protected:
    // Records one pass of scene slot 0 with the current slot table.
    void recordPass(int index, double lightZ = 0.0) {
        kvr::RenderPass& pass = renderContext.passes[index];
        pass = kvr::RenderPass{};
        pass.sceneSlot = 0;
        for (int k = 0; k < kvr::kPassSlotCount; ++k)
            pass.slots[k] = kvr::SlotAssignment{k, slots[k].pixels, slots[k].width, slots[k].height};
        pass.lightPosition[2] = lightZ;
        renderContext.passCount = index + 1;
    }

    // A frame and a background that differ at every pixel.
    void paintFrameAndBackground() {
        for (int i = 0; i < width * height; ++i) {
            std::array<uint8_t, 4> f = {uint8_t(i), uint8_t(i >> 8), 7, 8};
            std::array<uint8_t, 4> b = {uint8_t(200 - i % 100), 100, 50, 77};
            std::memcpy(&colour[i * 4], f.data(), 4);
            std::memcpy(&background[i * 4], b.data(), 4);
        }
    }

    // The context fields the supersampler changes and must restore.
    struct Geometry {
        uint8_t* target;
        float w, h, sx, sy, cx, cy;
        int32_t stride, supersampling, offX, offY;
        bool operator==(const Geometry&) const = default;
    };
    Geometry geometry() const {
        const kvr::RenderContext& c = renderContext;
        return {c.colourTarget, c.screenWidth, c.screenHeight, c.projScaleX, c.projScaleY, c.centreX,
                c.centreY,      c.rowStride,   c.supersampling, c.tileOffsetX, c.tileOffsetY};
    }
};

TEST_F(Supersample, NoEdgesChangeNothing) {
    paintFrameAndBackground();
    recordPass(0);
    const std::vector<uint8_t> before = colour;
    const Geometry g = geometry();
    kvr::supersampleEdges(renderContext, scenes);
    EXPECT_EQ(colour, before);
    EXPECT_TRUE(geometry() == g);
}

TEST_F(Supersample, SelectsEdgePixelsAndTheirNeighboursInsideThePicture) {
    // Nothing is drawn into the tiles (the scene is empty), so every
    // selected pixel comes out as its background.
    paintFrameAndBackground();
    recordPass(0);
    edges[5 * width + 0] = 0xFF;                   // left border
    edges[(height - 1) * width + width - 1] = 0xFF;  // bottom-right corner
    const std::vector<uint8_t> before = colour;
    const Geometry g = geometry();
    kvr::supersampleEdges(renderContext, scenes);

    std::set<std::pair<int, int>> expected = {{0, 5}, {1, 5}, {0, 4}, {0, 6},
                                              {31, 23}, {30, 23}, {31, 22}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* want = expected.count({x, y}) ? &background[(y * width + x) * 4]
                                                         : &before[(y * width + x) * 4];
            ASSERT_EQ(std::memcmp(pixel(x, y), want, 4), 0) << x << ", " << y;
        }
    EXPECT_TRUE(geometry() == g);
    EXPECT_EQ(renderContext.supersampling, 0);
}

TEST_F(Supersample, GridSizesWithoutATileChangeNothing) {
    paintFrameAndBackground();
    recordPass(0);
    edges[5 * width + 5] = 0xFF;
    const std::vector<uint8_t> before = colour;
    for (int n : {0, -4, 32}) {
        renderContext.supersampleSize = n;
        kvr::supersampleEdges(renderContext, scenes);
        EXPECT_EQ(colour, before) << n;
    }
}

TEST_F(Supersample, EveryPassIsRestoredForEachTile) {
    Picture other(4, 4, {1, 1, 1, 1});
    recordPass(0, 5.0);
    slots[3] = other.slot();
    recordPass(1, 9.0);
    slots[3] = white.slot();  // the table holds pass 1's slot 3 again
    renderContext.lightPosition[2] = 0.0;
    edges[0] = 0xFF;
    kvr::supersampleEdges(renderContext, scenes);
    // The last pass restored is the second one.
    EXPECT_EQ(renderContext.textureSlots[3].pixels, other.pixels.data());
    EXPECT_EQ(renderContext.lightPosition[2], 9.0);
}

TEST_F(Supersample, HalfCoveredPixelsAverageTheirSamples) {
    // A white rectangle whose top-left corner is the camera axis: it covers
    // x >= 16 and y >= 12 exactly, at the scaled size too. Its diagonal
    // lies outside the picture.
    TestScene scene(scenes, 0);
    scene.addRectangle("corner", -20.0f, 0.0f, -2.0f, 0.0f);
    kvr::renderScene(renderContext, scenes, 0, 0, 0);
    recordPass(0);
    const std::vector<uint8_t> drawn = colour;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(pixel(x, y)[0], x >= 16 && y >= 12 ? 255 : 0) << x << ", " << y;

    const Geometry g = geometry();
    kvr::supersampleEdges(renderContext, scenes);
    EXPECT_TRUE(geometry() == g);

    // The left side is marked (column 16), the top side is not. With n = 4
    // pixel (j, i) samples the scaled picture from (4j + 2, 4i + 2): pixel
    // (15, i) sees two of its four columns covered, (16, 11) two of its
    // four rows; 8 of 16 samples white gives 2040 / 16 = 127.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int want = drawn[(y * width + x) * 4];
            if ((x == 15 && y >= 12) || (x == 16 && y == 11)) want = 127;
            const uint8_t* p = pixel(x, y);
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{want, want, want, 0}))
                << x << ", " << y;
        }
}

// The shortcuts of a field's tiles (the draw list, prepared polygons and
// the pool) against drawing every polygon into every tile, with polygons
// of every colour source: slots filled per pass, a slot never filled, a
// kind naming no slot and, in one scene, kind -1, which draws with the
// slot of the polygon before it, possibly in an earlier tile.
TEST_F(Supersample, ShortcutsMatchTheTileByTileForm) {
    configure(61, 37, 4);
    Picture stripes(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) *stripes.at(x, y) = static_cast<uint8_t>(x * 30 + y * 3);
    slots[1] = stripes.slot();
    slots[2] = stripes.slot();
    renderContext.pixelLight = 1;
    renderContext.lightFactor = 1.5;
    renderContext.lightRgb[0] = renderContext.lightRgb[1] = renderContext.lightRgb[2] = 90.0;
    renderContext.lightPosition[2] = -4.0;

    // Small triangles well inside the field (x within +-1.45 and y within
    // +-1.15 reach its sides). Without kind -1 the last polygon drawn names
    // no slot and lies top left, so the tiles at the bottom right leave
    // another slot in the cache than the field before them. With kind -1,
    // a triangle of kind -1 lies on the rows of one that names no slot,
    // right of it: in the tiles of its own edges it draws with what the
    // tiles to its left chose.
    const kvr::Vertex noSlot[3] = {{-0.95f, 0.35f, 0}, {-1.3f, 0.35f, 0}, {-1.1f, -0.25f, 0}};
    const kvr::Vertex borrowing[3] = {{0.3f, 0.4f, 0}, {-0.6f, 0.4f, 0}, {-0.15f, -0.45f, 0}};
    const kvr::Vertex white[3] = {{1.3f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.9f, -1.05f, 0}};
    const kvr::Vertex source[3] = {{1.2f, 0.9f, 0}, {0.4f, 0.9f, 0}, {0.8f, 0.3f, 0}};
    // Grids of 4 x 4 samples and of 3 x 3 (a count that is no power of two).
    for (const int grid : {4, 3})
    for (const bool withKindMinus1 : {false, true}) {
        renderContext.supersampleSize = grid;
        TestScene scene(scenes, 0);
        std::vector<kvr::Vertex> points;
        for (const kvr::Vertex* t : {source, white, noSlot, borrowing})
            for (int k = 0; k < 3; ++k) points.push_back(t[k]);
        if (withKindMinus1)
            scene.add("shards", points, {{0, 1, 2, 1}, {6, 7, 8, 7}, {3, 4, 5, 0}, {9, 10, 11, -1}});
        else
            scene.add("shards", points, {{0, 1, 2, 1}, {3, 4, 5, 0}, {6, 7, 8, 7}});
        std::vector<uint8_t> pictures[2];
        int polls[2] = {0, 0};
        kvr::SlotCache caches[2];
        for (int reference = 1; reference >= 0; --reference) {
            for (const char* threads : {"1", "4"}) {
                if (reference == 1 && threads[0] == '4') continue;
                SCOPED_TRACE("grid " + std::to_string(grid) + ", " + (withKindMinus1 ? "kind -1, " : "") +
                             "threads " + threads);
                kvr::startRenderWorkers(threads);
                std::fill(colour.begin(), colour.end(), 0);
                std::fill(edges.begin(), edges.end(), 0);
                std::fill(depth.begin(), depth.end(), 0.0f);
                kvr::resetSlotCache();
                kvr::useStraightforwardForms(false);
                kvr::renderScene(renderContext, scenes, 0, 0, 0);
                recordPass(0, -4.0);
                kvr::useStraightforwardForms(reference != 0);
                chkAbortCalls = 0;
                kvr::supersampleEdges(renderContext, scenes);
                kvr::useStraightforwardForms(false);
                kvr::stopRenderWorkers();
                if (reference == 1) {
                    pictures[1] = colour;
                    polls[1] = chkAbortCalls;
                    caches[1] = kvr::callingThreadSlotCache();
                    continue;
                }
                EXPECT_TRUE(colour == pictures[1]);
                EXPECT_EQ(chkAbortCalls, polls[1]);
                const kvr::SlotCache& cache = kvr::callingThreadSlotCache();
                EXPECT_EQ(cache.filled, caches[1].filled);
                EXPECT_EQ(cache.usable, caches[1].usable);
                EXPECT_EQ(cache.firstTexel, caches[1].firstTexel);
                EXPECT_EQ(cache.texture.pixels, caches[1].texture.pixels);
            }
        }
        EXPECT_GT(polls[1], 0);
        EXPECT_NE(std::count(edges.begin(), edges.end(), 0xFF), 0);
    }
}

}  // namespace
}  // namespace kvrtest
