// The span shader's stages four doubles to an AVX2 instruction. Compiled
// with -mavx2 (and no FMA); called only where the processor has AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/span_lanes.h"

namespace kvr {

namespace {

struct Avx2 {
    using D = __m256d;
    using M = __m256d;
    using I = __m128i;
    using IM = __m128i;
    static constexpr int kLanes = 4;
    static constexpr bool kCompress = false;
    static constexpr bool kBilinear = true;

    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D a) { _mm256_storeu_pd(p, a); }
    static D set1(double a) { return _mm256_set1_pd(a); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static D sqrt(D a) { return _mm256_sqrt_pd(a); }
    static D min(D a, D b) { return _mm256_min_pd(a, b); }
    static D max(D a, D b) { return _mm256_max_pd(a, b); }
    static M cmpEq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M cmpLe(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static M cmpGe(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M cmpGt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M ordered(D a) { return _mm256_cmp_pd(a, a, _CMP_ORD_Q); }
    static M both(M a, M b) { return _mm256_and_pd(a, b); }
    static D select(M m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
    static D zeroUnless(M m, D a) { return _mm256_and_pd(m, a); }
    static D negate(D a) { return _mm256_xor_pd(_mm256_set1_pd(-0.0), a); }
    static D magnitude(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static void storeInt32(int32_t* p, D a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(a));
    }
    static D loadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void storeFloatsWhere(float* p, M m, D a) {
        // The low half of each 64-bit mask lane, as four 32-bit lanes.
        const __m256 wide = _mm256_permutevar8x32_ps(_mm256_castpd_ps(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
        _mm_maskstore_ps(p, _mm_castps_si128(_mm256_castps256_ps128(wide)), _mm256_cvtpd_ps(a));
    }
    static M firstLanes(int32_t n) {
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3)));
    }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    // The pixels' words gathered, bytes 0 to 2 summed and clamped in
    // 32-bit lanes, each word written back with its byte 3.
    static void addToPixels(uint8_t* const* pixels, int32_t n, const D amounts[3]) {
        const __m128i valid = _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n));
        const __m256i addresses = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
        // Four pixels side by side in lane order (as along a span) are
        // read and written whole.
        const __m256i side = _mm256_add_epi64(_mm256_set1_epi64x(reinterpret_cast<int64_t>(pixels[0])),
                                              _mm256_setr_epi64x(0, 4, 8, 12));
        const bool whole = n == kLanes && _mm256_movemask_epi8(_mm256_cmpeq_epi64(addresses, side)) == -1;
        const __m128i words = whole ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels[0]))
                                    : _mm256_mask_i64gather_epi32(_mm_setzero_si128(), static_cast<const int*>(nullptr),
                                                                  addresses, valid, 1);
        const __m128i byte = _mm_set1_epi32(255);
        __m128i result = _mm_and_si128(words, _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)));
        for (int c = 0; c < 3; ++c) {
            const __m128i channel = _mm_and_si128(_mm_srl_epi32(words, _mm_cvtsi32_si128(8 * c)), byte);
            const __m128i sum = _mm_add_epi32(channel, _mm256_cvttpd_epi32(amounts[c]));
            const __m128i clamped = _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), byte);
            result = _mm_or_si128(result, _mm_sll_epi32(clamped, _mm_cvtsi32_si128(8 * c)));
        }
        if (whole) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels[0]), result);
            return;
        }
        alignas(16) int32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), result);
        for (int32_t lane = 0; lane < n; ++lane) std::memcpy(pixels[lane], &out[lane], 4);
    }

    static M either(M a, M b) { return _mm256_or_pd(a, b); }
    static M cmpLt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static D truncate(D a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static I truncateToInt(D a) { return _mm256_cvttpd_epi32(a); }
    static I loadInts(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeInts(int32_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }
    static I atLeastZero(I a) { return _mm_max_epi32(a, _mm_setzero_si128()); }
    static D toDouble(I a) { return _mm256_cvtepi32_pd(a); }
    static IM inside(I iu, I iv, int32_t lastU, int32_t lastV, int32_t n) {
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        return _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(iu, _mm_set1_epi32(lastU)),
                                           _mm_cmplt_epi32(iv, _mm_set1_epi32(lastV))),
                             _mm_cmplt_epi32(lanes, _mm_set1_epi32(n)));
    }
    static unsigned intBits(IM m) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m))); }
    // The texels at row iv, column iu, plus `extra` (64-bit offsets), and
    // their right neighbours, read as one 64-bit word each.
    static void gatherPair(const int32_t* texels, I iu, I iv, uint32_t width, int64_t extra, IM m, I& left,
                           I& right) {
        const __m256i rows = _mm256_mul_epu32(_mm256_cvtepi32_epi64(iv), _mm256_set1_epi64x(width));
        const __m256i at = _mm256_add_epi64(_mm256_add_epi64(rows, _mm256_cvtepi32_epi64(iu)), _mm256_set1_epi64x(extra));
        const __m256i pairs = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(texels),
                                                          at, _mm256_cvtepi32_epi64(m), 4);
        const __m256i split = _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        left = _mm256_castsi256_si128(split);
        right = _mm256_extracti128_si256(split, 1);
    }
    // The four texels of each lane set in m (row iv, column iu, its right
    // neighbour and the two below them; every one inside the texture).
    static void texelPairs(const int32_t* texels, uint32_t width, uint32_t, I iu, I iv, IM m, I& t00, I& t10,
                           I& t01, I& t11) {
        gatherPair(texels, iu, iv, width, 0, m, t00, t10);
        gatherPair(texels, iu, iv, width, width, m, t01, t11);
    }
    // Bytes 0 to 2 of a pixel from the low bytes of three lanes.
    static I packColour(const I bytes[3]) {
        const __m128i byte = _mm_set1_epi32(255);
        return _mm_or_si128(_mm_and_si128(bytes[0], byte),
                            _mm_or_si128(_mm_slli_epi32(_mm_and_si128(bytes[1], byte), 8),
                                         _mm_slli_epi32(_mm_and_si128(bytes[2], byte), 16)));
    }
    // Bytes 0 to 2 of the pixels at pixels + 4 x index[lane] of the lanes
    // set in m (of the first n); byte 3 stays. Four pixels side by side,
    // in lane order, as along a span, are read and written whole.
    static void writeColours(uint8_t* pixels, const int32_t* index, int32_t n, IM m, I colour) {
        const int32_t start = index[0];
        if (n == kLanes && _mm_movemask_ps(_mm_castsi128_ps(m)) == 0xF && index[3] - start == 3 &&
            index[1] - start == 1 && index[2] - start == 2) {
            uint8_t* const p = pixels + static_cast<size_t>(start) * 4;
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_or_si128(_mm_and_si128(old, _mm_set1_epi32(static_cast<int32_t>(0xFF000000u))), colour));
            return;
        }
        alignas(16) int32_t out[kLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), colour);
        unsigned bits = intBits(m);
        while (bits != 0) {
            const int lane = __builtin_ctz(bits);
            bits &= bits - 1;
            uint8_t* const pixel = pixels + static_cast<size_t>(index[lane]) * 4;
            pixel[0] = static_cast<uint8_t>(out[lane]);
            pixel[1] = static_cast<uint8_t>(out[lane] >> 8);
            pixel[2] = static_cast<uint8_t>(out[lane] >> 16);
        }
    }
    template <int C>
    static D channel(I texel) {
        return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(texel, 8 * C), _mm_set1_epi32(255)));
    }
};

#include "render/span_lanes_kernels.h"

}  // namespace

namespace {
constexpr SpanLanes kLanesAvx2 = spanLanesOf<Avx2>();
}  // namespace

const SpanLanes& spanLanesAvx2() { return kLanesAvx2; }

}  // namespace kvr
