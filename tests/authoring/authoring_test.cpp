// The authoring writers and readers: files decode into the records they
// were written from, and bytes that are not well formed survive a decode
// and encode unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "authoring/description_build.h"
#include "authoring/file_bytes.h"
#include "authoring/object_file.h"
#include "authoring/scene_file.h"
#include "scene/fixtures.h"

namespace {

using namespace kvrauthor;

// Each part of the mesh gets a value that differs from its neighbours, so a field that is dropped,
// swapped or cut short makes the decoded file differ from the one encoded.
TEST(AuthoringObject, RecordsRoundTripThroughBytes) {
    Mesh mesh = scenetest::triangleMesh();
    mesh.recordSize = 480;
    mesh.polygons[0].word16 = -7;
    mesh.polygons[0].bytes24[3] = 0x5A;
    // 156 + 323 = 479, the last byte of a 480-byte record, so a copy that stops short shows up
    // here.
    mesh.polygons[0].bytes156[323] = 0xA5;
    mesh.header = HeaderChunk{{1, -2, 3}, 8};
    mesh.frames.push_back(FrameChunk{0, 12, {5, 6}, {{1, 2, 3}}});
    ObjectFile file = mesh.toFile();
    file.chunks.push_back(RawChunk{chunkId("XTRA"), 3, {1, 2, 3}, std::nullopt});
    // 4000 is not the number of bytes the chunks take, so the decoder has to keep the stated size
    // instead of working it out again.
    file.formSize = 4000;
    EXPECT_EQ(decodeObject(encodeObject(file)), file);

    // The default FORM size is the bytes of the chunks.
    std::vector<uint8_t> bytes = encodeObject(mesh.toFile());
    // The FORM header and each chunk header take 12 bytes. The sum is 12 + 48 + 972 + 24 + 40 =
    // 1096, for the points, the two polygon records, the header chunk and the frame chunk.
    EXPECT_EQ(bytes.size(), 12u + (12 + 36) + (12 + 2 * 480) + (12 + 12) + (12 + 16 + 12));
    // The size field is big-endian in bytes 4 to 7 and leaves out the 12 header bytes: 1096 - 12 =
    // 1084 = 0x43C, so byte 7 holds 0x3C.
    EXPECT_EQ(bytes[7], static_cast<uint8_t>(bytes.size() - 12));
    // A stored size equal to the default comes back as no value, which is how the decoded file
    // equals one whose size was never set.
    EXPECT_FALSE(decodeObject(bytes).formSize.has_value());
}

TEST(AuthoringObject, IllFormedBytesSurviveDecodeAndEncode) {
    ObjectFile file = scenetest::triangleMesh().toFile();
    // 40 bytes are three points of 12 bytes with 4 bytes left over.
    file.chunks.push_back(RawChunk{chunkId("PNTS"), 0, std::vector<uint8_t>(40, 1), std::nullopt});
    file.chunks.push_back(RawChunk{chunkId("POLS"), 0, std::vector<uint8_t>(20, 2), std::nullopt});
    // For POLS the second field is the record size: 0 above can divide nothing, and 7 goes into 20
    // bytes twice with 6 left over.
    file.chunks.push_back(RawChunk{chunkId("POLS"), 7, std::vector<uint8_t>(20, 3), std::nullopt});
    file.chunks.push_back(RawChunk{chunkId("MAIN"), 2, std::vector<uint8_t>(6, 4), std::nullopt});
    file.chunks.push_back(RawChunk{chunkId("ANIM"), 0, std::vector<uint8_t>(9, 5), std::nullopt});
    // The last field states a size of its own, here a negative one, in place of the length of the
    // empty payload.
    file.chunks.push_back(RawChunk{chunkId("JUNK"), 0, {}, -40});
    // Two bytes are too few for another chunk header, so they can only be kept as a tail.
    file.trailing = {9, 9};
    std::vector<uint8_t> bytes = encodeObject(file);
    ObjectFile decoded = decodeObject(bytes);
    // The comparison is between bytes, since only these are promised to survive for chunks that
    // break the rules.
    EXPECT_EQ(encodeObject(decoded), bytes);
    // The well-formed chunks decode into their records, the others stay raw.
    EXPECT_TRUE(std::holds_alternative<PointsChunk>(decoded.chunks[0]));
    EXPECT_TRUE(std::holds_alternative<PolygonsChunk>(decoded.chunks[1]));
    for (size_t i = 2; i < 7; ++i) EXPECT_TRUE(std::holds_alternative<RawChunk>(decoded.chunks[i])) << i;
    // Two bytes cannot hold the FORM header, and that is refused with an exception instead of
    // being kept raw.
    EXPECT_THROW(decodeObject({'F', 'O'}), FormatError);
}

TEST(AuthoringScene, BothFormatsRoundTrip) {
    SceneFile scene;
    scene.addEntry("NULL");
    auto& e = scene.addEntry("a\\b.lwo", 0);
    e.unused = 9;
    e.addKey(kPitch, 2.0f, 1.5f, kShapeBezier, {1, 2, 3, 4, 5, 6});
    // The stated key count disagrees with the keys the channel really has; it must come back as 77
    // and not be corrected.
    e.channels[kBank].keyCount = 77;
    std::vector<uint8_t> bytes = encodeScene(scene);
    ASSERT_EQ(bytes.size(), 2 * kEntryRecordSize);
    SceneFile decoded = decodeScene(bytes);
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[1].objectName, "a\\b.lwo");
    EXPECT_EQ(decoded.entries[1].parent, 0);
    // One key was added, and the other is the constant key the channel had before.
    EXPECT_EQ(decoded.entries[1].channels[kPitch].keys.size(), 2u);
    EXPECT_EQ(decoded.entries[1].channels[kPitch].keys[1].param[5], 6.0f);
    EXPECT_EQ(decoded.entries[1].channels[kBank].keyCount, 77);
    // Comparing all bytes also covers what is not checked by name above, such as the `unused`
    // word.
    EXPECT_EQ(encodeScene(decoded), bytes);

    LegacySceneFile legacy;
    legacy.addEntry("old.lwo").addKey(kScaleY, 3.0f, 2.0f);
    std::vector<uint8_t> legacyBytes = encodeLegacyScene(legacy);
    ASSERT_EQ(legacyBytes.size(), kLegacyEntryRecordSize);
    EXPECT_EQ(encodeLegacyScene(decodeLegacyScene(legacyBytes)), legacyBytes);
}

TEST(AuthoringScene, RefusesWhatTheRecordsCannotHold) {
    SceneFile tooManyKeys;
    auto& e = tooManyKeys.addEntry("x");
    for (int k = 0; k < 50; ++k) e.addKey(kPositionX, static_cast<float>(k), 0.0f);
    EXPECT_THROW(encodeScene(tooManyKeys), FormatError);  // 51 with the constant key
    SceneFile longName;
    longName.addEntry(std::string(257, 'x'));
    EXPECT_THROW(encodeScene(longName), FormatError);
    LegacySceneFile legacyKeys;
    auto& l = legacyKeys.addEntry("x");
    // 30 added keys make 31 with the constant one, which the legacy record has no room for.
    for (int k = 0; k < 30; ++k) l.addKey(kPositionX, static_cast<float>(k), 0.0f);
    EXPECT_THROW(encodeLegacyScene(legacyKeys), FormatError);
}

}  // namespace

namespace {

// The authoring readers (behind `kvr scene dump` and `scene build`) read
// only regular files within the data file limit, opened without blocking,
// and say which file and why.
TEST(AuthoringFiles, ReadsOnlyRegularFilesWithinTheLimit) {
    scenetest::TempDir dir;
    const std::string fifo = dir.file("fifo.sce");
    // Opening a FIFO for reading normally waits for a writer, so a reader that does not guard
    // against this hangs the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero.lwo");
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string big = dir.write("big.sce", {});
    // Extending by truncate gives the file its size, one byte over the limit, without writing 64
    // MiB of data.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kvr::kMaxDataFileBytes) + 1), 0);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {fifo, fifo + ": not a regular file (a directory, FIFO, device or socket)"},
        {zero, zero + ": not a regular file (a directory, FIFO, device or socket)"},
        {dir.path(), dir.path() + ": not a regular file (a directory, FIFO, device or socket)"},
        {dir.file("none.sce"), dir.file("none.sce") + ": no such file"},
        {big, big + ": larger than 67108864 bytes, the most this file may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            readFileBytes(c.path);
            // Reached only if nothing was thrown. It records the failure and goes on, so the
            // remaining readers and cases still run.
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The way scene dump and scene build read a file says the same.
        try {
            dumpFile(c.path, std::nullopt, "");
            ADD_FAILURE() << "dumped";
        } catch (const DescriptionError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        try {
            buildDescriptions({c.path}, dir.file("scenes"), dir.file("objects"));
            ADD_FAILURE() << "built";
        } catch (const DescriptionError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A limit equal to the file's size is accepted; the next line reads the same file with a limit
    // one byte smaller.
    EXPECT_EQ(readFileBytes(dir.write("three", {1, 2, 3}), 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_THROW(readFileBytes(dir.file("three"), 2), FormatError);
}

// A polygon chunk of one-byte records holds more polygons than an object
// may: decoding refuses it instead of expanding it 480-fold.
TEST(AuthoringFiles, RefusesMorePolygonsThanAnObjectHolds) {
    ObjectFile file = scenetest::triangleMesh().toFile();
    // At 480 bytes a record, 139810 records take 67108800 bytes, just under 67108864; one more
    // would go past it.
    const size_t records = static_cast<size_t>(kvr::kMaxObjectPolygons) + 1;
    // Chunk 1 is the mesh's polygon chunk. With a record size of 1, the number of bytes is the
    // number of records.
    file.chunks[1] = RawChunk{chunkId("POLS"), 1, std::vector<uint8_t>(records, 0), std::nullopt};
    try {
        decodeObject(encodeObject(file));
        ADD_FAILURE() << "decoded";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "POLS chunk of 139811 polygon records, more than the 139810 an object may hold");
    }
    // Exactly the maximum must still decode, which pins the limit from both sides.
    file.chunks[1] = RawChunk{chunkId("POLS"), 1, std::vector<uint8_t>(records - 1, 0), std::nullopt};
    EXPECT_NO_THROW(decodeObject(encodeObject(file)));
}

}  // namespace
