// Scene slots: entry tables read from scene files, with their objects.
#ifndef KVR_SCENE_SCENE_H
#define KVR_SCENE_SCENE_H

#include <cstdint>

#include "base/points.h"
#include "scene/object_model.h"

namespace kvr {

struct Keyframe {
    float value;
    float time;
    int32_t shape;  // 0 TCB, 1 and 2 tangents, 3 linear, 4 step, 5 Bezier
    float param[6];
};
static_assert(sizeof(Keyframe) == 36);

inline constexpr int kMaxKeys = 50;
inline constexpr int kMaxLegacyKeys = 30;

struct AnimChannel {
    int32_t keyCount;
    Keyframe keys[kMaxKeys];
};
static_assert(sizeof(AnimChannel) == 1804);

// An entry's animated channels, in their order in the entry. The rotation
// channels hold radians.
enum class Channel : int32_t {
    positionX, positionY, positionZ,
    heading, pitch, bank,
    scaleX, scaleY, scaleZ,
};
inline constexpr int kChannelCount = 9;

constexpr int channelIndex(Channel channel) { return static_cast<int>(channel); }
inline constexpr int kObjectNameSize = 256;

struct SceneEntry {
    char objectName[kObjectNameSize];
    int16_t parent;
    int16_t unused;
    AnimChannel channels[kChannelCount];
};
static_assert(sizeof(SceneEntry) == 16496);

inline constexpr int kSceneEntryRecords = 100;
inline constexpr int kSceneObjects = 40;  // entry i uses object slot i
inline constexpr int kLegacyRecordSize = 9696;
inline constexpr int kLegacyFileSize = kLegacyRecordSize * kSceneEntryRecords;  // 969600
inline constexpr int kSceneSlotCount = 3;

struct Scene {
    SceneEntry* entries = nullptr;            // 100 records, owned
    unsigned char* legacyEntries = nullptr;   // old-format file image, owned, may be absent
    ObjectModel* objects = nullptr;           // 40 models, owned
    float time = 0.0f;                        // the scene time channels are evaluated at
    // Entries in use: those before the first empty name, at most 40.
    int32_t entryCount = 0;
};

// The operator's three scene slots: the first (and second) scene of a
// transition, loaded at set-up and drawn by every field.
struct SceneSlots {
    Scene slots[kSceneSlotCount];

    Scene& operator[](int slot) { return slots[slot]; }
    const Scene& operator[](int slot) const { return slots[slot]; }
};

// The texture-coordinate passes a loaded scene takes: the point list they
// pose into (none: no passes) and the two kind arguments of deliverables
// whose passes take them (-1: none).
struct TexturePasses {
    Point3* points = nullptr;
    int32_t firstKind = -1;
    int32_t secondKind = -1;
};

// Reads a current-format scene file into `scene` and loads its objects,
// then runs the texture-coordinate passes; 0 on success, -1 when the file
// cannot be opened.
int32_t loadScene(Scene* scene, const char* scenePath, const char* objectsDir,
                  const TexturePasses& passes = {});

// Reads an old-format scene file (deliverables with a legacy library only).
int32_t loadLegacyScene(Scene* scene, const char* scenePath, const char* objectsDir);

// Releases everything the scene holds; safe on a slot never loaded.
void releaseScene(Scene* scene);

// True when entry `i` of a loaded scene has an object to draw or pose:
// not "NULL" and its model loaded.
bool entryHasObject(const Scene& scene, int i);

}  // namespace kvr

#endif
