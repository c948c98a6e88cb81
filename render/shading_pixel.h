// The per-pixel part of shading: normalising, the two lighting additions,
// coordinate folding and the texel fetches. Defined here, inline, so that
// the rasterizer's pixel loop compiles them in place of calls; the
// arithmetic is the same operations in the same order on the same types
// wherever they are compiled (no contraction, no fast-math). Included by
// render/shading.h only.
#ifndef KVR_RENDER_SHADING_PIXEL_H
#define KVR_RENDER_SHADING_PIXEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/context.h"
#include "render/triangle_state.h"
#include "render/truncate.h"

namespace kvr {

namespace shading_detail {

constexpr double kBilinearOffset = 0.9999967;

// Adds `amount` to a colour byte, saturating at 0 and 255.
inline uint8_t addSaturated(uint8_t byte, int32_t amount) {
    int64_t sum = static_cast<int64_t>(byte) + amount;
    if (sum > 255) return 255;
    if (sum < 0) return 0;
    return static_cast<uint8_t>(sum);
}

inline const uint8_t* texelAt(const TextureView& texture, uint32_t column, uint32_t row) {
    return texture.pixels + (static_cast<size_t>(row) * texture.width + column) * 4;
}

inline double blend(double p, double q, double weight) { return (q - p) * weight + p; }

}  // namespace shading_detail

inline void normaliseOrOnes(double v[3]) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0) {
        v[0] = v[1] = v[2] = 1.0;
        return;
    }
    v[0] = v[0] / length;
    v[1] = v[1] / length;
    v[2] = v[2] / length;
}

inline void addFlatLight(const TriangleState& triangle, uint8_t* pixel) {
    // The additions are never negative for a light factor of at least 0;
    // the lower bound only keeps a byte from wrapping otherwise.
    for (int c = 0; c < 3; ++c) pixel[c] = shading_detail::addSaturated(pixel[c], triangle.lightAdd[c]);
}

inline void addHighlight(const RenderContext& context, const TriangleState& triangle, const double q[3],
                  uint8_t* pixel) {
    bool facesAway = triangle.facing > 0.0;
    if (!context.twoSidedLight && facesAway) return;

    double l[3] = {context.lightPosition[0] - q[0], context.lightPosition[1] - q[1],
                   context.lightPosition[2] - q[2]};
    normaliseOrOnes(l);
    const double* n = triangle.faceNormal;
    double d = (l[0] * n[0] + l[1] * n[1] + l[2] * n[2]) * triangle.fadeFactor;

    double w;
    if (d >= 0.0) {
        w = d;
    } else {
        if (!context.twoSidedLight) return;
        w = -d;
    }
    if (facesAway) {
        if (d > 0.0) return;
        w = -d;
    }
    double k = context.lightFactor * w * w * w;
    for (int c = 0; c < 3; ++c) pixel[c] = shading_detail::addSaturated(pixel[c], truncToInt32(context.lightRgb[c] * k));
}

inline double foldCoordinate(double u, uint32_t size) {
    double s = static_cast<double>(size);
    // A coordinate that is not a finite number has no texel; it reads as 0
    // so that no conversion sees it.
    if (!std::isfinite(u)) return 0.0;
    if (std::fabs(u) >= s || u < 0.0) {
        double whole = std::trunc(std::fabs(u));
        double fraction = std::fabs(u) - whole;
        return u > 0.0 ? fraction * s : (1.0 - fraction) * s;
    }
    return u;
}

inline void sampleBilinear(const TextureView& texture, double u, double v, uint8_t* pixel) {
    const int64_t tw = texture.width;
    const int64_t th = texture.height;
    double a = u - shading_detail::kBilinearOffset;
    double b = v - shading_detail::kBilinearOffset;
    // Folded input keeps both in 0 .. size - 1 after truncation; the clamps
    // only guard the reads.
    int64_t iu = static_cast<int64_t>(std::trunc(a));
    int64_t iv = static_cast<int64_t>(std::trunc(b));
    if (iu < 0) iu = 0;
    if (iv < 0) iv = 0;
    double fu = std::fabs(a - static_cast<double>(iu));
    double fv = std::fabs(b - static_cast<double>(iv));

    double result[3];
    if (iu >= tw - 1 && iv >= th - 1) {
        const uint8_t* t = shading_detail::texelAt(texture, tw - 1, th - 1);
        for (int c = 0; c < 3; ++c) result[c] = t[c];
    } else if (iu >= tw - 1) {
        const uint8_t* p = shading_detail::texelAt(texture, tw - 1, iv);
        const uint8_t* q = shading_detail::texelAt(texture, tw - 1, iv + 1);
        for (int c = 0; c < 3; ++c) result[c] = shading_detail::blend(p[c], q[c], fv);
    } else if (iv >= th - 1) {
        const uint8_t* p = shading_detail::texelAt(texture, iu, th - 1);
        const uint8_t* q = shading_detail::texelAt(texture, iu + 1, th - 1);
        for (int c = 0; c < 3; ++c) result[c] = shading_detail::blend(p[c], q[c], fu);
    } else {
        const uint8_t* t00 = shading_detail::texelAt(texture, iu, iv);
        const uint8_t* t10 = shading_detail::texelAt(texture, iu + 1, iv);
        const uint8_t* t01 = shading_detail::texelAt(texture, iu, iv + 1);
        const uint8_t* t11 = shading_detail::texelAt(texture, iu + 1, iv + 1);
        for (int c = 0; c < 3; ++c) {
            double top = shading_detail::blend(t00[c], t10[c], fu);
            double bottom = shading_detail::blend(t01[c], t11[c], fu);
            result[c] = shading_detail::blend(top, bottom, fv);
        }
    }
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(static_cast<int32_t>(result[c]));
}

inline void fetchNearest(const TextureView& texture, double u, double v, uint8_t* pixel) {
    uint32_t column = static_cast<uint32_t>(u);
    uint32_t row = static_cast<uint32_t>(v);
    // A negative whole-number coordinate folds to the full size, one texel
    // past the last column or row: it takes the last one instead.
    if (column >= texture.width) column = texture.width - 1;
    if (row >= texture.height) row = texture.height - 1;
    std::memcpy(pixel, shading_detail::texelAt(texture, column, row), 4);
}

inline void fetchTexel(const RenderContext& context, const TextureView& texture, double u, double v,
                uint8_t* pixel) {
    double uf = foldCoordinate(u, texture.width);
    double vf = foldCoordinate(v, texture.height);
    if (context.bilinearFilter)
        sampleBilinear(texture, uf, vf, pixel);
    else
        fetchNearest(texture, uf, vf, pixel);
}

}  // namespace kvr

#endif
