// The six deliverables as the tests see them from outside: names, journal
// identity, log codes, their scene libraries, which host services they use
// and how `reverse` and time run. Written out here (not taken from the
// parameter sets) so that a wrong value there shows.
#ifndef KVR_TESTS_DELIVERABLE_TABLE_H
#define KVR_TESTS_DELIVERABLE_TABLE_H

#include <cstdint>
#include <ostream>
#include <string>

namespace kvrtest {

// Which clip a scene pass puts on the objects and which way its time runs
// over the transition.
enum class Passes {
    aForward,              // A (on kind 1; B on kind 2 where both kinds differ), forward
    bBackward,             // B (on kind 1; A on kind 2 where both kinds differ), backward
    aForwardThenBBackward  // first scene A forward, then second scene B backward
};

struct Deliverable {
    const char* name;
    const char* source;  // journal source name
    uint32_t category;
    // Set-up codes in allocation order; background 0 where there is none.
    int32_t colourTarget, background, edgeMap, supersampleTile, depthBuffer, screenPoints, cameraPoints,
        textureSlots, firstScene, secondScene;
    // Field codes: A, B, sourceA, sourceB.
    int32_t fieldA, fieldB, pictureA, pictureB;
    bool tiles;  // tile background and host scenes; without them the other clip is the background
    bool twoScenes;
    const char* sceneFilePrefix;  // "kvr9_": the first scene's library
    // The last scene index of the library and its file (index 0 is
    // sceneFilePrefix + "01.sce"); an old-format file where `lastIsOldFormat`.
    int32_t lastIndex;
    const char* lastFile;
    bool lastIsOldFormat;
    // The index whose file has the number 99, the largest two digits hold,
    // and that file (in the last library's format).
    int32_t index99;
    const char* file99;
    const char* dataDirectory;
    int qualityChoices;
    // Time direction: the passes with `reverse` 0, 1 and 2.
    Passes reverse0, reverse1, reverse2;
};

inline const Deliverable kDeliverables[] = {
    {.name = "KVR9", .source = "src\\KVR9", .category = 0x0BC80000u,
     .colourTarget = 832, .background = 839, .edgeMap = 846, .supersampleTile = 853, .depthBuffer = 860,
     .screenPoints = 866, .cameraPoints = 872, .textureSlots = 890, .firstScene = 904, .secondScene = 0,
     .fieldA = 200, .fieldB = 206, .pictureA = 212, .pictureB = 218, .tiles = true, .twoScenes = false,
     .sceneFilePrefix = "kvr9_", .lastIndex = 16, .lastFile = "kvr9_17.sce", .lastIsOldFormat = false,
     .index99 = 98, .file99 = "kvr9_99.sce", .dataDirectory = "kvr9", .qualityChoices = 4,
     .reverse0 = Passes::aForward, .reverse1 = Passes::bBackward, .reverse2 = Passes::bBackward},
    {.name = "KVR8", .source = "src\\KVR8", .category = 0x0BC70000u,
     .colourTarget = 782, .background = 789, .edgeMap = 796, .supersampleTile = 803, .depthBuffer = 810,
     .screenPoints = 816, .cameraPoints = 822, .textureSlots = 840, .firstScene = 857, .secondScene = 0,
     .fieldA = 206, .fieldB = 212, .pictureA = 218, .pictureB = 224, .tiles = true, .twoScenes = false,
     .sceneFilePrefix = "kvr8_", .lastIndex = 9, .lastFile = "kvr8_10.sce", .lastIsOldFormat = false,
     .index99 = 98, .file99 = "kvr8_99.sce", .dataDirectory = "kvr8", .qualityChoices = 4,
     .reverse0 = Passes::aForward, .reverse1 = Passes::aForward, .reverse2 = Passes::aForward},
    {.name = "KVR7", .source = "src\\KVR7", .category = 0x0BC60000u,
     .colourTarget = 889, .background = 896, .edgeMap = 903, .supersampleTile = 910, .depthBuffer = 917,
     .screenPoints = 923, .cameraPoints = 929, .textureSlots = 947, .firstScene = 963, .secondScene = 973,
     .fieldA = 201, .fieldB = 207, .pictureA = 213, .pictureB = 219, .tiles = true, .twoScenes = true,
     .sceneFilePrefix = "kvr6_", .lastIndex = 9, .lastFile = "kvr6_10.sce", .lastIsOldFormat = false,
     .index99 = 98, .file99 = "kvr6_99.sce", .dataDirectory = "kvr7", .qualityChoices = 4,
     .reverse0 = Passes::aForwardThenBBackward, .reverse1 = Passes::aForwardThenBBackward,
     .reverse2 = Passes::aForwardThenBBackward},
    {.name = "KVRBonus", .source = "src\\KVRBonus", .category = 0x0BCA0000u,
     .colourTarget = 898, .background = 905, .edgeMap = 912, .supersampleTile = 919, .depthBuffer = 926,
     .screenPoints = 932, .cameraPoints = 938, .textureSlots = 956, .firstScene = 982, .secondScene = 1001,
     .fieldA = 202, .fieldB = 208, .pictureA = 214, .pictureB = 220, .tiles = true, .twoScenes = true,
     .sceneFilePrefix = "kvr6_", .lastIndex = 23, .lastFile = "kvr1_14.sce", .lastIsOldFormat = true,
     .index99 = 108, .file99 = "kvr1_99.sce", .dataDirectory = "kvrbonus", .qualityChoices = 4,
     .reverse0 = Passes::aForwardThenBBackward, .reverse1 = Passes::aForwardThenBBackward,
     .reverse2 = Passes::aForwardThenBBackward},
    {.name = "KVR10", .source = "src\\KVR10", .category = 0x0BC90000u,
     .colourTarget = 662, .background = 0, .edgeMap = 669, .supersampleTile = 676, .depthBuffer = 683,
     .screenPoints = 689, .cameraPoints = 695, .textureSlots = 713, .firstScene = 726, .secondScene = 0,
     .fieldA = 196, .fieldB = 202, .pictureA = 208, .pictureB = 214, .tiles = false, .twoScenes = false,
     .sceneFilePrefix = "kvrx_", .lastIndex = 10, .lastFile = "kvrx_11.sce", .lastIsOldFormat = false,
     .index99 = 98, .file99 = "kvrx_99.sce", .dataDirectory = "kvr10", .qualityChoices = 4,
     .reverse0 = Passes::bBackward, .reverse1 = Passes::aForward, .reverse2 = Passes::bBackward},
    {.name = "KVR6", .source = "src\\KVR6", .category = 0x0BC50000u,
     .colourTarget = 650, .background = 0, .edgeMap = 657, .supersampleTile = 664, .depthBuffer = 671,
     .screenPoints = 677, .cameraPoints = 683, .textureSlots = 701, .firstScene = 715, .secondScene = 0,
     .fieldA = 187, .fieldB = 193, .pictureA = 199, .pictureB = 205, .tiles = false, .twoScenes = false,
     .sceneFilePrefix = "kvr6_", .lastIndex = 9, .lastFile = "kvr6_10.sce", .lastIsOldFormat = false,
     .index99 = 98, .file99 = "kvr6_99.sce", .dataDirectory = "kvr6", .qualityChoices = 3,
     .reverse0 = Passes::bBackward, .reverse1 = Passes::aForward, .reverse2 = Passes::bBackward},
};

inline std::ostream& operator<<(std::ostream& out, const Deliverable& d) { return out << d.name; }

// For gtest parameter names.
inline std::string deliverableName(const Deliverable& d) { return d.name; }

}  // namespace kvrtest

#endif
