// Small scenes for the texture-coordinate passes, shared by the tests of
// the deliverables that run different passes.
#ifndef KVR_TESTS_MOTION_TEXCOORD_SCENES_H
#define KVR_TESTS_MOTION_TEXCOORD_SCENES_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "scene_fixture.h"

namespace kvr::test {

using Coords = std::array<float, 6>;  // u, v of the three vertices

inline Coords coordsOf(const PolygonRecord& p) {
    Coords c;
    for (int k = 0; k < 6; ++k) c[k] = p.texCoord[k];
    return c;
}

inline Coords fileCoords() {
    Coords c;
    for (int k = 0; k < 6; ++k) c[k] = kFileCoords[k];
    return c;
}

// Coordinates compared to 1e-6: the expected values are written as
// decimals, the stored ones are floats of a double division.
inline void expectCoords(const Coords& got, const Coords& want, const std::string& what) {
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << what << ", coordinate " << k;
}

inline void expectExactly(const Coords& got, const Coords& want, const std::string& what) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << what << ", coordinate " << k;
}

// An entry whose kind-1 triangle lies wholly at negative x: (-1.9, 0.1),
// (-1.1, 0.3), (-0.5, 0.5). The box's maximum x stays 0.
inline int addNegativeXTriangle(SceneFixture& f, int32_t kind = 1) {
    return f.addObject({{-1.9f, 0.1f, 1.0f}, {-1.1f, 0.3f, 1.0f}, {-0.5f, 0.5f, 1.0f}},
                       {triangle(0, 1, 2, kind), triangle(0, 1, 2, 0)});
}

// Its coordinates: u from the box -1.9 .. 0, v from 0.1 .. 0.5.
inline Coords negativeXCoords() {
    const double minX = -1.9f;
    auto u = [&](float x) { return static_cast<float>(1.0 - (x - minX) / (0.0 - minX)); };
    const double minY = 0.1f;
    const double maxY = 0.5f;
    auto v = [&](float y) { return static_cast<float>(1.0 - (y - minY) / (maxY - minY)); };
    return {u(-1.9f), v(0.1f), u(-1.1f), v(0.3f), u(-0.5f), v(0.5f)};
}

// An entry whose kind-2 triangle (-1.5, 0.25), (-1, 0.5), (-0.5, 0.75)
// moves 0.5 to the left (position x 0.5) from `stepTime` on.
inline int addSteppingTriangle(SceneFixture& f, float stepTime) {
    const int e = f.addObject({{-1.5f, 0.25f, 1.0f}, {-1.0f, 0.5f, 1.0f}, {-0.5f, 0.75f, 1.0f}},
                              {triangle(0, 1, 2, 2)});
    setKeys(f.channel(e, 0), {key(0.0f, 0.0f), key(0.5f, stepTime, 4)});
    return e;
}

// Its coordinates before the step (box -1.5 .. 0) and after it (-2 .. 0).
inline const Coords kBeforeStep = {1.0f, 1.0f, 2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.0f};
inline const Coords kAfterStep = {1.0f, 1.0f, 0.75f, 0.5f, 0.5f, 0.0f};

inline constexpr float kEndTime = 16.666666f;

}  // namespace kvr::test

#endif
