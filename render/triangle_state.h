// The rasterizer's per-triangle state and the slot cache that outlives it.
#ifndef KVR_RENDER_TRIANGLE_STATE_H
#define KVR_RENDER_TRIANGLE_STATE_H

#include <cstdint>

namespace kvr {

// A texture as the renderer reads it: sizes are the low 16 bits of the
// slot's width and height.
struct TextureView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The slot chosen for the most recent polygon that got as far as choosing
// its colour source; polygons of surface kind -1 draw with it. The first
// texel is read when the slot is chosen, so that a later kind -1 polygon
// never reads through a picture pointer that may have been released
// after an earlier field (within a field the pictures do not change, so
// the colour is the same as reading it again).
struct SlotCache {
    TextureView texture;
    uint32_t firstTexel = 0;
    bool filled = false;  // false until a slot is chosen
    bool usable = false;  // the chosen slot has pixels and a non-zero size
};

// Which span side of a half, if any, lies on the triangle's longest side
// (that side is inner and carries no edge marks).
enum class InnerSide : uint8_t { none, left, right };

// One sloped edge of the current half: its x on the current row and its
// change per row. The left edge also carries W, U and V with their steps.
struct SpanEdge {
    double x = 0.0;
    double slope = 0.0;
    double w = 0.0, u = 0.0, v = 0.0;
    double stepW = 0.0, stepU = 0.0, stepV = 0.0;
};

// Everything one drawTriangle computes for its two halves; reset for every
// triangle.
struct TriangleState {
    // Facing and light.
    double faceNormal[3] = {0.0, 0.0, 0.0};
    double facing = 0.0;
    double fadeFactor = 0.0;
    int32_t lightAdd[3] = {0, 0, 0};  // blue, green, red

    // Colour source.
    bool flat = true;
    uint32_t flatColour = 0;
    TextureView texture;

    // Gradients of W, U and V per pixel right (dx) and per row down (dy).
    double dWdx = 0.0, dUdx = 0.0, dVdx = 0.0;
    double dWdy = 0.0, dUdy = 0.0, dVdy = 0.0;

    // Edges of the half being filled.
    SpanEdge left;
    SpanEdge right;

    // Edge marking: the inner side of each half, the flag that says which
    // span side is outer, the last-row tolerance, and the current half's
    // inner side.
    InnerSide upperInner = InnerSide::none;
    InnerSide lowerInner = InnerSide::none;
    bool leftIsOuter = false;
    int32_t edgeSlack = 0;
    InnerSide currentInner = InnerSide::none;
};

// What a polygon's set-up gives the same in every supersampling tile of a
// field: its facing and polygon light, its colour source as the slot cache
// holds it after choosing, and its vertices' W, U and V. Only for polygons
// that choose their own slot (kind other than -1).
struct TrianglePreparation {
    TriangleState state;    // facing, light and colour source; no gradients
    bool faces = false;     // false: a back face that is not drawn
    SlotCache colourSource;  // the cache after choosing the polygon's slot
    double w[3] = {0.0, 0.0, 0.0};
    double u[3] = {0.0, 0.0, 0.0};
    double v[3] = {0.0, 0.0, 0.0};
};

// A triangle that passed every test of its set-up, with what filling its
// rows needs: the triangle state before either half starts, and the sorted
// vertices' values that start the edges of each half. Filling it again
// from this record gives the same pixels, so it can be filled band by band.
struct TriangleJob {
    TriangleState state;
    double xA = 0.0, yA = 0.0, wA = 0.0, uA = 0.0, vA = 0.0;
    double xB = 0.0, yB = 0.0, wB = 0.0, uB = 0.0, vB = 0.0;
    double xC = 0.0, yC = 0.0;
    int32_t iyA = 0, iyB = 0, iyC = 0;  // clamped to at least 0
    double fA = 0.0, fB = 0.0;          // distance from A and B to their row's bottom
    double sAB = 0.0, sAC = 0.0, sBC = 0.0;
    bool bOnLeft = false;
};

}  // namespace kvr

#endif
