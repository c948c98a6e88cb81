// The rasterizer's pixel loop in the form it runs: per half, everything
// that does not change along a span is read once into locals; a span's
// depth test (1 / W included), the bilinear fetch of its drawn pixels
// (batched over a half's short spans) and the per-pixel light of a half's
// drawn pixels run stage by stage in the wide lanes of the SIMD level
// chosen at set-up (render/span_lanes.h). Every value is formed by the same IEEE
// operations, in the same order and precision, as the shading functions
// in render/shading.h, which the rasterizer's reference span keeps as they
// are written; the pictures are the same bytes. Included by
// render/rasterizer.cpp only.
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
#include "render/span_lanes.h"
#include "render/triangle_state.h"
#include "render/truncate.h"

namespace kvr {

static_assert(kBilinearOffsetLanes == shading_detail::kBilinearOffset);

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
          edgeSlack_(triangle.edgeSlack),
          flatLight_(context.flatLight != 0),
          centreX_(context.centreX),
          centreY_(context.centreY),
          tileX_(static_cast<float>(context.tileOffsetX)),
          tileY_(static_cast<float>(context.tileOffsetY)),
          scaleY_(context.projScaleY),
          twoSided_(context.twoSidedLight != 0),
          facesAway_(triangle.facing > 0.0) {
        // Without flat light the per-pixel light is drawn where it is on,
        // unless the polygon faces away and only front faces are lit.
        highlight_ = !flatLight_ && context.pixelLight != 0 && !(!twoSided_ && facesAway_);
        deferFetch_ = !flat_ && bilinear_ && !flatLight_ && lanes_.bilinear != nullptr;
        lightTerms_.scaleX = static_cast<double>(context.projScaleX);
        lightTerms_.fade = triangle.fadeFactor;
        lightTerms_.lightFactor = context.lightFactor;
        lightTerms_.facesAway = facesAway_;
        lightTerms_.twoSided = twoSided_;
        for (int c = 0; c < 3; ++c) {
            lightTerms_.light[c] = context.lightPosition[c];
            lightTerms_.lightRgb[c] = context.lightRgb[c];
            lightTerms_.normal[c] = triangle.faceNormal[c];
            lightAdd_[c] = triangle.lightAdd[c];
        }
    }

    // Takes up the half the triangle starts: its inner side and edge
    // slopes. Called before the half's first span.
    void beginHalf() {
        const TriangleState& triangle = triangle_;
        leftMarked_ = triangle.currentInner != InnerSide::left;
        rightMarked_ = triangle.currentInner != InnerSide::right;
        leftLimit_ = std::fabs(triangle.left.slope) + 0.5;
        rightLimit_ = std::fabs(triangle.right.slope) + 0.5;
    }

    // Draws the n pixels of row r from column xl, with the left edge's
    // values of that row.
    void fillSpan(int32_t r, int32_t xl, int32_t n, bool lastRow) {
        const SpanEdge& left = triangle_.left;
        fillSpanFrom(r, xl, n, lastRow, left.x, left.w, left.u, left.v);
    }

    // fillSpan with the left edge's x, W, U and V of the row given.
    void fillSpanFrom(int32_t r, int32_t xl, int32_t n, bool lastRow, double leftX, double leftW, double leftU,
                      double leftV) {
        const double t = 1.0 - (leftX - xl);
        double w = leftW + t * dWdx_;
        double u = leftU + t * dUdx_;
        double v = leftV + t * dVdx_;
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
        // stages below cost more in loop exits and waits for a whole
        // block's divisions than they save there, at every width.
        if (n <= kShortSpan) {
            if (deferFetch_ && !markEdges_) {
                if (highlight_)
                    fillDeferredSpan<true>(xl, n, w, u, v, rowTerm, pixels, depths);
                else
                    fillDeferredSpan<false>(xl, n, w, u, v, rowTerm, pixels, depths);
            } else {
                fillShortSpan(xl, n, lastRow, w, u, v, rowTerm, pixels, depths, edges);
            }
            return;
        }

        double zLeft = 0.0;
        double ws[kChunk + kLanePadding], us[kChunk + kLanePadding], vs[kChunk + kLanePadding];
        int32_t drawn[kChunk + kLanePadding];
        double drawnZ[kChunk + kLanePadding], drawnU[kChunk + kLanePadding], drawnV[kChunk + kLanePadding];
        const double w0 = w, u0 = u, v0 = v;
        for (int32_t first = 0; first < n; first += kChunk) {
            const int32_t m = n - first < kChunk ? n - first : kChunk;
            if (deferFetch_) prefetchTexels(w0, u0, v0, first + kChunk, n);
            // W, U and V along the chunk; the lanes past it hold harmless
            // values.
            for (int32_t k = 0; k < m; ++k) {
                if (first + k > 0) {
                    w += dWdx_;
                    u += dUdx_;
                    v += dVdx_;
                }
                ws[k] = w;
                us[k] = u;
                vs[k] = v;
            }
            for (int32_t k = m; k < m + kLanePadding; ++k) {
                ws[k] = 1.0;
                us[k] = 0.0;
                vs[k] = 0.0;
            }

            // The depth test; the pixels that pass are drawn below.
            const int32_t count = lanes_.depthTest(ws, us, vs, first, m, depths + first, zLeft,
                                                   DrawnPixels{drawn, drawnZ, drawnU, drawnV});
            if (count == 0) continue;

            // Colour, edge marks and light of the pixels drawn, each over
            // all of them: the pixels are independent of each other.
            int32_t k = 0;
            if (flat_) {
                for (k = 0; k < count; ++k) std::memcpy(pixels + static_cast<size_t>(drawn[k]) * 4, &flatColour_, 4);
            } else if (bilinear_ && lanes_.bilinear != nullptr) {
                fetchBilinear(drawn, drawnU, drawnV, count, pixels);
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
    static constexpr int32_t kChunk = kLaneCapacity;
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
                else if (deferFetch_)
                    queueFetch(pixel, u * zTex, v * zTex);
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

    // fillShortSpan where every pixel drawn is only queued, for its
    // bilinear colour and (`kLight`) its light, with no edge marks (as in a
    // supersampling tile): the same depth test, coordinates and queued
    // values, with the flags and the queues' counts in locals. The queues
    // are finished first when the span might not fit them; each pixel
    // still has its colour before its light.
    template <bool kLight>
    void fillDeferredSpan(int32_t xl, int32_t n, double w, double u, double v, double rowTerm, uint8_t* pixels,
                          float* depths) {
        if (fetchCount_ + n > kChunk || (kLight && pendingCount_ + n > kChunk)) flushLight();
        int32_t fetches = fetchCount_;
        int32_t lights = pendingCount_;
        const double dW = dWdx_, dU = dUdx_, dV = dVdx_;
        const float centreX = centreX_, tileX = tileX_;
        const int32_t first = static_cast<int32_t>((pixels - colour_) / 4);
        double zLeft = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            if (j > 0) {
                w += dW;
                u += dU;
                v += dV;
            }
            const double z = 1.0 / w;
            // Texture coordinates use the depth of the pixel to the left.
            const double zTex = j == 0 ? z : zLeft;
            const double d = 2000.0 - z;
            if (d > static_cast<double>(depths[j])) {
                depths[j] = static_cast<float>(d);
                fetchIndex_[fetches] = first + j;
                fetchU_[fetches] = u * zTex;
                fetchV_[fetches] = v * zTex;
                ++fetches;
                if (kLight) {
                    const float sx = (static_cast<float>(xl + j) - centreX) + tileX;
                    pendingPixel_[lights] = pixels + static_cast<size_t>(j) * 4;
                    pendingColumn_[lights] = static_cast<double>(sx);
                    pendingRow_[lights] = rowTerm;
                    pendingZ_[lights] = z;
                    ++lights;
                }
            }
            zLeft = z;
        }
        fetchCount_ = fetches;
        pendingCount_ = lights;
    }

    // Asks the memory for the texels that pixels `from` to `from` + kChunk
    // of a span starting with w0, u0, v0 will read, about every eighth
    // pixel's, while the chunk before them is drawn. Only a hint: the
    // points are approximate and nothing drawn depends on them.
    void prefetchTexels(double w0, double u0, double v0, int32_t from, int32_t n) const {
        const int32_t to = from + kChunk < n ? from + kChunk : n;
        const double width = texture_.width;
        const double height = texture_.height;
        const size_t row = static_cast<size_t>(texture_.width) * 4;
        for (int32_t k = from; k < to; k += 8) {
            const double w = w0 + k * dWdx_;
            const double tu = (u0 + k * dUdx_) / w;
            const double tv = (v0 + k * dVdx_) / w;
            if (!(tu >= 1.0 && tu < width - 1.0 && tv >= 1.0 && tv < height - 1.0)) continue;
            const uint8_t* at = texture_.pixels + static_cast<size_t>(tv - 1.0) * row + static_cast<size_t>(tu - 1.0) * 4;
            __builtin_prefetch(at);
            __builtin_prefetch(at + row);
        }
    }

    // Keeps a pixel just drawn for its bilinear colour from (u, v), which
    // flushFetch gives it; the batch is fetched first when it is full.
    void queueFetch(uint8_t* pixel, double u, double v) {
        if (fetchCount_ == kChunk) flushFetch();
        fetchIndex_[fetchCount_] = static_cast<int32_t>((pixel - colour_) / 4);
        fetchU_[fetchCount_] = u;
        fetchV_[fetchCount_] = v;
        ++fetchCount_;
    }

    void flushFetch() {
        if (fetchCount_ == 0) return;
        fetchBilinear(fetchIndex_, fetchU_, fetchV_, fetchCount_, colour_);
        fetchCount_ = 0;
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
    // Finishes the pixels drawn and not yet coloured or lit (of any rows
    // of this half): their bilinear colour, then their light. Called when
    // a batch is full and when the half is done.
    //
    // The light: for each, the light direction from the pixel's camera-space
    // point (column term / s, row term / s, z), s = 1.4 / z, normalised,
    // dotted with the face normal and scaled by the fade, each lane by the
    // operations addHighlight forms it with, then added.
    void flushLight() {
        // The light is added to the pixels' colour.
        flushFetch();
        const int32_t count = pendingCount_;
        if (count == 0) return;
        pendingCount_ = 0;
        // The lanes past the count repeat the last pixel, whose light is
        // computed there and not added.
        const int32_t whole = (count + kLanePadding - 1) / kLanePadding * kLanePadding;
        for (int32_t k = count; k < whole; ++k) {
            pendingPixel_[k] = pendingPixel_[count - 1];
            pendingColumn_[k] = pendingColumn_[count - 1];
            pendingRow_[k] = pendingRow_[count - 1];
            pendingZ_[k] = pendingZ_[count - 1];
        }
        lanes_.addLight(lightTerms_, pendingColumn_, pendingRow_, pendingZ_, count, pendingPixel_);
    }

private:
    // The bilinear colour of the pixels drawn, in the lanes; those at the
    // texture's last column or row by sampleBilinear.
    void fetchBilinear(const int32_t* drawn, double* u, double* v, int32_t count, uint8_t* pixels) const {
        const int32_t whole = (count + kLanePadding - 1) / kLanePadding * kLanePadding;
        for (int32_t k = count; k < whole; ++k) u[k] = v[k] = 0.0;
        double uf[kChunk + kLanePadding], vf[kChunk + kLanePadding];
        int32_t border[kChunk];
        const int32_t borders = lanes_.bilinear(texture_, u, v, drawn, count, pixels, uf, vf, border);
        for (int32_t b = 0; b < borders; ++b) {
            const int32_t k = border[b];
            sampleBilinear(texture_, uf[k], vf[k], pixels + static_cast<size_t>(drawn[k]) * 4);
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
    uint8_t* pendingPixel_[kChunk + kLanePadding];
    double pendingColumn_[kChunk + kLanePadding];
    double pendingRow_[kChunk + kLanePadding];
    double pendingZ_[kChunk + kLanePadding];
    const SpanLanes& lanes_ = spanLanes();
    LightTerms lightTerms_{};

    // Pixels of short spans drawn whose bilinear colour is still to be
    // fetched (where the lanes have the stage and nothing else is added
    // to the colour before the light): their offset in the target, in
    // pixels, and their coordinates.
    bool deferFetch_ = false;
    int32_t fetchCount_ = 0;
    int32_t fetchIndex_[kChunk];
    double fetchU_[kChunk + kLanePadding];
    double fetchV_[kChunk + kLanePadding];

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
    bool leftMarked_ = false, rightMarked_ = false;
    double leftLimit_ = 0.0, rightLimit_ = 0.0;
    int32_t edgeSlack_;
    bool flatLight_;
    bool highlight_ = false;
    float centreX_, centreY_, tileX_, tileY_;
    float scaleY_;
    bool twoSided_;
    bool facesAway_;
    int32_t lightAdd_[3];
};

}  // namespace kvr

#endif
