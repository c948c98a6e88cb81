// What the tests of the native MLT transitions share: a folder of their
// own, moving clips in a lossless RGB codec (so that MLT and the kvr
// program read the same pixels), MLT run on the build's module folder,
// and the fields the kvr program renders for the same transition.
#ifndef KVR_TESTS_MLT_NATIVE_FIXTURE_H
#define KVR_TESTS_MLT_NATIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_writer_run.h"
#include "frei0r/process.h"
#include "tools/media/media.h"

namespace kvrtest {

// The environment MLT and the kvr program run in: the build's modules
// (the system's ones linked beside libmltkvr.so), plug-ins and scenes.
inline std::vector<std::string> nativeEnvironment(const std::string& home) {
    return {std::string("MLT_REPOSITORY=") + KVR_TEST_MLT_MODULE_DIR,
            std::string("HXHOME=") + KVR_TEST_HXHOME,
            std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR,
            "HOME=" + home,
            "XDG_DATA_HOME=" + home + "/share",  // the user's scene library: share/kvr/scenes
            "XDG_RUNTIME_DIR=" + home,
            "QT_QPA_PLATFORM=offscreen",
            "DISPLAY="};
}

// melt writing PNG frames into `frames`, made again when MLT's avformat
// consumer lost its start-up race (see frame_writer_run.h).
inline ProcessRun runMelt(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& folder, const std::string& frames) {
    return runFrameWriter(args, env, folder, frames, 60);
}

// A transition as the kvr program renders it: `frames` long, clip A from
// `aStart` frames and clip B from `bStart` frames on, with `settings`
// (kvr render options).
struct Reference {
    std::string a, b;
    int frames = 25;
    int aStart = 0, bStart = 0;
    std::vector<std::string> settings;
};

class NativeTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "MLT cannot load modules built with a sanitizer runtime";
#endif
        folder_ = makeTempFolder("kvrmltnative");
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // A moving FFmpeg test pattern (`source`, e.g. "testsrc") of `frames`
    // frames, 160 x 128 at 25 fps, as PNG pictures in Matroska.
    std::string movingClip(const std::string& name, const std::string& source, int frames) {
        const std::string path = folder_ + "/" + name + ".mkv";
        const ProcessRun run = runProcess(
            {KVR_TEST_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i", source + "=s=160x128:r=25", "-frames:v",
             std::to_string(frames), "-c:v", "png", "-pix_fmt", "rgb24", path},
            {}, folder_, 60);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0 ? path : "";
    }

    // Field `field` of the transition as `kvr render --field-range` renders
    // it on its own.
    kvrmedia::RgbFrame referenceField(const Reference& r, int field) {
        const std::string out = folder_ + "/kvr" + std::to_string(counter_++);
        char start[2][32];
        std::snprintf(start[0], sizeof start[0], "%.6f", r.aStart / 25.0);
        std::snprintf(start[1], sizeof start[1], "%.6f", r.bStart / 25.0);
        std::vector<std::string> args = {KVR_TEST_KVR, "render", r.a, r.b, "--frames", std::to_string(r.frames),
                                         "--field-range", std::to_string(field) + ":1", "--a-start", start[0],
                                         "--b-start", start[1], "--size", "160x128", "--fps", "25", "-o", out + "/"};
        args.insert(args.end(), r.settings.begin(), r.settings.end());
        const ProcessRun run = runProcess(args, nativeEnvironment(folder_), folder_, 120);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        char name[32];
        std::snprintf(name, sizeof name, "/out_%04d.png", field + 1);
        const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(out + name);
        EXPECT_EQ(frames.size(), 1u) << out + name;
        return frames.empty() ? kvrmedia::RgbFrame() : frames[0];
    }

    std::string folder_;
    int counter_ = 0;
};

// The largest difference of one byte between two frames of the same size
// (256 when the sizes differ).
inline int largestDifference(const kvrmedia::RgbFrame& x, const kvrmedia::RgbFrame& y) {
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < x.rgb.size(); ++i) {
        const int d = x.rgb[i] > y.rgb[i] ? x.rgb[i] - y.rgb[i] : y.rgb[i] - x.rgb[i];
        if (d > largest) largest = d;
    }
    return largest;
}

}  // namespace kvrtest

#endif
