// The position of a field in the transition: progress 0..1 and scene time
// 0..16.666666, in single precision.
#ifndef KVR_PIPELINE_TIME_MAPPING_H
#define KVR_PIPELINE_TIME_MAPPING_H

#include <cstdint>

namespace kvr {

inline constexpr float kSceneDuration = 16.666666f;

struct FieldTime {
    float progress;   // 0..1
    float sceneTime;  // progress x 16.666666
};

// Maps field `fieldIndex` of `fieldCount` fields to its progress, running
// forward (field 0 is the start) or backward (field 0 is the end).
FieldTime mapFieldTime(uint32_t fieldCount, uint32_t fieldIndex, bool backward);

}  // namespace kvr

#endif
