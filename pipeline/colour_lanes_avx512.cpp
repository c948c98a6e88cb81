// The picture conversions 16 pixels to an AVX512 instruction. Compiled
// with -mavx512f -mavx512dq -mavx512vl -mavx512bw (and no FMA); called only
// where the processor has them.
// GCC 12's AVX-512 header fills "undefined" vectors from themselves,
// which its own warnings then name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "pipeline/colour_lanes.h"

namespace kvr {

namespace {

struct Avx512 {
    using I = __m512i;
    using F = __m512;
    static constexpr size_t kLanes = 16;

    static I load(const uint8_t* p) { return _mm512_loadu_si512(reinterpret_cast<const __m512i*>(p)); }
    static void store(uint8_t* p, I a) { _mm512_storeu_si512(reinterpret_cast<__m512i*>(p), a); }
    static I set1i(int32_t a) { return _mm512_set1_epi32(a); }
    static F set1f(float a) { return _mm512_set1_ps(a); }
    template <int N>
    static I shiftRight(I a) { return _mm512_srli_epi32(a, N); }
    template <int N>
    static I shiftLeft(I a) { return _mm512_slli_epi32(a, N); }
    static I bitAnd(I a, I b) { return _mm512_and_si512(a, b); }
    static I bitOr(I a, I b) { return _mm512_or_si512(a, b); }
    static I subi(I a, I b) { return _mm512_sub_epi32(a, b); }
    static F toFloat(I a) { return _mm512_cvtepi32_ps(a); }
    static I truncate(F a) { return _mm512_cvttps_epi32(a); }
    static I clampByte(I a) { return _mm512_min_epi32(_mm512_max_epi32(a, _mm512_setzero_si512()), _mm512_set1_epi32(255)); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
};

#include "pipeline/colour_lanes_kernels.h"

constexpr ColourLanes kLanesAvx512{&hostToRgbLanes<Avx512>, &rgbToHostLanes<Avx512>};

}  // namespace

const ColourLanes& colourLanesAvx512() { return kLanesAvx512; }

}  // namespace kvr
