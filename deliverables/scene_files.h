// The scene file of a scene index: which template (the current or the old
// library) and which two-digit number replaces its "01" before ".sce".
// One rule for the plug-ins, the tools and the adapters.
#ifndef KVR_DELIVERABLES_SCENE_FILES_H
#define KVR_DELIVERABLES_SCENE_FILES_H

#include <cstddef>
#include <cstdint>

#include "deliverables/params.h"

namespace kvr {

// Two digits hold the scene numbers 1 to 99.
inline constexpr int32_t kFirstSceneNumber = 1;
inline constexpr int32_t kLastSceneNumber = 99;
// The digits stand this many characters before the template's end: "NN.sce".
inline constexpr size_t kSceneDigitsFromEnd = 6;

struct SceneFileNumber {
    const char* sceneTemplate;
    int32_t number;  // 1..99 names a file; anything else names none
    bool legacy;     // the old library's format
};

// The file of 0-based scene `index` in deliverable `p`. Indices from
// p.legacyFromIndex on are in the old library (when it has one), numbered
// from 1 there. An index with no two-digit number gets a number outside
// 1..99 (0 for the largest index, which has no successor in 32 bits), so
// sceneNumberNamesFile() refuses it.
constexpr SceneFileNumber sceneFileNumber(const DeliverableParams& p, int32_t index) {
    if (p.legacySceneTemplate != nullptr && index >= p.legacyFromIndex) {
        return SceneFileNumber{p.legacySceneTemplate, index - p.legacyFromIndex + 1, true};
    }
    const int32_t number = index < INT32_MAX ? index + 1 : 0;
    return SceneFileNumber{p.sceneTemplate, number, false};
}

constexpr bool sceneNumberNamesFile(int32_t number) {
    return number >= kFirstSceneNumber && number <= kLastSceneNumber;
}

// Writes `number` as two digits over the "01" of the `length` characters
// of a scene template copied into `name`. False, leaving `name` as it is,
// when the number has no two digits or the name is too short to hold them.
constexpr bool writeSceneNumber(char* name, size_t length, int32_t number) {
    if (!sceneNumberNamesFile(number) || length < kSceneDigitsFromEnd) return false;
    name[length - kSceneDigitsFromEnd] = static_cast<char>('0' + number / 10);
    name[length - kSceneDigitsFromEnd + 1] = static_cast<char>('0' + number % 10);
    return true;
}

// True when `index` is one of the scenes the deliverable offers.
constexpr bool sceneIndexOffered(const DeliverableParams& p, int64_t index) {
    return index >= 0 && index < p.sceneCount;
}

}  // namespace kvr

#endif
