// Object files: a big-endian "FORM" of type "COBJ" with "PNTS", "POLS",
// "ANIM" and "MAIN" chunks, read into an ObjectModel.
//
// The whole file (a regular file of at most kMaxDataFileBytes) is read into
// memory and parsed through a ByteCursor, so no chunk can make the loader
// read past the bytes the file holds. Files that
// follow the format load exactly as the format describes; what the loader
// does with a file that does not is decided, case by case, where the case
// is handled below.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/data_file.h"
#include "scene/byte_cursor.h"
#include "scene/object_model.h"

namespace kvr {

// Vertices and polygon records are converted to native order by reversing
// their big-endian words, which is right only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int kChunkHeaderSize = 12;
constexpr int kMinFormSize = 101;
constexpr int kVertexSize = 12;
constexpr int kAnimWordsSize = 16;
constexpr int kHeaderBytes = kHeaderWords * 4;  // 244
constexpr size_t kFallbackCut = 8;              // characters replaced by ".clw"
static_assert(kMaxObjectPolygons == kMaxDataFileBytes / sizeof(PolygonRecord));

bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Reads the object file at `path` into a new allocation (freed by the
// caller with std::free); when the file cannot be opened, replaces the
// last eight characters of `path` by ".clw" in place and tries once more.
// Only a regular file of at most kMaxDataFileBytes is read, and it is
// opened without blocking: a directory, FIFO or device, or a larger file,
// is a failed load, and (like a file that opens but holds no object) it
// gets no second try under the other name. False on failure.
bool readObjectBytes(char* path, uint8_t** data, size_t* size) {
    DataFileStatus status;
    int fd = openDataFile(path, &status);
    if (fd < 0) {
        if (status != DataFileStatus::missing && status != DataFileStatus::unreadable) return false;
        const size_t length = std::strlen(path);
        // A path shorter than the eight characters to cut has no fallback
        // name. The replacement is four characters shorter, so it stays in
        // the buffer.
        if (length < kFallbackCut) return false;
        std::memcpy(path + length - kFallbackCut, ".clw", 5);
        fd = openDataFile(path, &status);
        if (fd < 0) return false;
    }
    return readOpenDataFile(fd, kMaxDataFileBytes, data, size) == DataFileStatus::ok;
}

// Lower-cases the entry part of the path (from `offset` on) and turns its
// '\' separators into '/'.
void normaliseEntryPart(char* path, int32_t offset) {
    size_t length = std::strlen(path);
    size_t from = offset < 0 ? 0 : static_cast<size_t>(offset);
    for (size_t i = from; i < length; ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        path[i] = c;
    }
}

// Decodes `byteCount` bytes of big-endian (x, y, z) triples from `data`
// into a new vertex list ended by (-1, -1, -1); `*count` receives the
// number of vertices before the first end triple. The bytes are inside the
// file (the caller checked). Null when the allocation fails.
VertexList readVertexList(const uint8_t* data, int32_t byteCount, int32_t* count) {
    // The posed copy of a list holds kMaxObjectVertices plus its end, so a
    // longer list is cut there: the end triple is written at that index.
    int32_t stored = byteCount / kVertexSize;
    if (stored > kMaxObjectVertices) stored = kMaxObjectVertices;
    VertexList list = static_cast<VertexList>(std::malloc(sizeof(Vertex) * (stored + 1)));
    if (list == nullptr) return nullptr;
    const uint8_t* p = data;
    for (int32_t i = 0; i < stored; ++i, p += kVertexSize) {
        list[i].x = std::bit_cast<float>(ByteCursor::loadBe32(p));
        list[i].y = std::bit_cast<float>(ByteCursor::loadBe32(p + 4));
        list[i].z = std::bit_cast<float>(ByteCursor::loadBe32(p + 8));
    }
    list[stored] = Vertex{-1.0f, -1.0f, -1.0f};
    int32_t n = 0;
    while (!isListEnd(list[n])) ++n;
    *count = n;
    return list;
}

// The fixed conversion of a stored polygon record to native order: runs of
// 32-bit words and of 16-bit words whose bytes are reversed.
struct SwapRun {
    int from, to, width;
};
constexpr SwapRun kPolygonSwaps[] = {
    {0, 32, 4}, {36, 52, 4}, {64, 88, 4}, {92, 96, 4}, {132, 332, 4}, {100, 106, 2}, {124, 130, 2},
};

void convertPolygonRecord(uint8_t (&raw)[kMaxPolygonRecordSize], PolygonRecord* out) {
    for (const SwapRun& run : kPolygonSwaps) {
        for (int at = run.from; at + run.width <= run.to; at += run.width) {
            for (int i = 0; i < run.width / 2; ++i) {
                uint8_t t = raw[at + i];
                raw[at + i] = raw[at + run.width - 1 - i];
                raw[at + run.width - 1 - i] = t;
            }
        }
    }
    std::memcpy(out, raw, sizeof(PolygonRecord));
}

// Copies stored record `index` of `recordSize` bytes into a zeroed full-size
// record (bytes beyond the record size count as zero).
void fetchRecord(const uint8_t* data, int32_t recordSize, int32_t index,
                 uint8_t (&raw)[kMaxPolygonRecordSize]) {
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw, data + static_cast<size_t>(index) * recordSize, recordSize);
}

// True when stored record `index` starts with the terminator word. Bytes
// beyond the record size count as zero, so a record shorter than the word
// is never the terminator.
bool isTerminatorRecord(const uint8_t* data, int32_t recordSize, int32_t index) {
    if (recordSize < 4) return false;
    const uint8_t* p = data + static_cast<size_t>(index) * recordSize;
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

// "PNTS": replaces the model's vertex list.
void readPoints(ObjectModel* model, const uint8_t* data, int32_t size) {
    int32_t count = 0;
    VertexList list = readVertexList(data, size, &count);
    if (list == nullptr) return;
    std::free(model->points);
    model->points = list;
    model->pointCount = count;
}

// "POLS": replaces the model's polygon array with the records before the
// terminator record. False when there are more than kMaxObjectPolygons of
// them: the object is not loaded.
bool readPolygons(ObjectModel* model, const uint8_t* data, int32_t size, int32_t recordSize) {
    // A record size outside 1..480 cannot be a polygon record: the chunk is
    // passed over like an unknown one.
    if (recordSize < 1 || recordSize > kMaxPolygonRecordSize) return true;
    // Whole records only; bytes after the last whole record are passed over.
    int32_t records = size / recordSize;
    int32_t polygons = 0;
    while (polygons < records && !isTerminatorRecord(data, recordSize, polygons)) {
        if (polygons == kMaxObjectPolygons) return false;
        ++polygons;
    }
    // A chunk without a terminator record keeps all its records; the array
    // always gets its terminator (first index -1, the rest zero).
    PolygonRecord* array =
        static_cast<PolygonRecord*>(std::calloc(static_cast<size_t>(polygons) + 1, sizeof(PolygonRecord)));
    if (array == nullptr) return true;
    uint8_t raw[kMaxPolygonRecordSize];
    for (int32_t i = 0; i < polygons; ++i) {
        fetchRecord(data, recordSize, i, raw);
        convertPolygonRecord(raw, &array[i]);
    }
    array[polygons].vertexIndex[0] = -1;
    std::free(model->polygons);
    model->polygons = array;
    return true;
}

// "ANIM": four words, then a vertex set for the frame numbered by word 2.
void readFrameSet(ObjectModel* model, const uint8_t* data, int32_t size) {
    // A chunk too small for its four words holds no frame set; passed over.
    if (size < kAnimWordsSize) return;
    int32_t frame = static_cast<int32_t>(ByteCursor::loadBe32(data + 4));
    model->frameWords[0] = static_cast<int32_t>(ByteCursor::loadBe32(data + 8));
    model->frameWords[1] = static_cast<int32_t>(ByteCursor::loadBe32(data + 12));
    // Word 1 (the frame table number) is not checked. A frame number outside
    // 0..599 has no slot: its vertices are dropped (its words are kept).
    if (frame < 0 || frame >= kFrameSetCount) return;
    int32_t count = 0;
    VertexList list = readVertexList(data + kAnimWordsSize, size - kAnimWordsSize, &count);
    if (list == nullptr) return;
    std::free(model->framePoints[frame]);
    model->framePoints[frame] = list;
}

// "MAIN": the header block, `byteCount` bytes of big-endian words.
void readHeader(ObjectModel* model, const uint8_t* data, int32_t size, int32_t byteCount) {
    // The block holds at most 244 bytes, and only bytes of this chunk are
    // read: the count is clamped to 0..244 and to the chunk's size.
    int32_t n = byteCount < 0 ? 0 : byteCount;
    if (n > kHeaderBytes) n = kHeaderBytes;
    if (n > size) n = size;
    uint8_t raw[kHeaderBytes] = {};
    std::memcpy(raw, data, static_cast<size_t>(n));
    for (int w = 0; w < kHeaderWords; ++w)
        model->header[w] = static_cast<int32_t>(ByteCursor::loadBe32(raw + 4 * w));
}

// Runs the chunk loop over the bytes after the 12-byte FORM header. False
// when a chunk makes the object unusable as a whole.
bool readChunks(ObjectModel* model, ByteCursor& cursor, int32_t formSize) {
    int64_t remaining = formSize;
    while (remaining > 0) {
        // The loop ends at the end of the file even when the FORM size
        // promises more: a chunk header or chunk data that the file does not
        // hold in full ends the loop, and that chunk is not used.
        if (!cursor.has(kChunkHeaderSize)) return true;
        const uint8_t* header = cursor.here();
        int32_t size = static_cast<int32_t>(ByteCursor::loadBe32(header + 4));
        int32_t param = static_cast<int32_t>(ByteCursor::loadBe32(header + 8));
        cursor.skip(kChunkHeaderSize);
        remaining -= kChunkHeaderSize;
        // A negative size would move backwards through the file (and could
        // loop forever): it ends the loop like the end of the file.
        if (size < 0 || !cursor.has(static_cast<size_t>(size))) return true;
        const uint8_t* data = cursor.here();
        if (isId(header, "PNTS")) {
            readPoints(model, data, size);
        } else if (isId(header, "POLS")) {
            if (!readPolygons(model, data, size, param)) return false;
        } else if (isId(header, "ANIM")) {
            readFrameSet(model, data, size);
        } else if (isId(header, "MAIN")) {
            readHeader(model, data, size, param);
        }
        // Every chunk, "MAIN" included, ends 12 + A bytes after its start:
        // "MAIN" reads only B bytes of its data, but the next chunk still
        // starts after all A bytes, where its size (and the FORM count,
        // reduced by A) puts it, not B bytes in.
        cursor.skip(static_cast<size_t>(size));
        remaining -= size;
    }
    return true;
}

}  // namespace

// Releases the model's lists and zeroes it. Safe on an empty model.
void clearObject(ObjectModel* model) {
    if (model == nullptr) return;
    std::free(model->points);
    std::free(model->polygons);
    for (VertexList& frame : model->framePoints) std::free(frame);
    *model = ObjectModel{};
}

// Loads an object file into `model`. `path` is a writable NUL-terminated
// buffer; see object_model.h for what is rewritten in it. The model is left
// as it was unless the file is a "COBJ" form of size above 100.
int32_t loadObject(char* path, ObjectModel* model, int32_t entryOffset) {
    if (path == nullptr || model == nullptr || path[0] == '\0') return 0;
    normaliseEntryPart(path, entryOffset);
    uint8_t* bytes = nullptr;
    size_t byteCount = 0;
    if (!readObjectBytes(path, &bytes, &byteCount)) return 0;

    ByteCursor cursor(bytes, byteCount);
    uint8_t form[kChunkHeaderSize];
    if (!cursor.bytes(form, sizeof form) || !isId(form, "FORM") || !isId(form + 8, "COBJ") ||
        static_cast<int32_t>(ByteCursor::loadBe32(form + 4)) < kMinFormSize) {
        std::free(bytes);
        return 0;
    }
    clearObject(model);
    const bool usable = readChunks(model, cursor, static_cast<int32_t>(ByteCursor::loadBe32(form + 4)));
    std::free(bytes);
    if (usable && isLoaded(*model)) return 1;
    clearObject(model);
    return 0;
}

}  // namespace kvr
