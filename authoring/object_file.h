// Object files for authoring: the chunks of a "FORM"/"COBJ" file as plain
// records, their encoding to bytes, and the decoding of bytes back into the
// same records (for dumps). Every field the file format stores is settable,
// including ill-formed values, so tests can build broken files too.
#ifndef KVR_AUTHORING_OBJECT_FILE_H
#define KVR_AUTHORING_OBJECT_FILE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kvrauthor {

using ChunkId = std::array<char, 4>;

// Turns a four-character literal into a chunk id: chunkId("PNTS").
ChunkId chunkId(const char (&text)[5]);
std::string chunkIdText(const ChunkId& id);

struct Point {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool operator==(const Point&) const = default;
};

// One polygon as an object file stores it (big-endian in the file).
struct ObjectPolygon {
    std::array<int32_t, 4> vertexIndex{0, 0, 0, -1};  // the fourth is -1 for a triangle
    int32_t word16 = 0;                                // offset 16, not used by the operators
    int32_t surfaceKind = 1;                           // 1 source A, 2 source B, other slots flat
    std::array<float, 6> texCoord{};                   // u, v of vertex 0, 1 and 2
    // The stored bytes of the parts the operators do not use, exactly as they
    // lie in the file: offsets 24..131 and 156..479 of a record.
    std::array<uint8_t, 108> bytes24{};
    std::array<uint8_t, 324> bytes156{};
    bool operator==(const ObjectPolygon&) const = default;
};

// The offset of the texture coordinates in a record, and the smallest
// record size that holds every field the operators use.
inline constexpr int32_t kTexCoordOffset = 132;
inline constexpr int32_t kDefaultRecordSize = 156;
inline constexpr int32_t kLargestRecordSize = 480;

// "PNTS": the vertices.
struct PointsChunk {
    std::vector<Point> points;
    bool operator==(const PointsChunk&) const = default;
};

// "POLS": records of `recordSize` bytes (B), then a terminator record
// (first word -1, the rest zero) unless `terminator` is false. A record
// size above 480 pads each record with zeros; 0 or less writes no record
// bytes (only for building broken files).
struct PolygonsChunk {
    int32_t recordSize = kDefaultRecordSize;
    std::vector<ObjectPolygon> polygons;
    bool terminator = true;
    bool operator==(const PolygonsChunk&) const = default;
};

// "ANIM": frame table number, frame number (0..599), the two kept words,
// then the frame's vertices.
struct FrameChunk {
    int32_t table = 0;
    int32_t frame = 0;
    std::array<int32_t, 2> words{};
    std::vector<Point> points;
    bool operator==(const FrameChunk&) const = default;
};

// "MAIN": the header words (at most 61 are read) and B, the number of bytes
// the loader reads; B defaults to the bytes of the words written.
struct HeaderChunk {
    std::vector<int32_t> words;
    std::optional<int32_t> byteCount;
    bool operator==(const HeaderChunk&) const = default;
};

// Any chunk as bytes: an unknown id, or a known one built by hand. The size
// A written is `declaredSize` when set (for broken files), else the size of
// `data`.
struct RawChunk {
    ChunkId id{'N', 'O', 'N', 'E'};
    int32_t param = 0;
    std::vector<uint8_t> data;
    std::optional<int32_t> declaredSize;
    bool operator==(const RawChunk&) const = default;
};

using ObjectChunk = std::variant<PointsChunk, PolygonsChunk, FrameChunk, HeaderChunk, RawChunk>;

// A whole object file: chunks in file order. The FORM size written is
// `formSize` when set, else the number of bytes of the chunks (what the
// loader's chunk loop consumes). `trailing` is written after the chunks.
struct ObjectFile {
    ChunkId formId{'F', 'O', 'R', 'M'};
    ChunkId formType{'C', 'O', 'B', 'J'};
    std::optional<int32_t> formSize;
    std::vector<ObjectChunk> chunks;
    std::vector<uint8_t> trailing;
    bool operator==(const ObjectFile&) const = default;
};

// The bytes of one chunk (id, A, B and data) as a RawChunk.
RawChunk encodeChunk(const ObjectChunk& chunk);

// The 480 stored bytes of one polygon record (big-endian fields).
std::array<uint8_t, kLargestRecordSize> encodePolygonRecord(const ObjectPolygon& polygon);

std::vector<uint8_t> encodeObject(const ObjectFile& file);
void writeObjectFile(const std::string& path, const ObjectFile& file);

// Decodes the bytes of an object file. The chunks are framed by their sizes
// through the whole file (whatever the FORM size says); a chunk is decoded
// into its record when that record encodes back to the same bytes, and kept
// as a RawChunk otherwise, so encodeObject(decodeObject(b)) == b. Bytes after
// the last whole chunk go to `trailing`. Throws FormatError when the bytes
// are shorter than the 12-byte FORM header.
ObjectFile decodeObject(const std::vector<uint8_t>& bytes);

// The common case: a mesh of points and triangles with a chosen record
// size, an optional header block and frame sets.
struct Mesh {
    std::vector<Point> points;
    std::vector<ObjectPolygon> polygons;
    int32_t recordSize = kDefaultRecordSize;
    std::optional<HeaderChunk> header;
    std::vector<FrameChunk> frames;

    // Adds a vertex; returns its index.
    int32_t addPoint(float x, float y, float z);
    // Adds the triangle (a, b, c) drawn with `surfaceKind`, with the
    // texture coordinates u, v of its three vertices.
    ObjectPolygon& addTriangle(int32_t a, int32_t b, int32_t c, int32_t surfaceKind,
                               std::array<float, 6> texCoord = {});

    // "PNTS", "POLS", then "MAIN" if there is a header, then one "ANIM"
    // per frame set.
    ObjectFile toFile() const;
};

}  // namespace kvrauthor

#endif
