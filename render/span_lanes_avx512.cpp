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

#include <cstdint>

#include "render/span_lanes.h"

namespace kvr {

namespace {

struct Avx512 {
    using D = __m512d;
    using M = __mmask8;
    static constexpr int kLanes = 8;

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
};

#include "render/span_lanes_kernels.h"

}  // namespace

namespace {
constexpr SpanLanes kLanesAvx512 = spanLanesOf<Avx512>();
}  // namespace

const SpanLanes& spanLanesAvx512() { return kLanesAvx512; }

}  // namespace kvr
