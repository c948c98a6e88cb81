// The span shader's stages eight doubles to an AVX-512 instruction.
// Compiled with -mavx512f -mavx512dq -mavx512vl -mavx512bw (and no FMA);
// called only where the processor has all four.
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
        // Pixels side by side in lane order (as along a span) are read
        // and written whole.
        const __m512i side = _mm512_add_epi64(_mm512_set1_epi64(reinterpret_cast<int64_t>(pixels[0])),
                                              _mm512_setr_epi64(0, 4, 8, 12, 16, 20, 24, 28));
        const bool whole = _mm512_mask_cmpeq_epi64_mask(valid, addresses, side) == valid;
        const __m256i words = whole ? _mm256_maskz_loadu_epi32(valid, pixels[0])
                                    : _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), valid, addresses, nullptr, 1);
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i result = _mm256_and_si256(words, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
        for (int c = 0; c < 3; ++c) {
            const __m256i channel = _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(8 * c)), byte);
            const __m256i sum = _mm256_add_epi32(channel, _mm512_cvttpd_epi32(amounts[c]));
            const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), byte);
            result = _mm256_or_si256(result, _mm256_sll_epi32(clamped, _mm_cvtsi32_si128(8 * c)));
        }
        if (whole)
            _mm256_mask_storeu_epi32(pixels[0], valid, result);
        else
            _mm512_mask_i64scatter_epi32(nullptr, valid, addresses, result, 1);
    }

    static M either(M a, M b) { return static_cast<M>(a | b); }
    static M cmpLt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static D truncate(D a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static I truncateToInt(D a) { return _mm512_cvttpd_epi32(a); }
    static I loadInts(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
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
    // The four texels of each lane set in m (row iv, column iu, its right
    // neighbour and the two below them; every one inside the texture).
    // Where those lanes' columns lie within 15 texels and their rows
    // within two, as along a span, the texels come from three 16-texel
    // pieces of rows and are picked by lane; otherwise gathered.
    static void texelPairs(const int32_t* texels, uint32_t width, uint32_t, I iu, I iv, IM m, I& t00, I& t10,
                           I& t01, I& t11) {
        alignas(32) int32_t us[kLanes], vs[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(us), iu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(vs), iv);
        const int first = __builtin_ctz(m);
        const int last = 31 - __builtin_clz(m);
        const int32_t u0 = us[first] < us[last] ? us[first] : us[last];
        const int32_t v0 = vs[first] < vs[last] ? vs[first] : vs[last];
        const __m256i du = _mm256_sub_epi32(iu, _mm256_set1_epi32(u0));
        const __m256i dv = _mm256_sub_epi32(iv, _mm256_set1_epi32(v0));
        const __mmask8 fits = static_cast<__mmask8>(_mm256_mask_cmple_epu32_mask(m, du, _mm256_set1_epi32(14)) &
                                                    _mm256_mask_cmple_epu32_mask(m, dv, _mm256_set1_epi32(1)));
        if (fits != m) {
            gatherPair(texels, iu, iv, width, 0, m, t00, t10);
            gatherPair(texels, iu, iv, width, width, m, t01, t11);
            return;
        }
        // Rows v0 and v0 + 1 from column u0, and v0 + 2 where a lane
        // reads it; no texel past the rows' end is loaded (a lane's right
        // neighbour is at most the last column).
        const uint32_t left = width - static_cast<uint32_t>(u0);
        const __mmask16 within = left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
        const int32_t* const at = texels + static_cast<size_t>(v0) * width + static_cast<size_t>(u0);
        const __m512i row0 = _mm512_maskz_loadu_epi32(within, at);
        const __m512i row1 = _mm512_maskz_loadu_epi32(within, at + width);
        const __m512i row2 = _mm256_mask_cmpeq_epi32_mask(m, dv, _mm256_set1_epi32(1)) != 0
                                 ? _mm512_maskz_loadu_epi32(within, at + 2 * static_cast<size_t>(width))
                                 : row1;
        // Each lane's texel in the low eight picks, its right neighbour in
        // the high eight; bit 4 of a pick chooses the lower row.
        const __m256i pick = _mm256_add_epi32(du, _mm256_slli_epi32(dv, 4));
        const __m512i picks = _mm512_inserti64x4(_mm512_castsi256_si512(pick),
                                                 _mm256_add_epi32(pick, _mm256_set1_epi32(1)), 1);
        const __m512i top = _mm512_permutex2var_epi32(row0, picks, row1);
        const __m512i bottom = _mm512_permutex2var_epi32(row1, picks, row2);
        t00 = _mm512_castsi512_si256(top);
        t10 = _mm512_extracti64x4_epi64(top, 1);
        t01 = _mm512_castsi512_si256(bottom);
        t11 = _mm512_extracti64x4_epi64(bottom, 1);
    }
    // Bytes 0 to 2 of a pixel from the low bytes of three lanes.
    static I packColour(const I bytes[3]) {
        const __m256i byte = _mm256_set1_epi32(255);
        return _mm256_or_si256(_mm256_and_si256(bytes[0], byte),
                               _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(bytes[1], byte), 8),
                                               _mm256_slli_epi32(_mm256_and_si256(bytes[2], byte), 16)));
    }
    // Bytes 0 to 2 of the pixels at pixels + 4 x index[lane] of the lanes
    // set in m (of the first n); byte 3 stays. Pixels side by side, in
    // lane order, as along a span, are read and written whole.
    static void writeColours(uint8_t* pixels, const int32_t* index, int32_t n, IM m, I colour) {
        const __m256i at = _mm256_maskz_loadu_epi32(firstLanes(n), index);
        const int32_t start = index[0];
        const __m256i side = _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        if (m == firstLanes(n) && _mm256_mask_cmpeq_epi32_mask(m, at, side) == m) {
            // Bytes 0 to 2 of each lane set: the top bit of those bytes.
            const __mmask32 bytes = _mm256_movepi8_mask(_mm256_maskz_mov_epi32(m, _mm256_set1_epi32(0x00808080)));
            _mm256_mask_storeu_epi8(pixels + static_cast<size_t>(start) * 4, bytes, colour);
            return;
        }
        alignas(32) int32_t out[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), colour);
        unsigned bits = m;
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
