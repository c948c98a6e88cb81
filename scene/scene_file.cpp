// Scene files: raw little-endian arrays of entry records (16496 bytes each,
// or 9696 bytes in the old format), read into a scene slot together with
// the objects their entries name. A scene file is read only when it is a
// regular file of at most kMaxDataFileBytes, opened without blocking;
// anything else fails like a file that cannot be opened.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/data_file.h"
#include "deliverables/active.h"
#include "scene/byte_cursor.h"
#include "scene/entry_list.h"
#include "scene/scene.h"
#include "scene/texcoords.h"

namespace kvr {


namespace {

constexpr size_t kEntrySize = sizeof(SceneEntry);  // 16496
constexpr size_t kKeySize = sizeof(Keyframe);      // 36
constexpr size_t kLegacyNameSize = 1024;
constexpr int kLegacyChannels = 8;
constexpr size_t kLegacyChannelSize = 4 + kMaxLegacyKeys * kKeySize;  // 1084
constexpr size_t kObjectPathSize = 1024;

// What one load works with besides the scene: the staging for one record
// while it is decoded, whether each entry's name was stored whole (see
// boundEntryList) and the path of the object being loaded.
struct LoaderState {
    uint8_t recordBytes[kEntrySize];
    bool nameWhole[kSceneObjects];
    char path[kObjectPathSize];
};

// Decodes one little-endian key. The cursor holds the key's 36 bytes.
void decodeKey(ByteCursor& in, Keyframe& key) {
    in.leFloat(key.value);
    in.leFloat(key.time);
    in.le32(key.shape);
    for (float& p : key.param) in.leFloat(p);
}

// Decodes a key count and `storedKeys` keys into `channel`. The count is
// kept as stored, clamped to 0..50 (the key slots of a channel) so that no
// reader can walk past the record; an old-format count above its 30 stored
// keys therefore reaches the empty slots after them, as the count says.
void decodeChannel(ByteCursor& in, AnimChannel& channel, int storedKeys) {
    int32_t count = 0;
    in.le32(count);
    if (count < 0) count = 0;
    if (count > kMaxKeys) count = kMaxKeys;
    channel.keyCount = count;
    for (int k = 0; k < storedKeys; ++k) decodeKey(in, channel.keys[k]);
}

// Decodes one current-format record from `record` (kEntrySize bytes).
void decodeEntry(const uint8_t* record, SceneEntry& entry) {
    ByteCursor in(record, kEntrySize);
    in.bytes(entry.objectName, kObjectNameSize);
    in.le16(entry.parent);
    in.le16(entry.unused);
    for (AnimChannel& channel : entry.channels) decodeChannel(in, channel, kMaxKeys);
}

// Reads up to 100 current-format records from `fd` into `entries`; a
// short last record is padded with zero bytes, as is everything after it.
// False on a read error.
bool readEntries(int fd, SceneEntry* entries, LoaderState& state) {
    for (int r = 0; r < kSceneEntryRecords; ++r) {
        std::memset(state.recordBytes, 0, sizeof state.recordBytes);
        size_t got = 0;
        if (readUpTo(fd, state.recordBytes, kEntrySize, &got) != DataFileStatus::ok) return false;
        if (got == 0) return true;
        decodeEntry(state.recordBytes, entries[r]);
        if (got < kEntrySize) return true;
    }
    return true;
}

// Ends the entry list at the first empty name and at 40 entries at most
// (entry i owns object slot i, and there are 40 slots): when the first 40
// names are all in use, entries 40 to 99 are cleared. A name that fills its
// 256 bytes without a NUL is cut to 255 characters and marked as not whole,
// so no object is looked up for it. Sets `entryCount`.
void boundEntryList(Scene* scene, LoaderState& state) {
    int count = 0;
    while (count < kSceneObjects && scene->entries[count].objectName[0] != '\0') {
        char* name = scene->entries[count].objectName;
        state.nameWhole[count] = std::memchr(name, '\0', kObjectNameSize) != nullptr;
        name[kObjectNameSize - 1] = '\0';
        ++count;
    }
    if (count == kSceneObjects) {
        for (int r = kSceneObjects; r < kSceneEntryRecords; ++r) scene->entries[r] = SceneEntry{};
    }
    scene->entryCount = count;
}

// The part of an entry name appended to the objects directory: from the
// last '\' or '/' on, searched from the end down to the second character,
// or the whole name.
const char* entryFilePart(const char* name) {
    size_t length = std::strlen(name);
    for (size_t i = length; i-- > 1;) {
        if (name[i] == '\\' || name[i] == '/') return name + i;
    }
    return name;
}

// Loads the object of every entry in use that has a whole name and is not
// "NULL"; results are not checked (a failed object leaves its slot empty).
void loadEntryObjects(Scene* scene, const char* objectsDir, LoaderState& state) {
    char* const path = state.path;
    size_t dirLength = std::strlen(objectsDir);
    for (int i = 0; i < scene->entryCount; ++i) {
        const char* name = scene->entries[i].objectName;
        if (isNullEntry(scene->entries[i]) || !state.nameWhole[i]) continue;
        // A path that does not fit its 1024-byte buffer is not cut to fit
        // (that would name another file): the entry gets no object.
        int written = std::snprintf(path, kObjectPathSize, "%s%s", objectsDir, entryFilePart(name));
        if (written < 0 || static_cast<size_t>(written) >= kObjectPathSize) continue;
        loadObject(path, &scene->objects[i], static_cast<int32_t>(dirLength));
    }
}

// Creates the zeroed entry table of a slot that was just released.
bool createEntries(Scene* scene) {
    scene->entries = new (std::nothrow) SceneEntry[kSceneEntryRecords]();
    return scene->entries != nullptr;
}

bool createObjects(Scene* scene) {
    scene->objects = new (std::nothrow) ObjectModel[kSceneObjects]();
    if (scene->objects != nullptr) return true;
    scene->entryCount = 0;
    return false;
}

// Converts old record j of `legacyEntries` into entry j: the name, parent
// -1, channels 0 to 7 with their 30 key slots, and scale y again as scale z.
// Returns false for an empty name (the end of the list).
[[maybe_unused]] bool convertLegacyRecord(Scene* scene, int j, LoaderState& state) {
    const uint8_t* record = scene->legacyEntries + static_cast<size_t>(j) * kLegacyRecordSize;
    if (record[0] == '\0') return false;
    SceneEntry& entry = scene->entries[j];
    // The new name field holds 255 characters and its NUL. A longer old name
    // (or one without a NUL) is cut to 255 characters and marked as not
    // whole, so its entry keeps its channels but gets no object.
    size_t length = 0;
    while (length < kLegacyNameSize && record[length] != '\0') ++length;
    state.nameWhole[j] = length < static_cast<size_t>(kObjectNameSize);
    size_t copied = state.nameWhole[j] ? length : kObjectNameSize - 1;
    std::memcpy(entry.objectName, record, copied);
    entry.objectName[copied] = '\0';
    entry.parent = -1;
    ByteCursor in(record + kLegacyNameSize, kLegacyChannels * kLegacyChannelSize);
    for (int c = 0; c < kLegacyChannels; ++c) decodeChannel(in, entry.channels[c], kMaxLegacyKeys);
    entry.channels[channelIndex(Channel::scaleZ)] = entry.channels[channelIndex(Channel::scaleY)];
    return true;
}

}  // namespace

// Releases the slot's objects and tables. Safe on a slot never loaded.
void releaseScene(Scene* scene) {
    if (scene == nullptr) return;
    if (scene->objects != nullptr) {
        for (int i = 0; i < kSceneObjects; ++i) clearObject(&scene->objects[i]);
    }
    if (scene->entries != nullptr) {
        for (int i = 0; i < scene->entryCount; ++i) scene->entries[i].objectName[0] = '\0';
    }
    delete[] scene->objects;
    delete[] scene->entries;
    delete[] scene->legacyEntries;
    scene->objects = nullptr;
    scene->entries = nullptr;
    scene->legacyEntries = nullptr;
    scene->entryCount = 0;
}

// Reads a current-format scene file into `scene`, loads its objects from
// `objectsDir` (no trailing separator) and, when `passes` has a point list
// to pose into, runs the deliverable's texture-coordinate passes. 0 on
// success; -1 when the file cannot be opened or read, is no regular file or
// is larger than kMaxDataFileBytes (the slot then holds an empty entry
// table), or when memory runs out.
int32_t loadScene(Scene* scene, const char* scenePath, const char* objectsDir, const TexturePasses& passes) {
    releaseScene(scene);
    if (!createEntries(scene)) return -1;
    DataFileStatus status;
    const int fd = openDataFileWithin(scenePath, kMaxDataFileBytes, &status);
    if (fd < 0) return -1;
    LoaderState state = {};
    const bool read = readEntries(fd, scene->entries, state);
    ::close(fd);
    if (!read) {
        // Nothing of a file that could not be read is used.
        for (int r = 0; r < kSceneEntryRecords; ++r) scene->entries[r] = SceneEntry{};
        return -1;
    }
    boundEntryList(scene, state);
    if (!createObjects(scene)) return -1;
    loadEntryObjects(scene, objectsDir, state);
    if (passes.points != nullptr) runTextureCoordinatePasses(*scene, passes);
    return 0;
}

// Reads an old-format scene file and converts its records into entries.
// Only the deliverable with an old-format library has this loader; the
// others release the slot and refuse.
int32_t loadLegacyScene(Scene* scene, const char* scenePath, const char* objectsDir) {
    releaseScene(scene);
    if constexpr (P.legacySceneTemplate != nullptr) {
        if (!createEntries(scene)) return -1;
        scene->legacyEntries = new (std::nothrow) unsigned char[kLegacyFileSize]();
        if (scene->legacyEntries == nullptr) return -1;
        DataFileStatus status;
        const int fd = openDataFileWithin(scenePath, kMaxDataFileBytes, &status);
        if (fd < 0) return -1;
        size_t got = 0;
        status = readUpTo(fd, scene->legacyEntries, kLegacyFileSize, &got);
        ::close(fd);
        if (status != DataFileStatus::ok) {
            std::memset(scene->legacyEntries, 0, kLegacyFileSize);
            return -1;
        }
        // At most 40 entries, as for the current format.
        LoaderState state = {};
        int count = 0;
        while (count < kSceneObjects && convertLegacyRecord(scene, count, state)) ++count;
        scene->entryCount = count;
        if (!createObjects(scene)) return -1;
        loadEntryObjects(scene, objectsDir, state);
        return 0;
    } else {
        (void)scenePath;
        (void)objectsDir;
        return -1;
    }
}

// True for an entry in use that is not "NULL" and whose object loaded.
bool entryHasObject(const Scene& scene, int i) {
    if (scene.entries == nullptr || i < 0 || i >= scene.entryCount) return false;
    return entryCanBePosed(scene, i);
}

}  // namespace kvr
