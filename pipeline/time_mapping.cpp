#include "pipeline/time_mapping.h"

namespace kvr {

// L = 20 (N - 1) and the position p are formed in 32-bit unsigned integers
// or single precision as the host's counters are; a position beyond L wraps
// to the remainder of the two truncated values.
FieldTime mapFieldTime(uint32_t fieldCount, uint32_t fieldIndex, bool backward) {
    // With one field (or none) L is 0 and p / L has no value: such a
    // transition is shown at its start, progress 0.
    if (fieldCount <= 1) return FieldTime{0.0f, 0.0f};

    const float span = static_cast<float>(20u * (fieldCount - 1u));
    // 20 (N - 1) wraps to 0 in 32 bits for N - 1 a multiple of 2^30; that
    // count is treated as the one-field case rather than divided by.
    if (span == 0.0f) return FieldTime{0.0f, 0.0f};
    float position;
    if (backward) {
        position = static_cast<float>(20u * (fieldCount - fieldIndex - 1u));
    } else {
        position = static_cast<float>(fieldIndex) * 20.0f;
    }
    if (position > span) {
        // Both truncations are taken in 64 bits: a position from an index
        // past the end can exceed the 32-bit range (it is below 2^37).
        const int64_t whole = static_cast<int64_t>(position);
        const int64_t wholeSpan = static_cast<int64_t>(span);
        position = static_cast<float>(whole % wholeSpan);
    }
    const float progress = position / span;
    const float sceneTime = progress * kSceneDuration;
    return FieldTime{progress, sceneTime};
}

}  // namespace kvr
