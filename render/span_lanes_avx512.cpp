// The span shader's stages eight doubles to an AVX-512 instruction.
// Compiled with -mavx512f -mavx512dq -mavx512vl (and no FMA); called only
// where the processor has all three.
// GCC 12's AVX-512 header fills "undefined" vectors from themselves,
// which its own warnings then name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "render/span_lanes.h"

namespace kvr {

namespace {

struct Avx512 {
    using D = __m512d;
    using M = __mmask8;
    using I = __m256i;
    using IM = __mmask8;
    static constexpr int kLanes = 8;
    static constexpr bool kBilinear = true;
    static constexpr bool kCompress = true;

    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D a) { _mm512_storeu_pd(p, a); }
    static D set1(double a) { return _mm512_set1_pd(a); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static D sqrt(D a) { return _mm512_sqrt_pd(a); }
    static D min(D a, D b) { return _mm512_min_pd(a, b); }
    static D max(D a, D b) { return _mm512_max_pd(a, b); }
    static M cmpEq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M cmpLe(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static M cmpGe(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M cmpGt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M ordered(D a) { return _mm512_cmp_pd_mask(a, a, _CMP_ORD_Q); }
    static M both(M a, M b) { return static_cast<M>(a & b); }
    static D select(M m, D a, D b) { return _mm512_mask_blend_pd(m, b, a); }
    static D zeroUnless(M m, D a) { return _mm512_maskz_mov_pd(m, a); }
    static D negate(D a) { return _mm512_xor_pd(_mm512_set1_pd(-0.0), a); }
    static D magnitude(D a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a); }
    static void storeInt32(int32_t* p, D a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvttpd_epi32(a));
    }
    static D loadFloats(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static void storeFloatsWhere(float* p, M m, D a) { _mm256_mask_storeu_ps(p, m, _mm512_cvtpd_ps(a)); }
    static M firstLanes(int32_t n) { return static_cast<M>((1u << n) - 1u); }
    static unsigned bits(M m) { return static_cast<unsigned>(m); }
    // The lanes set in m, packed in lane order, at the end of the lists
    // (whole vectors are stored: the lists have room past their count).
    static int32_t compress(M m, D z, D u, D v, int32_t column, DrawnPixels drawn, int32_t count) {
        _mm512_storeu_pd(drawn.z + count, _mm512_maskz_compress_pd(m, z));
        _mm512_storeu_pd(drawn.u + count, _mm512_maskz_compress_pd(m, u));
        _mm512_storeu_pd(drawn.v + count, _mm512_maskz_compress_pd(m, v));
        const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(column), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(drawn.index + count), _mm256_maskz_compress_epi32(m, columns));
        return count + __builtin_popcount(m);
    }
    // The pixels' words gathered, bytes 0 to 2 summed and clamped in
    // 32-bit lanes, each word scattered back with its byte 3.
    static void addToPixels(uint8_t* const* pixels, int32_t n, const D amounts[3]) {
        const __mmask8 valid = firstLanes(n);
        const __m512i addresses = _mm512_loadu_si512(pixels);
        const __m256i words = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), valid, addresses, nullptr, 1);
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i result = _mm256_and_si256(words, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
        for (int c = 0; c < 3; ++c) {
            const __m256i channel = _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(8 * c)), byte);
            const __m256i sum = _mm256_add_epi32(channel, _mm512_cvttpd_epi32(amounts[c]));
            const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), byte);
            result = _mm256_or_si256(result, _mm256_sll_epi32(clamped, _mm_cvtsi32_si128(8 * c)));
        }
        _mm512_mask_i64scatter_epi32(nullptr, valid, addresses, result, 1);
    }

    static M either(M a, M b) { return static_cast<M>(a | b); }
    static M cmpLt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static D truncate(D a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static I truncateToInt(D a) { return _mm512_cvttpd_epi32(a); }
    static void storeInts(int32_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
    static I atLeastZero(I a) { return _mm256_max_epi32(a, _mm256_setzero_si256()); }
    static D toDouble(I a) { return _mm512_cvtepi32_pd(a); }
    static IM inside(I iu, I iv, int32_t lastU, int32_t lastV, int32_t n) {
        const IM u = _mm256_cmplt_epi32_mask(iu, _mm256_set1_epi32(lastU));
        const IM v = _mm256_cmplt_epi32_mask(iv, _mm256_set1_epi32(lastV));
        return static_cast<IM>(u & v & ((1u << n) - 1u));
    }
    static unsigned intBits(IM m) { return static_cast<unsigned>(m); }
    // The texels at row iv, column iu, plus `extra` (64-bit offsets), and
    // their right neighbours, read as one 64-bit word each.
    static void gatherPair(const int32_t* texels, I iu, I iv, uint32_t width, int64_t extra, IM m, I& left,
                           I& right) {
        const __m512i rows = _mm512_mul_epu32(_mm512_cvtepi32_epi64(iv), _mm512_set1_epi64(width));
        const __m512i at = _mm512_add_epi64(_mm512_add_epi64(rows, _mm512_cvtepi32_epi64(iu)), _mm512_set1_epi64(extra));
        const __m512i pairs = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), m, at, texels, 4);
        left = _mm512_cvtepi64_epi32(pairs);
        right = _mm512_cvtepi64_epi32(_mm512_srli_epi64(pairs, 32));
    }
    template <int C>
    static D channel(I texel) {
        return _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(texel, 8 * C), _mm256_set1_epi32(255)));
    }
};

#include "render/span_lanes_kernels.h"

}  // namespace

namespace {
constexpr SpanLanes kLanesAvx512 = spanLanesOf<Avx512>();
}  // namespace

const SpanLanes& spanLanesAvx512() { return kLanesAvx512; }

}  // namespace kvr
