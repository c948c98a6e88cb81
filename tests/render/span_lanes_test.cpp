// The span shader's wide stages at every SIMD level the processor has,
// against the scalar forms they stand for: the light of a pixel as
// addHighlight adds it, and the depth test with 1 / W and the texture
// coordinates of a span's pixels as the reference span forms them. Inputs
// include what takes the odd branches (a zero light vector, lit and unlit
// sides, numbers that are not, huge and tiny depths, coordinates far
// outside the texture and on its last column and row, points along spans
// in every direction), counts that leave every remainder of every width,
// and pixels scattered, side by side, in runs and reversed, as the stages
// read and write runs of pixels side by side whole. Also how KVR_SIMD
// chooses a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "render/shading.h"
#include "render/simd_level.h"
#include "render/span_lanes.h"

namespace {

using kvr::SimdLevel;

std::vector<SimdLevel> levelsHere() {
    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512})
        if (static_cast<int>(level) <= static_cast<int>(kvr::widestSimdLevel())) levels.push_back(level);
    return levels;
}

const kvr::SpanLanes& lanesOf(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx512:
            return kvr::spanLanesAvx512();
        case SimdLevel::avx2:
            return kvr::spanLanesAvx2();
        case SimdLevel::sse2:
            break;
    }
    return kvr::spanLanesSse2();
}

TEST(SimdLevel, NamesChooseALevelUpToTheWidestHere) {
    const SimdLevel widest = kvr::widestSimdLevel();
    const auto capped = [&](SimdLevel level) {
        return static_cast<int>(level) <= static_cast<int>(widest) ? level : widest;
    };
    EXPECT_EQ(kvr::chooseSimdLevel("sse2"), SimdLevel::sse2);
    EXPECT_EQ(kvr::chooseSimdLevel("avx2"), capped(SimdLevel::avx2));
    EXPECT_EQ(kvr::chooseSimdLevel("avx512"), capped(SimdLevel::avx512));
    for (const char* other : {static_cast<const char*>(nullptr), "", "AVX2", "avx", "neon", "avx2 "})
        EXPECT_EQ(kvr::chooseSimdLevel(other), widest) << (other ? other : "(null)");
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512})
        EXPECT_EQ(kvr::chooseSimdLevel(kvr::simdLevelName(level)), capped(level));
}

// Where a stage's pixels lie in a picture: each apart from the next by
// `gap` spare pixels, and a further spare pixel after every `run` pixels
// (0: none), so that runs of pixels side by side start and end anywhere
// within a block of lanes. In lane order, or reversed.
struct PixelLayout {
    const char* name;
    size_t gap;
    size_t run;
    bool reversed;
};

constexpr PixelLayout kLayouts[] = {
    {"apart", 2, 0, false},         {"side by side", 0, 0, false}, {"runs of 5", 0, 5, false},
    {"runs of 11", 0, 11, false},   {"reversed", 0, 0, true},
};

// The pixel offsets of `count` pixels (each at least 1, leaving a guard
// pixel before the first).
std::vector<size_t> placePixels(const PixelLayout& layout, size_t count) {
    std::vector<size_t> place(count);
    size_t at = 1;
    for (size_t k = 0; k < count; ++k) {
        place[k] = at;
        at += 1 + layout.gap;
        if (layout.run != 0 && (k + 1) % layout.run == 0) ++at;
    }
    if (layout.reversed) {
        for (size_t k = 0; k < count; ++k) place[k] = at - place[k];
    }
    return place;
}

// One lighting situation of a half: its facing and the light's strength.
struct LightCase {
    const char* name;
    double facing;  // > 0: the polygon faces away
    int32_t twoSided;
    double lightFactor;
    double normal[3];
    double light[3];
};

TEST(SpanLanes, LightMatchesAddHighlightAtEveryLevel) {
    const LightCase cases[] = {
        // The light on the axis: the first pixel's point is the light's.
        {"front, one-sided", -0.5, 0, 1.3, {0.0, 0.0, 1.0}, {0.0, 0.0, 8.37}},
        {"front, two-sided", -0.5, 1, 2.0, {0.6, -0.48, -0.64}, {0.5, -1.0, 8.37}},
        {"away, two-sided", 0.5, 1, 1.0, {0.0, 0.6, -0.8}, {-3.6, 2.88, 8.37}},
        {"strong", -0.5, 0, 60.0, {0.0, 0.0, 1.0}, {3.6, 0.0, 8.37}},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(27);
    std::uniform_real_distribution<double> spread(-400.0, 400.0);
    std::uniform_real_distribution<double> depth(0.05, 30.0);
    for (const LightCase& c : cases) {
        kvr::RenderContext context{};
        for (int k = 0; k < 3; ++k) context.lightPosition[k] = c.light[k];
        context.lightRgb[0] = 235.0 * 100.0 / 255.0;
        context.lightRgb[1] = 100.0;
        context.lightRgb[2] = 17.0 * 100.0 / 255.0;
        context.lightFactor = c.lightFactor;
        context.twoSidedLight = c.twoSided;
        context.projScaleX = 512.0f;
        kvr::TriangleState triangle{};
        triangle.facing = c.facing;
        triangle.fadeFactor = 0.75;
        for (int k = 0; k < 3; ++k) triangle.faceNormal[k] = c.normal[k];

        kvr::LightTerms terms{};
        terms.scaleX = static_cast<double>(context.projScaleX);
        terms.fade = triangle.fadeFactor;
        terms.lightFactor = context.lightFactor;
        terms.facesAway = triangle.facing > 0.0;
        terms.twoSided = context.twoSidedLight != 0;
        for (int k = 0; k < 3; ++k) {
            terms.light[k] = context.lightPosition[k];
            terms.lightRgb[k] = context.lightRgb[k];
            terms.normal[k] = triangle.faceNormal[k];
        }

        // Pixels of every kind: the point at (0, 0, 8.37), which is the
        // light in the first case (a zero vector), terms that are not
        // numbers, depths of 0, tiny and huge, then a spread.
        std::vector<double> column, row, z;
        const auto add = [&](double columnTerm, double rowTerm, double zValue) {
            column.push_back(columnTerm);
            row.push_back(rowTerm);
            z.push_back(zValue);
        };
        add(0.0, 0.0, 8.37);
        add(nan, 0.0, 2.0);
        add(0.0, nan, 2.0);
        add(1.0, 1.0, nan);
        add(inf, 0.0, 2.0);
        add(0.0, 0.0, 0.0);
        add(-0.0, -0.0, 1e-300);
        add(3.0, -2.0, 1e300);
        while (column.size() < 203) add(static_cast<double>(static_cast<float>(spread(random))), spread(random) / 300.0, depth(random));

        for (SimdLevel level : levelsHere()) {
            SCOPED_TRACE(std::string(c.name) + " " + kvr::simdLevelName(level));
            for (size_t count : {size_t{1}, size_t{3}, size_t{7}, size_t{9}, size_t{64}, size_t{131}}) {
                for (size_t start = 0; start + count <= column.size(); start += count) {
                    // The stage's arrays, padded as the span shader pads them.
                    const size_t whole = (count + kvr::kLanePadding - 1) / kvr::kLanePadding * kvr::kLanePadding;
                    std::vector<double> cs(column.begin() + start, column.begin() + start + count);
                    std::vector<double> rs(row.begin() + start, row.begin() + start + count);
                    std::vector<double> zs(z.begin() + start, z.begin() + start + count);
                    cs.resize(whole, cs.back());
                    rs.resize(whole, rs.back());
                    zs.resize(whole, zs.back());
                    for (const PixelLayout layout : kLayouts)
                    for (uint8_t base : {uint8_t{0}, uint8_t{90}, uint8_t{255}}) {
                        // The pixels as the layout places them, every byte
                        // around them a guard that must stay.
                        const std::vector<size_t> place = placePixels(layout, count);
                        std::vector<uint8_t> pixels(4 * (*std::max_element(place.begin(), place.end()) + 2), 0x5A);
                        std::vector<uint8_t> expected = pixels;
                        std::vector<uint8_t*> at(whole);
                        for (size_t k = 0; k < count; ++k) {
                            for (std::vector<uint8_t>* picture : {&pixels, &expected}) {
                                uint8_t* const pixel = &(*picture)[4 * place[k]];
                                pixel[0] = pixel[1] = pixel[2] = base;
                                pixel[3] = 7;
                            }
                            at[k] = &pixels[4 * place[k]];
                        }
                        for (size_t k = count; k < whole; ++k) at[k] = at[count - 1];
                        lanesOf(level).addLight(terms, cs.data(), rs.data(), zs.data(), static_cast<int32_t>(count),
                                                at.data());
                        for (size_t k = 0; k < count; ++k) {
                            // The reference span's point: the column term
                            // over the x scale, negated, and the row term,
                            // each over 1.4 / z.
                            const double q[3] = {-(cs[k] / terms.scaleX) / (kvr::kInverseProjection / zs[k]),
                                                 rs[k] / (kvr::kInverseProjection / zs[k]), zs[k]};
                            kvr::addHighlight(context, triangle, q, &expected[4 * place[k]]);
                        }
                        ASSERT_EQ(pixels, expected) << "from " << start << " base " << int(base) << " "
                                                    << layout.name;
                    }
                }
            }
        }
    }
}

// The reference span's depth test and texture coordinates for m pixels
// from column `first`, with W, U and V as given.
struct DepthResult {
    std::vector<float> depths;
    std::vector<int32_t> index;
    std::vector<double> z, u, v;
    double zLeft;
};

DepthResult scalarDepthTest(const std::vector<double>& w, const std::vector<double>& u,
                            const std::vector<double>& v, int32_t first, std::vector<float> depths, double zLeft) {
    DepthResult result;
    for (size_t k = 0; k < depths.size(); ++k) {
        const double z = 1.0 / w[k];
        const double zTex = first + static_cast<int32_t>(k) == 0 ? z : zLeft;
        const double d = 2000.0 - z;
        if (d > static_cast<double>(depths[k])) {
            depths[k] = static_cast<float>(d);
            result.index.push_back(first + static_cast<int32_t>(k));
            result.z.push_back(z);
            result.u.push_back(u[k] * zTex);
            result.v.push_back(v[k] * zTex);
        }
        zLeft = z;
    }
    result.depths = depths;
    result.zLeft = zLeft;
    return result;
}

TEST(SpanLanes, DepthTestMatchesTheReferenceSpanAtEveryLevel) {
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> wSpread(-0.2, 2.0);
    std::uniform_real_distribution<double> coordinate(-900.0, 900.0);
    std::uniform_real_distribution<float> depthSpread(1997.0f, 2000.5f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (SimdLevel level : levelsHere()) {
        for (int32_t m = 1; m <= kvr::kLaneCapacity; ++m) {
            for (int32_t first : {0, 64}) {
                SCOPED_TRACE(std::string(kvr::simdLevelName(level)) + " m " + std::to_string(m) + " first " +
                             std::to_string(first));
                std::vector<double> w(m + kvr::kLanePadding, 1.0), u(m + kvr::kLanePadding, 0.0),
                    v(m + kvr::kLanePadding, 0.0);
                std::vector<float> depths(m);
                for (int32_t k = 0; k < m; ++k) {
                    w[k] = wSpread(random);
                    u[k] = coordinate(random);
                    v[k] = coordinate(random);
                    depths[k] = k % 5 == 0 ? 0.0f : depthSpread(random);
                }
                // W of 0 (z infinite), a number that is not, and a tiny W.
                if (m > 2) w[2] = 0.0;
                if (m > 3) w[3] = nan;
                if (m > 4) w[4] = -1e-300;
                const double zLeft = 0.37;
                const DepthResult expected = scalarDepthTest(w, u, v, first, depths, zLeft);

                // The span's depths with a guard past them that must stay.
                std::vector<float> buffer = depths;
                buffer.resize(m + kvr::kLanePadding, -7.0f);
                const size_t room = kvr::kLaneCapacity + kvr::kLanePadding;
                std::vector<int32_t> index(room, -1);
                std::vector<double> z(room), us(room), vs(room);
                double left = zLeft;
                const int32_t count = lanesOf(level).depthTest(w.data(), u.data(), v.data(), first, m, buffer.data(),
                                                               left, kvr::DrawnPixels{index.data(), z.data(),
                                                                                      us.data(), vs.data()});
                ASSERT_EQ(static_cast<size_t>(count), expected.index.size());
                for (int32_t k = 0; k < m; ++k)
                    EXPECT_EQ(std::memcmp(&buffer[k], &expected.depths[k], sizeof(float)), 0) << "depth " << k;
                for (int32_t k = m; k < m + kvr::kLanePadding; ++k) EXPECT_EQ(buffer[k], -7.0f) << "past the span";
                for (int32_t i = 0; i < count; ++i) {
                    EXPECT_EQ(index[i], expected.index[i]);
                    EXPECT_EQ(std::memcmp(&z[i], &expected.z[i], sizeof(double)), 0) << "z " << i;
                    EXPECT_EQ(std::memcmp(&us[i], &expected.u[i], sizeof(double)), 0) << "u " << i;
                    EXPECT_EQ(std::memcmp(&vs[i], &expected.v[i], sizeof(double)), 0) << "v " << i;
                }
                EXPECT_EQ(std::memcmp(&left, &expected.zLeft, sizeof(double)), 0);
            }
        }
    }
}

// The bilinear stage (with sampleBilinear for the pixels it lists) against
// foldCoordinate and sampleBilinear for the coordinates `u`, `v` of
// `count` pixels from `start`, placed in the picture by each layout;
// counts the pixels listed and not.
void expectBilinearMatches(const kvr::SpanLanes& lanes, const kvr::TextureView& texture, const std::vector<double>& u,
                           const std::vector<double>& v, size_t start, int32_t count, int& borderPixels,
                           int& insidePixels) {
    const int32_t whole = (count + kvr::kLanePadding - 1) / kvr::kLanePadding * kvr::kLanePadding;
    std::vector<double> us(u.begin() + start, u.begin() + start + count);
    std::vector<double> vs(v.begin() + start, v.begin() + start + count);
    us.resize(whole, 0.0);
    vs.resize(whole, 0.0);
    for (const PixelLayout& layout : kLayouts) {
        // The pixels with a guard byte 3, between spare pixels that must stay.
        const std::vector<size_t> place = placePixels(layout, static_cast<size_t>(count));
        std::vector<int32_t> index(place.begin(), place.end());
        const size_t size = 4 * (*std::max_element(place.begin(), place.end()) + 2);
        std::vector<uint8_t> pixels(size, 0xA5), expected(size, 0xA5);
        std::vector<double> uf(whole), vf(whole);
        std::vector<int32_t> border(count);
        const int32_t borders = lanes.bilinear(texture, us.data(), vs.data(), index.data(), count, pixels.data(),
                                               uf.data(), vf.data(), border.data());
        for (int32_t b = 0; b < borders; ++b)
            kvr::sampleBilinear(texture, uf[border[b]], vf[border[b]], &pixels[4 * index[border[b]]]);
        borderPixels += borders;
        insidePixels += count - borders;
        for (int32_t k = 0; k < count; ++k)
            kvr::sampleBilinear(texture, kvr::foldCoordinate(us[k], texture.width),
                                kvr::foldCoordinate(vs[k], texture.height), &expected[4 * index[k]]);
        ASSERT_EQ(pixels, expected) << "from " << start << " count " << count << " " << layout.name;
    }
}

// Texture coordinates through foldCoordinate and sampleBilinear, against
// the bilinear stage on textures down to one texel, at the levels that
// have the stage: scattered points, and points along spans (as a span's
// pixels read the texture, a step apart) in every direction, across the
// texture's last column and row and off its edges.
TEST(SpanLanes, BilinearMatchesFoldAndSampleAtEveryLevel) {
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 1}, {1, 3}, {5, 4}, {17, 3}, {64, 33}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Steps along a span, in texels a pixel.
    const double steps[][2] = {{1.0, 0.0},  {-1.0, 0.0},   {0.93, 0.11}, {0.125, 0.02}, {2.1, -0.3},
                               {0.4, 0.9},  {-0.7, -0.45}, {6.0, 0.0},   {0.0, 1.0},    {1.9, 0.13}};
    std::mt19937_64 random(99);
    int borderPixels = 0, insidePixels = 0;
    for (const Size size : sizes) {
        std::vector<uint8_t> texels(size.width * size.height * 4);
        for (uint8_t& byte : texels) byte = static_cast<uint8_t>(random());
        const kvr::TextureView texture{texels.data(), size.width, size.height};
        const double w = size.width, h = size.height;
        std::uniform_real_distribution<double> near(-3.0 * w, 3.0 * w);
        std::uniform_real_distribution<double> nearV(-3.0 * h, 3.0 * h);
        std::uniform_real_distribution<double> within(0.0, w);
        std::uniform_real_distribution<double> withinV(0.0, h);
        std::vector<double> u = {0.0, -0.0, w, -w, w - 0.5, w - 1e-12, 1e-300, -1e-300, nan, inf, -inf, 1e18,
                                 -7.25, w - 1.0, 0.99999, 1.0};
        std::vector<double> v = {0.0, h, -0.0, -h, nan, h - 0.5, 1e-300, -inf, 2.5, -1e18, inf, h - 1e-9,
                                 h - 1.0, 0.5, 1.0, 0.99999};
        while (u.size() < 150) {
            u.push_back(near(random));
            v.push_back(nearV(random));
        }
        // Spans of 64 pixels from random points and from the corners, one
        // with a coordinate that is not a number in its middle.
        std::vector<double> spanU, spanV;
        for (const auto& step : steps) {
            for (int from = 0; from < 4; ++from) {
                double u0 = within(random), v0 = withinV(random);
                if (from == 1) u0 = w - 20.0 * step[0], v0 = h - 20.0 * step[1];
                if (from == 2) u0 = step[0] < 0.0 ? w - 1.5 : 0.25, v0 = step[1] < 0.0 ? h - 1.25 : 0.5;
                for (int k = 0; k < 64; ++k) {
                    spanU.push_back(u0 + k * step[0]);
                    spanV.push_back(v0 + k * step[1]);
                }
                if (from == 3) spanU[spanU.size() - 30] = nan;
            }
        }
        for (SimdLevel level : levelsHere()) {
            const kvr::SpanLanes& lanes = lanesOf(level);
            if (lanes.bilinear == nullptr) continue;
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " " +
                         kvr::simdLevelName(level));
            for (int32_t count : {1, 5, 8, 13, 64}) {
                for (size_t start = 0; start + count <= u.size(); start += count)
                    expectBilinearMatches(lanes, texture, u, v, start, count, borderPixels, insidePixels);
                for (size_t start = 0; start + count <= spanU.size(); start += count)
                    expectBilinearMatches(lanes, texture, spanU, spanV, start, count, borderPixels, insidePixels);
            }
        }
    }
    if (kvr::widestSimdLevel() != SimdLevel::sse2) {
        EXPECT_GT(borderPixels, 0);
        EXPECT_GT(insidePixels, 0);
    }
}

}  // namespace
