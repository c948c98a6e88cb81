// The span shader's wide stages, one table of functions per SIMD level
// (render/span_lanes_sse2.cpp, _avx2.cpp, _avx512.cpp, each compiled for
// its own instruction set from render/span_lanes_kernels.h). Every stage
// forms each pixel's values by the operations of the straightforward
// form, in its order and precision, whatever the width.
#ifndef KVR_RENDER_SPAN_LANES_H
#define KVR_RENDER_SPAN_LANES_H

#include <cstdint>

#include "render/simd_level.h"
#include "render/triangle_state.h"

namespace kvr {

// Arrays handed to the stages hold room for this many values past their
// count (the widest level's lanes, less one), so that the last lanes can be
// loaded whole.
inline constexpr int32_t kLanePadding = 8;

// The most pixels a span chunk holds.
inline constexpr int32_t kLaneCapacity = 64;

// 1.4 as a single-precision constant, used by the inverse projection of a
// pixel for the highlight.
inline constexpr double kInverseProjection = static_cast<double>(1.4f);  // 1.399999976158142

// The bilinear filter's offset of a coordinate (shading's kBilinearOffset).
inline constexpr double kBilinearOffsetLanes = 0.9999967;

// What the light of a half's pixels needs besides each pixel's terms.
struct LightTerms {
    double scaleX;     // the projection's x scale, widened from float
    double light[3];   // the light position
    double normal[3];  // the face normal
    double fade;
    double lightFactor;
    double lightRgb[3];  // blue, green, red
    bool facesAway;
    bool twoSided;
};

// The pixels of a span chunk (at most kLaneCapacity, each list with room
// for kLanePadding more) that pass the depth test.
struct DrawnPixels {
    int32_t* index;  // column within the span
    double* z;       // 1 / W
    double* u;       // texture coordinates with the depth of the pixel to the left
    double* v;
};

struct SpanLanes {
    // Adds the light to bytes 0 to 2 (blue, green, red) of `count`
    // pixels, each saturating at 0 and 255: pixel k at pixels[k], lit from
    // its column term (widened float), row term and depth z as
    // addHighlight lights it. column, row and z hold `count` rounded up to
    // a whole kLanePadding, the extra entries copies of a real one; byte 3
    // and the pixels' neighbours are left as they are.
    void (*addLight)(const LightTerms& terms, const double* column, const double* row, const double* z,
                     int32_t count, uint8_t* const* pixels);

    // The depth test of `m` pixels of a span from its column `first`:
    // z = 1 / w per pixel; where 2000 - z exceeds the depth value, the
    // depth becomes that difference (as float) and the pixel is listed in
    // `drawn` with its z and u, v times the z of the pixel to its left (its
    // own for the span's first pixel, `zLeft` for a chunk's first pixel
    // after that). w, u and v hold m values and room for kLanePadding more
    // (not read for results); depths only m. Returns the count listed and
    // leaves the last pixel's z in zLeft.
    int32_t (*depthTest)(const double* w, const double* u, const double* v, int32_t first, int32_t m,
                         float* depths, double& zLeft, DrawnPixels drawn);

    // The bilinear colour (bytes 0 to 2) of `count` drawn pixels, pixel k
    // at pixels + 4 x index[k], from its texture coordinates u[k], v[k]:
    // folded as foldCoordinate folds them, blended as sampleBilinear
    // blends inside the texture. A pixel at the texture's last column or
    // row is left to sampleBilinear: it is listed in `border` with its
    // folded coordinates in uf and vf. u and v hold count rounded up to a
    // whole kLanePadding (the rest any finite values), uf and vf as much
    // room. Returns the count listed. Null where the level has no such
    // stage (SSE2 has no rounding to whole numbers).
    int32_t (*bilinear)(const TextureView& texture, const double* u, const double* v, const int32_t* index,
                        int32_t count, uint8_t* pixels, double* uf, double* vf, int32_t* border);
};

// The table of a level.
const SpanLanes& spanLanesSse2();
const SpanLanes& spanLanesAvx2();
const SpanLanes& spanLanesAvx512();

// The table the span shader uses: that of the level given last (SSE2 until
// then).
void useSpanLanes(SimdLevel level);
const SpanLanes& spanLanes();

}  // namespace kvr

#endif
