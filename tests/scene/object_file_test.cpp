// Object file loading: the FORM checks, every chunk, the polygon record
// conversion, the path handling and the bounds applied to broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authoring/object_file.h"
#include "scene/fixtures.h"
#include "scene/object_model.h"

namespace {

using kvrauthor::chunkId;
using kvrauthor::encodeChunk;
using kvrauthor::encodeObject;
using kvrauthor::HeaderChunk;
using kvrauthor::ObjectFile;
using kvrauthor::PointsChunk;
using kvrauthor::PolygonsChunk;
using kvrauthor::RawChunk;
using scenetest::TempDir;

// A model that is cleared when the test ends.
struct Model {
    kvr::ObjectModel m;
    // Runs after failed loads and for models that were never filled as well, so clearObject() has
    // to accept a model without lists.
    ~Model() { kvr::clearObject(&m); }
};

// Loads `path` with its file name as the entry part (the temporary
// directory may have capitals).
int32_t load(const std::string& path, kvr::ObjectModel& model, int32_t offset = -1) {
    // The offset is the index of the last slash, so just the slash and file name count as the
    // entry part: for /tmp/AbC/o.lwo it is 8, and AbC keeps its capitals. A test that wants
    // directories in the entry part passes its own offset.
    if (offset < 0) offset = static_cast<int32_t>(path.rfind('/'));
    // loadObject() rewrites the path in place, so it gets a writable copy ending in NUL and the
    // caller's string stays as it was.
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    return kvr::loadObject(buffer.data(), &model, offset);
}

// Walks to the record whose first vertex index is -1. The model must hold a polygon array, so call
// this after a successful load; after a failed one the pointer may be null.
int polygonCount(const kvr::ObjectModel& model) {
    int n = 0;
    while (model.polygons[n].vertexIndex[0] != -1) ++n;
    return n;
}

// Built raw so that the byte count can be one that is no multiple of the 12 bytes of a vertex.
// With no explicit size given, the chunk size follows the data.
RawChunk rawPoints(int bytes) {
    RawChunk chunk{chunkId("PNTS"), 0, std::vector<uint8_t>(bytes, 0), std::nullopt};
    return chunk;
}

// Returns a fresh file on each call, which the tests then edit. They rely on the points being
// chunk 0 and the polygons chunk 1.
ObjectFile triangleFile() { return scenetest::triangleMesh().toFile(); }

TEST(ObjectFile, LoadsVerticesPolygonsAndTerminators) {
    TempDir dir;
    kvrauthor::Mesh mesh = scenetest::triangleMesh();
    mesh.addPoint(-2.5f, 3.0f, 1e6f);
    auto& second = mesh.addTriangle(3, 2, 1, 2, {0.25f, 0.5f, 0.75f, 1.0f, -1.0f, 2.0f});
    // Fills the fourth index, which addTriangle() leaves at -1, so that all four index words are
    // seen to arrive.
    second.vertexIndex[3] = 0;
    second.word16 = 77;
    Model model;
    ASSERT_EQ(load(dir.write("o.lwo", encodeObject(mesh.toFile())), model.m), 1);

    EXPECT_EQ(model.m.pointCount, 4);
    EXPECT_EQ(model.m.points[3].x, -2.5f);
    EXPECT_EQ(model.m.points[3].z, 1e6f);
    // The array holds one vertex more than pointCount, the end triple.
    EXPECT_TRUE(kvr::isListEnd(model.m.points[4]));
    ASSERT_EQ(polygonCount(model.m), 2);
    const kvr::PolygonRecord& p = model.m.polygons[1];
    EXPECT_EQ(p.vertexIndex[0], 3);
    EXPECT_EQ(p.vertexIndex[1], 2);
    EXPECT_EQ(p.vertexIndex[2], 1);
    EXPECT_EQ(p.vertexIndex[3], 0);
    EXPECT_EQ(p.unused16, 77);
    EXPECT_EQ(p.surfaceKind, 2);
    const float uv[6] = {0.25f, 0.5f, 0.75f, 1.0f, -1.0f, 2.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.texCoord[i], uv[i]) << i;
    // A -1 in the fourth index is normal for a triangle and does not end the list; the first index
    // alone decides that.
    EXPECT_EQ(model.m.polygons[0].vertexIndex[3], -1);
    // No header or frame sets in this file.
    for (int32_t w : model.m.header) EXPECT_EQ(w, 0);
    EXPECT_EQ(model.m.framePoints[0], nullptr);
}

// Stored bytes 0, 1, 2, ... in a 480-byte record come out with exactly the
// words of the fixed pattern reversed and every other byte as stored.
TEST(ObjectFile, PolygonRecordsFollowTheFixedByteReversal) {
    std::array<uint8_t, 480> stored{};
    // Steps of 7 make any 256 neighbouring bytes distinct, so a byte that lands in the wrong place
    // inside its word cannot go unnoticed.
    for (int i = 0; i < 480; ++i) stored[i] = static_cast<uint8_t>(i * 7 + 3);
    stored[0] = 0;  // keep the first word off the terminator value
    std::vector<uint8_t> data(stored.begin(), stored.end());
    std::vector<uint8_t> end(480, 0);
    // Four 0xFF bytes read as -1 in either byte order, which makes this second record the
    // terminator.
    std::memset(end.data(), 0xFF, 4);
    data.insert(data.end(), end.begin(), end.end());

    ObjectFile file;
    file.chunks.push_back(PointsChunk{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    // A raw chunk bypasses the writer's own record encoding, so the file holds exactly the pattern
    // above.
    file.chunks.push_back(RawChunk{chunkId("POLS"), 480, data, std::nullopt});
    TempDir dir;
    Model model;
    ASSERT_EQ(load(dir.write("r.lwo", encodeObject(file)), model.m), 1);

    uint8_t native[480];
    std::memcpy(native, &model.m.polygons[0], 480);
    // Gives the stored offset from which a loaded byte must come. Runs are half-open and reversed
    // word by word. Offset 331 lies in the run from 132 with width 4: it is 199 bytes in, its word
    // starts at 132 + 196 = 328, and as the word's last byte it comes from 328. An offset outside
    // the runs maps to itself.
    auto reversedAt = [](int offset) -> int {
        struct Run { int from, to, width; };
        const Run runs[] = {{0, 32, 4}, {36, 52, 4}, {64, 88, 4}, {92, 96, 4},
                            {132, 332, 4}, {100, 106, 2}, {124, 130, 2}};
        for (const Run& r : runs)
            if (offset >= r.from && offset < r.to) return r.from + ((offset - r.from) / r.width) * r.width +
                                                              r.width - 1 - (offset - r.from) % r.width;
        return offset;
    };
    // Compares the record as it lies in memory, so the expected order is that of a little-endian
    // machine.
    for (int i = 0; i < 480; ++i) ASSERT_EQ(native[i], stored[reversedAt(i)]) << "byte " << i;
    // Spot checks of the table itself: untouched gaps and the run ends.
    EXPECT_EQ(native[32], stored[32]);
    EXPECT_EQ(native[96], stored[96]);
    EXPECT_EQ(native[100], stored[101]);
    EXPECT_EQ(native[331], stored[328]);
    EXPECT_EQ(native[332], stored[332]);
}

TEST(ObjectFile, FormHeaderChecks) {
    struct Case {
        const char* what;
        std::array<char, 4> id, type;
        int32_t formSize;
        int32_t expected;
    } cases[] = {
        {"size 100 refused", {'F', 'O', 'R', 'M'}, {'C', 'O', 'B', 'J'}, 100, 0},
        {"size 101 accepted", {'F', 'O', 'R', 'M'}, {'C', 'O', 'B', 'J'}, 101, 1},
        {"negative size refused", {'F', 'O', 'R', 'M'}, {'C', 'O', 'B', 'J'}, -5, 0},
        {"other magic", {'F', 'O', 'R', 'N'}, {'C', 'O', 'B', 'J'}, 1000, 0},
        {"other form type", {'F', 'O', 'R', 'M'}, {'C', 'O', 'B', 'X'}, 1000, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A model that already holds an object keeps it when the header is refused.
        Model model;
        ASSERT_EQ(load(dir.write("good.lwo", scenetest::triangleObjectBytes()), model.m), 1);
        // Both files hold the same triangle, so the point count is 3 whether or not the second
        // load is accepted. The unchanged pointer is what shows that a refused file left the old
        // lists alone. It is not compared after an accepted load, where the allocator may hand out
        // the same address again.
        kvr::Vertex* before = model.m.points;
        ObjectFile file = triangleFile();
        file.formId = c.id;
        file.formType = c.type;
        file.formSize = c.formSize;
        EXPECT_EQ(load(dir.write("t.lwo", encodeObject(file)), model.m), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(model.m.points, before);
        }
        EXPECT_EQ(model.m.pointCount, 3);
    }
    // Shorter than the 12-byte header, and empty.
    Model model;
    // Seven bytes end in the middle of the size field, so there is no complete header to judge.
    EXPECT_EQ(load(dir.write("short.lwo", {'F', 'O', 'R', 'M', 0, 0, 1}), model.m), 0);
    EXPECT_EQ(load(dir.write("empty.lwo", {}), model.m), 0);
    EXPECT_EQ(model.m.points, nullptr);
}

TEST(ObjectFile, PointChunkSizesAndTheEndTriple) {
    struct Case {
        const char* what;
        RawChunk points;
        int32_t count;
    } cases[] = {
        {"A = 36", rawPoints(36), 3},
        {"A = 40: the last 4 bytes lie under the end triple", rawPoints(40), 3},
        {"A = 0", rawPoints(0), 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectFile file;
        file.chunks.push_back(c.points);
        // An object needs both lists to load. A polygon chunk with nothing but its terminator
        // meets that without adding polygons.
        file.chunks.push_back(encodeChunk(PolygonsChunk{156, {}, true}));
        // Set by hand above the smallest accepted size, so that the result depends on the point
        // chunk and not on the header check.
        file.formSize = 200;
        Model model;
        ASSERT_EQ(load(dir.write("p.lwo", encodeObject(file)), model.m), 1);
        EXPECT_EQ(model.m.pointCount, c.count);
        // With a count of 0 this reads element 0, so an empty list still has storage for its end
        // triple.
        EXPECT_TRUE(kvr::isListEnd(model.m.points[c.count]));
    }
    // A vertex stored at (-1, -1, -1) ends the list where it stands.
    kvrauthor::Mesh mesh = scenetest::triangleMesh();
    // The end triple now sits at index 1 of four stored points, so one vertex is left. The
    // triangle still names vertices 0 to 2, and the object loads all the same.
    mesh.points.insert(mesh.points.begin() + 1, {-1.0f, -1.0f, -1.0f});
    Model model;
    ASSERT_EQ(load(dir.write("m.lwo", encodeObject(mesh.toFile())), model.m), 1);
    EXPECT_EQ(model.m.pointCount, 1);
}

TEST(ObjectFile, PolygonTerminatorRecord) {
    struct Case {
        const char* what;
        int records;        // polygon records written
        int terminatorAt;   // index of the -1 record, or -1 for none
        int expected;       // polygons in the model
    } cases[] = {
        {"n + 1 records give n polygons", 4, 3, 3},
        {"records after the terminator are ignored", 4, 1, 1},
        {"terminator first: no polygons, still loaded", 2, 0, 0},
        {"no terminator: every record, array still ended", 3, -1, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvrauthor::Mesh mesh = scenetest::triangleMesh();
        mesh.polygons.assign(c.records, mesh.polygons[0]);
        // Numbers the records, so the check below sees which ones were kept and in what order.
        // With the terminator at 3, kinds 10, 11 and 12 remain.
        for (int i = 0; i < c.records; ++i) mesh.polygons[i].surfaceKind = 10 + i;
        if (c.terminatorAt >= 0) mesh.polygons[c.terminatorAt].vertexIndex[0] = -1;
        ObjectFile file = mesh.toFile();
        // Stops the writer from adding its own terminator, leaving just the records set up here.
        // Without this, the case with no terminator would test nothing.
        std::get<PolygonsChunk>(file.chunks[1]).terminator = false;
        Model model;
        ASSERT_EQ(load(dir.write("t.lwo", encodeObject(file)), model.m), 1);
        ASSERT_EQ(polygonCount(model.m), c.expected);
        for (int i = 0; i < c.expected; ++i) EXPECT_EQ(model.m.polygons[i].surfaceKind, 10 + i);
    }
}

// Records of one byte would let a small file fill a polygon array 480
// times its size: an object holds at most kMaxObjectPolygons polygons, and
// one more (before the terminator) makes it fail to load as a whole, even
// after a sound polygon chunk. Records after a terminator do not count.
TEST(ObjectFile, PolygonCountIsBounded) {
    TempDir dir;
    const auto withOneByteRecords = [](size_t records, bool terminatorFirst, bool soundChunkBefore) {
        ObjectFile file = triangleFile();
        // Takes out the triangle's own polygon chunk unless the case wants a sound one ahead of
        // the oversized one.
        if (!soundChunkBefore) file.chunks.erase(file.chunks.begin() + 1);
        // A record of one zero byte has first index 0 and therefore counts as a polygon.
        std::vector<uint8_t> data(records, 0);
        if (terminatorFirst) {
            // A terminator needs the whole first word to be -1, which a one-byte record cannot
            // spell. This case uses four-byte records, and four times the data keeps the record
            // count the same.
            data.assign(records * 4, 0);
            std::memset(data.data(), 0xFF, 4);
        }
        file.chunks.push_back(RawChunk{chunkId("POLS"), terminatorFirst ? 4 : 1, data, std::nullopt});
        return encodeObject(file);
    };
    const size_t cap = static_cast<size_t>(kvr::kMaxObjectPolygons);
    struct Case {
        const char* what;
        size_t records;
        bool terminatorFirst, soundChunkBefore;
        int32_t loads;
    } cases[] = {
        {"at the bound", cap, false, false, 1},
        {"one more", cap + 1, false, false, 0},
        {"one more, after a sound chunk", cap + 1, false, true, 0},
        {"many records after a terminator", cap + 1, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        ASSERT_EQ(load(dir.write("many.lwo", withOneByteRecords(c.records, c.terminatorFirst, c.soundChunkBefore)),
                       model.m),
                  c.loads);
        if (c.loads) {
            // Counting up to the bound reads one record more, the end mark, so the array must hold
            // kMaxObjectPolygons + 1 records.
            EXPECT_EQ(polygonCount(model.m), c.terminatorFirst ? 0 : kvr::kMaxObjectPolygons);
        } else {
            // The points were sound and came first, yet they are dropped too: a refused object
            // leaves no half-filled model behind.
            EXPECT_EQ(model.m.points, nullptr);
            EXPECT_EQ(model.m.polygons, nullptr);
        }
    }
}

TEST(ObjectFile, ChunkOrderUnknownChunksAndReplacement) {
    TempDir dir;
    kvrauthor::Mesh bigger = scenetest::triangleMesh();
    bigger.addPoint(5, 5, 5);
    ObjectFile file;
    // The polygons come before the points they refer to, so the loader cannot check vertex indices
    // while it reads this chunk.
    file.chunks.push_back(encodeChunk(PolygonsChunk{200, scenetest::triangleMesh().polygons, true}));
    file.chunks.push_back(PointsChunk{scenetest::triangleMesh().points});
    // An unknown chunk with an odd number of data bytes. The loader has to step over it exactly to
    // find the point list that follows.
    file.chunks.push_back(RawChunk{chunkId("SURF"), 9, std::vector<uint8_t>(33, 0xAB), std::nullopt});
    file.chunks.push_back(PointsChunk{bigger.points});  // replaces the first list
    Model model;
    ASSERT_EQ(load(dir.write("o.lwo", encodeObject(file)), model.m), 1);
    // Four points, not 3 + 4 = 7: a second list takes the place of the first and is not added to
    // it.
    EXPECT_EQ(model.m.pointCount, 4);
    EXPECT_EQ(model.m.points[3].y, 5.0f);
    EXPECT_EQ(polygonCount(model.m), 1);
}

TEST(ObjectFile, SuccessNeedsPointsAndPolygons) {
    TempDir dir;
    struct Case {
        const char* what;
        bool points, polygons;
    } cases[] = {{"only PNTS", true, false}, {"only POLS", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectFile file;
        if (c.points) file.chunks.push_back(PointsChunk{scenetest::triangleMesh().points});
        if (c.polygons) file.chunks.push_back(PolygonsChunk{156, scenetest::triangleMesh().polygons, true});
        // The padding brings a file with a single small list over the smallest accepted FORM size.
        // Without it the points-only file would be refused at the header, and the old model would
        // be kept instead of cleared.
        file.chunks.push_back(RawChunk{chunkId("PADS"), 0, std::vector<uint8_t>(120, 0), std::nullopt});
        Model model;
        ASSERT_EQ(load(dir.write("good.lwo", scenetest::triangleObjectBytes()), model.m), 1);
        // The header is valid, so the earlier content is cleared even though
        // the new file fails.
        EXPECT_EQ(load(dir.write("o.lwo", encodeObject(file)), model.m), 0);
        EXPECT_EQ(model.m.points, nullptr);
        EXPECT_EQ(model.m.polygons, nullptr);
        EXPECT_EQ(model.m.pointCount, 0);
    }
}

TEST(ObjectFile, HeaderBlock) {
    // The 61 words fill the block's 244 bytes. They start at 1000, so a word that was read cannot
    // be mistaken for one left at 0.
    std::vector<int32_t> words(61);
    for (int i = 0; i < 61; ++i) words[i] = 1000 + i;
    struct Case {
        const char* what;
        HeaderChunk header;
        // The number of words read is the smallest of B / 4, the words stored and 61, and a
        // negative B gives 0. B = 8 gives two words; B = 244 over three stored words gives three.
        int wordsSet;
    } cases[] = {
        {"B = 8 sets two words", HeaderChunk{words, 8}, 2},
        {"B = 244 sets all", HeaderChunk{words, std::nullopt}, 61},
        {"B above 244 reads 244", HeaderChunk{words, 400}, 61},
        {"B beyond the chunk reads only the chunk", HeaderChunk{{1000, 1001, 1002}, 244}, 3},
        {"negative B reads nothing", HeaderChunk{words, -4}, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header comes first: the chunks after it must still be found
        // at the end of its A bytes.
        ObjectFile file = triangleFile();
        file.chunks.insert(file.chunks.begin(), c.header);
        Model model;
        ASSERT_EQ(load(dir.write("h.lwo", encodeObject(file)), model.m), 1);
        for (int i = 0; i < 61; ++i) EXPECT_EQ(model.m.header[i], i < c.wordsSet ? 1000 + i : 0) << i;
        EXPECT_EQ(polygonCount(model.m), 1);
    }
}

TEST(ObjectFile, FrameSets) {
    TempDir dir;
    ObjectFile file = triangleFile();
    file.chunks.push_back(kvrauthor::FrameChunk{0, 5, {11, -12}, {{1, 2, 3}, {4, 5, 6}}});
    // Frame 599 is the last slot, since 600 is already out of range.
    file.chunks.push_back(kvrauthor::FrameChunk{0, 599, {0, 0}, {{7, 8, 9}}});
    file.chunks.push_back(kvrauthor::FrameChunk{0, 5, {21, 22}, {{3, 2, 1}}});   // replaces frame 5
    file.chunks.push_back(kvrauthor::FrameChunk{0, 600, {31, 32}, {{0, 0, 0}}}); // no slot: dropped
    file.chunks.push_back(kvrauthor::FrameChunk{0, -1, {41, 42}, {{0, 0, 0}}});  // likewise
    // Eight bytes are two words, too few for a frame set. The chunk must leave both the frames and
    // the frame words as they were.
    file.chunks.push_back(RawChunk{chunkId("ANIM"), 0, std::vector<uint8_t>(8, 0), std::nullopt});
    Model model;
    ASSERT_EQ(load(dir.write("f.lwo", encodeObject(file)), model.m), 1);
    ASSERT_NE(model.m.framePoints[5], nullptr);
    EXPECT_EQ(model.m.framePoints[5][0].x, 3.0f);
    // The replacement has one vertex where the first set had two, so the end triple stands at
    // index 1 and nothing of the old set shows through.
    EXPECT_TRUE(kvr::isListEnd(model.m.framePoints[5][1]));
    ASSERT_NE(model.m.framePoints[599], nullptr);
    EXPECT_EQ(model.m.framePoints[599][0].z, 9.0f);
    int present = 0;
    for (auto* frame : model.m.framePoints) present += frame != nullptr;
    // Five frame chunks leave two sets: one replaced another at frame 5, and two had no slot.
    EXPECT_EQ(present, 2);
    // The words of the last chunk with four words, out-of-range frames included.
    EXPECT_EQ(model.m.frameWords[0], 41);
    EXPECT_EQ(model.m.frameWords[1], 42);
}

// Files that break the format load without reading or writing outside
// their storage, each in the way chosen for it.
TEST(ObjectFile, BrokenFilesLoadSafely) {
    auto withPolygons = [](RawChunk polygons) {
        ObjectFile file;
        file.chunks.push_back(PointsChunk{scenetest::triangleMesh().points});
        file.chunks.push_back(polygons);
        file.formSize = 1000;
        return file;
    };
    // Encoded to raw form, the chunk holds the triangle and its terminator as bytes, and its
    // record size or length can then be changed without the writer correcting the rest.
    RawChunk goodPolygons = encodeChunk(triangleFile().chunks[1]);
    auto polygonsOfSize = [&](int32_t recordSize) {
        RawChunk c = goodPolygons;
        // The data stays the same and just the declared record size changes.
        c.param = recordSize;
        return c;
    };
    RawChunk ragged = goodPolygons;  // two records and 10 bytes more
    // The division into whole records still gives two, and the 10 bytes left over are ignored.
    ragged.data.resize(ragged.data.size() + 10, 0xFF);

    ObjectFile longForm = triangleFile();
    longForm.formSize = 0x7FFFFFFF;
    ObjectFile iffForm = triangleFile();  // size counting the form type, as IFF writers do
    // The file less its first 8 bytes, the id and the size field. That is 4 more than the chunks
    // take up, so a loader that trusts the size would look for a chunk past the end.
    iffForm.formSize = static_cast<int32_t>(encodeObject(iffForm).size() - 8);
    ObjectFile pastForm = triangleFile();  // the loop starts the second chunk, which runs past the size
    // The smallest accepted size. It ends inside the polygon chunk, which is read whole because it
    // starts before that end.
    pastForm.formSize = 101;
    ObjectFile truncated = withPolygons(goodPolygons);
    ObjectFile negative = triangleFile();
    // Taken literally, a size of -24 would move the read position backwards. The loop stops there,
    // so the polygons behind this chunk are not reached and the load fails. With the same chunk
    // placed last, both lists are already in.
    negative.chunks.insert(negative.chunks.begin() + 1,
                           RawChunk{chunkId("JUNK"), 0, {}, -24});
    ObjectFile negativeAfter = triangleFile();
    negativeAfter.chunks.push_back(RawChunk{chunkId("JUNK"), 0, {}, -24});
    ObjectFile badIndices = triangleFile();
    // The polygon is kept with an index that has no vertex. Code that uses the indices must
    // compare them with pointCount first.
    std::get<kvrauthor::PointsChunk>(badIndices.chunks[0]).points.resize(2);  // index 2 names no vertex

    kvrauthor::Mesh many;
    // Of 2500 points the first 1999 are kept, with the end triple at index 1999. The triangle's
    // index 2400 is then beyond the list and stays in the record.
    for (int i = 0; i < 2500; ++i) many.addPoint(static_cast<float>(i), 0, 0);
    many.addTriangle(0, 1, 2400, 1);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t expected;
        int polygons;     // when loaded
        int32_t points;   // when loaded
    } cases[] = {
        {"record size 0: chunk passed over", encodeObject(withPolygons(polygonsOfSize(0))), 0, 0, 0},
        {"record size 481", encodeObject(withPolygons(polygonsOfSize(481))), 0, 0, 0},
        {"negative record size", encodeObject(withPolygons(polygonsOfSize(-156))), 0, 0, 0},
        {"A not a multiple of B: whole records only", encodeObject(withPolygons(ragged)), 1, 1, 3},
        {"FORM size beyond the file: stops at its end", encodeObject(longForm), 1, 1, 3},
        {"FORM size counting the form type", encodeObject(iffForm), 1, 1, 3},
        {"chunk running past the FORM size is read", encodeObject(pastForm), 1, 1, 3},
        {"negative chunk size ends the loop", encodeObject(negative), 0, 0, 0},
        {"negative chunk size after the data", encodeObject(negativeAfter), 1, 1, 3},
        {"more than 1999 vertices: cut at 1999", encodeObject(many.toFile()), 1, 1, 1999},
        {"vertex indices beyond the list stay, the count bounds them", encodeObject(badIndices), 1, 1, 2},
    };
    // The last chunk cut short by the end of the file is not used.
    std::vector<uint8_t> cut = encodeObject(truncated);
    // Cuts into the terminator record and leaves the triangle before it complete. The chunk is
    // dropped as a whole even so, and points alone do not make an object.
    cut.resize(cut.size() - 20);
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        ASSERT_EQ(load(dir.write("b.lwo", c.bytes), model.m), c.expected);
        // A refused file leaves no polygon array, which polygonCount() and the checks below would
        // need.
        if (c.expected == 0) continue;
        EXPECT_EQ(polygonCount(model.m), c.polygons);
        EXPECT_EQ(model.m.pointCount, c.points);
        EXPECT_TRUE(kvr::isListEnd(model.m.points[c.points]));
    }
    Model model;
    EXPECT_EQ(load(dir.write("cut.lwo", cut), model.m), 0);
    EXPECT_EQ(model.m.points, nullptr);
}

TEST(ObjectPath, EntryPartIsLowerCasedAndSeparatorsTurned) {
    TempDir dir;
    dir.write("HxHome/Objects/cube.lwo", scenetest::triangleObjectBytes());
    std::string directory = dir.file("HxHome/Objects");
    // The offset passed below is the index of the backslash. The text before it keeps the capitals
    // of HxHome and Objects; from there on the backslash becomes a slash and the name is
    // lower-cased.
    std::string path = directory + "\\Cube.LWO";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    Model model;
    EXPECT_EQ(kvr::loadObject(buffer.data(), &model.m, static_cast<int32_t>(directory.size())), 1);
    EXPECT_STREQ(buffer.data(), (directory + "/cube.lwo").c_str());

    // Everything from the offset on is lower-cased, directories of the entry
    // part included.
    dir.write("lower/cube.lwo", scenetest::triangleObjectBytes());
    Model whole;
    std::string upper = dir.path() + "/LOWER/CUBE.LWO";
    // Here the offset is the end of the temporary directory, so /LOWER/CUBE.LWO becomes
    // /lower/cube.lwo, while the directory's own name, which may hold capitals, is left alone.
    EXPECT_EQ(load(upper, whole.m, static_cast<int32_t>(dir.path().size())), 1);
}

TEST(ObjectPath, ClwFallbackReplacesTheLastEightCharacters) {
    TempDir dir;
    dir.write("cube_v1.clw", scenetest::triangleObjectBytes());
    // No file has this name. Lower-cased, its last eight characters are .obj.lwo, and replacing
    // them with .clw gives cube_v1.clw, the file written above.
    std::string path = dir.file("Cube_v1.obj.lwo");
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    Model model;
    EXPECT_EQ(kvr::loadObject(buffer.data(), &model.m, static_cast<int32_t>(dir.path().size())), 1);
    EXPECT_STREQ(buffer.data(), dir.file("cube_v1.clw").c_str());

    // Neither name opens: 0, the model untouched, the buffer rewritten in place.
    std::string missing = dir.file("gone.lwo");
    buffer.assign(missing.begin(), missing.end());
    buffer.push_back('\0');
    EXPECT_EQ(kvr::loadObject(buffer.data(), &model.m, static_cast<int32_t>(dir.path().size())), 0);
    // The three points are those of the load before. The model is cleared once a file has a valid
    // header, and here no file was opened.
    EXPECT_EQ(model.m.pointCount, 3);
    // The name gone.lwo is exactly eight characters long, so the cut removes all of it and .clw
    // follows the slash directly.
    EXPECT_STREQ(buffer.data(), (dir.path() + "/.clw").c_str());

    // Shorter than the eight characters to cut: no second name; empty path.
    char shortPath[] = "ab.lwo";
    // Six characters are too few to cut eight from, so the buffer must come back unchanged and
    // nothing before its start may be touched.
    EXPECT_EQ(kvr::loadObject(shortPath, &model.m), 0);
    EXPECT_STREQ(shortPath, "ab.lwo");
    char empty[] = "";
    EXPECT_EQ(kvr::loadObject(empty, &model.m), 0);
    EXPECT_EQ(model.m.pointCount, 3);
}

}  // namespace
