// Fade, the two lighting variants, coordinate folding and texel fetches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "render/shading.h"
#include "render_fixture.h"

namespace kvrtest {
namespace {

using kvr::InnerSide;
using kvr::RenderContext;
using kvr::TextureView;
using kvr::TriangleState;

TEST(FadeFactor, RisesAndFallsWithSinglePrecisionLimits) {
    struct Case {
        double progress, fade;
    } cases[] = {
        {0.0, 0.0},
        // 0.025 / 0.05f: the single-precision limit shows in the last digits.
        {0.025, 0.4999999925494195},
        {0.5, 1.0},
        {0.97, 0.5999997675418893},
        {1.0, -2.2351741457704577e-07},
    };
    for (const Case& c : cases) EXPECT_EQ(kvr::fadeFactorFor(c.progress), c.fade) << c.progress;
}

// A light at the camera and a polygon facing it head-on from z = 3.
struct LightSetup {
    RenderContext context{};
    TriangleState triangle{};
    Point3 object[2] = {{0, 0, 3}, {-1, -1, -1}};

    LightSetup() {
        context.lightRgb[0] = context.lightRgb[1] = context.lightRgb[2] = 235.0 * 100.0 / 255.0;
        context.lightFactor = 1.9;
        context.flatLight = 1;
        context.progress = 0.5;
        triangle.faceNormal[2] = -1.0;
        triangle.facing = -1.0;
    }
};

TEST(FlatLight, DefaultHeadOnLightAddsAndSaturates) {
    LightSetup s;
    kvr::shadePolygon(s.context, s.triangle, s.object);
    EXPECT_EQ(s.triangle.lightAdd[0], 175);
    EXPECT_EQ(s.triangle.lightAdd[1], 175);
    EXPECT_EQ(s.triangle.lightAdd[2], 175);

    uint8_t grey[4] = {200, 200, 200, 7};
    kvr::addFlatLight(s.triangle, grey);
    EXPECT_EQ((std::array<uint8_t, 4>{grey[0], grey[1], grey[2], grey[3]}),
              (std::array<uint8_t, 4>{255, 255, 255, 7}));
    uint8_t dark[4] = {50, 60, 70, 7};
    kvr::addFlatLight(s.triangle, dark);
    EXPECT_EQ((std::array<uint8_t, 4>{dark[0], dark[1], dark[2], dark[3]}),
              (std::array<uint8_t, 4>{225, 235, 245, 7}));
}

TEST(FlatLight, FadeConstantIsSinglePrecision) {
    // With 0.05 in double the fade at 0.025 would be exactly 0.5 and the
    // addition 50; the single-precision limit gives 49.
    LightSetup s;
    s.context.lightRgb[0] = 100.0;
    s.context.lightFactor = 1.0;
    s.context.progress = 0.025;
    kvr::shadePolygon(s.context, s.triangle, s.object);
    EXPECT_EQ(s.triangle.lightAdd[0], 49);
}

TEST(FlatLight, LightFromBehindNeedsTwoSidedLight) {
    LightSetup s;
    s.context.lightPosition[2] = 10.0;  // behind the polygon
    kvr::shadePolygon(s.context, s.triangle, s.object);
    EXPECT_EQ(s.triangle.lightAdd[0], 0);

    s.context.twoSidedLight = 1;
    kvr::shadePolygon(s.context, s.triangle, s.object);
    EXPECT_EQ(s.triangle.lightAdd[0], 175);
}

TEST(FlatLight, NoAdditionsWhenOff) {
    LightSetup s;
    s.context.flatLight = 0;
    s.triangle.lightAdd[0] = 12345;
    kvr::shadePolygon(s.context, s.triangle, s.object);
    EXPECT_EQ(s.triangle.lightAdd[0], 12345);  // left alone
    EXPECT_EQ(s.triangle.fadeFactor, 1.0);
}

TEST(Highlight, FollowsFacingAndLightSide) {
    // Q sits at (0, 0, 3); the light is in front of it (z 0) or behind (z 10).
    struct Case {
        const char* name;
        double facing, lightZ;
        int twoSided;
        int added;  // to a byte of 10
    } cases[] = {
        {"front, lit", -1, 0, 0, 175},
        {"front, lit from behind", -1, 10, 0, 0},
        {"front, lit from behind, two-sided", -1, 10, 1, 175},
        {"back, one-sided", 1, 10, 0, 0},
        {"back, two-sided, light on the normal's side", 1, 0, 1, 0},
        {"back, two-sided, light on the far side", 1, 10, 1, 175},
    };
    for (const Case& c : cases) {
        LightSetup s;
        s.triangle.fadeFactor = 1.0;
        s.triangle.facing = c.facing;
        s.context.twoSidedLight = c.twoSided;
        s.context.lightPosition[2] = c.lightZ;
        double q[3] = {0, 0, 3};
        uint8_t px[4] = {10, 10, 10, 10};
        kvr::addHighlight(s.context, s.triangle, q, px);
        EXPECT_EQ(px[0], 10 + c.added) << c.name;
        EXPECT_EQ(px[3], 10) << c.name;
    }
}

TEST(Highlight, CubeNarrowsTheHighlight) {
    // 60 degrees between light and normal: (0.5)^3 of the head-on 175.1.
    LightSetup s;
    s.triangle.fadeFactor = 1.0;
    s.context.lightPosition[0] = std::sqrt(3.0);
    s.context.lightPosition[2] = 2.0;  // from Q = (0, 0, 3): direction (sqrt 3, 0, -1) / 2
    double q[3] = {0, 0, 3};
    uint8_t px[4] = {0, 0, 0, 0};
    kvr::addHighlight(s.context, s.triangle, q, px);
    EXPECT_EQ(px[0], 21);  // trunc(92.157 * 1.9 / 8) = trunc(21.887)
}

TEST(Fold, CoordinatesOutsideTheTexture) {
    struct Case {
        double u, folded;
    } cases[] = {
        {3.5, 3.5},     // inside: unchanged
        {0.0, 0.0},
        {8.0, 0.0},     // u = tw
        {8.25, 2.0},    // the fraction of u, scaled by tw
        {-0.25, 6.0},   // 0.75 x tw
        {-1.0, 8.0},    // a negative whole number reaches tw
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(kvr::foldCoordinate(c.u, 8), c.folded) << c.u;
}

// A 2 x 2 texture whose blue channel holds a, b (top row) and c, d.
struct TwoByTwo {
    Picture picture{2, 2};
    TwoByTwo(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        picture.at(0, 0)[0] = a;
        picture.at(1, 0)[0] = b;
        picture.at(0, 1)[0] = c;
        picture.at(1, 1)[0] = d;
        for (int i = 0; i < 4; ++i) picture.pixels[i * 4 + 3] = 99;
    }
    TextureView view() { return TextureView{picture.pixels.data(), 2, 2}; }
};

TEST(Bilinear, WeightsAtTheCentreOfFourTexels) {
    // At (1.5, 1.5) each weight on the lower/right texel is 0.5000033: a
    // value of 4 on texel (1, 1) gives 4 x 0.25000330 = 1.0000132 (1),
    // on texel (0, 0) 4 x 0.4999967^2 = 0.99998 (0).
    struct Case {
        uint8_t a, b, c, d, result;
    } cases[] = {
        {0, 0, 0, 4, 1},
        {4, 0, 0, 0, 0},
        {0, 2, 0, 2, 1},  // horizontal weight 0.5000033 on the right column
        {2, 0, 2, 0, 0},
        {0, 0, 2, 2, 1},  // vertical weight on the lower row
        {2, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TwoByTwo t(c.a, c.b, c.c, c.d);
        uint8_t px[4] = {0, 0, 0, 7};
        kvr::sampleBilinear(t.view(), 1.5, 1.5, px);
        EXPECT_EQ(px[0], c.result) << int(c.a) << int(c.b) << int(c.c) << int(c.d);
        EXPECT_EQ(px[3], 7);  // byte 3 is never written
    }
}

TEST(Bilinear, EdgesAndCornerOfTheTexture) {
    TwoByTwo t(10, 20, 30, 40);
    struct Case {
        double u, v;
        uint8_t result;
    } cases[] = {
        {1.999999, 1.999999, 40},  // both in [1.9999967, 2): copy of texel (1, 1)
        {2.0, 2.0, 40},
        {1.99999, 1.99999, 39},    // just below: a four-texel blend, weights 0.9999933
        {1.999999, 1.5, 30},       // last column: vertical blend only, 20 + 20 x 0.5000033
        {1.5, 1.999999, 35},       // last row: horizontal blend only
        {0.5, 1.0, 15},            // a < 0: weight 0.9999967 - u = 0.4999967 on the right texel
        {0.0, 0.0, 39},            // u = v = 0 sits almost on texel (1, 1): 39.9999
    };
    for (const Case& c : cases) {
        uint8_t px[4] = {0, 0, 0, 7};
        kvr::sampleBilinear(t.view(), c.u, c.v, px);
        EXPECT_EQ(px[0], c.result) << c.u << ", " << c.v;
        EXPECT_EQ(px[3], 7);
    }
}

TEST(Nearest, CopiesWholeTexelsAndStaysInsideTheTexture) {
    // Texel (x, y) holds (x, y, 50, 60 + x).
    Picture p(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* t = p.at(x, y);
            t[0] = uint8_t(x), t[1] = uint8_t(y), t[2] = 50, t[3] = uint8_t(60 + x);
        }
    RenderContext context{};
    context.bilinearFilter = 0;
    TextureView view{p.pixels.data(), 3, 2};
    struct Case {
        double u, v;
        int x, y;
    } cases[] = {
        {0.0, 0.0, 0, 0},
        {2.9, 1.9, 2, 1},
        {1.5, 0.5, 1, 0},
        {-1.0, 0.5, 2, 0},   // folds to u' = 3: the last column, not the next row
        {0.5, -2.0, 0, 1},   // folds to v' = 2: the last row, not past the picture
        {-1.0, -1.0, 2, 1},
    };
    for (const Case& c : cases) {
        uint8_t px[4] = {0, 0, 0, 0};
        kvr::fetchTexel(context, view, c.u, c.v, px);
        EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}),
                  (std::array<uint8_t, 4>{uint8_t(c.x), uint8_t(c.y), 50, uint8_t(60 + c.x)}))
            << c.u << ", " << c.v;
    }
}

}  // namespace
}  // namespace kvrtest
