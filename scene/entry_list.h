// Walking the entry list of a loaded scene slot.
#ifndef KVR_SCENE_ENTRY_LIST_H
#define KVR_SCENE_ENTRY_LIST_H

#include <cstring>

#include "scene/scene.h"

namespace kvr {

// Entries in use: those before the first empty name, never more than the
// scene has object slots for. 0 for a slot without an entry table.
inline int sceneEntryCount(const Scene& scene) {
    if (scene.entries == nullptr) return 0;
    int n = 0;
    while (n < kSceneObjects && scene.entries[n].objectName[0] != '\0') ++n;
    return n;
}

// True for a null object: the name is exactly "NULL" (its NUL included;
// compared bytewise so an unterminated name is never read past its field).
inline bool isNullEntry(const SceneEntry& entry) {
    return std::memcmp(entry.objectName, "NULL", 5) == 0;
}

// True when entry `i` (within sceneEntryCount) has a model to pose.
inline bool entryCanBePosed(const Scene& scene, int i) {
    return scene.objects != nullptr && !isNullEntry(scene.entries[i]) && isLoaded(scene.objects[i]);
}

}  // namespace kvr

#endif
