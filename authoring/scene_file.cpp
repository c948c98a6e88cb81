// Encoding and decoding of current and old-format scene files.
#include "authoring/scene_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "authoring/byte_writer.h"
#include "authoring/file_bytes.h"

namespace kvrauthor {

namespace {

// Turns scene entries into fixed-size little-endian records and back. Encoding sends each entry
// through writeName and then writeChannel, which writes the keys with writeKey and zero-fills the
// free slots. Decoding cuts out one padded record at a time, and readName and readChannel pick
// fields from it by fixed offsets, so a layout change has to be made on both sides. The add
// methods only build the structures in memory; name and key limits are checked when encoding.
constexpr size_t kNameSize = kvr::kObjectNameSize;  // 256
constexpr size_t kLegacyNameSize = 1024;
// Keyframe must have no padding: readChannel steps by this size, while writeKey emits nine 4-byte
// values, 9 * 4 = 36.
constexpr size_t kKeySize = sizeof(Keyframe);

uint32_t le32At(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void writeName(ByteWriter& out, const std::string& name, size_t fieldSize) {
    // A name of exactly fieldSize bytes passes and gets no NUL. Without this check the unsigned
    // subtraction below would wrap to a huge zero count.
    if (name.size() > fieldSize) throw FormatError("object name longer than " + std::to_string(fieldSize) + ": " + name);
    out.bytes(name.data(), name.size());
    out.zeros(fieldSize - name.size());
}

void writeKey(ByteWriter& out, const Keyframe& k) {
    // Value comes before time in the record, the reverse of the parameter order of key(); readKey
    // relies on the same order.
    out.leFloat(k.value);
    out.leFloat(k.time);
    out.le32(k.shape);
    for (float p : k.param) out.leFloat(p);
}

// A key count and `slots` key slots, unused slots zero.
void writeChannel(ByteWriter& out, const Channel& channel, size_t slots) {
    if (channel.keys.size() > slots)
        throw FormatError("channel with " + std::to_string(channel.keys.size()) + " keys; it holds " +
                          std::to_string(slots));
    // A set keyCount goes out unchecked and may disagree with the keys written, so a count that
    // readChannel had to clamp survives a decode and encode.
    out.le32(channel.keyCount.value_or(static_cast<int32_t>(channel.keys.size())));
    for (const Keyframe& k : channel.keys) writeKey(out, k);
    // A channel takes 4 + slots * 36 bytes however few keys it has: 1804 for 50 slots, 1084 for
    // 30.
    out.zeros((slots - channel.keys.size()) * kKeySize);
}

Keyframe readKey(const uint8_t* p) {
    Keyframe k{};
    k.value = std::bit_cast<float>(le32At(p));
    k.time = std::bit_cast<float>(le32At(p + 4));
    k.shape = static_cast<int32_t>(le32At(p + 8));
    for (int i = 0; i < 6; ++i) k.param[i] = std::bit_cast<float>(le32At(p + 12 + 4 * i));
    return k;
}

Channel readChannel(const uint8_t* p, int slots) {
    Channel channel;
    int32_t count = static_cast<int32_t>(le32At(p));
    // With 50 slots, a stored 70 keeps 50 keys and a stored -1 keeps none, and both raw counts go
    // into keyCount; a stored 3 leaves it unset.
    int32_t kept = count < 0 ? 0 : (count > slots ? slots : count);
    for (int32_t k = 0; k < kept; ++k) channel.keys.push_back(readKey(p + 4 + kKeySize * k));
    if (kept != count) channel.keyCount = count;
    return channel;
}

std::string readName(const uint8_t* p, size_t fieldSize) {
    size_t length = 0;
    while (length < fieldSize && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Record r of `bytes`, padded with zeros when the file ends inside it.
std::vector<uint8_t> record(const std::vector<uint8_t>& bytes, size_t r, size_t recordSize) {
    std::vector<uint8_t> out(recordSize, 0);
    size_t from = r * recordSize;
    // Past the end the result stays all zero; the test also keeps the subtraction below from
    // wrapping.
    if (from < bytes.size()) {
        size_t count = std::min(recordSize, bytes.size() - from);
        std::memcpy(out.data(), bytes.data() + from, count);
    }
    return out;
}

Channel identity(float value) {
    Channel channel;
    channel.keys.push_back(key(0.0f, value));
    return channel;
}

}  // namespace

Keyframe key(float time, float value, int32_t shape, std::array<float, 6> param) {
    Keyframe k{};
    k.value = value;
    k.time = time;
    k.shape = shape;
    for (int i = 0; i < 6; ++i) k.param[i] = param[i];
    return k;
}

Entry& Entry::addKey(int channel, float time, float value, int32_t shape, std::array<float, 6> param) {
    // at() throws std::out_of_range for a bad channel. Keys are not sorted or merged, so on a
    // channel seeded by addEntry the new key follows the one at time 0.
    channels.at(channel).keys.push_back(key(time, value, shape, param));
    return *this;
}

Entry& Entry::constant(int channel, float value) {
    channels.at(channel) = identity(value);
    return *this;
}

Entry& SceneFile::addEntry(const std::string& objectName, int16_t parent) {
    Entry entry;
    entry.objectName = objectName;
    entry.parent = parent;
    for (int c = 0; c < kvr::kChannelCount; ++c) entry.channels[c] = identity(c >= kScaleX ? 1.0f : 0.0f);
    entries.push_back(entry);
    // The reference points into the vector, which a later addEntry may reallocate; finish with one
    // entry before adding the next.
    return entries.back();
}

LegacyEntry& LegacyEntry::addKey(int channel, float time, float value, int32_t shape,
                                 std::array<float, 6> param) {
    channels.at(channel).keys.push_back(key(time, value, shape, param));
    return *this;
}

LegacyEntry& LegacySceneFile::addEntry(const std::string& objectName) {
    LegacyEntry entry;
    entry.objectName = objectName;
    for (int c = 0; c < 8; ++c) entry.channels[c] = identity(c >= kScaleX ? 1.0f : 0.0f);
    entries.push_back(entry);
    return entries.back();
}

std::vector<uint8_t> encodeScene(const SceneFile& scene) {
    ByteWriter out;
    for (const Entry& entry : scene.entries) {
        writeName(out, entry.objectName, kNameSize);
        out.le16(entry.parent);
        out.le16(entry.unused);
        for (const Channel& channel : entry.channels) writeChannel(out, channel, kvr::kMaxKeys);
    }
    return out.take();
}

std::vector<uint8_t> encodeLegacyScene(const LegacySceneFile& scene) {
    ByteWriter out;
    for (const LegacyEntry& entry : scene.entries) {
        writeName(out, entry.objectName, kLegacyNameSize);
        for (const Channel& channel : entry.channels) writeChannel(out, channel, kvr::kMaxLegacyKeys);
    }
    return out.take();
}

void writeSceneFile(const std::string& path, const SceneFile& scene) {
    writeFileBytes(path, encodeScene(scene));
}

void writeLegacySceneFile(const std::string& path, const LegacySceneFile& scene) {
    writeFileBytes(path, encodeLegacyScene(scene));
}

SceneFile decodeScene(const std::vector<uint8_t>& bytes) {
    SceneFile scene;
    // A record that has merely begun still counts: 16500 bytes give r = 0 and r = 1, the second
    // with 4 bytes from the file and zeros after them.
    for (size_t r = 0; r < kvr::kSceneEntryRecords && r * kEntryRecordSize < bytes.size(); ++r) {
        std::vector<uint8_t> rec = record(bytes, r, kEntryRecordSize);
        // Entries encoded after one with an empty name are therefore not read back.
        if (rec[0] == 0) break;
        Entry entry;
        entry.objectName = readName(rec.data(), kNameSize);
        // The bytes are joined as a non-negative int and then narrowed: FF FF becomes 65535 and
        // then -1, the default parent.
        entry.parent = static_cast<int16_t>(rec[256] | (rec[257] << 8));
        entry.unused = static_cast<int16_t>(rec[258] | (rec[259] << 8));
        for (int c = 0; c < kvr::kChannelCount; ++c)
            entry.channels[c] = readChannel(rec.data() + 260 + sizeof(kvr::AnimChannel) * c, kvr::kMaxKeys);
        scene.entries.push_back(entry);
    }
    return scene;
}

LegacySceneFile decodeLegacyScene(const std::vector<uint8_t>& bytes) {
    LegacySceneFile scene;
    // 4 + 30 * 36 = 1084, so eight channels after the 1024-byte name end at 9696.
    constexpr size_t channelSize = 4 + kvr::kMaxLegacyKeys * kKeySize;
    for (size_t r = 0; r < kvr::kSceneEntryRecords && r * kLegacyEntryRecordSize < bytes.size(); ++r) {
        std::vector<uint8_t> rec = record(bytes, r, kLegacyEntryRecordSize);
        if (rec[0] == 0) break;
        LegacyEntry entry;
        entry.objectName = readName(rec.data(), kLegacyNameSize);
        for (int c = 0; c < 8; ++c)
            entry.channels[c] = readChannel(rec.data() + kLegacyNameSize + channelSize * c, kvr::kMaxLegacyKeys);
        scene.entries.push_back(entry);
    }
    return scene;
}


}  // namespace kvrauthor
