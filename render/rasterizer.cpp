#include "render/rasterizer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "operator/host_api.h"
#include "render/edge_marking.h"
#include "render/shading.h"
#include "render/triangle_state.h"
#include "render/truncate.h"

namespace kvr {

namespace {

// The state of the triangle being drawn (reset for each one) and the slot
// cache, which lives as long as the operator.
TriangleState triangle;
SlotCache slotCache;

// 1.4 as a single-precision constant, used by the inverse projection of a
// pixel for the highlight.
constexpr double kInverseProjection = static_cast<double>(1.4f);  // 1.399999976158142

// Surface kinds whose slots are filled for every pass. Slots 6 to 9 are
// never filled and other kinds name no slot.
constexpr int32_t kFilledSlotCount = kPassSlotCount;

// One vertex of the triangle with every value the sort carries along.
struct TriangleVertex {
    double x, y;     // screen position after the tile offset
    Point3 p;        // camera-space point
    double w, u, v;  // W and the perspective-scaled texture coordinates U, V
};

// Makes `slot` the slot cache. The first texel is read now, while the
// slot's picture is known to be current.
void chooseSlot(const TextureSlot& slot) {
    slotCache.filled = true;
    slotCache.texture = TextureView{slot.pixels, slot.width & 0xFFFFu, slot.height & 0xFFFFu};
    slotCache.usable = slot.pixels != nullptr && slotCache.texture.width != 0 && slotCache.texture.height != 0;
    slotCache.firstTexel = 0;
    if (slotCache.usable) std::memcpy(&slotCache.firstTexel, slot.pixels, 4);
}

// Makes the slot cache hold no texture: such a polygon, and a kind -1
// polygon after it, draws nothing.
void chooseNoSlot() {
    slotCache.filled = true;
    slotCache.texture = TextureView{};
    slotCache.usable = false;
    slotCache.firstTexel = 0;
}

// Sets up the left edge from (x0, at the half's first row) with slope s.
void startLeftEdge(double x0, double w0, double u0, double v0, double f, double s) {
    triangle.left.slope = s;
    triangle.left.stepW = s * triangle.dWdx + triangle.dWdy;
    triangle.left.stepU = s * triangle.dUdx + triangle.dUdy;
    triangle.left.stepV = s * triangle.dVdx + triangle.dVdy;
    triangle.left.x = x0 + f * s;
    triangle.left.w = w0 + f * triangle.left.stepW;
    triangle.left.u = u0 + f * triangle.left.stepU;
    triangle.left.v = v0 + f * triangle.left.stepV;
}

void startRightEdge(double x0, double f, double s) {
    triangle.right.slope = s;
    triangle.right.x = x0 + f * s;
}

// Draws one pixel that passed the depth test: colour, edge mark, light.
void shadePixel(RenderContext& context, uint8_t* pixel, uint8_t* edgeByte, int32_t column, int32_t row,
                int32_t j, int32_t n, bool lastRow, double u, double v, double z) {
    if (triangle.flat)
        std::memcpy(pixel, &triangle.flatColour, 4);
    else
        fetchTexel(context, triangle.texture, u, v, pixel);

    if (!context.supersampling) markEdge(triangle, j, n, lastRow, edgeByte);

    if (context.flatLight) {
        addFlatLight(triangle, pixel);
    } else if (context.pixelLight) {
        // The pixel's camera-space point: the projection undone, with the
        // sums formed in single precision.
        float sx = (static_cast<float>(column) - context.centreX) + static_cast<float>(context.tileOffsetX);
        float sy = (static_cast<float>(row) - context.centreY) + static_cast<float>(context.tileOffsetY);
        double q[3] = {-(static_cast<double>(sx) / context.projScaleX) / (kInverseProjection / z),
                       -(static_cast<double>(sy) / context.projScaleY) / (kInverseProjection / z), z};
        addHighlight(context, triangle, q, pixel);
    }
}

// Fills the rows of one half from the triangle state: from the row of
// yStart (clamped to the top) up to row yEnd, exclusive, clamped to the
// bottom. The edges are stepped after every row, drawn or not.
void fillSpans(double yStart, int32_t yEnd) {
    RenderContext& context = renderContext;
    int32_t r0 = truncToInt32(yStart < 0.0 ? 0.0 : yStart);
    if (static_cast<double>(yEnd) >= static_cast<double>(context.screenHeight)) yEnd = truncToInt32(context.screenHeight);
    const double width = context.screenWidth;
    const int32_t widthWhole = truncToInt32(context.screenWidth);
    const int32_t lastRow = yEnd - 1;
    const size_t stride = static_cast<size_t>(context.rowStride);

    for (int32_t r = r0; r < yEnd; ++r) {
        double xlEdge = std::trunc(triangle.left.x);
        double xrEdge = std::trunc(triangle.right.x);
        if (xrEdge > width) xrEdge = widthWhole;
        // Written so that an edge that is not a number has no pixels.
        bool onScreen = xlEdge <= width && xrEdge >= 0.0;
        if (onScreen) {
            if (xlEdge < 0.0) xlEdge = 0.0;
            const int32_t xl = static_cast<int32_t>(xlEdge);
            const int32_t n = static_cast<int32_t>(xrEdge) - xl;
            if (n >= 1) {
                // Values at column xl + 1, then stepped along the row.
                double t = 1.0 - (triangle.left.x - xl);
                double w = triangle.left.w + t * triangle.dWdx;
                double u = triangle.left.u + t * triangle.dUdx;
                double v = triangle.left.v + t * triangle.dVdx;
                const size_t rowStart = static_cast<size_t>(r) * stride + static_cast<size_t>(xl);
                uint8_t* pixels = context.colourTarget + rowStart * 4;
                float* depths = context.depthBuffer + rowStart;
                uint8_t* edges = context.edgeMap + rowStart;
                double zLeft = 0.0;
                for (int32_t j = 0; j < n; ++j) {
                    if (j > 0) {
                        w += triangle.dWdx;
                        u += triangle.dUdx;
                        v += triangle.dVdx;
                    }
                    double z = 1.0 / w;
                    // Texture coordinates use the depth of the pixel to the left.
                    double zTex = j == 0 ? z : zLeft;
                    double d = 2000.0 - z;
                    if (d > static_cast<double>(depths[j])) {
                        depths[j] = static_cast<float>(d);
                        shadePixel(context, pixels + static_cast<size_t>(j) * 4, edges + j, xl + j, r, j, n,
                                   r == lastRow, u * zTex, v * zTex, z);
                    }
                    zLeft = z;
                }
            }
        }
        triangle.left.x += triangle.left.slope;
        triangle.right.x += triangle.right.slope;
        triangle.left.w += triangle.left.stepW;
        triangle.left.u += triangle.left.stepU;
        triangle.left.v += triangle.left.stepV;
    }
}

}  // namespace

void resetSlotCache() { slotCache = SlotCache{}; }

bool drawingAreaFits(const RenderContext& context) {
    if (!context.colourTarget || !context.depthBuffer || !context.edgeMap || !context.textureSlots) return false;
    if (context.rowStride < 1) return false;
    double width = std::trunc(static_cast<double>(context.screenWidth));
    double height = std::trunc(static_cast<double>(context.screenHeight));
    if (!(width <= context.rowStride)) return false;
    if (!(height * context.rowStride <= static_cast<double>(kMaxFieldPixels))) return false;
    return true;
}

void drawTriangle(const PolygonRecord& polygon, const Point3* screenPoints, const Point3* cameraPoints,
                  int32_t pointCount) {
    opChkAbort();
    RenderContext& context = renderContext;
    if (!drawingAreaFits(context)) return;

    // Vertex indices. A third index of -1 draws nothing like the first two,
    // and so does any index that addresses no vertex of the object.
    const int32_t* index = polygon.vertexIndex;
    if (index[0] == -1 || index[1] == -1 || index[2] == -1) return;
    int32_t limit = pointCount < kPointListCapacity - 1 ? pointCount : kPointListCapacity - 1;
    for (int k = 0; k < 3; ++k)
        if (index[k] < 0 || index[k] >= limit) return;

    TriangleVertex vertex[3];

    // Screen position and trivial rejection. Most polygons of a
    // supersampled tile end here, so nothing else is touched before.
    for (int k = 0; k < 3; ++k) {
        const Point3& s = screenPoints[index[k]];
        vertex[k].x = s.x - context.tileOffsetX;
        vertex[k].y = s.y - context.tileOffsetY;
        if (std::fabs(vertex[k].x) < 0.1) vertex[k].x = 0.0;
    }
    const double width = context.screenWidth;
    const double height = context.screenHeight;
    if (vertex[0].y < 0.0 && vertex[1].y < 0.0 && vertex[2].y < 0.0) return;
    if (vertex[0].y > height && vertex[1].y > height && vertex[2].y > height) return;
    if (vertex[0].x < 0.0 && vertex[1].x < 0.0 && vertex[2].x < 0.0) return;
    if (vertex[0].x > width && vertex[1].x > width && vertex[2].x > width) return;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(vertex[k].y) < 0.1) vertex[k].y = 0.0;
        vertex[k].p = cameraPoints[index[k]];
    }

    // The triangle state is reset only for a polygon that gets past the
    // rejection: a rejected one neither reads nor writes it, and the next
    // polygon resets it again before use.
    triangle = TriangleState{};

    // Facing, from the camera-space vertices in the polygon's own order.
    const Point3& p0 = vertex[0].p;
    const Point3& p1 = vertex[1].p;
    const Point3& p2 = vertex[2].p;
    double a[3] = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    double b[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    triangle.faceNormal[0] = a[1] * b[2] - a[2] * b[1];
    triangle.faceNormal[1] = a[2] * b[0] - a[0] * b[2];
    triangle.faceNormal[2] = a[0] * b[1] - a[1] * b[0];
    normaliseOrOnes(triangle.faceNormal);
    double view[3] = {p0.x, p0.y, p0.z};
    normaliseOrOnes(view);
    triangle.facing = view[0] * triangle.faceNormal[0] + view[1] * triangle.faceNormal[1] +
                      view[2] * triangle.faceNormal[2];
    if (triangle.facing > 0.0 && !context.drawBackFaces) return;

    shadePolygon(context, triangle, cameraPoints);

    // Colour source and slot cache.
    const int32_t kind = polygon.surfaceKind;
    if (kind != -1) {
        if (kind >= 0 && kind < kFilledSlotCount)
            chooseSlot(context.textureSlots[kind]);
        else
            chooseNoSlot();
    } else if (!slotCache.filled) {
        // Kind -1 with nothing drawn before it takes slot 0, the object colour.
        chooseSlot(context.textureSlots[0]);
    }
    if (!slotCache.usable) return;
    triangle.flat = !(kind == 1 || kind == 2);
    triangle.flatColour = slotCache.firstTexel;
    triangle.texture = slotCache.texture;

    // Per-vertex W, U, V; u and v mirror with the projection.
    const double tw = slotCache.texture.width;
    const double th = slotCache.texture.height;
    for (int k = 0; k < 3; ++k) {
        double u = polygon.texCoord[2 * k];
        double v = polygon.texCoord[2 * k + 1];
        if (context.mirrorX) u = 1.0 - u;
        if (context.mirrorY) v = 1.0 - v;
        vertex[k].w = 1.0 / screenPoints[index[k]].z;
        vertex[k].u = tw * u * vertex[k].w;
        vertex[k].v = th * v * vertex[k].w;
    }

    // Sort by y: A top, B middle, C bottom.
    if (vertex[0].y > vertex[1].y) std::swap(vertex[0], vertex[1]);
    if (vertex[0].y > vertex[2].y) std::swap(vertex[0], vertex[2]);
    if (vertex[1].y > vertex[2].y) std::swap(vertex[1], vertex[2]);
    const TriangleVertex& A = vertex[0];
    const TriangleVertex& B = vertex[1];
    const TriangleVertex& C = vertex[2];

    // Rows and the determinant of the screen triangle.
    int32_t iyA = truncToInt32(A.y);
    int32_t iyB = truncToInt32(B.y);
    int32_t iyC = truncToInt32(C.y);
    double D = (C.x - A.x) * (B.y - A.y) - (B.x - A.x) * (C.y - A.y);
    if (!(std::fabs(D) >= 1e-7)) return;
    if (iyA < 0) iyA = 0;
    if (iyB < 0) iyB = 0;
    if (iyC < 0) iyC = 0;

    // Gradients of W, U and V.
    triangle.dWdx = ((C.w - A.w) * (B.y - A.y) - (B.w - A.w) * (C.y - A.y)) / D;
    triangle.dWdy = ((B.w - A.w) * (C.x - A.x) - (C.w - A.w) * (B.x - A.x)) / D;
    triangle.dUdx = ((C.u - A.u) * (B.y - A.y) - (B.u - A.u) * (C.y - A.y)) / D;
    triangle.dUdy = ((B.u - A.u) * (C.x - A.x) - (C.u - A.u) * (B.x - A.x)) / D;
    triangle.dVdx = ((C.v - A.v) * (B.y - A.y) - (B.v - A.v) * (C.y - A.y)) / D;
    triangle.dVdy = ((B.v - A.v) * (C.x - A.x) - (C.v - A.v) * (B.x - A.x)) / D;

    // Edge slopes; a side whose ends share one y has none and keeps 0,
    // which only the edge marking's row tolerance can read.
    double sAB = 0.0, sAC = 0.0, sBC = 0.0;
    if (B.y > A.y) sAB = (B.x - A.x) / (B.y - A.y);
    if (C.y > A.y) sAC = (C.x - A.x) / (C.y - A.y);
    if (C.y > B.y) sBC = (C.x - B.x) / (C.y - B.y);

    // Side of B; the later rule wins.
    bool bOnLeft = sAC > sAB;
    if (A.y == B.y) bOnLeft = A.x > B.x;
    if (B.y == C.y) bOnLeft = C.x > B.x;

    SortedTriangle sorted{A.x, A.y, B.x, B.y, C.x, C.y, A.p, B.p, C.p, iyA, iyB, sAB, sAC, sBC, bOnLeft};
    setupEdgeMarking(sorted, triangle);

    // Row r is filled with the edges at y = r + 1.
    const double fA = 1.0 - (A.y - iyA);
    const double fB = 1.0 - (B.y - iyB);

    if (!bOnLeft) {
        startLeftEdge(A.x, A.w, A.u, A.v, fA, sAC);
        if (iyA < iyB) {
            startRightEdge(A.x, fA, sAB);
            triangle.currentInner = triangle.upperInner;
            fillSpans(A.y, iyB);
        }
        if (iyB < iyC) {
            startRightEdge(B.x, fB, sBC);
            triangle.currentInner = triangle.lowerInner;
            fillSpans(B.y, iyC);
        }
    } else {
        startRightEdge(A.x, fA, sAC);
        if (iyA < iyB) {
            startLeftEdge(A.x, A.w, A.u, A.v, fA, sAB);
            triangle.currentInner = triangle.upperInner;
            fillSpans(A.y, iyB);
        }
        if (iyB < iyC) {
            startLeftEdge(B.x, B.w, B.u, B.v, fB, sBC);
            triangle.currentInner = triangle.lowerInner;
            fillSpans(B.y, iyC);
        }
    }
}

}  // namespace kvr
