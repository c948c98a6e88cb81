// Scene traversal: entry order, null and empty entries, the order of
// polygons within an object.
#include <gtest/gtest.h>

#include "render/traversal.h"
#include "render_fixture.h"
#include "test_scene.h"

namespace kvrtest {
namespace {

using Traversal = RenderFixture;

TEST_F(Traversal, SourcePolygonsAreDrawnFirst) {
    Picture source(8, 8, {10, 20, 30, 40});
    slots[1] = source.slot();
    setVertex(0, 2, 2, 4);
    setVertex(1, 14, 2, 4);
    setVertex(2, 2, 14, 4);
    setVertex(3, 18, 2, 4);
    setVertex(4, 30, 2, 4);
    setVertex(5, 18, 14, 4);
    // In array order the kind -1 polygon would come first and take slot 0's
    // white, and the flat polygon would win the equal depth.
    PolygonRecord polygons[] = {
        polygon(3, 4, 5, -1),  // drawn in the second walk, after the source polygon
        polygon(0, 1, 2, 0),   // flat white, coplanar with the source polygon
        polygon(0, 1, 2, 1),   // source picture
        polygon(-1, 0, 0, 0),
    };
    kvr::drawObject(renderContext, polygons, 6);
    EXPECT_EQ(pixel(3, 3)[0], 10);   // the source picture won the equal depth
    EXPECT_EQ(pixel(19, 3)[0], 10);  // kind -1: flat in slot 1's first texel
    EXPECT_EQ(pixel(19, 3)[3], 40);
}

TEST_F(Traversal, EmptyFirstNameDrawsNothing) {
    TestScene scene(scenes, 0);
    scene.add("");
    kvr::renderScene(renderContext, scenes, 0, 1, 0);
    EXPECT_EQ(drawnCount(), 0);
    EXPECT_EQ(renderContext.mirrorX, 1);  // stored before anything is drawn
    EXPECT_EQ(renderContext.mirrorY, 0);
}

TEST_F(Traversal, NullAndUnloadedEntriesArePassedOver) {
    // Three rectangles side by side; screen x falls as camera x rises.
    TestScene scene(scenes, 0);
    scene.addRectangle("left", 0.8f, 1.2f, -0.5f, 0.5f);
    scene.addRectangle("NULL", -0.2f, 0.2f, -0.5f, 0.5f);  // has geometry, but is a null entry
    scene.addRectangle("right", -1.2f, -0.8f, -0.5f, 0.5f);
    scene.add("missing");  // its object failed to load
    scene.addRectangle("null", 0.3f, 0.5f, -0.5f, 0.5f);  // lower case: an object like any other
    kvr::renderScene(renderContext, scenes, 0, 0, 0);
    EXPECT_EQ(pixel(5, 12)[0], 255);
    EXPECT_EQ(pixel(16, 12)[0], 0);
    EXPECT_EQ(pixel(27, 12)[0], 255);
    EXPECT_EQ(pixel(11, 12)[0], 255);
}

}  // namespace
}  // namespace kvrtest
