// hxtile: loading the picture the preferences name, tiling modes 4 and 12,
// and the scripted texture requester.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/host.h"

namespace {

// Holds a zeroed preferences block and the list of files a test made. Several tests leave images
// unfreed and rely on the reset between tests to clear the host.
class HostTiles : public testing::Test {
protected:
    void SetUp() override { kvrhost::reset(); }
    void TearDown() override {
        kvrhost::reset();
        // This also runs after a failed ASSERT, so no file is left behind. For a symbolic link,
        // remove deletes the link and not its target; a path listed twice merely fails the second
        // time.
        for (const std::string& path : files) std::remove(path.c_str());
    }
    // The process ID keeps test processes running side by side from sharing a file. The unnamed
    // stream closes at the end of its statement, so the bytes are written before the path is
    // returned, and reusing a name overwrites the old contents.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = testing::TempDir() + "kvrhost_" + std::to_string(::getpid()) + "_" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        files.push_back(path);
        return path;
    }
    std::vector<std::string> files;
    uint8_t prefs[kvrhost::kTilePrefsSize] = {};
};

// A host image whose visible pixel (x, y) has Y = values[y][x].
FieldImage* imageOfLumas(const std::vector<std::vector<uint8_t>>& values) {
    // The rows must be of equal length and there must be at least one, since the width is taken
    // from the first.
    const int h = static_cast<int>(values.size());
    const int w = static_cast<int>(values[0].size());
    FieldImage* image = opAllocImage(w, h, 1, 0);
    for (int y = 0; y < h; ++y) {
        // A pixel takes four bytes with Y in the last, and rows follow each other without a gap.
        // In an image 4 wide, pixel (1, 1) has its Y at 4 * (1 * 4 + 1) + 3 = 23.
        for (int x = 0; x < w; ++x) image->pixels[4 * (y * w + x) + 3] = values[y][x];
    }
    return image;
}

std::vector<std::vector<uint8_t>> lumas(const FieldImage& image) {
    // Copying the visible part first drops any margins, so this works for lent fields as well as
    // for allocated images.
    const kvrhost::YcbcrImage visible = kvrhost::copyVisible(image);
    std::vector<std::vector<uint8_t>> rows(visible.height, std::vector<uint8_t>(visible.width));
    for (int y = 0; y < visible.height; ++y) {
        for (int x = 0; x < visible.width; ++x) rows[y][x] = visible.colourAt(x, y).y;
    }
    return rows;
}

TEST_F(HostTiles, PrefsHoldATerminatedPath) {
    EXPECT_FALSE(kvrhost::readTilePrefs(prefs)) << "all zero names nothing";
    EXPECT_TRUE(kvrhost::writeTilePrefs(prefs, "/tmp/tile.ppm"));
    EXPECT_EQ(kvrhost::readTilePrefs(prefs), "/tmp/tile.ppm");
    // 111 characters and the NUL fill the 112 bytes exactly.
    EXPECT_TRUE(kvrhost::writeTilePrefs(prefs, std::string(111, 'a')));
    EXPECT_FALSE(kvrhost::writeTilePrefs(prefs, std::string(112, 'b'))) << "no room for the NUL";
    EXPECT_EQ(kvrhost::readTilePrefs(prefs), std::string(111, 'a')) << "left unchanged";
    // With no NUL anywhere the reader has to stop at the end of the block and answer nothing, not
    // a path cut short.
    std::memset(prefs, 'c', sizeof prefs);
    EXPECT_FALSE(kvrhost::readTilePrefs(prefs)) << "unterminated";
}

TEST_F(HostTiles, GetOpImageLoadsThePictureAsYcbcr) {
    // The length 6 is needed because the pixel data holds a zero byte; without it the string would
    // end after the first byte.
    const std::string path = writeFile("two.ppm", std::string("P6 2 1 255\n") + std::string("\xff\x00\x00\x10\x20\x30", 6));
    ASSERT_TRUE(kvrhost::writeTilePrefs(prefs, path));
    FieldImage* image = txGetOpImage(prefs, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->visibleWidth, 2);
    EXPECT_EQ(image->visibleHeight, 1);
    const kvrhost::YcbcrImage picture = kvrhost::copyVisible(*image);
    // Pure red: Y 76.245, Cb 84.97, Cr 255.5, rounded and clamped.
    EXPECT_EQ(picture.colourAt(0, 0), (kvrhost::Ycbcr{76, 85, 255}));
    EXPECT_EQ(picture.colourAt(1, 0), kvrhost::rgbToYcbcr(0x10, 0x20, 0x30));
    EXPECT_EQ(picture.at(0, 0)[0], 0);
    opFreeImage(image);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

// Every picture the host cannot use answers null and leaves one refusal
// naming the file and the reason; none is a contract fault of the plug-in.
TEST_F(HostTiles, GetOpImageRefusesWhatCannotBeUsedAndSaysWhy) {
    const std::string noPicture = "tile picture: the tile preferences name no picture file";
    EXPECT_EQ(txGetOpImage(nullptr, 1, 0), nullptr);
    EXPECT_EQ(txGetOpImage(prefs, 1, 0), nullptr) << "empty preferences";
    // Refusals pile up until a reset, so the two calls leave two equal entries.
    EXPECT_EQ(kvrhost::refusals(), (std::vector<std::string>{noPicture, noPicture}));

    const std::string fifo = testing::TempDir() + "kvrhost_fifo_" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files.push_back(fifo);
    const std::string zero = testing::TempDir() + "kvrhost_zero_" + std::to_string(::getpid());
    // Reached through a link, the device is recognised only if the check looks at the link's
    // target.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    files.push_back(zero);
    const std::string notRegular = ": not a regular file (a directory, FIFO, device or socket)";
    struct Case {
        std::string path;
        std::string reason;
    };
    // In bad.ppm the header takes 11 bytes, and 4 x 4 pixels of 3 bytes need 48. The file bomb.ppm
    // has no raster at all, yet its size is the reason given, so the size is checked before the
    // raster. The wide and tall pictures are complete and exceed one limit by one pixel. In
    // talk.ppm the comment runs past the 65536 bytes searched before any width appears. The width
    // in huge.ppm starts at offset 3 and already fails the header's own limit of 32767.
    std::vector<Case> cases = {
        {"/nonexistent/tile.ppm", ": no such file"},
        {testing::TempDir(), notRegular},
        {fifo, notRegular},  // would block a reader that waits for a writer
        {zero, notRegular},  // would never end
        {writeFile("bad.ppm", "P6 4 4 255\nshort"), ": offset 11: raster truncated: 48 bytes needed, 5 present"},
        // A few bytes that promise a picture no frame can use.
        {writeFile("bomb.ppm", "P6 16000 16000 255\n"),
         ": 16000 x 16000 pixels, more than the largest frame 3840 x 2160"},
        {writeFile("wide.ppm", "P5 3841 1 255\n" + std::string(3841, 'x')),
         ": 3841 x 1 pixels, more than the largest frame 3840 x 2160"},
        {writeFile("tall.ppm", "P5 1 2161 255\n" + std::string(2161, 'x')),
         ": 1 x 2161 pixels, more than the largest frame 3840 x 2160"},
        {writeFile("talk.ppm", "P6\n#" + std::string(70000, 'c') + "\n1 1 255\nabc"),
         ": no complete picture header in its first 65536 bytes (offset 65536: expected the width)"},
        {writeFile("huge.ppm", "P6 99999 1 255\n"), ": offset 3: width above 32767"},
    };
    // Root can read a file whatever its mode, so this case would not fail for root.
    if (::geteuid() != 0) {
        const std::string locked = writeFile("locked.ppm", "P5 1 1 255\nx");
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        cases.push_back({locked, ": cannot be read (permission refused or read error)"});
    }
    for (const Case& c : cases) {
        // Starting afresh for each case lets the list of refusals be compared whole. The reset
        // does not touch prefs or the files.
        kvrhost::reset();
        ASSERT_TRUE(kvrhost::writeTilePrefs(prefs, c.path));
        EXPECT_EQ(txGetOpImage(prefs, 1, 0), nullptr) << c.path;
        EXPECT_EQ(kvrhost::refusals(), (std::vector<std::string>{"tile picture " + c.path + c.reason}));
        EXPECT_TRUE(kvrhost::hostFaults().empty()) << "bad data is no contract fault of the plug-in";
    }
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    kvrhost::reset();
    EXPECT_TRUE(kvrhost::refusals().empty()) << "reset() forgets them";
}

// The largest frame itself is a usable tile, in each direction; bytes after
// the picture are not read.
TEST_F(HostTiles, GetOpImageTakesPicturesUpToTheLargestFrame) {
    // Each picture reaches one limit exactly, which shows that the limits are inclusive, and stays
    // tiny in the other direction.
    for (const auto& [width, height] : {std::pair{3840, 1}, std::pair{1, 2160}}) {
        const std::string header = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
        // P5 has one byte per pixel, so width * height bytes complete the raster and "trailing"
        // lies beyond it.
        const std::string path = writeFile("edge.pgm", header + std::string(width * height, 'x') + "trailing");
        ASSERT_TRUE(kvrhost::writeTilePrefs(prefs, path));
        FieldImage* image = txGetOpImage(prefs, 1, 0);
        ASSERT_NE(image, nullptr) << header;
        EXPECT_EQ(image->visibleWidth, width);
        EXPECT_EQ(image->visibleHeight, height);
        opFreeImage(image);
    }
    EXPECT_TRUE(kvrhost::refusals().empty());
}

TEST_F(HostTiles, Mode4RepeatsFromTheTopLeft) {
    FieldImage* tile = imageOfLumas({{1, 2, 3, 4}, {5, 6, 7, 8}});
    FieldImage* dest = opAllocImage(6, 5, 1, 0);
    // The destination is no multiple of the 4 x 2 tile, so tiles are cut at the right and bottom.
    // Pixel (x, y) takes tile pixel (x % 4, y % 2): (5, 3) takes (1, 1), which is 6.
    txTileOpImagePrefs(dest, tile, prefs, 4);
    EXPECT_EQ(lumas(*dest), (std::vector<std::vector<uint8_t>>{
                                {1, 2, 3, 4, 1, 2},
                                {5, 6, 7, 8, 5, 6},
                                {1, 2, 3, 4, 1, 2},
                                {5, 6, 7, 8, 5, 6},
                                {1, 2, 3, 4, 1, 2}}));
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_F(HostTiles, Mode12ShiftsEveryOtherRowOfTilesByHalfATile) {
    FieldImage* even = imageOfLumas({{1, 2, 3, 4}, {5, 6, 7, 8}});
    FieldImage* dest = opAllocImage(6, 6, 1, 0);
    // Rows 2 and 3 lie in the second row of tiles and move by 4 / 2 = 2 columns, so row 2 starts
    // with 3.
    txTileOpImagePrefs(dest, even, prefs, 12);
    EXPECT_EQ(lumas(*dest), (std::vector<std::vector<uint8_t>>{
                                {1, 2, 3, 4, 1, 2},
                                {5, 6, 7, 8, 5, 6},
                                {3, 4, 1, 2, 3, 4},
                                {7, 8, 5, 6, 7, 8},
                                {1, 2, 3, 4, 1, 2},
                                {5, 6, 7, 8, 5, 6}}));
    // An odd width shifts by half rounded down.
    FieldImage* odd = imageOfLumas({{1, 2, 3}});
    FieldImage* row = opAllocImage(5, 2, 1, 0);
    // The odd width also fixes the direction. A shift of 1 to the right makes column 0 of the
    // second row take tile column 2, which is 3; a shift to the left would start it with 2.
    txTileOpImagePrefs(row, odd, prefs, 12);
    EXPECT_EQ(lumas(*row), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 1, 2}, {3, 1, 2, 3, 1}}));
}

TEST_F(HostTiles, TilingHonoursOffsetsOnBothSides) {
    // Source and destination are lent fields with margins: only their
    // visible parts are read and written.
    kvrhost::setFieldMargins({1, 2, 1, 1});
    kvrhost::YcbcrImage tilePicture = kvrhost::makeImage(2, 1);
    tilePicture.at(0, 0)[3] = 9;
    tilePicture.at(1, 0)[3] = 8;
    kvrhost::Clip clip;
    // The destination starts with Y = 50 throughout, so any visible pixel the tiling missed would
    // show.
    clip.fields = {kvrhost::solidImage(3, 2, {50, 128, 128})};
    kvrhost::setClip(0, clip);
    kvrhost::addHostScene(1, kvrhost::Clip{{tilePicture, tilePicture}, {}, 0});
    FieldImage* dest = opGetField(0, 0);
    FieldImage* tile = mainGetFieldFromSceneID(1, 0, 1, 0);
    txTileOpImagePrefs(dest, tile, prefs, 4);
    EXPECT_EQ(lumas(*dest), (std::vector<std::vector<uint8_t>>{{9, 8, 9}, {9, 8, 9}}));
    opFreeImage(tile);
    // The destination goes back to the host through opPutField and is not freed here, unlike the
    // tile lent from the scene.
    EXPECT_EQ(opPutField(dest), 0);
    EXPECT_TRUE(kvrhost::putField(0)->marginsIntact);
}

TEST_F(HostTiles, BadTilingCallsChangeNothing) {
    FieldImage* tile = imageOfLumas({{1, 2}});
    FieldImage* dest = opAllocImage(3, 1, 1, 0);
    // Made by the test itself, so the host never handed it out.
    FieldImage foreign{};
    // Five misuses, one fault each: an unsupported mode, a foreign source, a foreign destination,
    // a null source, and an image tiled onto itself. The destination keeps the zeros it was
    // allocated with.
    txTileOpImagePrefs(dest, tile, prefs, 5);
    txTileOpImagePrefs(dest, &foreign, prefs, 4);
    txTileOpImagePrefs(&foreign, tile, prefs, 4);
    txTileOpImagePrefs(dest, nullptr, prefs, 4);
    txTileOpImagePrefs(dest, dest, prefs, 4);
    EXPECT_EQ(lumas(*dest), (std::vector<std::vector<uint8_t>>{{0, 0, 0}}));
    EXPECT_EQ(kvrhost::hostFaults().size(), 5u);
}

TEST_F(HostTiles, RequesterAnswersFromTheScript) {
    // Answers are used in order, one for each request. The allocation failure shows at
    // txAllocRequest, the other kinds at txRequest and txGetStatus.
    kvrhost::scriptTileRequest(kvrhost::chooseTile("/pictures/bricks.ppm"));
    kvrhost::scriptTileRequest({kvrhost::TileRequestAnswer::cancelled, {}});
    kvrhost::scriptTileRequest({kvrhost::TileRequestAnswer::requestFails, {}});
    kvrhost::scriptTileRequest({kvrhost::TileRequestAnswer::allocationFails, {}});

    // The operator's sequence: allocate, set, type, request, status, get, free.
    struct Outcome {
        int32_t request, status;
        std::optional<std::string> path;
    };
    // A choice and a cancellation both answer 0 from txRequest; only the status, 1 or 0, tells
    // them apart. A failed request answers -1.
    const Outcome expected[] = {{0, 1, "/pictures/bricks.ppm"}, {0, 0, "/old.ppm"}, {-1, 0, "/old.ppm"}};
    for (const Outcome& want : expected) {
        // Written anew each round, because a chosen picture replaces the path.
        ASSERT_TRUE(kvrhost::writeTilePrefs(prefs, "/old.ppm"));
        void* request = txAllocRequest(0);
        ASSERT_NE(request, nullptr);
        txSetPrefs(request, prefs);
        txSetTypes(request, 15);
        EXPECT_EQ(txRequest(request, 0), want.request);
        EXPECT_EQ(txGetStatus(request), want.status);
        // The preferences are fetched only after a choice, so cancelling or failing leaves the old
        // path in place.
        if (txGetStatus(request) == 1) txGetPrefs(request, prefs, 112);
        txFreeRequest(request);
        EXPECT_EQ(kvrhost::readTilePrefs(prefs), want.path);
    }
    EXPECT_EQ(txAllocRequest(0), nullptr) << "scripted allocation failure";
    void* afterScript = txAllocRequest(0);
    EXPECT_EQ(txRequest(afterScript, 0), 0);
    EXPECT_EQ(txGetStatus(afterScript), 0) << "an exhausted script cancels";
    txFreeRequest(afterScript);
    EXPECT_EQ(kvrhost::liveTileRequests(), 0);
    // The three rounds of the loop; the later request sets no types.
    EXPECT_EQ(kvrhost::callCount("txSetTypes"), 3);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
    // The fault list was checked to be empty just before, so the one fault counted next comes from
    // this second free.
    txFreeRequest(afterScript);
    EXPECT_EQ(kvrhost::hostFaults().size(), 1u) << "freed twice";
}

}  // namespace
