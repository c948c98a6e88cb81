#include "render/rasterizer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/host_api.h"
#include "render/edge_marking.h"
#include "render/fill_queue.h"
#include "render/shading.h"
#include "render/simd_level.h"
#include "render/span_shader.h"
#include "render/test_seam.h"
#include "render/triangle_state.h"
#include "render/truncate.h"

namespace kvr {

namespace {

// The slot cache of the calling thread's drawing, which lives as long as
// the operator.
SlotCache slotCache;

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
void chooseSlot(SlotCache& cache, const TextureSlot& slot) {
    cache.filled = true;
    cache.texture = TextureView{slot.pixels, slot.width & 0xFFFFu, slot.height & 0xFFFFu};
    cache.usable = slot.pixels != nullptr && cache.texture.width != 0 && cache.texture.height != 0;
    cache.firstTexel = 0;
    if (cache.usable) std::memcpy(&cache.firstTexel, slot.pixels, 4);
}

// Makes the slot cache hold no texture: such a polygon, and a kind -1
// polygon after it, draws nothing.
void chooseNoSlot(SlotCache& cache) {
    cache.filled = true;
    cache.texture = TextureView{};
    cache.usable = false;
    cache.firstTexel = 0;
}

// Sets up the left edge from (x0, at the half's first row) with slope s.
void startLeftEdge(TriangleState& triangle, double x0, double w0, double u0, double v0, double f, double s) {
    triangle.left.slope = s;
    triangle.left.stepW = s * triangle.dWdx + triangle.dWdy;
    triangle.left.stepU = s * triangle.dUdx + triangle.dUdy;
    triangle.left.stepV = s * triangle.dVdx + triangle.dVdy;
    triangle.left.x = x0 + f * s;
    triangle.left.w = w0 + f * triangle.left.stepW;
    triangle.left.u = u0 + f * triangle.left.stepU;
    triangle.left.v = v0 + f * triangle.left.stepV;
}

void startRightEdge(TriangleState& triangle, double x0, double f, double s) {
    triangle.right.slope = s;
    triangle.right.x = x0 + f * s;
}

// The rows of one half that a fill draws: the half's rows from its first
// (yStart, clamped to the top) up to yEnd, exclusive, clamped to the
// bottom; of those only the ones in the band [bandTop, bandBottom). The
// edges are stepped after every row from the half's first, drawn or not,
// so that every band sees the same edge values on its rows.
struct HalfRows {
    double yStart;
    int32_t yEnd;
    int32_t bandTop, bandBottom;
};

// The pixel loop in its straightforward form: every pixel that passes the
// depth test is shaded by the shading functions as they are written.
void shadeReferencePixel(const RenderContext& context, const TriangleState& triangle, uint8_t* pixel,
                         uint8_t* edgeByte, int32_t column, int32_t row, int32_t j, int32_t n, bool lastRow,
                         double u, double v, double z) {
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

// Kept out of line: the straightforward form is the same plain x86-64
// code at every level.
[[gnu::noinline]] void fillReferenceSpan(const RenderContext& context, const TriangleState& triangle, int32_t r,
                                         int32_t xl, int32_t n, bool lastRow) {
    const size_t stride = static_cast<size_t>(context.rowStride);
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
            shadeReferencePixel(context, triangle, pixels + static_cast<size_t>(j) * 4, edges + j, xl + j, r, j,
                                n, lastRow, u * zTex, v * zTex, z);
        }
        zLeft = z;
    }
}

// Fills one half's rows of the band with `shader` (made for `triangle`);
// false once the band's last row has passed, when no later row of the
// triangle can be in the band. The pixels drawn are finished (colour and
// light) then; otherwise they may wait in the shader's queues for the
// triangle's other half, and the caller finishes them.
[[gnu::always_inline]] inline bool fillSpansBody(const RenderContext& context, TriangleState& triangle,
                                                 SpanShader& shader, const HalfRows& rows) {
    int32_t r0 = truncToInt32(rows.yStart < 0.0 ? 0.0 : rows.yStart);
    int32_t yEnd = rows.yEnd;
    if (static_cast<double>(yEnd) >= static_cast<double>(context.screenHeight)) yEnd = truncToInt32(context.screenHeight);
    const double width = context.screenWidth;
    const int32_t widthWhole = truncToInt32(context.screenWidth);
    const int32_t lastRow = yEnd - 1;
    const bool reference = straightforwardForms();
    shader.beginHalf();

    // The edges step in locals, written back when the half stops.
    double leftX = triangle.left.x, leftW = triangle.left.w, leftU = triangle.left.u, leftV = triangle.left.v;
    double rightX = triangle.right.x;
    const double leftSlope = triangle.left.slope, rightSlope = triangle.right.slope;
    const double stepW = triangle.left.stepW, stepU = triangle.left.stepU, stepV = triangle.left.stepV;
    const auto keepEdges = [&]() {
        triangle.left.x = leftX;
        triangle.left.w = leftW;
        triangle.left.u = leftU;
        triangle.left.v = leftV;
        triangle.right.x = rightX;
    };

    for (int32_t r = r0; r < yEnd; ++r) {
        if (r >= rows.bandBottom) {
            keepEdges();
            shader.flushLight();
            return false;
        }
        if (r >= rows.bandTop) {
            double xlEdge = std::trunc(leftX);
            double xrEdge = std::trunc(rightX);
            if (xrEdge > width) xrEdge = widthWhole;
            // Written so that an edge that is not a number has no pixels.
            bool onScreen = xlEdge <= width && xrEdge >= 0.0;
            if (onScreen) {
                if (xlEdge < 0.0) xlEdge = 0.0;
                const int32_t xl = static_cast<int32_t>(xlEdge);
                const int32_t n = static_cast<int32_t>(xrEdge) - xl;
                if (n >= 1) {
                    if (reference) {
                        keepEdges();
                        fillReferenceSpan(context, triangle, r, xl, n, r == lastRow);
                    } else {
                        shader.fillSpanFrom(r, xl, n, r == lastRow, leftX, leftW, leftU, leftV);
                    }
                }
            }
        }
        leftX += leftSlope;
        rightX += rightSlope;
        leftW += stepW;
        leftU += stepU;
        leftV += stepV;
    }
    keepEdges();
    return true;
}

// fillSpans once per SIMD level (see the entry points below): one copy of
// the span loops each, called for each half of a triangle.
using FillSpans = bool (*)(const RenderContext&, TriangleState&, SpanShader&, const HalfRows&);

[[gnu::noinline, gnu::flatten]] bool fillSpansSse2(const RenderContext& context, TriangleState& triangle,
                                                   SpanShader& shader, const HalfRows& rows) {
    return fillSpansBody(context, triangle, shader, rows);
}

[[gnu::noinline, gnu::flatten, gnu::target("arch=x86-64-v3")]] bool fillSpansAvx2(
    const RenderContext& context, TriangleState& triangle, SpanShader& shader, const HalfRows& rows) {
    return fillSpansBody(context, triangle, shader, rows);
}

[[gnu::noinline, gnu::flatten, gnu::target("arch=x86-64-v4")]] bool fillSpansAvx512(
    const RenderContext& context, TriangleState& triangle, SpanShader& shader, const HalfRows& rows) {
    return fillSpansBody(context, triangle, shader, rows);
}

}  // namespace

SlotCache& callingThreadSlotCache() { return slotCache; }

bool drawingAreaFits(const RenderContext& context) {
    if (!context.colourTarget || !context.depthBuffer || !context.edgeMap || !context.textureSlots) return false;
    if (context.rowStride < 1) return false;
    double width = std::trunc(static_cast<double>(context.screenWidth));
    double height = std::trunc(static_cast<double>(context.screenHeight));
    if (!(width <= context.rowStride)) return false;
    if (!(height * context.rowStride <= static_cast<double>(kMaxFieldPixels))) return false;
    return true;
}

bool triviallyRejected(const RenderContext& context, const Point3* screenPoints, const int32_t index[3]) {
    double x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        const Point3& s = screenPoints[index[k]];
        x[k] = s.x - context.tileOffsetX;
        y[k] = s.y - context.tileOffsetY;
        if (std::fabs(x[k]) < 0.1) x[k] = 0.0;
    }
    const double width = context.screenWidth;
    const double height = context.screenHeight;
    if (y[0] < 0.0 && y[1] < 0.0 && y[2] < 0.0) return true;
    if (y[0] > height && y[1] > height && y[2] > height) return true;
    if (x[0] < 0.0 && x[1] < 0.0 && x[2] < 0.0) return true;
    if (x[0] > width && x[1] > width && x[2] > width) return true;
    return false;
}

bool hasDrawableIndices(const PolygonRecord& polygon, int32_t pointCount) {
    // A third index of -1 draws nothing like the first two, and so does
    // any index that addresses no vertex of the object.
    const int32_t* index = polygon.vertexIndex;
    if (index[0] == -1 || index[1] == -1 || index[2] == -1) return false;
    int32_t limit = pointCount < kPointListCapacity - 1 ? pointCount : kPointListCapacity - 1;
    for (int k = 0; k < 3; ++k)
        if (index[k] < 0 || index[k] >= limit) return false;
    return true;
}

namespace {

// Facing and the polygon's light, from the camera-space vertices in the
// polygon's own order; false for a back face that is not drawn.
bool faceTriangle(const RenderContext& context, const Point3 p[3], const Point3* cameraPoints,
                  TriangleState& triangle) {
    double a[3] = {p[2].x - p[1].x, p[2].y - p[1].y, p[2].z - p[1].z};
    double b[3] = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    triangle.faceNormal[0] = a[1] * b[2] - a[2] * b[1];
    triangle.faceNormal[1] = a[2] * b[0] - a[0] * b[2];
    triangle.faceNormal[2] = a[0] * b[1] - a[1] * b[0];
    normaliseOrOnes(triangle.faceNormal);
    double view[3] = {p[0].x, p[0].y, p[0].z};
    normaliseOrOnes(view);
    triangle.facing = view[0] * triangle.faceNormal[0] + view[1] * triangle.faceNormal[1] +
                      view[2] * triangle.faceNormal[2];
    if (triangle.facing > 0.0 && !context.drawBackFaces) return false;
    shadePolygon(context, triangle, cameraPoints);
    return true;
}

// The colour source of a polygon of `kind` into the slot cache.
void chooseColourSource(const RenderContext& context, SlotCache& cache, int32_t kind) {
    if (kind != -1) {
        if (kind >= 0 && kind < kFilledSlotCount)
            chooseSlot(cache, context.textureSlots[kind]);
        else
            chooseNoSlot(cache);
    } else if (!cache.filled) {
        // Kind -1 with nothing drawn before it takes slot 0, the object colour.
        chooseSlot(cache, context.textureSlots[0]);
    }
}

// Per-vertex W, U, V of the polygon for a texture of the cache's size; u
// and v mirror with the projection.
void textureVertices(const RenderContext& context, const SlotCache& cache, const PolygonRecord& polygon,
                     const Point3* screenPoints, double w[3], double u[3], double v[3]) {
    const double tw = cache.texture.width;
    const double th = cache.texture.height;
    for (int k = 0; k < 3; ++k) {
        double uk = polygon.texCoord[2 * k];
        double vk = polygon.texCoord[2 * k + 1];
        if (context.mirrorX) uk = 1.0 - uk;
        if (context.mirrorY) vk = 1.0 - vk;
        w[k] = 1.0 / screenPoints[polygon.vertexIndex[k]].z;
        u[k] = tw * uk * w[k];
        v[k] = th * vk * w[k];
    }
}

// The colour source the slot cache holds, into the triangle, with the
// vertices' W, U, V for its texture; false (and nothing set) when the
// cache has nothing to draw with.
bool takeColourSource(const RenderContext& context, const SlotCache& cache, const PolygonRecord& polygon,
                      const Point3* screenPoints, TriangleState& triangle, double w[3], double u[3], double v[3]) {
    if (!cache.usable) return false;
    triangle.flat = !(polygon.surfaceKind == 1 || polygon.surfaceKind == 2);
    triangle.flatColour = cache.firstTexel;
    triangle.texture = cache.texture;
    textureVertices(context, cache, polygon, screenPoints, w, u, v);
    return true;
}

// fillMissesArea for a triangle with these vertices (after the tile offset
// and snapping), in any order.
[[gnu::always_inline]] inline bool areaBeyondASide(const RenderContext& context, const double x[3],
                                                   const double y[3]) {
    // Every pixel the fill tests lies at x = column + 1, y = row + 1 in
    // the box [1, width] x [1, height], between the triangle's edges on
    // its row up to the rounding of the edges' steps (far below `margin`
    // of the distance). So none is tested when the whole box lies beyond
    // one side's line, away from the third vertex, by more than that.
    const auto larger = [](double a, double b) { return a > b ? a : b; };
    const double right = std::trunc(static_cast<double>(context.screenWidth));
    const double bottom = std::trunc(static_cast<double>(context.screenHeight));
    const double reach = larger(std::fabs(x[0]), larger(std::fabs(x[1]), std::fabs(x[2]))) +
                         larger(std::fabs(y[0]), larger(std::fabs(y[1]), std::fabs(y[2]))) + right + bottom;
    // Written so that a value that is not a number misses nothing.
    if (!(reach < INFINITY)) return false;
    const double margin = 1e-6 * reach;
    const double spanX = right - 1.0, spanY = bottom - 1.0;
    for (int e = 0; e < 3; ++e) {
        const int p = e, q = e == 2 ? 0 : e + 1, o = e == 0 ? 2 : e - 1;
        const double dx = x[q] - x[p], dy = y[q] - y[p];
        // The side's cross products scale with its length (at most dx + dy).
        const double scale = margin * (std::fabs(dx) + std::fabs(dy));
        const double third = dx * (y[o] - y[p]) - dy * (x[o] - x[p]);
        // The cross product at the box's corners: at (1, 1), changing by
        // dx (bottom - 1) down the box and by -dy (right - 1) across it.
        const double first = dx * (1.0 - y[p]) - dy * (1.0 - x[p]);
        const double down = dx * spanY, across = -dy * spanX;
        if (third > scale) {
            const double most = first + (down > 0.0 ? down : 0.0) + (across > 0.0 ? across : 0.0);
            if (most < -scale) return true;
        } else if (third < -scale) {
            const double least = first + (down < 0.0 ? down : 0.0) + (across < 0.0 ? across : 0.0);
            if (least > scale) return true;
        }
    }
    return false;
}

// From the vertices' screen positions after the tile offset on: the sort
// by y, the gradients and edge slopes, and (unless the context draws a
// supersampling tile, where no edge is marked) the edge marking.
bool finishSetUp(const RenderContext& context, const TriangleVertex vertex[3], TriangleJob& job) {
    TriangleState& triangle = job.state;
    // Sort by y: A top, B middle, C bottom (the same exchanges, made on
    // the vertices' places).
    int32_t order[3] = {0, 1, 2};
    if (vertex[order[0]].y > vertex[order[1]].y) std::swap(order[0], order[1]);
    if (vertex[order[0]].y > vertex[order[2]].y) std::swap(order[0], order[2]);
    if (vertex[order[1]].y > vertex[order[2]].y) std::swap(order[1], order[2]);
    const TriangleVertex& A = vertex[order[0]];
    const TriangleVertex& B = vertex[order[1]];
    const TriangleVertex& C = vertex[order[2]];

    // Rows and the determinant of the screen triangle.
    int32_t iyA = truncToInt32(A.y);
    int32_t iyB = truncToInt32(B.y);
    int32_t iyC = truncToInt32(C.y);
    double D = (C.x - A.x) * (B.y - A.y) - (B.x - A.x) * (C.y - A.y);
    if (!(std::fabs(D) >= 1e-7)) return false;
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

    if (!context.supersampling) {
        SortedTriangle sorted{A.x, A.y, B.x, B.y, C.x, C.y, A.p, B.p, C.p, iyA, iyB, sAB, sAC, sBC, bOnLeft};
        setupEdgeMarking(sorted, triangle);
    }

    // Row r is filled with the edges at y = r + 1.
    job.xA = A.x, job.yA = A.y, job.wA = A.w, job.uA = A.u, job.vA = A.v;
    job.xB = B.x, job.yB = B.y, job.wB = B.w, job.uB = B.u, job.vB = B.v;
    job.xC = C.x, job.yC = C.y;
    job.iyA = iyA, job.iyB = iyB, job.iyC = iyC;
    job.fA = 1.0 - (A.y - iyA);
    job.fB = 1.0 - (B.y - iyB);
    job.sAB = sAB, job.sAC = sAC, job.sBC = sBC;
    job.bOnLeft = bOnLeft;
    return true;
}

// The vertices' screen positions after the context's tile offset, with
// coordinates within 0.1 of the edge snapped to it.
void placeVertices(const RenderContext& context, const Point3* screenPoints, const int32_t index[3],
                   TriangleVertex vertex[3]) {
    for (int k = 0; k < 3; ++k) {
        const Point3& s = screenPoints[index[k]];
        vertex[k].x = s.x - context.tileOffsetX;
        vertex[k].y = s.y - context.tileOffsetY;
        if (std::fabs(vertex[k].x) < 0.1) vertex[k].x = 0.0;
        if (std::fabs(vertex[k].y) < 0.1) vertex[k].y = 0.0;
    }
}

[[gnu::always_inline]] inline bool setUpTriangleBody(const RenderContext& context, SlotCache& cache,
                                                     const PolygonRecord& polygon, const Point3* screenPoints,
                                                     const Point3* cameraPoints, int32_t pointCount,
                                                     TriangleJob& job) {
    if (!drawingAreaFits(context)) return false;
    if (!hasDrawableIndices(polygon, pointCount)) return false;
    const int32_t* index = polygon.vertexIndex;

    // Trivial rejection. Most polygons of a supersampled tile end here, so
    // nothing else is touched before.
    if (triviallyRejected(context, screenPoints, index)) return false;

    TriangleVertex vertex[3];
    placeVertices(context, screenPoints, index, vertex);
    for (int k = 0; k < 3; ++k) vertex[k].p = cameraPoints[index[k]];

    // The triangle state is reset only for a polygon that gets past the
    // rejection: a rejected one neither reads nor writes it.
    TriangleState& triangle = job.state;
    triangle = TriangleState{};
    const Point3 p[3] = {cameraPoints[index[0]], cameraPoints[index[1]], cameraPoints[index[2]]};
    if (!faceTriangle(context, p, cameraPoints, triangle)) return false;

    chooseColourSource(context, cache, polygon.surfaceKind);
    double w[3], u[3], v[3];
    if (!takeColourSource(context, cache, polygon, screenPoints, triangle, w, u, v)) return false;
    for (int k = 0; k < 3; ++k) {
        vertex[k].w = w[k];
        vertex[k].u = u[k];
        vertex[k].v = v[k];
    }
    return finishSetUp(context, vertex, job);
}

[[gnu::always_inline]] inline bool prepareTriangleBody(const RenderContext& context, const PolygonRecord& polygon,
                                                       const Point3* screenPoints, const Point3* cameraPoints,
                                                       int32_t pointCount, TrianglePreparation& preparation) {
    preparation = TrianglePreparation{};
    if (polygon.surfaceKind == -1) return false;
    if (!hasDrawableIndices(polygon, pointCount)) return false;
    const int32_t* index = polygon.vertexIndex;
    const Point3 p[3] = {cameraPoints[index[0]], cameraPoints[index[1]], cameraPoints[index[2]]};
    TriangleState& triangle = preparation.state;
    preparation.faces = faceTriangle(context, p, cameraPoints, triangle);
    if (!preparation.faces) return true;
    SlotCache& cache = preparation.colourSource;
    chooseColourSource(context, cache, polygon.surfaceKind);
    takeColourSource(context, cache, polygon, screenPoints, triangle, preparation.w, preparation.u, preparation.v);
    return true;
}

[[gnu::always_inline]] inline bool setUpPreparedBody(const RenderContext& context, SlotCache& cache,
                                                     const PolygonRecord& polygon, const Point3* screenPoints,
                                                     const TrianglePreparation& preparation, TriangleJob& job) {
    const int32_t* index = polygon.vertexIndex;
    if (triviallyRejected(context, screenPoints, index)) return false;
    if (!preparation.faces) return false;
    cache = preparation.colourSource;
    if (!cache.usable) return false;

    TriangleVertex vertex[3];
    placeVertices(context, screenPoints, index, vertex);
    const double x[3] = {vertex[0].x, vertex[1].x, vertex[2].x};
    const double y[3] = {vertex[0].y, vertex[1].y, vertex[2].y};
    if (areaBeyondASide(context, x, y)) return false;
    for (int k = 0; k < 3; ++k) {
        vertex[k].p = Point3{};  // read only by the edge marking, which tiles leave out
        vertex[k].w = preparation.w[k];
        vertex[k].u = preparation.u[k];
        vertex[k].v = preparation.v[k];
    }
    job.state = preparation.state;
    return finishSetUp(context, vertex, job);
}

[[gnu::always_inline]] inline bool fillIsHiddenBody(const RenderContext& context, const TriangleJob& job,
                                                    float nearest) {
    // A depth value of 0 (nothing drawn there yet) is passed by nearly
    // every pixel: not worth the test.
    if (!(nearest > 0.0f)) return false;
    // Every pixel the fill tests lies at x = column + 1, y = row + 1 inside
    // the drawing area's box, and takes its W from the left edge of its
    // half: from A (or from B in the lower half) stepped by the
    // gradients. So its W is the plane through A or through B with the
    // gradients, at a point of the box, up to the rounding of those steps:
    // a few dozen roundings of values no larger than `size` below. The
    // plane's extremes are at the box's corners; the bounds are widened by
    // far more than that rounding.
    const auto larger = [](double a, double b) { return a > b ? a : b; };
    const auto smaller = [](double a, double b) { return a < b ? a : b; };
    const TriangleState& triangle = job.state;
    const double right = std::trunc(static_cast<double>(context.screenWidth)) + 1.0;
    const double bottom = std::trunc(static_cast<double>(context.screenHeight)) + 1.0;
    const double reach = larger(std::fabs(job.xA), larger(std::fabs(job.xB), std::fabs(job.xC))) +
                         larger(std::fabs(job.yA), larger(std::fabs(job.yB), std::fabs(job.yC))) + right + bottom;
    const double slopes = std::fabs(triangle.dWdx) + std::fabs(triangle.dWdy);
    const double size = std::fabs(job.wA) + std::fabs(job.wB) + 2.0 * reach * slopes;
    const double slack = 1e-9 * size;
    // The plane through a vertex is largest at the corner its gradients
    // point to and smallest at the opposite one.
    const double toRightX = triangle.dWdx * right, toBottomY = triangle.dWdy * bottom;
    const double highX = larger(toRightX, 0.0), lowX = smaller(toRightX, 0.0);
    const double highY = larger(toBottomY, 0.0), lowY = smaller(toBottomY, 0.0);
    const double baseA = job.wA - triangle.dWdx * job.xA - triangle.dWdy * job.yA;
    const double baseB = job.wB - triangle.dWdx * job.xB - triangle.dWdy * job.yB;
    const double highest = larger(baseA, baseB) + highX + highY;
    const double lowest = smaller(baseA, baseB) + lowX + lowY;
    // Written so that a value that is not a number hides nothing.
    if (!(lowest - slack > 0.0) || !(size < INFINITY)) return false;
    // For 0 < w <= highest + slack, 1 / w and 2000 - 1 / w round
    // monotonically: no pixel's depth exceeds this one.
    const double deepest = 2000.0 - 1.0 / (highest + slack);
    return deepest <= static_cast<double>(nearest);
}

// fillTriangle with `triangle` (job.state at first) as the working state.
template <FillSpans fillSpans>
[[gnu::always_inline]] inline void fillTriangleWith(const RenderContext& context, const TriangleJob& job,
                                                    TriangleState& triangle, int32_t bandTop, int32_t bandBottom) {
    SpanShader shader(context, triangle);
    const HalfRows upper{job.yA, job.iyB, bandTop, bandBottom};
    const HalfRows lower{job.yB, job.iyC, bandTop, bandBottom};
    if (!job.bOnLeft) {
        startLeftEdge(triangle, job.xA, job.wA, job.uA, job.vA, job.fA, job.sAC);
        if (job.iyA < job.iyB) {
            startRightEdge(triangle, job.xA, job.fA, job.sAB);
            triangle.currentInner = triangle.upperInner;
            if (!fillSpans(context, triangle, shader, upper)) return;
        }
        if (job.iyB < job.iyC) {
            startRightEdge(triangle, job.xB, job.fB, job.sBC);
            triangle.currentInner = triangle.lowerInner;
            fillSpans(context, triangle, shader, lower);
        }
    } else {
        startRightEdge(triangle, job.xA, job.fA, job.sAC);
        if (job.iyA < job.iyB) {
            startLeftEdge(triangle, job.xA, job.wA, job.uA, job.vA, job.fA, job.sAB);
            triangle.currentInner = triangle.upperInner;
            if (!fillSpans(context, triangle, shader, upper)) return;
        }
        if (job.iyB < job.iyC) {
            startLeftEdge(triangle, job.xB, job.wB, job.uB, job.vB, job.fB, job.sBC);
            triangle.currentInner = triangle.lowerInner;
            fillSpans(context, triangle, shader, lower);
        }
    }
    // The two halves' pixels are different ones: their colour and light
    // are finished together.
    shader.flushLight();
}

template <FillSpans fillSpans>
[[gnu::always_inline]] inline void fillTriangleBody(const RenderContext& context, const TriangleJob& job,
                                                    int32_t bandTop, int32_t bandBottom) {
    TriangleState triangle = job.state;
    fillTriangleWith<fillSpans>(context, job, triangle, bandTop, bandBottom);
}

template <FillSpans fillSpans>
[[gnu::always_inline]] inline void fillTriangleOnceBody(const RenderContext& context, TriangleJob& job) {
    fillTriangleWith<fillSpans>(context, job, job.state, 0, INT32_MAX);
}

// The set-up and fill entry points once per SIMD level: each inlines its
// body and all it calls that is inline (the span shader and the shading
// functions), compiled for the level's instruction set (none for sse2,
// the plain x86-64 of the rest of the build). They form every value by
// the same IEEE operations in the same order: no contraction into fused
// multiply-adds, as everywhere. The lanes' stages stay calls to the
// level's own table.
struct RasterCode {
    bool (*setUpTriangle)(const RenderContext&, SlotCache&, const PolygonRecord&, const Point3*, const Point3*,
                          int32_t, TriangleJob&);
    bool (*prepareTriangle)(const RenderContext&, const PolygonRecord&, const Point3*, const Point3*, int32_t,
                            TrianglePreparation&);
    bool (*setUpPrepared)(const RenderContext&, SlotCache&, const PolygonRecord&, const Point3*,
                          const TrianglePreparation&, TriangleJob&);
    bool (*fillIsHidden)(const RenderContext&, const TriangleJob&, float);
    void (*fillTriangle)(const RenderContext&, const TriangleJob&, int32_t, int32_t);
    void (*fillTriangleOnce)(const RenderContext&, TriangleJob&);
};

// The entry points of one level, named with `suffix`, and their table.
#define KVR_RASTER_LEVEL(suffix, ...)                                                                           \
    __VA_ARGS__ bool setUpTriangle##suffix(const RenderContext& context, SlotCache& cache,                       \
                                           const PolygonRecord& polygon, const Point3* screenPoints,             \
                                           const Point3* cameraPoints, int32_t pointCount, TriangleJob& job) {   \
        return setUpTriangleBody(context, cache, polygon, screenPoints, cameraPoints, pointCount, job);          \
    }                                                                                                            \
    __VA_ARGS__ bool prepareTriangle##suffix(const RenderContext& context, const PolygonRecord& polygon,         \
                                             const Point3* screenPoints, const Point3* cameraPoints,             \
                                             int32_t pointCount, TrianglePreparation& preparation) {             \
        return prepareTriangleBody(context, polygon, screenPoints, cameraPoints, pointCount, preparation);       \
    }                                                                                                            \
    __VA_ARGS__ bool setUpPrepared##suffix(const RenderContext& context, SlotCache& cache,                       \
                                           const PolygonRecord& polygon, const Point3* screenPoints,             \
                                           const TrianglePreparation& preparation, TriangleJob& job) {           \
        return setUpPreparedBody(context, cache, polygon, screenPoints, preparation, job);                       \
    }                                                                                                            \
    __VA_ARGS__ bool fillIsHidden##suffix(const RenderContext& context, const TriangleJob& job, float nearest) { \
        return fillIsHiddenBody(context, job, nearest);                                                          \
    }                                                                                                            \
    __VA_ARGS__ void fillTriangle##suffix(const RenderContext& context, const TriangleJob& job, int32_t bandTop, \
                                          int32_t bandBottom) {                                                  \
        fillTriangleBody<fillSpans##suffix>(context, job, bandTop, bandBottom);                                                   \
    }                                                                                                            \
    __VA_ARGS__ void fillTriangleOnce##suffix(const RenderContext& context, TriangleJob& job) {                  \
        fillTriangleOnceBody<fillSpans##suffix>(context, job);                                                   \
    }                                                                                                            \
    constexpr RasterCode kRasterCode##suffix{setUpTriangle##suffix,  prepareTriangle##suffix,                    \
                                             setUpPrepared##suffix,  fillIsHidden##suffix,                       \
                                             fillTriangle##suffix,   fillTriangleOnce##suffix};

KVR_RASTER_LEVEL(Sse2, [[gnu::flatten]])
KVR_RASTER_LEVEL(Avx2, [[gnu::flatten, gnu::target("arch=x86-64-v3")]])
KVR_RASTER_LEVEL(Avx512, [[gnu::flatten, gnu::target("arch=x86-64-v4")]])

#undef KVR_RASTER_LEVEL

// The table of the level the renderer runs at.
const RasterCode& rasterCode() {
    switch (simdLevel()) {
        case SimdLevel::avx2:
            return kRasterCodeAvx2;
        case SimdLevel::avx512:
            return kRasterCodeAvx512;
        case SimdLevel::sse2:
            break;
    }
    return kRasterCodeSse2;
}

}  // namespace

bool setUpTriangle(const RenderContext& context, SlotCache& cache, const PolygonRecord& polygon,
                   const Point3* screenPoints, const Point3* cameraPoints, int32_t pointCount, TriangleJob& job) {
    return rasterCode().setUpTriangle(context, cache, polygon, screenPoints, cameraPoints, pointCount, job);
}

bool prepareTriangle(const RenderContext& context, const PolygonRecord& polygon, const Point3* screenPoints,
                     const Point3* cameraPoints, int32_t pointCount, TrianglePreparation& preparation) {
    return rasterCode().prepareTriangle(context, polygon, screenPoints, cameraPoints, pointCount, preparation);
}

bool setUpPreparedInFittingArea(const RenderContext& context, SlotCache& cache, const PolygonRecord& polygon,
                                const Point3* screenPoints, const TrianglePreparation& preparation,
                                TriangleJob& job) {
    return rasterCode().setUpPrepared(context, cache, polygon, screenPoints, preparation, job);
}

bool fillIsHidden(const RenderContext& context, const TriangleJob& job, float nearest) {
    return rasterCode().fillIsHidden(context, job, nearest);
}

bool fillMissesArea(const RenderContext& context, const TriangleJob& job) {
    const double x[3] = {job.xA, job.xB, job.xC};
    const double y[3] = {job.yA, job.yB, job.yC};
    return areaBeyondASide(context, x, y);
}

void fillTriangle(const RenderContext& context, const TriangleJob& job, int32_t bandTop, int32_t bandBottom) {
    rasterCode().fillTriangle(context, job, bandTop, bandBottom);
}

void fillTriangleOnce(const RenderContext& context, TriangleJob& job) {
    rasterCode().fillTriangleOnce(context, job);
}

void drawTriangle(RenderContext& context, const PolygonRecord& polygon, const Point3* screenPoints,
                  const Point3* cameraPoints, int32_t pointCount) {
    opChkAbort();
    TriangleJob& job = fillQueueSlot();
    if (!setUpTriangle(context, slotCache, polygon, screenPoints, cameraPoints, pointCount, job)) return;
    if (fillQueueActive())
        queueFill(context);
    else
        fillTriangle(context, job, 0, INT32_MAX);
}

}  // namespace kvr
