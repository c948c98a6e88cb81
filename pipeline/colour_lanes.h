// The picture conversions in wide lanes: four pixels to an SSE2
// instruction, eight to an AVX2 one or sixteen to an AVX-512 one, each
// formed by the formulas of pipeline/colour_conversion.cpp in single
// precision, in their order, truncated as they truncate
// (pipeline/colour_lanes_sse2.cpp, _avx2.cpp and _avx512.cpp, each
// compiled for its instruction set from pipeline/colour_lanes_kernels.h).
#ifndef KVR_PIPELINE_COLOUR_LANES_H
#define KVR_PIPELINE_COLOUR_LANES_H

#include <cstddef>
#include <cstdint>

#include "render/simd_level.h"

namespace kvr {

struct ColourLanes {
    // Host pixels at `in` to RGB at `out` (which may be `in`, and, when
    // not null, at `copy` too), byte 3 keeping Y when `keepLuma` is set
    // and 0 otherwise, as hostPixelToRgb converts each. Converts the
    // first pixels of `count` in whole blocks of lanes and returns how
    // many; the rest are the caller's.
    size_t (*hostToRgb)(const uint8_t* in, uint8_t* out, size_t count, bool keepLuma, uint8_t* copy);
    // RGB pixels at `in` to host pixels at `out` (which may be `in`), as
    // rgbToHostPixel converts each; the same whole blocks.
    size_t (*rgbToHost)(const uint8_t* in, uint8_t* out, size_t count);
};

const ColourLanes& colourLanesSse2();
const ColourLanes& colourLanesAvx2();
const ColourLanes& colourLanesAvx512();

// The lanes of the level the renderer runs at (render/simd_level.h); the
// conversion tables serve the pixels past their last whole block.
const ColourLanes* colourLanes();

}  // namespace kvr

#endif
