// The rasterizer's pixel loop in the form it runs: per half, everything
// that does not change along a span is read once into locals, and the
// independent divisions of a pixel's light run two at a time in one SSE2
// instruction. Every value is formed by the same IEEE operations, in the
// same order and precision, as the shading functions in render/shading.h,
// which the rasterizer's reference span keeps as they are written; the
// pictures are the same bytes. Included by render/rasterizer.cpp only.
#ifndef KVR_RENDER_SPAN_SHADER_H
#define KVR_RENDER_SPAN_SHADER_H

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/context.h"
#include "render/edge_marking.h"
#include "render/shading.h"
#include "render/triangle_state.h"
#include "render/truncate.h"

namespace kvr {

// 1.4 as a single-precision constant, used by the inverse projection of a
// pixel for the highlight.
inline constexpr double kInverseProjection = static_cast<double>(1.4f);  // 1.399999976158142

namespace span_detail {

inline double low(__m128d v) { return _mm_cvtsd_f64(v); }
inline double high(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

}  // namespace span_detail

class SpanShader {
public:
    SpanShader(const RenderContext& context, const TriangleState& triangle)
        : triangle_(triangle),
          stride_(static_cast<size_t>(context.rowStride)),
          colour_(context.colourTarget),
          depth_(context.depthBuffer),
          edges_(context.edgeMap),
          dWdx_(triangle.dWdx),
          dUdx_(triangle.dUdx),
          dVdx_(triangle.dVdx),
          flat_(triangle.flat),
          flatColour_(triangle.flatColour),
          texture_(triangle.texture),
          bilinear_(context.bilinearFilter != 0),
          markEdges_(context.supersampling == 0),
          leftMarked_(triangle.currentInner != InnerSide::left),
          rightMarked_(triangle.currentInner != InnerSide::right),
          leftLimit_(std::fabs(triangle.left.slope) + 0.5),
          rightLimit_(std::fabs(triangle.right.slope) + 0.5),
          edgeSlack_(triangle.edgeSlack),
          flatLight_(context.flatLight != 0),
          centreX_(context.centreX),
          centreY_(context.centreY),
          tileX_(static_cast<float>(context.tileOffsetX)),
          tileY_(static_cast<float>(context.tileOffsetY)),
          scaleX_(context.projScaleX),
          scaleY_(context.projScaleY),
          twoSided_(context.twoSidedLight != 0),
          facesAway_(triangle.facing > 0.0),
          fade_(triangle.fadeFactor),
          lightFactor_(context.lightFactor) {
        // Without flat light the per-pixel light is drawn where it is on,
        // unless the polygon faces away and only front faces are lit.
        highlight_ = !flatLight_ && context.pixelLight != 0 && !(!twoSided_ && facesAway_);
        for (int c = 0; c < 3; ++c) {
            light_[c] = context.lightPosition[c];
            lightRgb_[c] = context.lightRgb[c];
            normal_[c] = triangle.faceNormal[c];
            lightAdd_[c] = triangle.lightAdd[c];
        }
    }

    // Draws the n pixels of row r from column xl, with the left edge's
    // values of that row.
    void fillSpan(int32_t r, int32_t xl, int32_t n, bool lastRow) const {
        const TriangleState& triangle = triangle_;
        double t = 1.0 - (triangle.left.x - xl);
        double w = triangle.left.w + t * dWdx_;
        double u = triangle.left.u + t * dUdx_;
        double v = triangle.left.v + t * dVdx_;
        const size_t rowStart = static_cast<size_t>(r) * stride_ + static_cast<size_t>(xl);
        uint8_t* const pixels = colour_ + rowStart * 4;
        float* const depths = depth_ + rowStart;
        uint8_t* const edges = edges_ + rowStart;

        // The row's part of the pixel's camera-space point.
        double rowTerm = 0.0;
        if (highlight_) {
            const float sy = (static_cast<float>(r) - centreY_) + tileY_;
            rowTerm = -(static_cast<double>(sy) / scaleY_);
        }

        double zLeft = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            if (j > 0) {
                w += dWdx_;
                u += dUdx_;
                v += dVdx_;
            }
            double z;
            double columnTerm = 0.0;
            if (highlight_) {
                // 1 / w and the column's part of the camera-space point.
                const float sx = (static_cast<float>(xl + j) - centreX_) + tileX_;
                const __m128d quotient = _mm_div_pd(_mm_set_pd(static_cast<double>(sx), 1.0),
                                                    _mm_set_pd(static_cast<double>(scaleX_), w));
                z = span_detail::low(quotient);
                columnTerm = -span_detail::high(quotient);
            } else {
                z = 1.0 / w;
            }
            // Texture coordinates use the depth of the pixel to the left.
            const double zTex = j == 0 ? z : zLeft;
            const double d = 2000.0 - z;
            if (d > static_cast<double>(depths[j])) {
                depths[j] = static_cast<float>(d);
                uint8_t* const pixel = pixels + static_cast<size_t>(j) * 4;
                if (flat_)
                    std::memcpy(pixel, &flatColour_, 4);
                else
                    fetch(u * zTex, v * zTex, pixel);
                if (markEdges_) edges[j] = edgeMark(j, n, lastRow);
                if (flatLight_)
                    addFlat(pixel);
                else if (highlight_)
                    addHighlightAt(columnTerm, rowTerm, z, pixel);
            }
            zLeft = z;
        }
    }

private:
    void fetch(double u, double v, uint8_t* pixel) const {
        const double uf = foldCoordinate(u, texture_.width);
        const double vf = foldCoordinate(v, texture_.height);
        if (bilinear_)
            sampleBilinear(texture_, uf, vf, pixel);
        else
            fetchNearest(texture_, uf, vf, pixel);
    }

    uint8_t edgeMark(int32_t j, int32_t n, bool lastRow) const {
        uint8_t mark = 0;
        if (leftMarked_ && j <= leftLimit_) mark = 0xFF;
        if (rightMarked_ && n - 1 - j <= rightLimit_) mark = 0xFF;
        if (lastRow && (j < edgeSlack_ || n - j < edgeSlack_)) mark = 0xFF;
        return mark;
    }

    void addFlat(uint8_t* pixel) const {
        for (int c = 0; c < 3; ++c) pixel[c] = shading_detail::addSaturated(pixel[c], lightAdd_[c]);
    }

    // addHighlight for the point (columnTerm / s, rowTerm / s, z) with
    // s = 1.4 / z; the polygon is known to be lit on this side.
    void addHighlightAt(double columnTerm, double rowTerm, double z, uint8_t* pixel) const {
        const double s = kInverseProjection / z;
        const __m128d q = _mm_div_pd(_mm_set_pd(rowTerm, columnTerm), _mm_set1_pd(s));
        __m128d lxy = _mm_sub_pd(_mm_set_pd(light_[1], light_[0]), q);
        double lz = light_[2] - z;
        const __m128d squares = _mm_mul_pd(lxy, lxy);
        const double length = std::sqrt(span_detail::low(squares) + span_detail::high(squares) + lz * lz);
        if (length == 0.0) {
            lxy = _mm_set1_pd(1.0);
            lz = 1.0;
        } else {
            lxy = _mm_div_pd(lxy, _mm_set1_pd(length));
            lz = lz / length;
        }
        const __m128d products = _mm_mul_pd(lxy, _mm_set_pd(normal_[1], normal_[0]));
        const double d = (span_detail::low(products) + span_detail::high(products) + lz * normal_[2]) * fade_;

        double weight;
        if (d >= 0.0) {
            weight = d;
        } else {
            if (!twoSided_) return;
            weight = -d;
        }
        if (facesAway_) {
            if (d > 0.0) return;
            weight = -d;
        }
        const double k = lightFactor_ * weight * weight * weight;
        for (int c = 0; c < 3; ++c)
            pixel[c] = shading_detail::addSaturated(pixel[c], truncToInt32(lightRgb_[c] * k));
    }

    const TriangleState& triangle_;
    size_t stride_;
    uint8_t* colour_;
    float* depth_;
    uint8_t* edges_;
    double dWdx_, dUdx_, dVdx_;
    bool flat_;
    uint32_t flatColour_;
    TextureView texture_;
    bool bilinear_;
    bool markEdges_;
    bool leftMarked_, rightMarked_;
    double leftLimit_, rightLimit_;
    int32_t edgeSlack_;
    bool flatLight_;
    bool highlight_ = false;
    float centreX_, centreY_, tileX_, tileY_;
    float scaleX_, scaleY_;
    bool twoSided_;
    bool facesAway_;
    double fade_;
    double lightFactor_;
    double light_[3], lightRgb_[3], normal_[3];
    int32_t lightAdd_[3];
};

}  // namespace kvr

#endif
