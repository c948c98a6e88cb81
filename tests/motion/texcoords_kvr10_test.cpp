// KVR10's pass: one box from the kind-1 polygons at the start gives both
// source kinds their coordinates.
#include <gtest/gtest.h>

#include "scene/texcoords.h"
#include "texcoord_scenes.h"

namespace kvr {
namespace {

using namespace test;

TEST(TexCoordsKvr10, KindTwoTakesItsCoordinatesFromTheKindOneBox) {
    SceneFixture f;
    // Kind 1 spans 0.25 .. 1.25 in x and y.
    const int first = f.addObject({{0.25f, 0.25f, 1.0f}, {1.25f, 0.25f, 1.0f}, {0.75f, 1.25f, 1.0f}},
                                  {triangle(0, 1, 2, 1), triangle(0, 1, 2, 0)});
    // Kind 2 reaches outside that box, and moves at the end time (the one
    // box is taken with everything posed at the start).
    const int second = f.addObject({{1.75f, 0.25f, 1.0f}, {0.75f, 0.75f, 1.0f}, {0.25f, 1.75f, 1.0f}},
                                   {triangle(0, 1, 2, 2)});
    setKeys(f.channel(second, 0), {key(0.0f, 0.0f), key(0.5f, kEndTime, 4)});
    runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, -1, -1});
    expectExactly(coordsOf(f.polygon(first, 0)), {1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f}, "kind 1");
    expectExactly(coordsOf(f.polygon(second, 0)), {-0.5f, 1.0f, 0.5f, 0.5f, 1.0f, -0.5f}, "kind 2");
    expectExactly(coordsOf(f.polygon(first, 1)), fileCoords(), "kind 0");
    EXPECT_EQ(f.scene().time, 0.0f);
}

}  // namespace
}  // namespace kvr
