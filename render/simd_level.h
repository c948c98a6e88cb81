// The width of the renderer's per-pixel lanes: two doubles to an
// instruction (SSE2, every x86-64 processor), four (AVX2) or eight
// (AVX-512 F, DQ, VL and BW). The rasterizer's set-up, span loops and tile
// rows are compiled once per level too, for plain x86-64, x86-64-v3 and
// x86-64-v4. Chosen once at set-up from what the processor offers; every
// level forms each pixel by the same IEEE operations in the same order, so
// the pictures are the same bytes at every level.
#ifndef KVR_RENDER_SIMD_LEVEL_H
#define KVR_RENDER_SIMD_LEVEL_H

namespace kvr {

enum class SimdLevel { sse2, avx2, avx512 };

// The widest level this processor runs.
SimdLevel widestSimdLevel();

// The level for `setting` (the KVR_SIMD environment variable): "sse2",
// "avx2" or "avx512" asks for that level, which a processor without it
// replaces by the widest it has below; null, empty or anything else takes
// the widest level the processor has.
SimdLevel chooseSimdLevel(const char* setting);

// The level the per-pixel paths run at from now on; sse2 until set.
void useSimdLevel(SimdLevel level);
SimdLevel simdLevel();

// "sse2", "avx2" or "avx512".
const char* simdLevelName(SimdLevel level);

}  // namespace kvr

#endif
