// The rasterizer's pixel loop in the form it runs: per half, everything
// that does not change along a span is read once into locals; 1 / W runs
// two pixels to an SSE2 division; the per-pixel light of a half's drawn
// pixels is batched and computed stage by stage, two pixels to an SSE2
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

// The four bytes of a texel as doubles: bytes 0 and 1 in `low`, 2 and 3 in
// `high`.
struct TexelLanes {
    __m128d low, high;
};

inline TexelLanes texelLanes(const uint8_t* texel) {
    int32_t word;
    std::memcpy(&word, texel, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return TexelLanes{_mm_cvtepi32_pd(words), _mm_cvtepi32_pd(_mm_shuffle_epi32(words, 0xEE))};
}

// (q - p) x weight + p, lane by lane, as shading's blend.
inline __m128d blend(__m128d p, __m128d q, __m128d weight) {
    return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(q, p), weight), p);
}

// sampleBilinear with the channels two to an instruction (byte 3 is
// blended too and not written). Inside the texture, the four texels'
// blends; at its last column or row, sampleBilinear itself.
[[gnu::always_inline]] inline void sampleBilinearPaired(const TextureView& texture, double u, double v, uint8_t* pixel) {
    const int64_t tw = texture.width;
    const int64_t th = texture.height;
    const double a = u - shading_detail::kBilinearOffset;
    const double b = v - shading_detail::kBilinearOffset;
    int64_t iu = static_cast<int64_t>(std::trunc(a));
    int64_t iv = static_cast<int64_t>(std::trunc(b));
    if (iu < 0) iu = 0;
    if (iv < 0) iv = 0;
    if (iu >= tw - 1 || iv >= th - 1) {
        sampleBilinear(texture, u, v, pixel);
        return;
    }
    const __m128d fu = _mm_set1_pd(std::fabs(a - static_cast<double>(iu)));
    const __m128d fv = _mm_set1_pd(std::fabs(b - static_cast<double>(iv)));
    const uint8_t* t00 = shading_detail::texelAt(texture, static_cast<uint32_t>(iu), static_cast<uint32_t>(iv));
    const uint8_t* t01 = t00 + static_cast<size_t>(tw) * 4;
    const TexelLanes p00 = texelLanes(t00), p10 = texelLanes(t00 + 4);
    const TexelLanes p01 = texelLanes(t01), p11 = texelLanes(t01 + 4);
    const __m128d low = blend(blend(p00.low, p10.low, fu), blend(p01.low, p11.low, fu), fv);
    const __m128d high = blend(blend(p00.high, p10.high, fu), blend(p01.high, p11.high, fu), fv);
    const __m128i bytes01 = _mm_cvttpd_epi32(low);
    const __m128i bytes23 = _mm_cvttpd_epi32(high);
    pixel[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(bytes01));
    pixel[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes01, 0x55)));
    pixel[2] = static_cast<uint8_t>(_mm_cvtsi128_si32(bytes23));
}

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
    void fillSpan(int32_t r, int32_t xl, int32_t n, bool lastRow) {
        const TriangleState& triangle = triangle_;
        const double t = 1.0 - (triangle.left.x - xl);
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

        // A short span (as in a supersampling tile) in one loop: the
        // stages below cost more in loop exits than they save there.
        if (n <= kShortSpan) {
            fillShortSpan(xl, n, lastRow, w, u, v, rowTerm, pixels, depths, edges);
            return;
        }

        double zLeft = 0.0;
        alignas(16) double ws[kChunk];
        alignas(16) double zs[kChunk];
        int32_t drawn[kChunk];
        alignas(16) double drawnZ[kChunk];
        double drawnU[kChunk], drawnV[kChunk];
        for (int32_t first = 0; first < n; first += kChunk) {
            const int32_t m = n - first < kChunk ? n - first : kChunk;
            // W along the chunk, then 1 / W two pixels at a time.
            for (int32_t k = 0; k < m; ++k) {
                if (first + k > 0) w += dWdx_;
                ws[k] = w;
            }
            const __m128d ones = _mm_set1_pd(1.0);
            int32_t k = 0;
            for (; k + 1 < m; k += 2) _mm_store_pd(zs + k, _mm_div_pd(ones, _mm_load_pd(ws + k)));
            if (k < m) zs[k] = 1.0 / ws[k];

            // The depth test; the pixels that pass are drawn below.
            int32_t count = 0;
            for (k = 0; k < m; ++k) {
                const int32_t j = first + k;
                if (j > 0) {
                    u += dUdx_;
                    v += dVdx_;
                }
                const double z = zs[k];
                // Texture coordinates use the depth of the pixel to the left.
                const double zTex = j == 0 ? z : zLeft;
                const double d = 2000.0 - z;
                if (d > static_cast<double>(depths[j])) {
                    depths[j] = static_cast<float>(d);
                    drawn[count] = j;
                    drawnZ[count] = z;
                    drawnU[count] = u * zTex;
                    drawnV[count] = v * zTex;
                    ++count;
                }
                zLeft = z;
            }
            if (count == 0) continue;

            // Colour, edge marks and light of the pixels drawn, each over
            // all of them: the pixels are independent of each other.
            if (flat_) {
                for (k = 0; k < count; ++k) std::memcpy(pixels + static_cast<size_t>(drawn[k]) * 4, &flatColour_, 4);
            } else {
                for (k = 0; k < count; ++k) fetch(drawnU[k], drawnV[k], pixels + static_cast<size_t>(drawn[k]) * 4);
            }
            if (markEdges_) {
                for (k = 0; k < count; ++k) edges[drawn[k]] = edgeMark(drawn[k], n, lastRow);
            }
            if (flatLight_) {
                for (k = 0; k < count; ++k) addFlat(pixels + static_cast<size_t>(drawn[k]) * 4);
            } else if (highlight_) {
                for (k = 0; k < count; ++k)
                    queueLight(pixels + static_cast<size_t>(drawn[k]) * 4, xl + drawn[k], rowTerm, drawnZ[k]);
            }
        }
    }

private:
    // The pixels of a span come in chunks: the depth test of each pixel
    // first, then the colour, marks and light of those that passed.
    static constexpr int32_t kChunk = 64;
    static constexpr int32_t kShortSpan = 16;

    void fillShortSpan(int32_t xl, int32_t n, bool lastRow, double w, double u, double v, double rowTerm,
                       uint8_t* pixels, float* depths, uint8_t* edges) {
        double zLeft = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            if (j > 0) {
                w += dWdx_;
                u += dUdx_;
                v += dVdx_;
            }
            const double z = 1.0 / w;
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
                if (flatLight_) {
                    addFlat(pixel);
                } else if (highlight_) {
                    queueLight(pixel, xl + j, rowTerm, z);
                }
            }
            zLeft = z;
        }
    }

    // Keeps a pixel just drawn at `column` of a row for the light, which
    // flushLight adds to it; the batch is lit first when it is full.
    void queueLight(uint8_t* pixel, int32_t column, double rowTerm, double z) {
        if (pendingCount_ == kChunk) flushLight();
        const float sx = (static_cast<float>(column) - centreX_) + tileX_;
        pendingPixel_[pendingCount_] = pixel;
        pendingColumn_[pendingCount_] = static_cast<double>(sx);
        pendingRow_[pendingCount_] = rowTerm;
        pendingZ_[pendingCount_] = z;
        ++pendingCount_;
    }

public:
    // The light of the pixels drawn and not yet lit (of any rows of this
    // half): for each, the light direction from the pixel's camera-space
    // point (column term / s, row term / s, z), s = 1.4 / z, normalised,
    // dotted with the face normal and scaled by the fade, each lane by the
    // operations addHighlight forms it with, then added. Called when the
    // batch is full and when the half is done.
    void flushLight() {
        const int32_t count = pendingCount_;
        if (count == 0) return;
        pendingCount_ = 0;
        double* const column = pendingColumn_;
        double* const rowTerms = pendingRow_;
        double* const litZ = pendingZ_;
        alignas(16) double lx[kChunk + 2], ly[kChunk + 2], lz[kChunk + 2];
        int32_t amounts[4 * (kChunk + 2)];
        // An odd count is evened out with a copy of the last pixel, whose
        // light is computed and not used.
        const int32_t even = (count + 1) & ~1;
        if (even != count) {
            column[count] = column[count - 1];
            rowTerms[count] = rowTerms[count - 1];
            litZ[count] = litZ[count - 1];
        }
        const __m128d sign = _mm_set1_pd(-0.0);
        const __m128d scaleX = _mm_set1_pd(static_cast<double>(scaleX_));
        const __m128d inverse = _mm_set1_pd(kInverseProjection);
        const __m128d lightX = _mm_set1_pd(light_[0]);
        const __m128d lightY = _mm_set1_pd(light_[1]);
        const __m128d lightZ = _mm_set1_pd(light_[2]);
        for (int32_t k = 0; k < even; k += 2) {
            const __m128d z = _mm_load_pd(litZ + k);
            // The column term, negated by its sign bit as a unary minus is.
            const __m128d columnTerm = _mm_xor_pd(sign, _mm_div_pd(_mm_load_pd(column + k), scaleX));
            const __m128d s = _mm_div_pd(inverse, z);
            _mm_store_pd(lx + k, _mm_sub_pd(lightX, _mm_div_pd(columnTerm, s)));
            _mm_store_pd(ly + k, _mm_sub_pd(lightY, _mm_div_pd(_mm_load_pd(rowTerms + k), s)));
            _mm_store_pd(lz + k, _mm_sub_pd(lightZ, z));
        }
        const __m128d zero = _mm_setzero_pd();
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d nx = _mm_set1_pd(normal_[0]);
        const __m128d ny = _mm_set1_pd(normal_[1]);
        const __m128d nz = _mm_set1_pd(normal_[2]);
        const __m128d fade = _mm_set1_pd(fade_);
        for (int32_t k = 0; k < even; k += 2) {
            __m128d x = _mm_load_pd(lx + k);
            __m128d y = _mm_load_pd(ly + k);
            __m128d z = _mm_load_pd(lz + k);
            const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
            const __m128d length = _mm_sqrt_pd(sum);
            // A zero vector becomes (1, 1, 1).
            const __m128d isZero = _mm_cmpeq_pd(length, zero);
            const __m128d ones = _mm_and_pd(isZero, one);
            x = _mm_or_pd(ones, _mm_andnot_pd(isZero, _mm_div_pd(x, length)));
            y = _mm_or_pd(ones, _mm_andnot_pd(isZero, _mm_div_pd(y, length)));
            z = _mm_or_pd(ones, _mm_andnot_pd(isZero, _mm_div_pd(z, length)));
            const __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, nx), _mm_mul_pd(y, ny)), _mm_mul_pd(z, nz));
            lightAmounts(_mm_mul_pd(dot, fade), amounts + 4 * k);
        }
        for (int32_t k = 0; k < count; ++k) {
            uint8_t* pixel = pendingPixel_[k];
            for (int c = 0; c < 3; ++c) {
                const int32_t sum = static_cast<int32_t>(pixel[c]) + amounts[4 * k + c];
                pixel[c] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
            }
        }
    }

private:
    // What addHighlight adds to blue, green and red for two faded dot
    // products d, into amounts[0..2] (low lane) and amounts[4..6] (high).
    // The lit side gives the weight |d| (d itself where d >= 0, -d where
    // that side is lit); a lane that is not lit, or whose light is not a
    // number, adds 0. Each addition is truncated toward zero as
    // truncToInt32 does; beyond +-512 it only matters that it saturates
    // the byte, so it is clamped there first.
    void lightAmounts(__m128d d, int32_t* amounts) const {
        const __m128d zero = _mm_setzero_pd();
        __m128d litSide;
        if (facesAway_)
            litSide = _mm_cmple_pd(d, zero);  // d > 0 is the unlit side
        else if (twoSided_)
            litSide = _mm_cmpord_pd(d, d);
        else
            litSide = _mm_cmpge_pd(d, zero);
        const __m128d weight = _mm_andnot_pd(_mm_set1_pd(-0.0), d);
        const __m128d k = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(lightFactor_), weight), weight), weight);
        for (int c = 0; c < 3; ++c) {
            __m128d amount = _mm_mul_pd(_mm_set1_pd(lightRgb_[c]), k);
            const __m128d usable = _mm_and_pd(litSide, _mm_cmpord_pd(amount, amount));
            amount = _mm_and_pd(usable, amount);
            amount = _mm_min_pd(_mm_max_pd(amount, _mm_set1_pd(-512.0)), _mm_set1_pd(512.0));
            const __m128i whole = _mm_cvttpd_epi32(amount);
            amounts[c] = _mm_cvtsi128_si32(whole);
            amounts[4 + c] = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 0x55));
        }
    }

    [[gnu::always_inline]] void fetch(double u, double v, uint8_t* pixel) const {
        const double uf = foldCoordinate(u, texture_.width);
        const double vf = foldCoordinate(v, texture_.height);
        if (bilinear_)
            span_detail::sampleBilinearPaired(texture_, uf, vf, pixel);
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

    // Pixels drawn whose light is still to be added.
    int32_t pendingCount_ = 0;
    uint8_t* pendingPixel_[kChunk];
    alignas(16) double pendingColumn_[kChunk + 2];
    alignas(16) double pendingRow_[kChunk + 2];
    alignas(16) double pendingZ_[kChunk + 2];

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
