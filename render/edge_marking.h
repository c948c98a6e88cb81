// Marking of the pixels that lie on the outline of their polygon, for the
// edge supersampler. One side of every triangle, the longest in camera
// space, is inner and left unmarked.
#ifndef KVR_RENDER_EDGE_MARKING_H
#define KVR_RENDER_EDGE_MARKING_H

#include <cmath>
#include <cstdint>

#include "render/context.h"
#include "render/triangle_state.h"

namespace kvr {

// The three vertices of a triangle after sorting by y (A top, C bottom),
// as the edge marking needs them: screen x and y after the tile offset,
// the camera-space point, the clamped whole rows and the edge slopes
// (0 for a side whose slope is undefined because its ends share one y).
struct SortedTriangle {
    double xA, yA, xB, yB, xC, yC;
    Point3 pA, pB, pC;
    int32_t iyA, iyB;  // clamped to at least 0
    double sAB, sAC, sBC;
    bool bOnLeft;
};

// Triangle set-up: chooses the longest side, the inner side of each half,
// the left-is-outer flag and the last-row tolerance.
void setupEdgeMarking(const SortedTriangle& sorted, TriangleState& triangle);

// Sets the edge byte of a pixel just drawn: `j` is its index in the
// clipped span of `n` pixels, `lastRow` tells whether the row is the
// half's last one. The half's slopes are the current edges' slopes.
inline void markEdge(const TriangleState& triangle, int32_t j, int32_t n, bool lastRow, uint8_t* edgeByte) {
    uint8_t mark = 0;
    if (triangle.currentInner != InnerSide::left && j <= std::fabs(triangle.left.slope) + 0.5) mark = 0xFF;
    if (triangle.currentInner != InnerSide::right && n - 1 - j <= std::fabs(triangle.right.slope) + 0.5)
        mark = 0xFF;
    if (lastRow && (j < triangle.edgeSlack || n - j < triangle.edgeSlack)) mark = 0xFF;
    *edgeByte = mark;
}

}  // namespace kvr

#endif
