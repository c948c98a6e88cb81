// KVR8's passes follow the loader's two kind arguments; -1 skips a pass.
#include <gtest/gtest.h>

#include "scene/texcoords.h"
#include "texcoord_scenes.h"

namespace kvr {
namespace {

using namespace test;

TEST(TexCoordsKvr8, KindArgumentsChooseThePasses) {
    struct Row {
        int32_t a, b;
        bool firstMapped;
        Coords second;
    };
    const Row rows[] = {
        {-1, -1, false, fileCoords()},  // the scenes past the first two
        {1, 2, true, kAfterStep},
        {1, -1, true, fileCoords()},
        {-1, 2, false, kAfterStep},
        {2, -1, false, kBeforeStep},  // the first pass poses at the start
    };
    for (const Row& r : rows) {
        SceneFixture f;
        f.scene().time = 3.5f;
        const int first = addNegativeXTriangle(f);
        const int second = addSteppingTriangle(f, kEndTime);
        runTextureCoordinatePasses(f.scene(), {f.context().cameraPoints, r.a, r.b});
        const std::string what = "kinds " + std::to_string(r.a) + ", " + std::to_string(r.b);
        expectExactly(coordsOf(f.polygon(first, 0)), r.firstMapped ? negativeXCoords() : fileCoords(),
                      what + ", kind 1");
        expectCoords(coordsOf(f.polygon(second, 0)), r.second, what + ", kind 2");
        if (r.a == -1 && r.b == -1) {
            EXPECT_EQ(f.scene().time, 3.5f) << what;
        }
    }
}

}  // namespace
}  // namespace kvr
