// The picture conversions 8 pixels to an AVX2 instruction. Compiled
// with -mavx2 (and no FMA); called only where the processor has it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pipeline/colour_lanes.h"

namespace kvr {

namespace {

struct Avx2 {
    using I = __m256i;
    using F = __m256;
    // A count of 21 converts 16 pixels here and leaves 5 to the caller's tables.
    static constexpr size_t kLanes = 8;

    static I load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint8_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
    static I set1i(int32_t a) { return _mm256_set1_epi32(a); }
    static F set1f(float a) { return _mm256_set1_ps(a); }
    // Shifts in zeros, so a Y of 235 in the top byte comes out as 235 and not as a negative
    // number.
    template <int N>
    static I shiftRight(I a) { return _mm256_srli_epi32(a, N); }
    template <int N>
    static I shiftLeft(I a) { return _mm256_slli_epi32(a, N); }
    static I bitAnd(I a, I b) { return _mm256_and_si256(a, b); }
    static I bitOr(I a, I b) { return _mm256_or_si256(a, b); }
    static I subi(I a, I b) { return _mm256_sub_epi32(a, b); }
    static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    // Signed limits: -20 becomes 0 and 300 becomes 255. The kernel ORs the channels together, so a
    // wider value would spill into its neighbours.
    static I clampByte(I a) { return _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(255)); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    // Kept apart from `add`: a fused multiply-add rounds once instead of twice and could give
    // other bytes than the tables.
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
};

#include "pipeline/colour_lanes_kernels.h"

constexpr ColourLanes kLanesAvx2{&hostToRgbLanes<Avx2>, &rgbToHostLanes<Avx2>};

}  // namespace

const ColourLanes& colourLanesAvx2() { return kLanesAvx2; }

}  // namespace kvr
