/*
 * Points the span shader at one level's stage table through a single file-wide pointer.
 */
#include "render/span_lanes.h"

namespace kvr {

namespace {

const SpanLanes* current = nullptr;

}  // namespace

void useSpanLanes(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx512:
            current = &spanLanesAvx512();
            return;
        case SimdLevel::avx2:
            current = &spanLanesAvx2();
            return;
        case SimdLevel::sse2:
            break;
    }
    // Reached by sse2's break, and by a value that matches no case.
    current = &spanLanesSse2();
}

const SpanLanes& spanLanes() { return current != nullptr ? *current : spanLanesSse2(); }

}  // namespace kvr
