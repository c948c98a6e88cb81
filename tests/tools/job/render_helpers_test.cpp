// The render command's helpers on their own: names of picture sequences,
// colours, light positions, fields, sheets and pending files.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/plugin.h"
#include "tools/job/async_sink.h"
#include "tools/job/catalogue.h"
#include "tools/job/command_errors.h"
#include "tools/job/convert.h"
#include "tools/job/feed.h"
#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/settings.h"
#include "tools/job/sheet.h"
#include "tools/job/timecode.h"
#include "tools/job/transition_job.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace kvrtool;

TEST(SequenceName, OnlyOneNumberAndLiteralPercentSigns) {
    struct Case {
        const char* output;
        bool ok;
        const char* frame12;  // the file name of frame 12 when ok
    };
    const Case cases[] = {
        {"out_%04d.png", true, "out_0012.png"},
        {"f%d.png", true, "f12.png"},
        {"a%%b_%02d.png", true, "a%b_12.png"},
        {"x_%1d.png", false, nullptr},   // a width without the zero flag
        {"x_%s.png", false, nullptr},    // anything but a number is refused,
        {"x_%n.png", false, nullptr},    // never handed to a formatting function
        {"x_%d_%d.png", false, nullptr},
        {"x_%0d.png", false, nullptr},
        {"x.png", false, nullptr},       // no number at all
        {"x_%04d", false, nullptr},      // not a .png name: not a sequence either
    };
    for (const Case& c : cases) {
        if (!isPictureSequence(c.output)) {
            EXPECT_FALSE(c.ok) << c.output;
            continue;
        }
        if (c.ok) {
            const NumberedName name = parseSequenceName(c.output);
            EXPECT_EQ(name.format(12), c.frame12) << c.output;
            EXPECT_EQ(name.directory, ".") << c.output;
        } else {
            EXPECT_THROW(parseSequenceName(c.output), UsageError) << c.output;
        }
    }
    const NumberedName inDirectory = parseSequenceName(fs::temp_directory_path().string());
    EXPECT_EQ(inDirectory.format(1), "out_0001.png");
}

TEST(Colours, HexNamesAndPackedWords) {
    struct Case {
        const char* text;
        uint32_t packed;  // byte 0 0xff, 1 Cr, 2 Cb, 3 Y
    };
    const Case cases[] = {
        {"#ffffff", 0xff8080ffu}, {"white", 0xff8080ffu}, {"#000000", 0x008080ffu},
        {"#FF0000", 0x4c55ffffu},  // Y 76, Cb 85, Cr 255 (255.5 rounds, then clamps)
        {"grey", 0x7a8080ffu},     // the plug-ins' default object colour
        {"0x108080ff", 0x108080ffu},
    };
    for (const Case& c : cases) EXPECT_EQ(parseColour("--x", c.text), c.packed) << c.text;
    for (const char* bad : {"#fffff", "#gggggg", "mauve", "", "0x10808"}) {
        EXPECT_THROW(parseColour("--x", bad), UsageError) << bad;
    }
}

// Each light position's name says where the light is on screen: the
// preset positions lie in camera space, projected with x = -(0.8 W x) *
// 1.4007 / z + W/2 and y = -(H y) * 1.4007 / z + H/2.
TEST(LightPositions, NamedByWhereTheLightIsOnScreen) {
    const double presets[9][2] = {{0, 0},      {0, -2.88},  {3.6, -2.88}, {3.6, 0},   {3.6, 2.88},
                                  {0, 2.88},   {-3.6, 2.88}, {-3.6, 0},   {-3.6, -2.88}};
    const double w = 720, h = 576, z = 8.37;
    ASSERT_EQ(lightPositionWords().size(), 9u);
    for (const NamedValue& v : lightPositionWords()) {
        ASSERT_GE(v.value, 0);
        ASSERT_LE(v.value, 8);
        const double sx = -(0.8 * w * presets[v.value][0]) * 1.4007 / z + w / 2;
        const double sy = -(h * presets[v.value][1]) * 1.4007 / z + h / 2;
        const std::string word = v.word;
        EXPECT_EQ(word.find("left") != std::string::npos, sx < w / 2) << word;
        EXPECT_EQ(word.find("right") != std::string::npos, sx > w / 2) << word;
        EXPECT_EQ(word.find("top") != std::string::npos, sy < h / 2) << word;
        EXPECT_EQ(word.find("bottom") != std::string::npos, sy > h / 2) << word;
        EXPECT_EQ(word == "centre", sx == w / 2 && sy == h / 2) << word;
    }
}

kvrhost::YcbcrImage numberedLines(int width, int height) {
    kvrhost::YcbcrImage image = kvrhost::makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.at(x, y)[3] = static_cast<uint8_t>(y * 10 + x);
    }
    return image;
}

TEST(Fields, SplitByOrderAndWovenBack) {
    const kvrhost::YcbcrImage frame = numberedLines(3, 6);
    struct Case {
        FieldOrder order;
        int firstLineOfField0, firstLineOfField1;
    };
    for (const Case& c : {Case{FieldOrder::topFirst, 0, 1}, Case{FieldOrder::bottomFirst, 1, 0}}) {
        const kvrhost::YcbcrImage f0 = fieldOf(frame, c.order, 0), f1 = fieldOf(frame, c.order, 1);
        ASSERT_EQ(f0.height, 3);
        EXPECT_EQ(f0.at(2, 0)[3], c.firstLineOfField0 * 10 + 2);
        EXPECT_EQ(f0.at(0, 2)[3], (c.firstLineOfField0 + 4) * 10);
        EXPECT_EQ(f1.at(0, 0)[3], c.firstLineOfField1 * 10);
        // Fields 2k and 2k+1 of any frame split the same way.
        EXPECT_EQ(fieldOf(frame, c.order, 6), f0);
        EXPECT_EQ(fieldOf(frame, c.order, 7), f1);
        EXPECT_EQ(weave(f0, f1, c.order), frame);
    }
    EXPECT_EQ(fieldOf(frame, FieldOrder::progressive, 5), frame);
}

TEST(Conversion, RgbThroughTheHostsPixelsComesBackWithinOneLevel) {
    kvrmedia::RgbFrame rgb(16, 16);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = rgb.at(i % 16, i / 16);
        p[0] = static_cast<uint8_t>(i);
        p[1] = static_cast<uint8_t>((i * 7) & 255);
        p[2] = static_cast<uint8_t>(255 - i);
    }
    const kvrhost::YcbcrImage host = toYcbcr(rgb);
    EXPECT_EQ(host.at(0, 0)[0], 0);
    const kvrmedia::RgbFrame back = toRgb(host);
    for (size_t i = 0; i < rgb.rgb.size(); ++i) {
        EXPECT_LE(std::abs(int(back.rgb[i]) - int(rgb.rgb[i])), 1) << "byte " << i;
    }
}

// The conversions read tables; every one of the 2^24 inputs must give the
// bytes of the formulas: the host's rgbToYcbcr one way, ycbcrToRgb back.
TEST(Conversion, TablesGiveTheFormulasBytesForEveryInput) {
    constexpr int kSide = 4096;  // 4096 x 4096 pixels: every 24-bit value once
    kvrmedia::RgbFrame rgb(kSide, kSide);
    kvrhost::YcbcrImage host = kvrhost::makeImage(kSide, kSide);
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        const uint8_t a = static_cast<uint8_t>(v >> 16), b = static_cast<uint8_t>(v >> 8), c = static_cast<uint8_t>(v);
        uint8_t* p = &rgb.rgb[3 * size_t{v}];
        p[0] = a, p[1] = b, p[2] = c;
        uint8_t* q = &host.pixels[4 * size_t{v}];
        q[0] = 0, q[1] = a, q[2] = b, q[3] = c;  // Cr, Cb, Y
    }
    // Both forms of the way there: the wide lanes (where the processor
    // has them) and the tables alone.
    const kvrhost::YcbcrImage converted = toYcbcr(rgb);
    const kvrhost::YcbcrImage byTables = toYcbcr(rgb, false);
    const kvrmedia::RgbFrame back = toRgb(host);
    const kvrmedia::RgbFrame backByTables = toRgb(host, false);
    ASSERT_EQ(converted.width, kSide);
    ASSERT_EQ(back.height, kSide);
    size_t wrongYcbcr = 0, wrongTables = 0, wrongRgb = 0, wrongRgbTables = 0;
    uint32_t firstYcbcr = 0, firstTables = 0, firstRgb = 0, firstRgbTables = 0;
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        const uint8_t* p = &rgb.rgb[3 * size_t{v}];
        const kvrhost::Ycbcr want = kvrhost::rgbToYcbcr(p[0], p[1], p[2]);
        const uint8_t* got = &converted.pixels[4 * size_t{v}];
        if (got[0] != 0 || got[1] != want.cr || got[2] != want.cb || got[3] != want.y) {
            if (wrongYcbcr++ == 0) firstYcbcr = v;
        }
        const uint8_t* tabled = &byTables.pixels[4 * size_t{v}];
        if (tabled[0] != 0 || tabled[1] != want.cr || tabled[2] != want.cb || tabled[3] != want.y) {
            if (wrongTables++ == 0) firstTables = v;
        }
        const uint8_t* q = &host.pixels[4 * size_t{v}];
        uint8_t expected[3];
        kvrhost::ycbcrToRgb(q[3], q[2], q[1], expected);
        const uint8_t* out = &back.rgb[3 * size_t{v}];
        if (out[0] != expected[0] || out[1] != expected[1] || out[2] != expected[2]) {
            if (wrongRgb++ == 0) firstRgb = v;
        }
        const uint8_t* tabledRgb = &backByTables.rgb[3 * size_t{v}];
        if (tabledRgb[0] != expected[0] || tabledRgb[1] != expected[1] || tabledRgb[2] != expected[2]) {
            if (wrongRgbTables++ == 0) firstRgbTables = v;
        }
    }
    EXPECT_EQ(wrongYcbcr, 0u) << "first RGB 0x" << std::hex << firstYcbcr;
    EXPECT_EQ(wrongTables, 0u) << "first RGB 0x" << std::hex << firstTables;
    EXPECT_EQ(wrongRgb, 0u) << "first CrCbY 0x" << std::hex << firstRgb;
    EXPECT_EQ(wrongRgbTables, 0u) << "first CrCbY 0x" << std::hex << firstRgbTables;
}

// Runs of one colour, and colours halfway between two levels in runs and
// alone (half the bars are such colours), as the patterns have them; and
// the same runs back to RGB.
TEST(Conversion, RunsAndHalfwayColoursOfThePatterns) {
    for (const std::string& name : kvrmedia::patternNames()) {
        const kvrmedia::RgbFrame rgb = kvrmedia::openClip("pattern:" + name)->frame(5, 320, 240);
        const kvrhost::YcbcrImage host = toYcbcr(rgb);
        const kvrmedia::RgbFrame back = toRgb(host);
        for (int y = 0; y < rgb.height; ++y) {
            for (int x = 0; x < rgb.width; ++x) {
                const uint8_t* p = rgb.at(x, y);
                const kvrhost::Ycbcr c = host.colourAt(x, y);
                ASSERT_EQ(c, kvrhost::rgbToYcbcr(p[0], p[1], p[2])) << name << " " << x << "," << y;
                uint8_t expected[3];
                kvrhost::ycbcrToRgb(c.y, c.cb, c.cr, expected);
                ASSERT_EQ(std::vector<uint8_t>(back.at(x, y), back.at(x, y) + 3),
                          std::vector<uint8_t>(expected, expected + 3)) << name << " " << x << "," << y;
            }
        }
    }
}

TEST(ContactSheet, EvenlySpacedPicksAndLayout) {
    EXPECT_EQ(evenlySpaced(50, 6), (std::vector<uint32_t>{0, 10, 20, 29, 39, 49}));
    EXPECT_EQ(evenlySpaced(3, 6), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(evenlySpaced(7, 1), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(evenlySpaced(0, 6).empty());

    std::vector<kvrmedia::RgbFrame> pictures;
    for (int i = 0; i < 7; ++i) {
        kvrmedia::RgbFrame p(20, 10);
        std::fill(p.rgb.begin(), p.rgb.end(), static_cast<uint8_t>(100 + i));
        pictures.push_back(p);
    }
    const kvrmedia::RgbFrame sheet = composeSheet(pictures, 240, 6, 8);
    EXPECT_EQ(sheet.width, 8 + 6 * (20 + 8));  // six a row, never scaled up
    EXPECT_EQ(sheet.height, 8 + 2 * (10 + 8));
    EXPECT_EQ(sheet.at(8, 8)[0], 100);
    EXPECT_EQ(sheet.at(8 + 28, 8)[0], 101);
    EXPECT_EQ(sheet.at(8, 8 + 18)[0], 106);
    EXPECT_EQ(sheet.at(4, 4)[0], 48);  // the gap
}

TEST(PendingFile, AppearsOnlyWhenCommitted) {
    const kvrtest::TempFolder folder("kvr_pending");
    const fs::path dir = folder.path();
    const std::string target = (dir / "out.mp4").string();
    {
        PendingFile pending(target);
        EXPECT_EQ(fs::path(pending.path()).extension(), ".mp4");  // writers choose by it
        std::ofstream(pending.path()) << "half";
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "an abandoned file is removed";
    {
        PendingFile pending(target);
        std::ofstream(pending.path()) << "whole";
        pending.commit();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "whole");
    EXPECT_THROW(PendingFile((dir / "missing" / "x.mp4").string()), Failure);
    {
        // Without replacing, a target made meanwhile is kept.
        PendingFile pending(target);
        std::ofstream(pending.path()) << "late";
        EXPECT_THROW(pending.commit(false), Failure);
    }
    in.close();
    std::ifstream again(target);
    again >> text;
    EXPECT_EQ(text, "whole");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "and nothing is left";
    fs::remove_all(dir);
}

// Frame rates as editors write them: whole, NTSC decimals, fractions.
TEST(FrameRates, DecimalsAndFractions) {
    struct Case {
        const char* text;
        int num, den;
    };
    const Case cases[] = {{"25", 25, 1},           {"29.97", 30000, 1001}, {"23.976", 24000, 1001},
                          {"59.94", 60000, 1001},  {"30000/1001", 30000, 1001}, {"12.5", 25, 2},
                          {"50/2", 50, 2},         {"24", 24, 1}};
    for (const Case& c : cases) {
        const kvrmedia::Rate r = parseFrameRate("--fps", c.text);
        EXPECT_EQ(r.num, c.num) << c.text;
        EXPECT_EQ(r.den, c.den) << c.text;
    }
    for (const char* bad : {"0", "-25", "abc", "25/0", "0/1", "1/", "2000", "30000/1001/2", ""}) {
        EXPECT_THROW(parseFrameRate("--fps", bad), UsageError) << bad;
    }
}

// The writing thread keeps the frames' order and hands its failure back.
TEST(AsyncSink, KeepsOrderAndReportsTheWritersFailure) {
    struct Recorder final : FrameSink {
        std::vector<int>* widths;
        int failAt;
        bool* finished;
        void write(const kvrmedia::RgbFrame& frame) override {
            if (static_cast<int>(widths->size()) == failAt) throw Failure("disk full");
            widths->push_back(frame.width);
        }
        void finish() override { *finished = true; }
        std::string summary() const override { return {}; }
    };
    for (int failAt : {-1, 3}) {
        std::vector<int> widths;
        bool finished = false;
        auto inner = std::make_unique<Recorder>();
        inner->widths = &widths;
        inner->failAt = failAt;
        inner->finished = &finished;
        AsyncSink sink(std::move(inner));
        bool threw = false;
        try {
            for (int w = 1; w <= 12; ++w) {
                if (w % 2 == 0) sink.write(kvrmedia::RgbFrame(w, 1));
                else sink.writeHost(kvrhost::makeImage(w, 1));
            }
            sink.finish();
        } catch (const Failure& error) {
            threw = true;
            EXPECT_STREQ(error.what(), "disk full");
        }
        if (failAt < 0) {
            EXPECT_FALSE(threw);
            EXPECT_TRUE(finished);
            EXPECT_EQ(widths, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        } else {
            EXPECT_TRUE(threw);
            EXPECT_FALSE(finished) << "a failed output is never completed";
            EXPECT_EQ(widths, (std::vector<int>{1, 2, 3}));
        }
    }
}

// Preparing (for a video: converting to the encoder's pixels) and writing
// run on two threads of the sink's own, each frame prepared before it is
// written, both in order.
TEST(AsyncSink, PreparesAndWritesOnTwoThreadsInOrder) {
    struct Stepped final : FrameSink {
        struct Frame final : PreparedFrame {
            int width;
        };
        std::mutex mutex;
        std::vector<int> prepared, written;
        std::vector<std::thread::id> preparing, writing;
        void write(const kvrmedia::RgbFrame&) override { ADD_FAILURE() << "write() instead of the two steps"; }
        std::unique_ptr<PreparedFrame> prepare(kvrmedia::RgbFrame frame) override {
            std::lock_guard<std::mutex> lock(mutex);
            prepared.push_back(frame.width);
            preparing.push_back(std::this_thread::get_id());
            auto out = std::make_unique<Frame>();
            out->width = frame.width;
            return out;
        }
        void writePrepared(std::unique_ptr<PreparedFrame> frame) override {
            std::lock_guard<std::mutex> lock(mutex);
            written.push_back(static_cast<Frame&>(*frame).width);
            writing.push_back(std::this_thread::get_id());
        }
        void finish() override {}
        std::string summary() const override { return {}; }
    };
    auto inner = std::make_unique<Stepped>();
    Stepped& steps = *inner;
    AsyncSink sink(std::move(inner));
    std::vector<int> widths;
    for (int w = 1; w <= 20; ++w) {
        widths.push_back(w);
        if (w % 3 == 0) sink.write(kvrmedia::RgbFrame(w, 1));
        else sink.writeHost(kvrhost::makeImage(w, 1));
    }
    sink.finish();
    EXPECT_EQ(steps.prepared, widths);
    EXPECT_EQ(steps.written, widths);
    const std::thread::id caller = std::this_thread::get_id();
    for (size_t i = 0; i < widths.size(); ++i) {
        EXPECT_EQ(steps.preparing[i], steps.preparing[0]);
        EXPECT_EQ(steps.writing[i], steps.writing[0]);
    }
    EXPECT_NE(steps.preparing[0], caller);
    EXPECT_NE(steps.writing[0], caller);
    EXPECT_NE(steps.preparing[0], steps.writing[0]) << "preparing and writing share one thread";
}

// A clip whose frame n is grey level n, that notes which frames were read
// on which thread, and that cannot read frame `failAt`.
class RecordingClip final : public kvrmedia::Clip {
public:
    explicit RecordingClip(int64_t failAt = -1) : failAt_(failAt) {}
    int width() const override { return 4; }
    int height() const override { return 2; }
    double frameRate() const override { return 25; }
    int64_t frameCount() const override { return -1; }
    kvrmedia::RgbFrame frame(int64_t index, int width, int height) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(index);
            threads_.push_back(std::this_thread::get_id());
        }
        if (index == failAt_) throw kvrmedia::MediaError("clip.mov: decoding failed: Invalid data");
        kvrmedia::RgbFrame out(width, height);
        std::fill(out.rgb.begin(), out.rgb.end(), static_cast<uint8_t>(index));
        return out;
    }
    std::vector<int64_t> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    int64_t failAt_;
    std::mutex mutex_;
    std::vector<int64_t> frames_;
    std::vector<std::thread::id> threads_;
};

ClipInput recordingInput(const std::shared_ptr<RecordingClip>& clip, int64_t first) {
    ClipInput input;
    input.clip = clip;
    input.name = "clip.mov";
    input.first = first;
    return input;
}

// The grey level (the clip's frame number) of a lent field.
int levelOf(const kvrhost::YcbcrImage& field) { return field.colourAt(0, 0).y; }

// Steps in order read every frame once, front to back, all on one thread
// of the feed's own (not one per frame, not the caller's); interlaced
// steps share their frame; a background's steps wrap around its length;
// a range starts at its first field without reading the frames before.
TEST(FieldFeed, ReadsEachFrameOnceInOrderOnOneThreadOfItsOwn) {
    struct Case {
        const char* what;
        FieldOrder order;
        int64_t clipFirst;
        uint32_t first, end, wrap;  // wrap 0: host index = step
        std::vector<int64_t> frames;
    };
    const Case cases[] = {
        {"progressive", FieldOrder::progressive, 0, 0, 12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"interlaced, from frame 3", FieldOrder::topFirst, 3, 0, 8, 0, {3, 4, 5, 6}},
        {"a background of 4 fields", FieldOrder::progressive, 0, 0, 10, 4, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
        {"fields 6 to 9 of a range", FieldOrder::bottomFirst, 0, 6, 10, 0, {3, 4}},
    };
    for (const Case& c : cases) {
        auto clip = std::make_shared<RecordingClip>();
        std::function<uint32_t(uint32_t)> hostIndex;
        if (c.wrap != 0) hostIndex = [wrap = c.wrap](uint32_t step) { return step % wrap; };
        {
            FieldFeed feed(recordingInput(clip, c.clipFirst), 4, 2, c.order, c.first, c.end, hostIndex, nullptr);
            for (uint32_t step = c.first; step < c.end; ++step) {
                feed.prepare(step);
                const uint32_t index = c.wrap != 0 ? step % c.wrap : step;
                const kvrhost::YcbcrImage field = feed.field(index);
                EXPECT_EQ(field.height, feed.fieldHeight()) << c.what;
                EXPECT_EQ(levelOf(field), c.clipFirst + index / fieldsPerFrame(c.order)) << c.what << " step " << step;
            }
        }
        EXPECT_EQ(clip->frames(), c.frames) << c.what;
        const std::vector<std::thread::id> threads = clip->threads();
        ASSERT_FALSE(threads.empty());
        for (const std::thread::id& id : threads) {
            EXPECT_EQ(id, threads.front()) << c.what << ": frames read on more than one thread";
            EXPECT_NE(id, std::this_thread::get_id()) << c.what << ": frames read on the caller's thread";
        }
    }
}

// The feed reads ahead a few frames only, however long the clip.
TEST(FieldFeed, ReadsAheadAFewFramesOnly) {
    auto clip = std::make_shared<RecordingClip>();
    FieldFeed feed(recordingInput(clip, 0), 4, 2, FieldOrder::progressive, 0, 1000, nullptr, nullptr);
    feed.prepare(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for the thread to run on
    EXPECT_LE(clip->frames().size(), 4u);
}

// Steps out of order, and a field the host is asked for that no step
// prepared, still give the right frame.
TEST(FieldFeed, OutOfOrderRequestsGetTheirFrame) {
    auto clip = std::make_shared<RecordingClip>();
    FieldFeed feed(recordingInput(clip, 0), 4, 2, FieldOrder::progressive, 0, 20, nullptr, nullptr);
    for (uint32_t step : {5u, 2u, 2u, 19u, 0u, 30u}) {
        feed.prepare(step);
        EXPECT_EQ(levelOf(feed.field(step)), static_cast<int>(step)) << "step " << step;
    }
    EXPECT_EQ(levelOf(feed.field(11)), 11);
}

// A frame that cannot be read fails its step with the clip's name before
// the plug-in is called; asked for from inside the plug-in, it is grey.
TEST(FieldFeed, UnreadableFrameFailsItsStepNamingTheClip) {
    auto clip = std::make_shared<RecordingClip>(3);
    FieldFeed feed(recordingInput(clip, 0), 4, 2, FieldOrder::progressive, 0, 6, nullptr, nullptr);
    for (uint32_t step = 0; step < 3; ++step) EXPECT_NO_THROW(feed.prepare(step));
    try {
        feed.prepare(3);
        FAIL() << "expected a failure";
    } catch (const Failure& error) {
        EXPECT_STREQ(error.what(), "cannot read clip.mov: decoding failed: Invalid data");
    }
    EXPECT_EQ(feed.field(3).colourAt(1, 1), (kvrhost::Ycbcr{128, 128, 128}));
    EXPECT_NO_THROW(feed.prepare(4));
    EXPECT_EQ(levelOf(feed.field(4)), 4);
}

TEST(Catalogue, SceneFilesFollowEachLibrary) {
    EXPECT_EQ(sceneFile(*findOffer("kvr9"), 17), "/programs/kvr/scenes/kvr9_18.sce");
    EXPECT_EQ(sceneFile(*findOffer("KVRBonus"), 9), "/programs/kvr/scenes/kvr6_10.sce");
    EXPECT_EQ(sceneFile(*findOffer("KVRBonus"), 10), "/programs/kvr/scenes/kvr1_01.sce");
    EXPECT_EQ(sceneFile(*findOffer("KVR10"), 10), "/programs/kvr/scenes/kvrx_11.sce");
    EXPECT_EQ(findOffer("kvr5"), nullptr);
    // Two digits hold 1 to 99; every other index names no file (99 and
    // 1000 once named kvr9_01.sce, 0x7fffffff overflowed).
    struct Case {
        const char* deliverable;
        int32_t index;
        const char* file;
    };
    for (const Case& c : {Case{"KVR9", 98, "/programs/kvr/scenes/kvr9_99.sce"}, Case{"KVR9", 99, ""},
                          Case{"KVR9", 1000, ""}, Case{"KVR9", 0x7fffffff, ""}, Case{"KVR9", -1, ""},
                          Case{"KVRBonus", 108, "/programs/kvr/scenes/kvr1_99.sce"}, Case{"KVRBonus", 109, ""},
                          Case{"KVRBonus", 0x7fffffff, ""}}) {
        EXPECT_EQ(sceneFile(*findOffer(c.deliverable), c.index), c.file) << c.deliverable << " " << c.index;
    }
    EXPECT_TRUE(sceneOffered(*findOffer("KVR9"), 16));
    EXPECT_FALSE(sceneOffered(*findOffer("KVR9"), 17));
    EXPECT_EQ(sceneOutsideText(*findOffer("KVR9"), 0x7fffffff), "scene 2147483648, which is outside KVR9's scenes (1 to 17)");
    EXPECT_EQ(sceneName(*findOffer("KVR9"), 0x7fffffff), "scene 2147483648");
}

// A field the host cannot deliver: the plug-in's log entry comes out as
// which clip was missing, by each deliverable's own codes.
TEST(JournalWords, MissingFieldsSayWhichClip) {
    ::setenv("HXHOME", KVR_TEST_HXHOME, 1);
    struct Case {
        const char* deliverable;
        int32_t source;
        const char* says;
    };
    for (const Case& c : {Case{"KVR9", 1, "KVR9 (log code 206): the host gave no field of clip B"},
                          Case{"KVR6", 0, "KVR6 (log code 187): the host gave no field of clip A"}}) {
        kvrhost::reset();
        std::unique_ptr<kvrhost::Plugin> plugin = kvrhost::Plugin::load(c.deliverable);
        plugin->getOperatorInfo();
        kvrhost::setClip(0, kvrhost::patternClip(32, 24, 2, 1));
        kvrhost::setClip(1, kvrhost::patternClip(32, 24, 2, 9));
        kvrhost::failGetField(c.source, kvrhost::kAnyField);
        kvrhost::RunOptions options;
        options.fieldCount = 2;
        const kvrhost::TransitionResult result = kvrhost::runTransition(*plugin, options);
        ASSERT_EQ(result.setUpResult, 0) << c.deliverable << ": the sample library is needed";
        const std::vector<std::string> words = journalInWords(*findOffer(c.deliverable), 0);
        ASSERT_EQ(words.size(), 2u) << c.deliverable;
        EXPECT_EQ(words[0], c.says);
    }
}

// Times as users write them, and what is refused.
TEST(Timecodes, SecondsClockTimesAndFrames) {
    struct Case {
        const char* text;
        double rate;
        double seconds;  // below 0: refused
    };
    const Case cases[] = {
        {"4.5", 25, 4.5},          {"4.5s", 25, 4.5},         {"0", 25, 0},
        {"1:04.5", 25, 64.5},      {"00:00:04.5", 25, 4.5},   {"01:02:03", 25, 3723},
        {"00:00:04:12", 25, 4.48}, {"00:00:01:29", 30000.0 / 1001, 1 + 29 * 1001 / 30000.0},
        {"00:00:01:25", 25, -1},   {"00:61:00", 25, -1},      {"1:60", 25, -1},
        {"-1", 25, -1},            {"4.5.1", 25, -1},         {"1e3", 25, -1},
        {"", 25, -1},              {"1:2:3:4:5", 25, -1},     {"00:00:04:12s", 25, -1},
        {"nan", 25, -1},           {"360001", 25, -1},
    };
    for (const Case& c : cases) {
        double got = -1;
        try {
            got = parseTime("--a-start", c.text).at(c.rate, "--a-start");
        } catch (const UsageError&) {
            got = -1;
        }
        if (c.seconds < 0) {
            EXPECT_LT(got, 0) << c.text << " is refused";
        } else {
            EXPECT_NEAR(got, c.seconds, 1e-9) << c.text;
        }
    }
    EXPECT_THROW(parseTime("--duration", "0", true), UsageError) << "a length is above 0";
    EXPECT_THROW(parseTime("--duration", "00:00:00:00", true), UsageError);
    EXPECT_NO_THROW(parseTime("--duration", "00:00:00:01", true));
}

}  // namespace
