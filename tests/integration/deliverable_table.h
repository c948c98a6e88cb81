// The six deliverables as the tests see them from outside: names, journal
// identity, log codes and which host services they use. Written out here
// (not taken from the parameter sets) so that a wrong value there shows.
#ifndef KVR_TESTS_DELIVERABLE_TABLE_H
#define KVR_TESTS_DELIVERABLE_TABLE_H

#include <cstdint>
#include <ostream>
#include <string>

namespace kvrtest {

struct Deliverable {
    const char* name;
    const char* source;  // journal source name
    uint32_t category;
    // Set-up codes in allocation order; background 0 where there is none.
    int32_t colourTarget, background, edgeMap, supersampleTile, depthBuffer, screenPoints,
        cameraPoints, textureSlots, firstScene, secondScene;
    // Field codes: A, B, sourceA, sourceB.
    int32_t fieldA, fieldB, pictureA, pictureB;
    bool tiles;        // tile background and host scenes
    bool twoScenes;
    const char* sceneFilePrefix;  // "kvr9_": the first scene's library
    const char* dataDirectory;
    int qualityChoices;
};

inline const Deliverable kDeliverables[] = {
    {"KVR9", "src\\KVR9", 0x0BC80000u, 832, 839, 846, 853, 860, 866, 872, 890, 904, 0,
     200, 206, 212, 218, true, false, "kvr9_", "kvr9", 4},
    {"KVR8", "src\\KVR8", 0x0BC70000u, 782, 789, 796, 803, 810, 816, 822, 840, 857, 0,
     206, 212, 218, 224, true, false, "kvr8_", "kvr8", 4},
    {"KVR7", "src\\KVR7", 0x0BC60000u, 889, 896, 903, 910, 917, 923, 929, 947, 963, 973,
     201, 207, 213, 219, true, true, "kvr6_", "kvr7", 4},
    {"KVRBonus", "src\\KVRBonus", 0x0BCA0000u, 898, 905, 912, 919, 926, 932, 938, 956, 982, 1001,
     202, 208, 214, 220, true, true, "kvr6_", "kvrbonus", 4},
    {"KVR10", "src\\KVR10", 0x0BC90000u, 662, 0, 669, 676, 683, 689, 695, 713, 726, 0,
     196, 202, 208, 214, false, false, "kvrx_", "kvr10", 4},
    {"KVR6", "src\\KVR6", 0x0BC50000u, 650, 0, 657, 664, 671, 677, 683, 701, 715, 0,
     187, 193, 199, 205, false, false, "kvr6_", "kvr6", 3},
};

inline std::ostream& operator<<(std::ostream& out, const Deliverable& d) { return out << d.name; }

// For gtest parameter names.
inline std::string deliverableName(const Deliverable& d) { return d.name; }

}  // namespace kvrtest

#endif
