// The rasterizer on small pictures with hand-placed screen points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kvrtest {
namespace {

// A w x h picture of '#' in the given runs {row, first column, last column}.
std::vector<std::string> runs(int w, int h, const std::vector<std::array<int, 3>>& spans) {
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (const auto& s : spans)
        for (int x = s[1]; x <= s[2]; ++x) rows[s[0]][x] = '#';
    return rows;
}

using Rasterizer = RenderFixture;

TEST_F(Rasterizer, TrivialRejectionDrawsNothingAndStillPollsAbort) {
    struct Case {
        const char* name;
        double x[3], y[3];
    } cases[] = {
        {"all left", {-10, -2, -10}, {2, 2, 10}},
        {"all right", {33, 40, 33}, {2, 2, 10}},
        {"all above", {2, 10, 2}, {-10, -10, -2}},
        {"all below", {2, 10, 2}, {25, 25, 30}},
    };
    for (const Case& c : cases) {
        configure(32, 24);
        for (int k = 0; k < 3; ++k) setVertex(k, c.x[k], c.y[k], 4);
        draw(polygon(0, 1, 2, 0));
        EXPECT_EQ(drawnCount(), 0) << c.name;
        EXPECT_EQ(chkAbortCalls, 1) << c.name;
    }
}

TEST_F(Rasterizer, ClipsToTheDrawingArea) {
    // One vertex on screen: the rest of the rectangle x >= 16, y >= 12.
    configure(32, 24);
    setVertex(0, 16, 12, 4);
    setVertex(1, 60, 12, 4);
    setVertex(2, 16, 60, 4);
    draw(polygon(0, 1, 2, 0));
    std::vector<std::array<int, 3>> spans;
    for (int r = 12; r < 24; ++r) spans.push_back({r, 16, 31});
    EXPECT_EQ(coverage(), runs(32, 24, spans));

    // Apex above the top, sides leaving through the left and right borders.
    configure(16, 12);
    setVertex(0, 8, -8, 4);
    setVertex(1, 20, 16, 4);
    setVertex(2, -4, 16, 4);
    draw(polygon(0, 1, 2, 0));
    EXPECT_EQ(coverage(), runs(16, 12,
                               {{0, 3, 11}, {1, 3, 12}, {2, 2, 12}, {3, 2, 13}, {4, 1, 13}, {5, 1, 14},
                                {6, 0, 14}, {7, 0, 15}, {8, 0, 15}, {9, 0, 15}, {10, 0, 15}, {11, 0, 15}}));
}

TEST_F(Rasterizer, FlatTopTriangleHasOnlyALowerHalf) {
    configure(16, 12);
    setVertex(0, 2, 2, 4);
    setVertex(1, 12, 2, 4);
    setVertex(2, 2, 12, 4);
    draw(polygon(0, 1, 2, 0));
    // Row r holds the edges at y = r + 1: columns 2 .. 12 - r.
    std::vector<std::array<int, 3>> spans;
    for (int r = 2; r <= 10; ++r) spans.push_back({r, 2, 12 - r});
    EXPECT_EQ(coverage(), runs(16, 12, spans));
}

TEST_F(Rasterizer, DegenerateTrianglesDrawNothing) {
    struct Case {
        const char* name;
        double x[3], y[3];
    } cases[] = {
        {"within one row", {1, 10, 5}, {2.1, 2.5, 2.9}},
        {"collinear", {2, 6, 10}, {2, 6, 10}},
    };
    for (const Case& c : cases) {
        configure(16, 12);
        for (int k = 0; k < 3; ++k) setVertex(k, c.x[k], c.y[k], 4);
        draw(polygon(0, 1, 2, 0));
        EXPECT_EQ(drawnCount(), 0) << c.name;
    }
}

TEST_F(Rasterizer, EqualDepthKeepsTheFirstPolygon) {
    Picture red(4, 4, {0, 0, 255, 0}), blue(4, 4, {255, 0, 0, 0});
    slots[0] = red.slot();
    slots[3] = blue.slot();
    setVertex(0, 2, 2, 4);
    setVertex(1, 20, 2, 4);
    setVertex(2, 2, 20, 4);
    draw(polygon(0, 1, 2, 0));
    draw(polygon(0, 1, 2, 3));
    ASSERT_GT(drawnCount(), 0);
    for (int i = 0; i < width * height; ++i)
        if (depth[i] != 0.0f) {
            ASSERT_EQ(colour[i * 4 + 2], 255) << i;
        }
}

TEST_F(Rasterizer, BackFacesOnlyWithDrawBackFaces) {
    setVertex(0, 2, 2, 4);
    setVertex(1, 20, 2, 4);
    setVertex(2, 2, 20, 4);
    draw(polygon(0, 1, 2, 0));
    const std::vector<std::string> front = coverage();

    configure(32, 24);
    setVertex(0, 2, 2, 4);
    setVertex(1, 20, 2, 4);
    setVertex(2, 2, 20, 4);
    draw(polygon(0, 2, 1, 0));  // counter-clockwise on screen: faces away
    EXPECT_EQ(drawnCount(), 0);

    renderContext.drawBackFaces = 1;
    draw(polygon(0, 2, 1, 0));
    EXPECT_EQ(coverage(), front);
}

TEST_F(Rasterizer, DepthOf2000OrMoreIsNeverDrawn) {
    for (double z : {2000.0, 2500.0}) {
        configure(32, 24);
        setVertex(0, 2, 2, z);
        setVertex(1, 20, 2, z);
        setVertex(2, 2, 20, z);
        draw(polygon(0, 1, 2, 0));
        EXPECT_EQ(drawnCount(), 0) << z;
    }
    configure(32, 24);
    setVertex(0, 2, 2, 1999);
    setVertex(1, 20, 2, 1999);
    setVertex(2, 2, 20, 1999);
    draw(polygon(0, 1, 2, 0));
    EXPECT_GT(drawnCount(), 0);
}

TEST_F(Rasterizer, VertexIndicesThatAddressNoVertexDrawNothing) {
    for (int k = 0; k < 3; ++k) setVertex(k, 2 + 14 * (k == 1), 2 + 14 * (k == 2), 4);
    struct Case {
        int a, b, c;
    } cases[] = {{-1, 1, 2}, {0, -1, 2}, {0, 1, -1}, {0, 1, 3}, {-5, 1, 2}, {0, 1, 1 << 30}};
    for (const Case& c : cases) draw(polygon(c.a, c.b, c.c, 0), 3);
    EXPECT_EQ(drawnCount(), 0);
    EXPECT_EQ(chkAbortCalls, 6);
    draw(polygon(0, 1, 2, 0), 3);
    EXPECT_GT(drawnCount(), 0);
}

TEST_F(Rasterizer, DrawingAreaLargerThanItsBuffersDrawsNothing) {
    struct Case {
        const char* name;
        float width, height;
        int32_t stride;
    } cases[] = {
        {"rows wider than the stride", 33, 24, 32},
        {"more pixels than the full-size buffers", 3840, 2161, 3840},
        {"no stride", 32, 24, 0},
    };
    for (const Case& c : cases) {
        configure(32, 24);
        setVertex(0, 0, 0, 4);
        setVertex(1, 4000, 0, 4);
        setVertex(2, 0, 4000, 4);
        renderContext.screenWidth = c.width;
        renderContext.screenHeight = c.height;
        renderContext.rowStride = c.stride;
        draw(polygon(0, 1, 2, 0));
        EXPECT_EQ(coveredCount(), 0) << c.name;
    }
}

// Texel (x, y) of a 32 x 32 picture: rising to the right and down in every
// channel, so that the bilinear filter's tiny weight on the next texel
// never pulls a value below its own texel.
Picture gradient32() {
    Picture p(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* t = p.at(x, y);
            t[0] = uint8_t(4 * x), t[1] = uint8_t(4 * y), t[2] = uint8_t(x + y), t[3] = 200;
        }
    return p;
}

TEST_F(Rasterizer, OneTexelPerPixelReproducesTheTexture) {
    Picture texture = gradient32();
    slots[1] = texture.slot();
    // A 16 x 16 square showing texture coordinates 0 .. 0.5: one texel per pixel.
    setVertex(0, 0, 0, 4);
    setVertex(1, 16, 0, 4);
    setVertex(2, 16, 16, 4);
    setVertex(3, 0, 16, 4);
    draw(polygon(0, 1, 2, 1, {0, 0, 0.5f, 0, 0.5f, 0.5f}));
    draw(polygon(0, 2, 3, 1, {0, 0, 0.5f, 0.5f, 0, 0.5f}));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const uint8_t* t = texture.at(c, r);
            const uint8_t* p = pixel(c, r);
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{t[0], t[1], t[2], 0}))
                << c << ", " << r;  // byte 3 keeps the target's value
        }
    EXPECT_EQ(coveredCount(), 256);
}

TEST_F(Rasterizer, MirroredGeometryKeepsTheTextureReadingLeftToRight) {
    Picture texture = gradient32();
    slots[1] = texture.slot();
    // A square at x 4 .. 12 with u 0.25 .. 0.5 (texel = x + 4), drawn as a
    // mirrored projection puts it: at x 20 .. 28, the camera points unchanged.
    const double xs[4] = {4, 12, 12, 4}, ys[4] = {4, 4, 12, 12};
    for (int k = 0; k < 4; ++k) {
        setVertex(k, xs[k], ys[k], 4);
        screen[k].x = 32 - xs[k];
    }
    renderContext.mirrorX = 1;
    draw(polygon(0, 1, 2, 1, {0.25f, 0.25f, 0.5f, 0.25f, 0.5f, 0.5f}));
    draw(polygon(0, 2, 3, 1, {0.25f, 0.25f, 0.5f, 0.5f, 0.25f, 0.5f}));
    EXPECT_EQ(coveredCount(), 64);
    for (int r = 4; r < 12; ++r)
        for (int c = 20; c < 28; ++c) {
            const uint8_t* t = texture.at(c - 4, r + 4);
            const uint8_t* p = pixel(c, r);
            ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{t[0], t[1], t[2]}))
                << c << ", " << r;
        }
}

TEST_F(Rasterizer, TextureCoordinatesUseTheDepthOfThePixelToTheLeft) {
    // Every vertex has u = v = 16.5 texels, so a perspective-correct
    // coordinate would be 16.5 everywhere. With the reciprocal depth taken
    // one pixel to the left, a span whose depth falls to the right reads
    // further right after its first pixel; the first pixel uses its own.
    Picture columns(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) columns.at(x, y)[0] = uint8_t(x);
    slots[1] = columns.slot();
    renderContext.bilinearFilter = 0;
    setVertex(0, 0, 0, 100);
    setVertex(1, 16, 0, 1);
    setVertex(2, 0, 16, 100);
    const float t = 16.5f / 32.0f;
    draw(polygon(0, 1, 2, 1, {t, t, t, t, t, t}));
    ASSERT_GT(coveredCount(), 100);
    int beyond = 0;
    for (int r = 0; r < 16; ++r) {
        bool first = true;
        for (int c = 0; c < 16; ++c) {
            if (depth[r * width + c] == 0.0f) continue;
            int texel = pixel(c, r)[0];
            if (first) {
                EXPECT_EQ(texel, 16) << c << ", " << r;
            }
            EXPECT_GE(texel, 16) << c << ", " << r;
            beyond += texel > 16;
            first = false;
        }
    }
    EXPECT_GT(beyond, 0);
}

TEST_F(Rasterizer, KindMinusOneTakesTheFlatColourOfThePreviousSlot) {
    Picture objectColour(4, 4, {1, 2, 3, 4}), source(8, 8, {50, 60, 70, 80});
    source.at(0, 0)[0] = 9;  // the first texel differs from the rest
    slots[0] = objectColour.slot();
    slots[1] = source.slot();
    auto triangleAt = [&](int first, int x) {
        setVertex(first, x, 2, 4);
        setVertex(first + 1, x + 8, 2, 4);
        setVertex(first + 2, x, 10, 4);
    };
    triangleAt(0, 0);
    triangleAt(3, 10);
    triangleAt(6, 20);

    // The very first polygon: the slot cache is empty and slot 0 is used.
    draw(polygon(0, 1, 2, -1));
    EXPECT_EQ((std::array<int, 4>{pixel(1, 3)[0], pixel(1, 3)[1], pixel(1, 3)[2], pixel(1, 3)[3]}),
              (std::array<int, 4>{1, 2, 3, 4}));

    // After a source polygon: flat, in the first texel of slot 1's picture,
    // even when a back-facing polygon was passed over in between.
    draw(polygon(3, 4, 5, 1, {0, 0, 1, 0, 0, 1}));
    draw(polygon(2, 1, 0, 2));  // faces away: never reaches the slot table
    draw(polygon(6, 7, 8, -1));
    for (int x = 21; x < 26; ++x)
        EXPECT_EQ((std::array<int, 4>{pixel(x, 3)[0], pixel(x, 3)[1], pixel(x, 3)[2], pixel(x, 3)[3]}),
                  (std::array<int, 4>{9, 60, 70, 80}));
}

TEST_F(Rasterizer, SlotsWithoutPicturesDrawNothing) {
    Picture empty;
    struct Case {
        const char* name;
        int kind;
        kvr::TextureSlot slot;  // put into the kind's slot when it has one
    } cases[] = {
        {"never-filled slot 6", 6, {}},
        {"never-filled slot 9", 9, {}},
        {"no slot above 9", 10, {}},
        {"no slot below -1", -2, {}},
        {"source slot with no pixels", 1, {nullptr, 8, 8}},
        {"source picture of width 0", 2, {white.pixels.data(), 0, 32}},
        {"flat slot of height 0", 3, {white.pixels.data(), 32, 0}},
        {"sizes of 65536: 0 in the low 16 bits", 4, {white.pixels.data(), 65536, 65536}},
    };
    for (const Case& c : cases) {
        configure(32, 24);
        if (c.kind >= 0 && c.kind < kvr::kTextureSlotCount) slots[c.kind] = c.slot;
        for (int k = 0; k < 3; ++k) setVertex(k, 2 + 14 * (k == 1), 2 + 14 * (k == 2), 4);
        draw(polygon(0, 1, 2, c.kind));
        EXPECT_EQ(drawnCount(), 0) << c.name;
        // A kind -1 polygon after it draws with the same (missing) slot.
        draw(polygon(0, 1, 2, -1));
        EXPECT_EQ(drawnCount(), 0) << c.name << ", then kind -1";
    }
}

TEST_F(Rasterizer, PixelLightUsesThePixelsCameraPoint) {
    // A square facing the camera at z 4 with the light at the camera: the
    // highlight is strongest where the pixel's point lies on the axis, at
    // the centre pixel (16, 12), which gets the full head-on 175.
    kvr::RenderContext& c = renderContext;
    c.pixelLight = 1;
    c.lightFactor = 1.9;
    c.lightRgb[0] = c.lightRgb[1] = c.lightRgb[2] = 235.0 * 100.0 / 255.0;
    Picture grey(4, 4, {10, 10, 10, 0});
    slots[0] = grey.slot();
    setVertex(0, 0, 0, 4);
    setVertex(1, 32, 0, 4);
    setVertex(2, 32, 24, 4);
    setVertex(3, 0, 24, 4);
    draw(polygon(0, 1, 2, 0));
    draw(polygon(0, 2, 3, 0));
    EXPECT_EQ(pixel(16, 12)[0], 10 + 175);
    EXPECT_EQ(pixel(16, 12)[3], 0);
    EXPECT_LT(pixel(15, 12)[0], 185);
    EXPECT_LT(pixel(16, 11)[0], 185);
    EXPECT_LT(pixel(0, 0)[0], pixel(8, 6)[0]);
    EXPECT_GT(pixel(0, 0)[0], 10);
}

TEST_F(Rasterizer, FlatLightIsAddedToEveryPixel) {
    kvr::RenderContext& c = renderContext;
    c.flatLight = 1;
    c.lightFactor = 1.9;
    c.lightRgb[0] = c.lightRgb[1] = c.lightRgb[2] = 235.0 * 100.0 / 255.0;
    Picture grey(4, 4, {50, 60, 70, 0});
    slots[0] = grey.slot();
    // Light along the normal from the object's first camera point.
    setVertex(0, 16, 12, 4);
    setVertex(1, 30, 12, 4);
    setVertex(2, 16, 22, 4);
    c.lightPosition[0] = camera[0].x;
    c.lightPosition[1] = camera[0].y;
    draw(polygon(0, 1, 2, 0));
    ASSERT_GT(drawnCount(), 0);
    for (int i = 0; i < width * height; ++i)
        if (depth[i] != 0.0f) {
            ASSERT_EQ((std::array<int, 3>{colour[i * 4], colour[i * 4 + 1], colour[i * 4 + 2]}),
                      (std::array<int, 3>{225, 235, 245}));
        }
}

// Numbers spread evenly over [low, high), the same for a seed on every run.
class Uniform {
public:
    explicit Uniform(uint64_t seed) : seed_(seed) {}
    double operator()(double low, double high) {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return low + (high - low) * static_cast<double>(seed_ >> 11) / 9007199254740992.0;
    }

private:
    uint64_t seed_;
};

// The test that passes over a tile's triangle lying wholly behind the
// tile's depth values: whatever it calls hidden, filling draws nothing of.
// Triangles of every kind (small, large, reaching far outside, slivers,
// tilted steeply in depth, either facing) against depth values just in
// front of, among and behind them; it must also call some hidden.
TEST_F(Rasterizer, FillsCalledHiddenDrawNothing) {
    Uniform uniform(0x9E3779B97F4A7C15ull);
    int hidden = 0, drawn = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        configure(8, 8);
        renderContext.drawBackFaces = 1;
        slots[1] = white.slot();
        const int shape = trial % 4;
        const double reach = shape == 0 ? 12.0 : shape == 1 ? 60.0 : 5000.0;
        for (int k = 0; k < 3; ++k)
            setVertex(k, uniform(-reach, reach + 8), uniform(-reach, reach + 8), uniform(3.0, 6.0));
        if (shape == 3) {
            // A sliver: the third vertex almost on the line of the first two.
            const double t = uniform(0.0, 1.0);
            setVertex(2, screen[0].x + t * (screen[1].x - screen[0].x) + uniform(-1e-3, 1e-3),
                      screen[0].y + t * (screen[1].y - screen[0].y), screen[2].z);
        }
        // Depth values around the triangle's: the nearest one at a depth
        // chosen among its vertices' and a little beyond them, or (every
        // other trial) close to its nearest vertex's.
        const double nearestZ = std::min(screen[0].z, std::min(screen[1].z, screen[2].z));
        const double front = trial % 2 == 0 ? uniform(2.9, 6.1) : nearestZ + uniform(-0.02, 0.02);
        const float nearest = static_cast<float>(2000.0 - front);
        for (float& d : depth) d = nearest + static_cast<float>(uniform(0.0, 0.5));
        depth[trial % 64] = nearest;

        kvr::SlotCache cache;
        kvr::TriangleJob job;
        if (!kvr::setUpTriangle(renderContext, cache, polygon(0, 1, 2, 1, {0, 0, 1, 0, 0, 1}), screen.data(),
                                camera.data(), 16, job))
            continue;
        const bool calledHidden = kvr::fillIsHidden(renderContext, job, nearest);
        const std::vector<float> depthBefore = depth;
        const std::vector<uint8_t> colourBefore = colour;
        kvr::fillTriangle(renderContext, job, 0, INT32_MAX);
        const bool changed = depth != depthBefore || colour != colourBefore;
        if (calledHidden) {
            ++hidden;
            ASSERT_FALSE(changed) << "trial " << trial;
        }
        if (changed) ++drawn;
    }
    EXPECT_GT(hidden, 1000);
    EXPECT_GT(drawn, 1000);

    // Nothing is hidden behind a depth value of 0 (nothing drawn there).
    configure(8, 8);
    setVertex(0, 0, 0, 1900);
    setVertex(1, 8, 0, 1900);
    setVertex(2, 0, 8, 1900);
    kvr::SlotCache cache;
    kvr::TriangleJob job;
    ASSERT_TRUE(kvr::setUpTriangle(renderContext, cache, polygon(0, 1, 2, 0), screen.data(), camera.data(), 16, job));
    EXPECT_FALSE(kvr::fillIsHidden(renderContext, job, 0.0f));
    EXPECT_TRUE(kvr::fillIsHidden(renderContext, job, 200.0f));
}

// The test that passes over a tile's triangle missing the tile: whatever
// it calls missing, filling into cleared depth values (where every pixel
// tested is drawn) draws nothing of. Triangles near and across the area's
// borders and corners, slivers along them and ones reaching far out; it
// must also call some missing.
TEST_F(Rasterizer, FillsCalledMissingTheAreaDrawNothing) {
    Uniform uniform(0x2545F4914F6CDD1Dull);
    int missing = 0, drawn = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        configure(8, 8);
        renderContext.drawBackFaces = 1;
        const int shape = trial % 4;
        const double reach = shape == 0 ? 4.0 : shape == 1 ? 16.0 : 3000.0;
        for (int k = 0; k < 3; ++k)
            setVertex(k, uniform(-reach, reach + 8), uniform(-reach, reach + 8), uniform(3.0, 6.0));
        if (shape == 3) {
            // A sliver along a line through the area's corner region.
            const double t = uniform(0.0, 1.0);
            setVertex(2, screen[0].x + t * (screen[1].x - screen[0].x) + uniform(-0.5, 0.5),
                      screen[0].y + t * (screen[1].y - screen[0].y), screen[2].z);
        }
        kvr::SlotCache cache;
        kvr::TriangleJob job;
        if (!kvr::setUpTriangle(renderContext, cache, polygon(0, 1, 2, 0), screen.data(), camera.data(), 16, job))
            continue;
        const bool calledMissing = kvr::fillMissesArea(renderContext, job);
        kvr::fillTriangle(renderContext, job, 0, INT32_MAX);
        const bool changed = coveredCount() != 0;
        if (calledMissing) {
            ++missing;
            ASSERT_FALSE(changed) << "trial " << trial;
        }
        if (changed) ++drawn;
    }
    EXPECT_GT(missing, 1000);
    EXPECT_GT(drawn, 1000);
}

}  // namespace
}  // namespace kvrtest
