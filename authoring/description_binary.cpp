// Object and scene file bytes from description records, and back.
// Object files are big-endian IFF ("FORM"/"COBJ"); scene files are raw
// little-endian entry records. Reads go through a bounded cursor.
#include <cstring>

#include "authoring/description.h"

namespace kvrauthor {

namespace {

// ---- writing -----------------------------------------------------------------

class ByteWriter {
public:
    std::vector<uint8_t> bytes;

    void raw(const char* text, size_t n) { bytes.insert(bytes.end(), text, text + n); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void be32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    }
    void beFloat(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        be32(v);
    }
    void le16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void le32(uint32_t v) {
        for (int s = 0; s <= 24; s += 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    }
    void leFloat(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        le32(v);
    }
    // Patches a big-endian word written earlier.
    void patchBe32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
};

void chunkHeader(ByteWriter& w, const char* id, uint32_t sizeA, uint32_t wordB) {
    w.raw(id, 4);
    w.be32(sizeA);
    w.be32(wordB);
}

void vertices(ByteWriter& w, const std::vector<DescVertex>& points) {
    for (const DescVertex& v : points) {
        w.beFloat(v.x);
        w.beFloat(v.y);
        w.beFloat(v.z);
    }
}

void writeKey(ByteWriter& w, const DescKey& key) {
    w.leFloat(key.value);
    w.leFloat(key.time);
    w.le32(static_cast<uint32_t>(key.shape));
    for (float p : key.param) w.leFloat(p);
}

void writeChannel(ByteWriter& w, const std::vector<DescKey>& keys, int slots) {
    w.le32(static_cast<uint32_t>(keys.size()));
    for (int i = 0; i < slots; ++i) {
        if (i < static_cast<int>(keys.size())) writeKey(w, keys[i]);
        else w.zeros(36);
    }
}

void writeName(ByteWriter& w, const std::string& name, size_t field) {
    size_t n = std::min(name.size(), field - 1);
    w.raw(name.data(), n);
    w.zeros(field - n);
}

// ---- reading -----------------------------------------------------------------

class ByteReader {
public:
    ByteReader(const std::vector<uint8_t>& bytes, const std::string& file) : b_(bytes), file_(file) {}

    [[noreturn]] void fail(size_t at, const std::string& what) const {
        throw DescriptionError(file_ + ": offset " + std::to_string(at) + ": " + what);
    }
    size_t size() const { return b_.size(); }
    void need(size_t at, size_t n, const char* what) const {
        if (at > b_.size() || b_.size() - at < n)
            fail(at, std::string("file ends inside ") + what);
    }
    // Bytes past the end read as zero (scene files are zero-padded).
    uint8_t byteOr0(size_t at) const { return at < b_.size() ? b_[at] : 0; }
    uint32_t be32(size_t at) const {
        need(at, 4, "a word");
        return (uint32_t{b_[at]} << 24) | (uint32_t{b_[at + 1]} << 16) | (uint32_t{b_[at + 2]} << 8) |
               b_[at + 3];
    }
    float beFloat(size_t at) const {
        uint32_t v = be32(at);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    uint32_t le32Or0(size_t at) const {
        return uint32_t{byteOr0(at)} | (uint32_t{byteOr0(at + 1)} << 8) |
               (uint32_t{byteOr0(at + 2)} << 16) | (uint32_t{byteOr0(at + 3)} << 24);
    }
    float leFloatOr0(size_t at) const {
        uint32_t v = le32Or0(at);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    bool idAt(size_t at, const char* id) const {
        return at + 4 <= b_.size() && std::memcmp(b_.data() + at, id, 4) == 0;
    }

private:
    const std::vector<uint8_t>& b_;
    const std::string& file_;
};

// A vertex set as the loader reads it: A/12 triples, ending early at (-1, -1, -1).
std::vector<DescVertex> readVertexSet(const ByteReader& r, size_t at, size_t bytes) {
    std::vector<DescVertex> points;
    for (size_t i = 0; i < bytes / 12; ++i) {
        DescVertex v{r.beFloat(at + 12 * i), r.beFloat(at + 12 * i + 4), r.beFloat(at + 12 * i + 8)};
        if (v.x == -1.0f && v.y == -1.0f && v.z == -1.0f) break;
        points.push_back(v);
    }
    return points;
}

DescKey readKey(const ByteReader& r, size_t at) {
    DescKey key;
    key.value = r.leFloatOr0(at);
    key.time = r.leFloatOr0(at + 4);
    key.shape = static_cast<int32_t>(r.le32Or0(at + 8));
    for (int i = 0; i < 6; ++i) key.param[i] = r.leFloatOr0(at + 12 + 4 * i);
    return key;
}

std::vector<DescKey> readChannel(const ByteReader& r, size_t at, int slots) {
    int32_t count = static_cast<int32_t>(r.le32Or0(at));
    if (count < 0 || count > slots)
        r.fail(at, "key count " + std::to_string(count) + " outside 0 to " + std::to_string(slots));
    std::vector<DescKey> keys;
    for (int i = 0; i < count; ++i) keys.push_back(readKey(r, at + 4 + 36 * static_cast<size_t>(i)));
    return keys;
}

std::string readName(const ByteReader& r, size_t at, size_t field) {
    std::string name;
    for (size_t i = 0; i < field; ++i) {
        char c = static_cast<char>(r.byteOr0(at + i));
        if (c == '\0') return name;
        name.push_back(c);
    }
    r.fail(at, "object name without its NUL");
}

}  // namespace

std::vector<uint8_t> encodeObject(const ObjectDescription& object) {
    ByteWriter w;
    w.raw("FORM", 4);
    w.be32(0);  // patched below: the bytes of all chunks
    w.raw("COBJ", 4);

    chunkHeader(w, "PNTS", static_cast<uint32_t>(12 * object.points.size()), 0);
    vertices(w, object.points);

    // Polygon records of 156 bytes (up to the texture coordinates), then
    // the terminator record whose first index is -1.
    const uint32_t records = static_cast<uint32_t>(object.polygons.size() + 1);
    chunkHeader(w, "POLS", records * kPolygonRecordSize, kPolygonRecordSize);
    for (const DescPolygon& p : object.polygons) {
        for (int32_t index : p.vertexIndex) w.be32(static_cast<uint32_t>(index));
        w.be32(0);
        w.be32(static_cast<uint32_t>(p.surfaceKind));
        w.zeros(108);
        for (float t : p.texCoord) w.beFloat(t);
    }
    w.be32(0xFFFFFFFFu);
    w.zeros(kPolygonRecordSize - 4);

    if (!object.header.empty()) {
        const uint32_t bytes = static_cast<uint32_t>(4 * object.header.size());
        chunkHeader(w, "MAIN", bytes, bytes);
        for (int32_t word : object.header) w.be32(static_cast<uint32_t>(word));
    }
    for (const DescFrame& frame : object.frames) {
        chunkHeader(w, "ANIM", static_cast<uint32_t>(16 + 12 * frame.points.size()), 0);
        w.be32(0);
        w.be32(static_cast<uint32_t>(frame.frame));
        w.be32(static_cast<uint32_t>(frame.words[0]));
        w.be32(static_cast<uint32_t>(frame.words[1]));
        vertices(w, frame.points);
    }
    w.patchBe32(4, static_cast<uint32_t>(w.bytes.size() - 12));
    return w.bytes;
}

std::vector<uint8_t> encodeScene(const SceneDescription& scene) {
    ByteWriter w;
    const bool old = scene.format == SceneFormat::old;
    for (const DescEntry& entry : scene.entries) {
        if (old) {
            writeName(w, entry.object, 1024);
            for (int c = 0; c < 8; ++c) writeChannel(w, entry.channels[c], kMaxKeysOld);
        } else {
            writeName(w, entry.object, 256);
            w.le16(static_cast<uint16_t>(entry.parent));
            w.le16(0);
            for (int c = 0; c < kDescChannelCount; ++c) writeChannel(w, entry.channels[c], kMaxKeysCurrent);
        }
    }
    // The file ends after the last entry; readers pad with zeros, which
    // gives the empty name that ends the list.
    return w.bytes;
}

ObjectDescription decodeObject(const std::vector<uint8_t>& bytes, const std::string& fileName) {
    ByteReader r(bytes, fileName);
    if (!r.idAt(0, "FORM") || !r.idAt(8, "COBJ")) r.fail(0, "not an object file (no FORM of type COBJ)");
    int32_t formSize = static_cast<int32_t>(r.be32(4));
    if (formSize <= 100) r.fail(4, "FORM size " + std::to_string(formSize) + " is 100 or less");
    ObjectDescription object;
    bool havePoints = false, havePolygons = false;
    size_t at = 12;
    int64_t remaining = formSize;
    while (remaining > 0) {
        r.need(at, 12, "a chunk header");
        int32_t sizeA = static_cast<int32_t>(r.be32(at + 4));
        int32_t wordB = static_cast<int32_t>(r.be32(at + 8));
        if (sizeA < 0) r.fail(at + 4, "negative chunk size");
        const size_t data = at + 12;
        r.need(data, static_cast<size_t>(sizeA), "a chunk");
        if (r.idAt(at, "PNTS")) {
            object.points = readVertexSet(r, data, static_cast<size_t>(sizeA));
            havePoints = true;
        } else if (r.idAt(at, "POLS")) {
            if (wordB < 1 || wordB > 480) r.fail(at + 8, "polygon record size outside 1 to 480");
            object.polygons.clear();
            const size_t recordSize = static_cast<size_t>(wordB);
            const size_t count = static_cast<size_t>(sizeA) / recordSize;
            bool ended = false;
            for (size_t i = 0; i < count && !ended; ++i) {
                const size_t rec = data + i * recordSize;
                // Bytes of a record beyond its stored size count as zero.
                auto word = [&](size_t offset) -> uint32_t {
                    return offset + 4 <= recordSize ? r.be32(rec + offset) : 0u;
                };
                if (word(0) == 0xFFFFFFFFu) {
                    ended = true;
                    break;
                }
                DescPolygon p;
                for (int k = 0; k < 4; ++k) p.vertexIndex[k] = static_cast<int32_t>(word(4 * k));
                p.surfaceKind = static_cast<int32_t>(word(20));
                for (int k = 0; k < 6; ++k) {
                    uint32_t v = word(132 + 4 * k);
                    std::memcpy(&p.texCoord[k], &v, 4);
                }
                object.polygons.push_back(p);
            }
            if (!ended) r.fail(data, "polygon records without the terminator record");
            havePolygons = true;
        } else if (r.idAt(at, "MAIN")) {
            if (wordB < 0 || wordB > 4 * kMaxHeaderWords || wordB > sizeA)
                r.fail(at + 8, "header size outside 0 to 244 bytes");
            object.header.clear();
            for (int32_t i = 0; i + 4 <= wordB; i += 4) object.header.push_back(static_cast<int32_t>(r.be32(data + i)));
        } else if (r.idAt(at, "ANIM")) {
            if (sizeA < 16) r.fail(at + 4, "frame chunk shorter than its four words");
            DescFrame frame;
            frame.frame = static_cast<int32_t>(r.be32(data + 4));
            if (frame.frame < 0 || frame.frame > kMaxFrameNumber) r.fail(data + 4, "frame number outside 0 to 599");
            frame.words[0] = static_cast<int32_t>(r.be32(data + 8));
            frame.words[1] = static_cast<int32_t>(r.be32(data + 12));
            frame.points = readVertexSet(r, data + 16, static_cast<size_t>(sizeA) - 16);
            bool replaced = false;
            for (DescFrame& f : object.frames) {
                if (f.frame == frame.frame) {
                    f = frame;
                    replaced = true;
                }
            }
            if (!replaced) object.frames.push_back(std::move(frame));
        }
        at = data + static_cast<size_t>(sizeA);
        remaining -= 12 + static_cast<int64_t>(sizeA);
    }
    if (!havePoints || !havePolygons) r.fail(0, "object file without points or polygons");
    return object;
}

SceneDescription decodeScene(const std::vector<uint8_t>& bytes, SceneFormat format,
                             const std::string& fileName) {
    ByteReader r(bytes, fileName);
    SceneDescription scene;
    scene.format = format;
    const bool old = format == SceneFormat::old;
    const size_t recordSize = old ? 9696 : 16496;
    for (size_t i = 0; i < 100; ++i) {
        const size_t at = i * recordSize;
        if (at >= bytes.size() || r.byteOr0(at) == 0) break;
        DescEntry entry;
        if (old) {
            entry.object = readName(r, at, 1024);
            for (int c = 0; c < 8; ++c) entry.channels[c] = readChannel(r, at + 1024 + 1084 * c, kMaxKeysOld);
        } else {
            entry.object = readName(r, at, 256);
            entry.parent = static_cast<int16_t>(r.byteOr0(at + 256) | (r.byteOr0(at + 257) << 8));
            for (int c = 0; c < kDescChannelCount; ++c)
                entry.channels[c] = readChannel(r, at + 260 + 1804 * c, kMaxKeysCurrent);
        }
        scene.entries.push_back(std::move(entry));
    }
    return scene;
}

}  // namespace kvrauthor
