// Colour of the pixels the rasterizer draws: the fade of the light at the
// ends of a transition, the two lighting variants, coordinate folding and
// the nearest-texel and bilinear fetches. Double precision throughout.
#ifndef KVR_RENDER_SHADING_H
#define KVR_RENDER_SHADING_H

#include <cstdint>

#include "render/context.h"
#include "render/triangle_state.h"

namespace kvr {

// Normalises (x, y, z) in place; the zero vector becomes (1, 1, 1).
inline void normaliseOrOnes(double v[3]);

// The factor every light term of a polygon is scaled by: rises from 0 over
// the first twentieth of the transition and falls back over the last.
double fadeFactorFor(double progress);

// Per polygon, after the back-face test: sets the fade factor and, with
// flat lighting on, the additions to blue, green and red. Needs the
// triangle's faceNormal; `cameraPoints` is the object's list (its first
// point stands for the whole object).
void shadePolygon(const RenderContext& context, TriangleState& triangle, const Point3* cameraPoints);

// Flat lighting per pixel: adds the polygon's additions to bytes 0 to 2,
// saturating.
inline void addFlatLight(const TriangleState& triangle, uint8_t* pixel);

// Per-pixel lighting: adds a narrow highlight for the pixel's camera-space
// point `q` to bytes 0 to 2.
inline void addHighlight(const RenderContext& context, const TriangleState& triangle, const double q[3],
                  uint8_t* pixel);

// Folds a texture coordinate (in texels) into 0..size; size must not be 0.
inline double foldCoordinate(double u, uint32_t size);

// Writes the texel colour for (u, v), in texels, into `pixel`: bilinear
// (bytes 0 to 2) or nearest (all 4 bytes) by the context's filter switch.
// The texture must have pixels and a non-zero size.
inline void fetchTexel(const RenderContext& context, const TextureView& texture, double u, double v,
                uint8_t* pixel);

// Bilinear filter for folded coordinates (0..width, 0..height); writes
// bytes 0 to 2 and leaves byte 3.
inline void sampleBilinear(const TextureView& texture, double u, double v, uint8_t* pixel);

// Nearest texel for folded coordinates; copies all 4 bytes.
inline void fetchNearest(const TextureView& texture, double u, double v, uint8_t* pixel);

}  // namespace kvr

#include "render/shading_pixel.h"

#endif
