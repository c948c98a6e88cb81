// Clips, videos and pictures through FFmpeg: what the render command relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "tools/media/media.h"
#include "tools/media/patterns.h"

namespace {

namespace fs = std::filesystem;
using kvrmedia::RgbFrame;

// The test program's folder, removed when it exits.
const fs::path& scratchDir() {
    static const kvrtest::TempFolder dir("kvr_media_test");
    return dir.path();
}

// Mean absolute difference per byte between two frames of one size.
double meanDifference(const RgbFrame& a, const RgbFrame& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

TEST(Patterns, EveryPatternMovesAndScales) {
    for (const std::string& name : kvrmedia::patternNames()) {
        auto clip = kvrmedia::openClip("pattern:" + name);
        const RgbFrame first = clip->frame(0, 64, 48);
        const RgbFrame later = clip->frame(40, 64, 48);
        ASSERT_EQ(first.width, 64);
        ASSERT_EQ(first.rgb.size(), 64u * 48u * 3u);
        EXPECT_GT(meanDifference(first, later), 1.0) << name << " does not move";
        EXPECT_EQ(clip->frame(0, 64, 48).rgb, first.rgb) << name << " is not repeatable";
    }
}

// The clips draw from tables; the pictures must be the per-pixel form's
// bytes at odd and even sizes (the rings mirror about the centre lines),
// at one pixel, far into a clip and past the rings' table range.
TEST(Patterns, TablesDrawThePerPixelBytes) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 3}, {7, 5}, {64, 48}, {721, 577}, {1920, 1080}};
    const int64_t frames[] = {0, 1, 13, 250, 99999, 2000001};
    for (const std::string& name : kvrmedia::patternNames()) {
        auto clip = kvrmedia::openClip("pattern:" + name);
        for (const Size& size : sizes) {
            for (const int64_t frame : frames) {
                if (size.width * size.height > 1000000 && frame > 13) continue;  // a few large ones suffice
                const RgbFrame fast = clip->frame(frame, size.width, size.height);
                const RgbFrame direct = kvrmedia::patternFramePerPixel(name, frame, size.width, size.height);
                ASSERT_EQ(fast.rgb, direct.rgb) << name << " " << size.width << "x" << size.height
                                                << " frame " << frame;
            }
        }
    }
}

// Many frames of the rings at one size: every pixel whose level comes
// near a step between two bytes must still get the direct form's byte.
TEST(Patterns, RingsAgreeOverManyFrames) {
    auto clip = kvrmedia::openClip("pattern:rings");
    for (int64_t frame = 0; frame < 400; ++frame) {
        const int64_t t = frame * 2477;  // spread up to frame 1e6
        ASSERT_EQ(clip->frame(t, 161, 120).rgb, kvrmedia::patternFramePerPixel("rings", t, 161, 120).rgb)
            << "frame " << t;
    }
}

TEST(Patterns, UnknownNameNamesTheKnownOnes) {
    try {
        kvrmedia::openClip("pattern:zebra");
        FAIL() << "expected an error";
    } catch (const kvrmedia::MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("bars"), std::string::npos) << e.what();
    }
}

TEST(Files, MissingFileSaysWhichFile) {
    try {
        kvrmedia::openClip("/nonexistent/clip.mp4");
        FAIL() << "expected an error";
    } catch (const kvrmedia::MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/clip.mp4"), std::string::npos);
    }
}

// A PNG that cannot be written whole (a full disk) says why.
TEST(Files, FullDiskIsNamed) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const RgbFrame frame = kvrmedia::openClip("pattern:rings")->frame(0, 64, 48);
    try {
        kvrmedia::writePng("/dev/full", frame);
        FAIL() << "expected an error";
    } catch (const kvrmedia::MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
}

TEST(Files, PngRoundTripIsExact) {
    const fs::path path = scratchDir() / "frame.png";
    const RgbFrame frame = kvrmedia::openClip("pattern:rings")->frame(3, 37, 21);
    kvrmedia::writePng(path.string(), frame);
    const auto frames = kvrmedia::readAllFrames(path.string());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 37);
    EXPECT_EQ(frames[0].height, 21);
    EXPECT_EQ(frames[0].rgb, frame.rgb);
    auto still = kvrmedia::openClip(path.string());
    EXPECT_EQ(still->frameCount(), 1);
    EXPECT_EQ(still->frame(10, 37, 21).rgb, frame.rgb) << "a still holds its picture";
}

TEST(Files, VideoRoundTripKeepsCountSizeAndContent) {
    const fs::path path = scratchDir() / "clip.mp4";
    auto pattern = kvrmedia::openClip("pattern:checker");
    std::vector<RgbFrame> written;
    {
        kvrmedia::VideoWriter writer(path.string(), 160, 120, 25.0);
        for (int i = 0; i < 12; ++i) {
            written.push_back(pattern->frame(i, 160, 120));
            writer.write(written.back());
        }
        writer.finish();
    }
    const auto frames = kvrmedia::readAllFrames(path.string());
    ASSERT_EQ(frames.size(), 12u);
    for (size_t i = 0; i < frames.size(); i += 11) {
        ASSERT_EQ(frames[i].width, 160);
        ASSERT_EQ(frames[i].height, 120);
        // Lossy coding and 4:2:0 chroma: a small mean difference only.
        EXPECT_LT(meanDifference(frames[i], written[i]), 6.0) << "frame " << i;
    }
    auto clip = kvrmedia::openClip(path.string());
    EXPECT_NEAR(clip->frameRate(), 25.0, 0.01);
    EXPECT_LT(meanDifference(clip->frame(5, 160, 120), written[5]), 6.0) << "random access";
    EXPECT_LT(meanDifference(clip->frame(2, 160, 120), written[2]), 6.0) << "going back";
}

// Frames asked for long past the end of a clip show its last frame and
// decode nothing more: no seek back to the key frame before it, whose
// decoding up to the end again for every frame made a long transition
// over short clips ten times slower.
TEST(Files, PastTheEndHoldsTheLastFrameWithoutDecodingAgain) {
    const fs::path path = scratchDir() / "short.mp4";
    auto pattern = kvrmedia::openClip("pattern:rings");
    {
        kvrmedia::VideoWriter writer(path.string(), 160, 120, 25.0);
        for (int i = 0; i < 40; ++i) writer.write(pattern->frame(i, 160, 120));
        writer.finish();
    }
    auto clip = kvrmedia::openClip(path.string());
    const RgbFrame last = kvrmedia::openClip(path.string())->frame(39, 160, 120);
    for (int i = 0; i < 400; ++i) {
        const RgbFrame shown = clip->frameAt(i / 25.0, 160, 120);
        if (i >= 39 && (i % 50 == 0 || i == 399)) {
            ASSERT_EQ(shown.rgb, last.rgb) << "frame " << i;
        }
    }
    EXPECT_LE(clip->framesDecoded(), 40);
    // Going back still works, and reads from the start again.
    EXPECT_GT(meanDifference(clip->frameAt(0.0, 160, 120), last), 1.0);
}

}  // namespace
