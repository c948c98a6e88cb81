// Deliverables without passes keep the coordinates of their object files.
#include <gtest/gtest.h>

#include "scene/texcoords.h"
#include "texcoord_scenes.h"

namespace kvr {
namespace {

using namespace test;

TEST(TexCoordsWithoutPasses, ObjectFileCoordinatesStay) {
    SceneFixture f;
    f.scene().time = 3.5f;
    const int first = addNegativeXTriangle(f);
    const int second = addSteppingTriangle(f, kEndTime);
    runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, 1, 2});
    expectExactly(coordsOf(f.polygon(first, 0)), fileCoords(), "kind 1");
    expectExactly(coordsOf(f.polygon(second, 0)), fileCoords(), "kind 2");
    EXPECT_EQ(f.scene().time, 3.5f);
}

}  // namespace
}  // namespace kvr
