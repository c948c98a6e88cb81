// The picture conversions 4 pixels to an SSE2 instruction: the level every
// x86-64 processor has.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "pipeline/colour_lanes.h"

namespace kvr {

namespace {

struct Sse2 {
    using I = __m128i;
    using F = __m128;
    // A count of 10 converts 8 pixels here and leaves 2 to the caller's tables.
    static constexpr size_t kLanes = 4;

    static I load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }
    static I set1i(int32_t a) { return _mm_set1_epi32(a); }
    static F set1f(float a) { return _mm_set1_ps(a); }
    template <int N>
    static I shiftRight(I a) { return _mm_srli_epi32(a, N); }
    template <int N>
    static I shiftLeft(I a) { return _mm_slli_epi32(a, N); }
    static I bitAnd(I a, I b) { return _mm_and_si128(a, b); }
    static I bitOr(I a, I b) { return _mm_or_si128(a, b); }
    static I subi(I a, I b) { return _mm_sub_epi32(a, b); }
    static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
    // Drops the fraction whatever the rounding mode, as a C++ cast does: 99.9 gives 99 and -0.5
    // gives 0.
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    // At least 0 and at most 255, by comparisons (SSE2 has no 32-bit
    // minimum or maximum).
    static I clampByte(I a) {
        // The comparison gives all ones or all zeros per lane, so -20 is masked to 0 and 300
        // passes unchanged.
        const I positive = _mm_and_si128(a, _mm_cmpgt_epi32(a, _mm_setzero_si128()));
        const I byte = _mm_set1_epi32(255);
        // Selects by mask: for 300 `over` is all ones and 255 is taken; for 120 it is zero and the
        // and-not keeps 120.
        const I over = _mm_cmpgt_epi32(positive, byte);
        return _mm_or_si128(_mm_and_si128(over, byte), _mm_andnot_si128(over, positive));
    }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
};

#include "pipeline/colour_lanes_kernels.h"

// Instantiates both kernels for this lane type; callers reach them only through these two
// pointers.
constexpr ColourLanes kLanesSse2{&hostToRgbLanes<Sse2>, &rgbToHostLanes<Sse2>};

}  // namespace

const ColourLanes& colourLanesSse2() { return kLanesSse2; }

}  // namespace kvr
