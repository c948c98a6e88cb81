// Edge marks: which pixels of a drawn triangle end up as 0xFF in the edge map.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kvrtest {
namespace {

using EdgeMarking = RenderFixture;

// The marked pixels as (column, row) pairs.
std::set<std::pair<int, int>> marks(const std::vector<uint8_t>& edges, int width) {
    std::set<std::pair<int, int>> result;
    for (int i = 0; i < static_cast<int>(edges.size()); ++i) {
        EXPECT_TRUE(edges[i] == 0 || edges[i] == 0xFF) << i;
        if (edges[i] == 0xFF) result.insert({i % width, i / width});
    }
    return result;
}

TEST_F(EdgeMarking, RightAngledTrianglesLeaveTheHypotenuseUnmarked) {
    struct Case {
        const char* name;
        double x[3], y[3];
        std::set<std::pair<int, int>> expected;
    } cases[] = {
        // Legs at the top and on the left: only the left leg is marked; the
        // top leg belongs to the first row and is marked at its left end.
        {"legs top and left", {4, 20, 4}, {4, 4, 20}, {}},
        // Legs on the left and at the bottom: the bottom row is the half's
        // last row, marked within its tolerance of 1 at the left end.
        {"legs left and bottom", {4, 20, 4}, {4, 20, 20}, {}},
        // Legs on the right and at the bottom.
        {"legs right and bottom", {20, 20, 4}, {4, 20, 20}, {{4, 19}}},
    };
    for (int r = 4; r <= 18; ++r) cases[0].expected.insert({4, r});
    for (int r = 4; r <= 19; ++r) cases[1].expected.insert({4, r});
    for (int r = 4; r <= 19; ++r) cases[2].expected.insert({19, r});

    for (const Case& c : cases) {
        configure(32, 24);
        for (int k = 0; k < 3; ++k) setVertex(k, c.x[k], c.y[k], 4);
        draw(polygon(0, 1, 2, 0));
        ASSERT_GT(drawnCount(), 100) << c.name;
        EXPECT_EQ(marks(edges, width), c.expected) << c.name;
    }
}

TEST_F(EdgeMarking, EqualSidesMakeBCTheInnerSide) {
    // All three camera-space sides are exactly sqrt(2) long; on screen A is
    // the top, B the middle (left) and C the bottom vertex.
    setVertex(0, 16, 2, 4);
    setVertex(1, 4, 14, 4);
    setVertex(2, 26, 22, 4);
    camera[0] = {1, 0, 4};
    camera[1] = {0, 1, 4};
    camera[2] = {0, 0, 5};
    draw(polygon(0, 1, 2, 0));

    // Each row's marked span indices.
    auto rowMarks = [&](int r, int& n) {
        std::vector<int> js;
        int first = -1;
        n = 0;
        for (int x = 0; x < width; ++x)
            if (depth[r * width + x] != 0.0f) {
                if (first < 0) first = x;
                if (edge(x, r) == 0xFF) js.push_back(x - first);
                ++n;
            }
        return js;
    };
    // Upper half (AB left, slope -1; AC right, slope 0.5): both ends are
    // outer, two pixels at each end.
    for (int r = 6; r <= 12; ++r) {
        int n;
        std::vector<int> js = rowMarks(r, n);
        EXPECT_EQ(js, (std::vector<int>{0, 1, n - 2, n - 1})) << "row " << r;
    }
    // Lower half: BC on the left is inner, only the right end is marked.
    for (int r = 14; r <= 19; ++r) {
        int n;
        std::vector<int> js = rowMarks(r, n);
        EXPECT_EQ(js, (std::vector<int>{n - 2, n - 1})) << "row " << r;
    }
}

TEST_F(EdgeMarking, HiddenTriangleLeavesNoMarks) {
    auto nearQuad = [&] {
        setVertex(0, -10, -10, 2);
        setVertex(1, 42, -10, 2);
        setVertex(2, 42, 34, 2);
        setVertex(3, -10, 34, 2);
        draw(polygon(0, 1, 2, 0));
        draw(polygon(0, 2, 3, 0));
    };
    auto farTriangle = [&] {
        setVertex(4, 8, 6, 10);
        setVertex(5, 20, 6, 10);
        setVertex(6, 8, 18, 10);
        draw(polygon(4, 5, 6, 0));
    };
    farTriangle();
    const auto farOnly = marks(edges, width);
    configure(32, 24);
    nearQuad();
    const auto nearOnly = marks(edges, width);
    ASSERT_FALSE(farOnly.empty());
    ASSERT_FALSE(nearOnly.empty());  // the quad is marked where the borders cut it

    configure(32, 24);
    farTriangle();
    nearQuad();
    EXPECT_EQ(marks(edges, width), nearOnly) << "far drawn first";

    configure(32, 24);
    nearQuad();
    farTriangle();
    EXPECT_EQ(marks(edges, width), nearOnly) << "far drawn last";
}

TEST_F(EdgeMarking, NothingIsMarkedWhileSupersampling) {
    edges.assign(edges.size(), 0x55);
    renderContext.supersampling = 1;
    setVertex(0, 4, 4, 4);
    setVertex(1, 20, 4, 4);
    setVertex(2, 4, 20, 4);
    draw(polygon(0, 1, 2, 0));
    EXPECT_GT(drawnCount(), 0);
    for (uint8_t e : edges) ASSERT_EQ(e, 0x55);
}

}  // namespace
}  // namespace kvrtest
