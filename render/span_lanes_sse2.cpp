// The span shader's stages two doubles to an SSE2 instruction: the level
// every x86-64 processor has.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "render/span_lanes.h"

namespace kvr {

namespace {

struct Sse2 {
    using D = __m128d;
    using M = __m128d;
    static constexpr int kLanes = 2;
    static constexpr bool kCompress = false;
    static constexpr bool kBilinear = false;

    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D a) { _mm_storeu_pd(p, a); }
    static D set1(double a) { return _mm_set1_pd(a); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    static D sqrt(D a) { return _mm_sqrt_pd(a); }
    static D min(D a, D b) { return _mm_min_pd(a, b); }
    static D max(D a, D b) { return _mm_max_pd(a, b); }
    static M cmpEq(D a, D b) { return _mm_cmpeq_pd(a, b); }
    static M cmpLe(D a, D b) { return _mm_cmple_pd(a, b); }
    static M cmpGe(D a, D b) { return _mm_cmpge_pd(a, b); }
    static M cmpGt(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static M ordered(D a) { return _mm_cmpord_pd(a, a); }
    static M both(M a, M b) { return _mm_and_pd(a, b); }
    static D select(M m, D a, D b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static D zeroUnless(M m, D a) { return _mm_and_pd(m, a); }
    static D negate(D a) { return _mm_xor_pd(_mm_set1_pd(-0.0), a); }
    static D magnitude(D a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static void storeInt32(int32_t* p, D a) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvttpd_epi32(a));
    }
    static D loadFloats(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void storeFloatsWhere(float* p, M m, D a) {
        const __m128 narrow = _mm_cvtpd_ps(a);
        const __m128 old = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        const __m128 wide = _mm_castpd_ps(m);
        const __m128 mask = _mm_shuffle_ps(wide, wide, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 merged = _mm_or_ps(_mm_and_ps(mask, narrow), _mm_andnot_ps(mask, old));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(merged));
    }
    static M firstLanes(int32_t n) {
        return _mm_castsi128_pd(_mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_set_epi32(1, 1, 0, 0)));
    }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static void addToPixels(uint8_t* const* pixels, int32_t n, const D amounts[3]) {
        if (n == kLanes && pixels[1] == pixels[0] + 4) {
            // Two pixels side by side: their bytes widened to 16 bits,
            // the amounts (within +-512) added, packed back saturating at
            // 0 and 255; byte 3 gets 0 added.
            const __m128i zero = _mm_setzero_si128();
            const __m128i blueGreen = _mm_packs_epi32(_mm_cvttpd_epi32(amounts[0]), _mm_cvttpd_epi32(amounts[1]));
            const __m128i redNone = _mm_packs_epi32(_mm_cvttpd_epi32(amounts[2]), zero);
            // 16-bit lanes b0 b1 0 0 g0 g1 0 0 and r0 r1 0 ..., to
            // b0 g0 b1 g1 0 ... and r0 0 r1 0 0 ..., to b0 g0 r0 0 b1 g1 r1 0.
            const __m128i bg = _mm_unpacklo_epi16(blueGreen, _mm_unpackhi_epi64(blueGreen, zero));
            const __m128i r0 = _mm_unpacklo_epi16(redNone, zero);
            const __m128i adds = _mm_unpacklo_epi32(bg, r0);
            const __m128i old = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels[0])), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels[0]), _mm_packus_epi16(_mm_add_epi16(old, adds), zero));
            return;
        }
        alignas(64) int32_t whole[3][kLanes];
        for (int c = 0; c < 3; ++c) storeInt32(whole[c], amounts[c]);
        for (int32_t lane = 0; lane < n; ++lane) {
            uint8_t* const pixel = pixels[lane];
            for (int c = 0; c < 3; ++c) {
                const int32_t sum = static_cast<int32_t>(pixel[c]) + whole[c][lane];
                pixel[c] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
            }
        }
    }
};

#include "render/span_lanes_kernels.h"

// The depth test with 1 / W two pixels to a division and the test itself
// pixel by pixel: at two lanes the test's branches cost less than
// gathering its results from lane masks.
int32_t depthTestPaired(const double* w, const double* u, const double* v, int32_t first, int32_t m,
                        float* depths, double& zLeft, DrawnPixels drawn) {
    alignas(16) double zs[kLaneCapacity + kLanePadding];
    const __m128d ones = _mm_set1_pd(1.0);
    int32_t k = 0;
    for (; k + 1 < m; k += 2) _mm_store_pd(zs + k, _mm_div_pd(ones, _mm_loadu_pd(w + k)));
    if (k < m) zs[k] = 1.0 / w[k];
    double left = zLeft;
    int32_t count = 0;
    for (k = 0; k < m; ++k) {
        const double z = zs[k];
        // Texture coordinates use the depth of the pixel to the left.
        const double zTex = first + k == 0 ? z : left;
        const double d = 2000.0 - z;
        if (d > static_cast<double>(depths[k])) {
            depths[k] = static_cast<float>(d);
            drawn.index[count] = first + k;
            drawn.z[count] = z;
            drawn.u[count] = u[k] * zTex;
            drawn.v[count] = v[k] * zTex;
            ++count;
        }
        left = z;
    }
    zLeft = left;
    return count;
}

constexpr SpanLanes kLanesSse2{&addLightLanes<Sse2>, &depthTestPaired, nullptr};

}  // namespace

const SpanLanes& spanLanesSse2() { return kLanesSse2; }

}  // namespace kvr
