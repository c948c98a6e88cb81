/*
 * Picks the conversion kernels for the renderer's SIMD level, falling back to SSE2; the result is
 * never null.
 */
#include "pipeline/colour_lanes.h"

namespace kvr {

const ColourLanes* colourLanes() {
    switch (simdLevel()) {
        case SimdLevel::avx512:
            return &colourLanesAvx512();
        case SimdLevel::avx2:
            return &colourLanesAvx2();
        case SimdLevel::sse2:
            break;
    }
    return &colourLanesSse2();
}

}  // namespace kvr
