// Encoding and decoding of object files for authoring and dumps.
#include "authoring/object_file.h"

#include <bit>
#include <cstring>

#include "authoring/byte_writer.h"
#include "authoring/file_bytes.h"
#include "scene/object_model.h"

namespace kvrauthor {

namespace {

constexpr size_t kChunkHeaderSize = 12;

uint32_t be32At(const uint8_t* p) {
    // Each byte is widened to 32 unsigned bits before its shift, so a first byte of 0x80 or more
    // does not run into the sign bit of an int. Bytes 00 00 01 2C give 300.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int32_t be32sAt(const uint8_t* p) { return static_cast<int32_t>(be32At(p)); }
float beFloatAt(const uint8_t* p) { return std::bit_cast<float>(be32At(p)); }

void writePoints(ByteWriter& out, const std::vector<Point>& points) {
    for (const Point& p : points) {
        out.beFloat(p.x);
        out.beFloat(p.y);
        out.beFloat(p.z);
    }
}

std::vector<Point> readPoints(const uint8_t* data, size_t size) {
    // Whole points only: 30 bytes make two points and the last 6 are ignored. decodeObject notices
    // such a loss when it encodes the chunk again.
    std::vector<Point> points(size / 12);
    for (size_t i = 0; i < points.size(); ++i) {
        const uint8_t* p = data + 12 * i;
        points[i] = {beFloatAt(p), beFloatAt(p + 4), beFloatAt(p + 8)};
    }
    return points;
}

// Writes `count` bytes of a 480-byte record image, padded with zeros when
// the record size is larger.
void writeRecord(ByteWriter& out, const uint8_t* record, int32_t recordSize) {
    if (recordSize <= 0) return;
    // A size of 156 stores the first 156 bytes and no zeros; 500 stores all 480 and then 20 zeros.
    size_t stored = recordSize < kLargestRecordSize ? static_cast<size_t>(recordSize) : kLargestRecordSize;
    out.bytes(record, stored);
    out.zeros(static_cast<size_t>(recordSize) - stored);
}

struct ChunkEncoder {
    RawChunk operator()(const PointsChunk& c) const {
        ByteWriter out;
        writePoints(out, c.points);
        return {chunkId("PNTS"), 0, out.take(), std::nullopt};
    }
    RawChunk operator()(const PolygonsChunk& c) const {
        ByteWriter out;
        for (const ObjectPolygon& polygon : c.polygons)
            writeRecord(out, encodePolygonRecord(polygon).data(), c.recordSize);
        if (c.terminator) {
            std::array<uint8_t, kLargestRecordSize> end{};
            std::memset(end.data(), 0xFF, 4);
            writeRecord(out, end.data(), c.recordSize);
        }
        return {chunkId("POLS"), c.recordSize, out.take(), std::nullopt};
    }
    RawChunk operator()(const FrameChunk& c) const {
        ByteWriter out;
        out.be32(c.table);
        out.be32(c.frame);
        out.be32(c.words[0]);
        out.be32(c.words[1]);
        writePoints(out, c.points);
        return {chunkId("ANIM"), 0, out.take(), std::nullopt};
    }
    RawChunk operator()(const HeaderChunk& c) const {
        ByteWriter out;
        for (int32_t word : c.words) out.be32(word);
        int32_t count = c.byteCount.value_or(static_cast<int32_t>(out.size()));
        return {chunkId("MAIN"), count, out.take(), std::nullopt};
    }
    RawChunk operator()(const RawChunk& c) const { return c; }
};

void appendChunk(ByteWriter& out, const RawChunk& chunk) {
    // The id, size and parameter make the 12 bytes that decodeObject steps over as the header. No
    // padding follows data of odd length, so the next chunk starts right after it.
    out.bytes(chunk.id.data(), 4);
    out.be32(chunk.declaredSize.value_or(static_cast<int32_t>(chunk.data.size())));
    out.be32(chunk.param);
    out.bytes(chunk.data.data(), chunk.data.size());
}

// The typed record of a chunk with a known id, or the raw chunk itself.
ObjectChunk typedChunk(const RawChunk& raw) {
    // The result is only a candidate. The branches may drop leftover bytes or a parameter they do
    // not model, because decodeObject encodes it again and keeps the raw chunk on any difference.
    const uint8_t* data = raw.data.data();
    size_t size = raw.data.size();
    std::string id = chunkIdText(raw.id);
    if (id == "PNTS") return PointsChunk{readPoints(data, size)};
    // The four leading words take 16 bytes; with fewer, the subtraction below would wrap, so a
    // shorter chunk stays raw.
    if (id == "ANIM" && size >= 16) {
        return FrameChunk{be32sAt(data), be32sAt(data + 4), {be32sAt(data + 8), be32sAt(data + 12)},
                          readPoints(data + 16, size - 16)};
    }
    if (id == "MAIN") {
        HeaderChunk header;
        for (size_t at = 0; at + 4 <= size; at += 4) header.words.push_back(be32sAt(data + at));
        // Stored only when it differs from the data size, so an ordinary header of 8 bytes with
        // parameter 8 leaves byteCount unset, as in a default HeaderChunk.
        if (raw.param != static_cast<int32_t>(size)) header.byteCount = raw.param;
        return header;
    }
    // The lower bound keeps the loops below advancing; the upper one keeps each copy inside the
    // 480-byte record image.
    if (id == "POLS" && raw.param >= 1 && raw.param <= kLargestRecordSize) {
        PolygonsChunk polygons;
        polygons.recordSize = raw.param;
        polygons.terminator = false;
        size_t recordSize = static_cast<size_t>(raw.param);
        // As many polygons as an operator loads at most (records after the
        // terminator do not count): more would let a file of small records
        // expand 480-fold here.
        size_t polygonCount = 0;
        for (size_t at = 0; at + recordSize <= size; at += recordSize, ++polygonCount) {
            if (recordSize >= 4 && std::memcmp(data + at, "\xff\xff\xff\xff", 4) == 0) break;
        }
        if (polygonCount > static_cast<size_t>(kvr::kMaxObjectPolygons))
            throw FormatError("POLS chunk of " + std::to_string(polygonCount) + " polygon records, more than the " +
                              std::to_string(kvr::kMaxObjectPolygons) + " an object may hold");
        for (size_t at = 0; at + recordSize <= size; at += recordSize) {
            // The zero-filled image lets one set of offsets serve every record size: with records
            // of 24 bytes, the texture coordinates and unused parts simply read as zeros.
            std::array<uint8_t, kLargestRecordSize> record{};
            std::memcpy(record.data(), data + at, recordSize);
            ObjectPolygon p;
            for (int i = 0; i < 4; ++i) p.vertexIndex[i] = be32sAt(record.data() + 4 * i);
            p.word16 = be32sAt(record.data() + 16);
            p.surfaceKind = be32sAt(record.data() + 20);
            std::memcpy(p.bytes24.data(), record.data() + 24, p.bytes24.size());
            for (int i = 0; i < 6; ++i) p.texCoord[i] = beFloatAt(record.data() + kTexCoordOffset + 4 * i);
            std::memcpy(p.bytes156.data(), record.data() + 156, p.bytes156.size());
            polygons.polygons.push_back(p);
        }
        // A last record that is exactly the terminator the writer makes.
        if (!polygons.polygons.empty()) {
            // A polygon's defaults include a fourth index of -1 and a surface kind of 1, so both
            // are set to 0 here to match the terminator; its remaining fields are already zero.
            ObjectPolygon end;
            end.vertexIndex = {-1, 0, 0, 0};
            end.surfaceKind = 0;
            if (polygons.polygons.back() == end) {
                polygons.polygons.pop_back();
                polygons.terminator = true;
            }
        }
        return polygons;
    }
    return raw;
}

}  // namespace

// The array reference takes only literals of four characters plus the NUL, so a wrong length fails
// to compile.
ChunkId chunkId(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

std::string chunkIdText(const ChunkId& id) { return std::string(id.data(), 4); }

std::array<uint8_t, kLargestRecordSize> encodePolygonRecord(const ObjectPolygon& polygon) {
    ByteWriter out;
    for (int32_t index : polygon.vertexIndex) out.be32(index);
    out.be32(polygon.word16);
    out.be32(polygon.surfaceKind);
    out.bytes(polygon.bytes24.data(), polygon.bytes24.size());
    for (float t : polygon.texCoord) out.beFloat(t);
    out.bytes(polygon.bytes156.data(), polygon.bytes156.size());
    std::array<uint8_t, kLargestRecordSize> record{};
    // The fields add up to exactly the bytes copied: 16 + 4 + 4 + 108 + 24 + 324 = 480. Changing
    // the size of one without adjusting another makes this copy read past the data or drop some.
    std::memcpy(record.data(), out.data().data(), record.size());
    return record;
}

RawChunk encodeChunk(const ObjectChunk& chunk) { return std::visit(ChunkEncoder{}, chunk); }

std::vector<uint8_t> encodeObject(const ObjectFile& file) {
    // The chunks go into their own writer first, because the FORM size that precedes them is their
    // total.
    ByteWriter chunks;
    for (const ObjectChunk& chunk : file.chunks) appendChunk(chunks, encodeChunk(chunk));
    ByteWriter out;
    out.bytes(file.formId.data(), 4);
    // Counts neither the 12-byte FORM header nor the trailing bytes: one chunk of two points gives
    // 12 + 24 = 36.
    out.be32(file.formSize.value_or(static_cast<int32_t>(chunks.size())));
    out.bytes(file.formType.data(), 4);
    out.bytes(chunks.data().data(), chunks.size());
    out.bytes(file.trailing.data(), file.trailing.size());
    return out.take();
}

void writeObjectFile(const std::string& path, const ObjectFile& file) {
    writeFileBytes(path, encodeObject(file));
}

ObjectFile decodeObject(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kChunkHeaderSize) throw FormatError("object file shorter than its FORM header");
    ObjectFile file;
    std::memcpy(file.formId.data(), bytes.data(), 4);
    std::memcpy(file.formType.data(), bytes.data() + 8, 4);
    int32_t formSize = be32sAt(bytes.data() + 4);
    size_t at = kChunkHeaderSize;
    size_t chunkBytes = 0;
    while (bytes.size() - at >= kChunkHeaderSize) {
        const uint8_t* header = bytes.data() + at;
        int32_t size = be32sAt(header + 4);
        // The sign is tested before the cast, and the size is compared with what remains instead
        // of being added to the position, which avoids overflow. A chunk that does not fit ends
        // the loop, and its header goes to the trailing bytes too.
        if (size < 0 || static_cast<size_t>(size) > bytes.size() - at - kChunkHeaderSize) break;
        RawChunk raw;
        std::memcpy(raw.id.data(), header, 4);
        raw.param = be32sAt(header + 8);
        raw.data.assign(header + kChunkHeaderSize, header + kChunkHeaderSize + size);
        // Keep the typed record only when it writes the same bytes again.
        ObjectChunk typed = typedChunk(raw);
        // A PNTS chunk with parameter 5, for instance, stays raw, because PointsChunk always
        // encodes 0. The comparison is between bytes, so NaN coordinates do not spoil it.
        file.chunks.push_back(encodeChunk(typed) == raw ? typed : ObjectChunk{raw});
        at += kChunkHeaderSize + static_cast<size_t>(size);
        chunkBytes += kChunkHeaderSize + static_cast<size_t>(size);
    }
    file.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    // Left unset when the size matches the chunks, so encodeObject works it out again after an
    // edit; a differing value is kept and written back as it was.
    if (static_cast<size_t>(formSize) != chunkBytes || formSize < 0) file.formSize = formSize;
    return file;
}


int32_t Mesh::addPoint(float x, float y, float z) {
    points.push_back({x, y, z});
    return static_cast<int32_t>(points.size() - 1);
}

ObjectPolygon& Mesh::addTriangle(int32_t a, int32_t b, int32_t c, int32_t surfaceKind,
                                 std::array<float, 6> texCoord) {
    ObjectPolygon polygon;
    polygon.vertexIndex = {a, b, c, -1};
    polygon.surfaceKind = surfaceKind;
    polygon.texCoord = texCoord;
    polygons.push_back(polygon);
    // The reference is valid only until the next polygon is added, which may move the vector's
    // storage.
    return polygons.back();
}

ObjectFile Mesh::toFile() const {
    ObjectFile file;
    file.chunks.push_back(PointsChunk{points});
    file.chunks.push_back(PolygonsChunk{recordSize, polygons, true});
    if (header) file.chunks.push_back(*header);
    for (const FrameChunk& frame : frames) file.chunks.push_back(frame);
    return file;
}

}  // namespace kvrauthor
