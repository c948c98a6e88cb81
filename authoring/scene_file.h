// Scene files for authoring: entries with keyed channels in the current
// format (16496-byte records) and the old one (9696-byte records), their
// encoding to bytes and the decoding of bytes back into the same records.
#ifndef KVR_AUTHORING_SCENE_FILE_H
#define KVR_AUTHORING_SCENE_FILE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace kvrauthor {

using kvr::Keyframe;

// Channel numbers of an entry.
enum ChannelIndex : int {
    kPositionX, kPositionY, kPositionZ, kHeading, kPitch, kBank, kScaleX, kScaleY, kScaleZ
};

// Key shapes.
enum KeyShape : int32_t {
    kShapeTcb = 0, kShapeTangents = 1, kShapeTangents2 = 2, kShapeLinear = 3, kShapeStep = 4,
    kShapeBezier = 5
};

// A key of `value` at `time` with `shape` and its six parameters.
Keyframe key(float time, float value, int32_t shape = kShapeLinear, std::array<float, 6> param = {});

// One channel: its keys in order of time. The key count written is
// `keyCount` when set (for broken files), else the number of keys.
struct Channel {
    std::vector<Keyframe> keys;
    std::optional<int32_t> keyCount;
};

// An entry of the current format. Names are written into their 256-byte
// field with a NUL when there is room; a name of 256 characters is written
// without one.
struct Entry {
    std::string objectName;  // an object file name, or "NULL"
    int16_t parent = -1;
    int16_t unused = 0;
    std::array<Channel, kvr::kChannelCount> channels;

    // Appends a key to channel `channel`.
    Entry& addKey(int channel, float time, float value, int32_t shape = kShapeLinear,
                  std::array<float, 6> param = {});
    // Makes channel `channel` a single key of `value` at time 0.
    Entry& constant(int channel, float value);
};

// A current-format file: one record per entry, nothing after the last
// (the loader reads a missing record as an empty name, the end of the list).
struct SceneFile {
    std::vector<Entry> entries;
    // Appends an entry with scale 1 on x, y and z and every other channel 0.
    Entry& addEntry(const std::string& objectName, int16_t parent = -1);
};

// An entry of the old format: a 1024-byte name and eight channels of at
// most 30 keys (no parent, no scale z).
struct LegacyEntry {
    std::string objectName;
    std::array<Channel, 8> channels;
    LegacyEntry& addKey(int channel, float time, float value, int32_t shape = kShapeLinear,
                        std::array<float, 6> param = {});
};

struct LegacySceneFile {
    std::vector<LegacyEntry> entries;
    LegacyEntry& addEntry(const std::string& objectName);
};

inline constexpr size_t kEntryRecordSize = sizeof(kvr::SceneEntry);       // 16496
inline constexpr size_t kLegacyEntryRecordSize = kvr::kLegacyRecordSize;  // 9696

// Throws FormatError for a name longer than its field or more keys than a
// channel holds (50, old format 30).
std::vector<uint8_t> encodeScene(const SceneFile& scene);
std::vector<uint8_t> encodeLegacyScene(const LegacySceneFile& scene);
void writeSceneFile(const std::string& path, const SceneFile& scene);
void writeLegacySceneFile(const std::string& path, const LegacySceneFile& scene);

// Decodes records up to the first empty name (at most 100); a short last
// record counts as padded with zeros. A channel keeps the key slots its
// count covers (clamped to the slots there are); a count that differs from
// the keys kept is recorded in `keyCount`. Unused key slots are not kept.
SceneFile decodeScene(const std::vector<uint8_t>& bytes);
LegacySceneFile decodeLegacyScene(const std::vector<uint8_t>& bytes);

}  // namespace kvrauthor

#endif
