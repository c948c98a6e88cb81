// Edge supersampling: pixel selection, the tile and its offsets, the
// average, and the context around it.
#include <gtest/gtest.h>

#include <array>

#include "render/supersample.h"
#include "render/traversal.h"
#include "render_fixture.h"
#include "test_scene.h"

namespace kvrtest {
namespace {

class Supersample : public RenderFixture {
protected:
    // Records one pass of scene slot 0 with the current slot table.
    void recordPass(int index, double lightZ = 0.0) {
        kvr::RenderPass& pass = kvr::renderContext.passes[index];
        pass = kvr::RenderPass{};
        pass.sceneSlot = 0;
        for (int k = 0; k < kvr::kPassSlotCount; ++k)
            pass.slots[k] = kvr::SlotAssignment{k, slots[k].pixels, slots[k].width, slots[k].height};
        pass.lightPosition[2] = lightZ;
        kvr::renderContext.passCount = index + 1;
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
    static Geometry geometry() {
        const kvr::RenderContext& c = kvr::renderContext;
        return {c.colourTarget, c.screenWidth, c.screenHeight, c.projScaleX, c.projScaleY, c.centreX,
                c.centreY,      c.rowStride,   c.supersampling, c.tileOffsetX, c.tileOffsetY};
    }
};

TEST_F(Supersample, NoEdgesChangeNothing) {
    paintFrameAndBackground();
    recordPass(0);
    const std::vector<uint8_t> before = colour;
    const Geometry g = geometry();
    kvr::supersampleEdges();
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
    kvr::supersampleEdges();

    std::set<std::pair<int, int>> expected = {{0, 5}, {1, 5}, {0, 4}, {0, 6},
                                              {31, 23}, {30, 23}, {31, 22}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* want = expected.count({x, y}) ? &background[(y * width + x) * 4]
                                                         : &before[(y * width + x) * 4];
            ASSERT_EQ(std::memcmp(pixel(x, y), want, 4), 0) << x << ", " << y;
        }
    EXPECT_TRUE(geometry() == g);
    EXPECT_EQ(kvr::renderContext.supersampling, 0);
}

TEST_F(Supersample, GridSizesWithoutATileChangeNothing) {
    paintFrameAndBackground();
    recordPass(0);
    edges[5 * width + 5] = 0xFF;
    const std::vector<uint8_t> before = colour;
    for (int n : {0, -4, 32}) {
        kvr::renderContext.supersampleSize = n;
        kvr::supersampleEdges();
        EXPECT_EQ(colour, before) << n;
    }
}

TEST_F(Supersample, EveryPassIsRestoredForEachTile) {
    Picture other(4, 4, {1, 1, 1, 1});
    recordPass(0, 5.0);
    slots[3] = other.slot();
    recordPass(1, 9.0);
    slots[3] = white.slot();  // the table holds pass 1's slot 3 again
    kvr::renderContext.lightPosition[2] = 0.0;
    edges[0] = 0xFF;
    kvr::supersampleEdges();
    // The last pass restored is the second one.
    EXPECT_EQ(kvr::renderContext.textureSlots[3].pixels, other.pixels.data());
    EXPECT_EQ(kvr::renderContext.lightPosition[2], 9.0);
}

TEST_F(Supersample, HalfCoveredPixelsAverageTheirSamples) {
    if (!transformPoses()) GTEST_SKIP() << "posing of scene entries is not built yet";
    // A white rectangle whose top-left corner is the camera axis: it covers
    // x >= 16 and y >= 12 exactly, at the scaled size too. Its diagonal
    // lies outside the picture.
    TestScene scene(0);
    scene.addRectangle("corner", -20.0f, 0.0f, -2.0f, 0.0f);
    kvr::renderScene(0, 0, 0);
    recordPass(0);
    const std::vector<uint8_t> drawn = colour;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(pixel(x, y)[0], x >= 16 && y >= 12 ? 255 : 0) << x << ", " << y;

    const Geometry g = geometry();
    kvr::supersampleEdges();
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

}  // namespace
}  // namespace kvrtest
