// RGB to host pixels eight to an AVX2 instruction. Compiled with -mavx2
// (and no FMA); called only where the processor has AVX2.
#include <immintrin.h>

#include "tools/job/convert_lanes.h"

namespace kvrtool {

namespace {

// Bytes 3k + c of each 128-bit half (four pixels) into 32-bit lane k.
__m256i channelOf(__m256i pixels, int c) {
    const __m128i pick = _mm_setr_epi8(static_cast<char>(c), -1, -1, -1, static_cast<char>(3 + c), -1, -1, -1,
                                       static_cast<char>(6 + c), -1, -1, -1, static_cast<char>(9 + c), -1, -1, -1);
    return _mm256_shuffle_epi8(pixels, _mm256_broadcastsi128_si256(pick));
}

// The level of a sum: its whole number of `unit`s. Exact in float lanes:
// the sum (below 2^18 for Y; for Cb and Cr, below 2^28, divided by 64
// first, which keeps the whole quotient) is a float exactly, and its
// quotient lies further from the next whole number than the division's
// rounding reaches.
__m256i levelOf(__m256i sum, int shift, float divisor) {
    const __m256 value = _mm256_cvtepi32_ps(_mm256_srli_epi32(sum, shift));
    return _mm256_cvttps_epi32(_mm256_div_ps(value, _mm256_set1_ps(divisor)));
}

// floor(v + 0.5) clamped to 0 .. 255, as ycbcrToRgb rounds, as whole
// numbers in 32-bit lanes.
__m128i roundedByte(__m256d v) {
    const __m256d rounded = _mm256_floor_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)));
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(rounded, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(clamped);
}

// One channel (0 red, 1 green, 2 blue) of eight pixels, by ycbcrToRgb's
// formula in its order.
__m256i channelBytes(const __m256d y[2], const __m256d cb[2], const __m256d cr[2], int which) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
        __m256d v;
        if (which == 0)
            v = _mm256_add_pd(y[h], _mm256_mul_pd(_mm256_set1_pd(1.402), cr[h]));
        else if (which == 1)
            v = _mm256_sub_pd(_mm256_sub_pd(y[h], _mm256_mul_pd(_mm256_set1_pd(0.344136), cb[h])),
                              _mm256_mul_pd(_mm256_set1_pd(0.714136), cr[h]));
        else
            v = _mm256_add_pd(y[h], _mm256_mul_pd(_mm256_set1_pd(1.772), cb[h]));
        half[h] = roundedByte(v);
    }
    return _mm256_set_m128i(half[1], half[0]);
}

}  // namespace

size_t toRgbLanes(const uint8_t* in, uint8_t* out, size_t count) {
    size_t i = 0;
    const __m256i byte = _mm256_set1_epi32(255);
    // Bytes 0 to 2 of each 32-bit word, packed to the front of its 128-bit
    // half (twelve bytes), the rest zero.
    const __m256i pack = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    for (; i + 10 <= count; i += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i yi = _mm256_srli_epi32(words, 24);
        const __m256i cbi = _mm256_and_si256(_mm256_srli_epi32(words, 16), byte);
        const __m256i cri = _mm256_and_si256(_mm256_srli_epi32(words, 8), byte);
        const __m256d centre = _mm256_set1_pd(128.0);
        __m256d y[2], cb[2], cr[2];
        for (int h = 0; h < 2; ++h) {
            const auto half = [h](__m256i v) {
                return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
            };
            y[h] = _mm256_cvtepi32_pd(half(yi));
            cb[h] = _mm256_sub_pd(_mm256_cvtepi32_pd(half(cbi)), centre);
            cr[h] = _mm256_sub_pd(_mm256_cvtepi32_pd(half(cri)), centre);
        }
        const __m256i rgb = _mm256_or_si256(
            channelBytes(y, cb, cr, 0),
            _mm256_or_si256(_mm256_slli_epi32(channelBytes(y, cb, cr, 1), 8),
                            _mm256_slli_epi32(channelBytes(y, cb, cr, 2), 16)));
        const __m256i packed = _mm256_shuffle_epi8(rgb, pack);
        // Twelve bytes of each half; the second store covers the first's
        // four bytes past its twelve.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 12), _mm256_extracti128_si256(packed, 1));
    }
    return i;
}

size_t toYcbcrLanes(const uint8_t* in, uint8_t* out, size_t count, uint32_t* halfway, size_t& halfwayCount) {
    halfwayCount = 0;
    size_t i = 0;
    for (; i + 10 <= count; i += 8) {
        const uint8_t* p = in + 3 * i;
        const __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i r = channelOf(pixels, 0), g = channelOf(pixels, 1), b = channelOf(pixels, 2);
        const auto times = [](__m256i v, int32_t k) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(k)); };
        // The tables' sums plus half a level, as toYcbcr forms them.
        const __m256i y = _mm256_add_epi32(_mm256_add_epi32(times(r, 299), times(g, 587)),
                                           _mm256_add_epi32(times(b, 114), _mm256_set1_epi32(500)));
        const __m256i cb = _mm256_add_epi32(_mm256_sub_epi32(_mm256_set1_epi32(128500000), times(r, 168736)),
                                            _mm256_sub_epi32(times(b, 500000), times(g, 331264)));
        const __m256i cr = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(128500000), times(r, 500000)),
                                            _mm256_add_epi32(times(g, 418688), times(b, 81312)));
        const __m256i yLevel = levelOf(y, 0, 1000.0f);
        const __m256i cbLevel = levelOf(cb, 6, 15625.0f);
        const __m256i crLevel = levelOf(cr, 6, 15625.0f);
        const __m256i ties = _mm256_or_si256(
            _mm256_cmpeq_epi32(times(yLevel, 1000), y),
            _mm256_or_si256(_mm256_cmpeq_epi32(times(cbLevel, 1000000), cb),
                            _mm256_cmpeq_epi32(times(crLevel, 1000000), cr)));
        const __m256i words =
            _mm256_or_si256(_mm256_slli_epi32(yLevel, 24),
                            _mm256_or_si256(_mm256_slli_epi32(cbLevel, 16), _mm256_slli_epi32(crLevel, 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), words);
        unsigned tied = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ties)));
        while (tied != 0) {
            halfway[halfwayCount++] = static_cast<uint32_t>(i + __builtin_ctz(tied));
            tied &= tied - 1;
        }
    }
    return i;
}

}  // namespace kvrtool
