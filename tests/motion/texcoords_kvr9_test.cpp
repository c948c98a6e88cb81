// KVR9's passes: kind 1 boxed at the start of the scene, kind 2 at its end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "scene/texcoords.h"
#include "texcoord_scenes.h"

namespace kvr {
namespace {

using namespace test;

TEST(TexCoordsKvr9, ANegativeBoxKeepsItsMaximumXAtZero) {
    SceneFixture f;
    const int e = addNegativeXTriangle(f);
    runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, -1, -1});
    const Coords got = coordsOf(f.polygon(e, 0));
    expectExactly(got, negativeXCoords(), "kind 1");
    // The largest x, -0.5, is not at the box's edge: its u stays above 0.
    EXPECT_NEAR(got[4], 0.5f / 1.9f, 1e-6);
    EXPECT_GT(got[4], 0.0f);
    expectExactly(coordsOf(f.polygon(e, 1)), fileCoords(), "kind 0 is left alone");
}

TEST(TexCoordsKvr9, KindTwoIsBoxedAsPosedAtTheEndTime) {
    // The end time is exactly the float 16.666666: a step at that time has
    // happened for the second pass, one at the next float up has not.
    struct Row {
        float stepTime;
        Coords want;
    };
    const Row rows[] = {{kEndTime, kAfterStep}, {std::nextafter(kEndTime, 100.0f), kBeforeStep}};
    for (const Row& r : rows) {
        SceneFixture f;
        const int first = addNegativeXTriangle(f);
        const int second = addSteppingTriangle(f, r.stepTime);
        runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, -1, -1});
        expectCoords(coordsOf(f.polygon(second, 0)), r.want, "kind 2");
        expectExactly(coordsOf(f.polygon(first, 0)), negativeXCoords(), "kind 1");
        EXPECT_EQ(std::bit_cast<uint32_t>(f.scene().time), 0x41855555u);
    }
}

TEST(TexCoordsKvr9, ABoxWithoutWidthOrHeightGivesTheMiddle) {
    SceneFixture f;
    // Every vertex at x 0.5: no width.
    const int upright = f.addObject({{0.5f, 0.1f, 1.0f}, {0.5f, 0.3f, 1.0f}, {0.5f, 0.5f, 1.0f}},
                                    {triangle(0, 1, 2, 1)});
    // Every vertex of kind 2 at y 0: no height (the box's maximum starts at 0).
    const int flat = f.addObject({{-1.5f, 0.0f, 1.0f}, {-1.0f, 0.0f, 2.0f}, {-0.5f, 0.0f, 3.0f}},
                                 {triangle(0, 1, 2, 2)});
    runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, -1, -1});
    expectCoords(coordsOf(f.polygon(upright, 0)), {0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f}, "no width");
    expectCoords(coordsOf(f.polygon(flat, 0)), {1.0f, 0.5f, 2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.5f},
                 "no height");
}

TEST(TexCoordsKvr9, PassesOverEntriesWithoutObjectsAndStrayIndices) {
    SceneFixture f;
    const int e = addNegativeXTriangle(f);
    f.addEntry("NULL");
    f.addEntry("missing.cob");  // its object failed to load: an empty model
    // Indices past the posed points or negative address no vertex: that
    // vertex neither widens the box nor receives a coordinate.
    const int stray = f.addObject({{-1.0f, 0.2f, 1.0f}}, {triangle(0, 5000, -3, 1)});
    runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, -1, -1});
    expectExactly(coordsOf(f.polygon(e, 0)), negativeXCoords(), "box unchanged");
    const Coords got = coordsOf(f.polygon(stray, 0));
    EXPECT_FLOAT_EQ(got[0], static_cast<float>(1.0 - (-1.0 - static_cast<double>(-1.9f)) / 1.9f));
    EXPECT_FLOAT_EQ(got[1], 0.75f);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(got[k], kFileCoords[k]) << k;
}

}  // namespace
}  // namespace kvr
