// The previews' clip cache: previews through it are byte for byte those
// of clips opened afresh for each field (and the field `kvr render`
// writes, a clip of another shape fitted as it fits it), each frame is
// decoded once however often the slider passes it, the frames of the
// coming fields are decoded ahead, and the kept frames stay within their
// bound.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kvr_program.h"
#include "tools/job/catalogue.h"
#include "tools/media/media.h"
#include "tools/studio/clip_cache.h"
#include "tools/studio/panels.h"
#include "tools/studio/png_bytes.h"
#include "tools/studio/studio_render.h"

namespace {

namespace fs = std::filesystem;

class ClipCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
        work_ = fs::temp_directory_path() / ("kvr-clip-cache-test-" + std::to_string(::getpid()));
        fs::create_directories(work_);
        // A wide clip (fitted with bars into the 4:3 frame) and a 4:3 one.
        a_ = clip("wide.mp4", "testsrc=size=192x108:rate=25");
        b_ = clip("square.mp4", "testsrc2=size=160x120:rate=25");
        settings_.offer = kvrtool::findOffer("KVR9");
        settings_.block = shelf_.defaults(*settings_.offer);
        settings_.a = {a_, "wide.mp4"};
        settings_.b = {b_, "square.mp4"};
        settings_.frames = 12;
        settings_.size = "96x72";
    }
    void TearDown() override { fs::remove_all(work_); }

    std::string clip(const std::string& name, const std::string& source) {
        const std::string path = (work_ / name).string();
        const std::string line = "ffmpeg -loglevel error -y -f lavfi -i " + source +
                                 " -frames:v 30 -pix_fmt yuv420p '" + path + "'";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return path;
    }

    std::string preview(kvrstudio::ClipCache* cache, uint32_t field, int ahead = 0) {
        return kvrstudio::previewPng(shelf_, cache, settings_, field, true, work_.string(), ahead);
    }

    kvrmedia::RgbFrame pixels(const std::string& pngBytes) {
        const std::string path = (work_ / "shown.png").string();
        std::ofstream(path, std::ios::binary) << pngBytes;
        return kvrmedia::openClip(path)->frame(0, 96, 72);
    }

    fs::path work_;
    std::string a_, b_;
    kvrstudio::PluginShelf shelf_;
    kvrstudio::StudioSettings settings_;
};

TEST_F(ClipCacheTest, PreviewsAreThoseOfFreshClipsAndEachFrameIsDecodedOnce) {
    kvrstudio::ClipCache cache;
    const uint32_t fields[] = {3, 7, 5, 3, 7};
    for (const uint32_t f : fields) EXPECT_EQ(preview(&cache, f), preview(nullptr, f)) << "field " << f;
    EXPECT_EQ(cache.stats().opened, 2u) << "each clip opened once";
    const kvrstudio::ClipCacheStats once = cache.stats();
    for (const uint32_t f : fields) preview(&cache, f);
    EXPECT_EQ(cache.stats().decoded, once.decoded) << "the slider passing a field again decodes nothing";
    EXPECT_GT(cache.stats().reused, once.reused);

    // As `kvr render` writes the field: the wide clip in bars.
    const fs::path frames = work_ / "frames";
    fs::create_directories(frames);
    const kvrtest::ProgramRun run = kvrtest::runKvr("render '" + a_ + "' '" + b_ + "' -d KVR9 --frames 12 --fps 25 --size 96x72 -o '" +
                                                    frames.string() + "/'");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const uint32_t f : {1u, 6u}) {
        const std::string name = "out_000" + std::to_string(f + 1) + ".png";
        const kvrmedia::RgbFrame written = kvrmedia::openClip((frames / name).string())->frame(0, 96, 72);
        EXPECT_EQ(pixels(preview(&cache, f)).rgb, written.rgb) << "field " << f << " is the field kvr render writes";
    }
}

// The page's PNG pictures hold the frame's pixels, as FFmpeg reads them
// back, at odd sizes too.
TEST_F(ClipCacheTest, ThePagesPicturesHoldTheirPixels) {
    for (const auto& [w, h] : {std::pair{7, 3}, std::pair{1, 1}, std::pair{96, 72}}) {
        kvrmedia::RgbFrame frame(w, h);
        uint32_t x = 99;
        for (uint8_t& b : frame.rgb) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        const std::string path = (work_ / "picture.png").string();
        std::ofstream(path, std::ios::binary) << kvrstudio::pngBytes(frame);
        EXPECT_EQ(kvrmedia::openClip(path)->frame(0, w, h).rgb, frame.rgb) << w << " x " << h;
    }
}

TEST_F(ClipCacheTest, ComingFieldsAreDecodedAheadAndTheFramesStayWithinTheirBound) {
    kvrstudio::ClipCache cache;
    preview(&cache, 0, 6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Fields 1 to 6 of both clips, on the cache's own thread.
    while (cache.stats().decoded < 2 * 7 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const kvrstudio::ClipCacheStats ahead = cache.stats();
    EXPECT_GE(ahead.decoded, 2u * 7);
    for (uint32_t f = 1; f <= 6; ++f) EXPECT_EQ(preview(&cache, f), preview(nullptr, f));
    EXPECT_EQ(cache.stats().decoded, ahead.decoded) << "played fields come from the frames decoded ahead";

    const uint64_t bound = 4 * (96 * 72 * 3 + 64);
    kvrstudio::ClipCache small(bound, 1);
    for (uint32_t f = 0; f < 12; ++f) EXPECT_EQ(preview(&small, f), preview(nullptr, f));
    EXPECT_LE(small.stats().bytes, bound);
    EXPECT_GT(small.stats().bytes, 0u);
}

}  // namespace
