// What the GStreamer tests share: a folder of their own (with its own
// GStreamer registry), GStreamer run with the build's frei0r adapters on
// FREI0R_PATH, moving clips as PNG sequences (both GStreamer and the kvr
// program read the same RGB pixels from them), and the field `kvr render
// --field-range` renders from the same two pictures.
//
// The adapters turn one progress into field round(progress x 1000) of a
// transition of 1001 fields, from the two frames at hand; kvr render of
// pictures A and B over 1001 frames gives that field from the same frames.
// GStreamer converts the PNG frames' RGB to the mixer's RGBA and back
// (videoconvert: the alpha byte added and dropped, nothing else), so the
// pictures must be equal byte for byte.
#ifndef KVR_TESTS_GSTREAMER_GST_FIXTURE_H
#define KVR_TESTS_GSTREAMER_GST_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frei0r/process.h"
#include "tools/media/media.h"

namespace kvrtest {

inline constexpr int kGstWidth = 160, kGstHeight = 128;

// Picture `index` (from 0) of a sequence named with one %04d.
inline std::string sequenceFile(const std::string& pattern, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d", index);
    const size_t at = pattern.find("%04d");
    return pattern.substr(0, at) + name + pattern.substr(at + 4);
}

class GstTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "GStreamer cannot load adapters built with a sanitizer runtime";
#endif
        folder_ = makeTempFolder("kvrgst");
        ASSERT_TRUE(isProgram(KVR_TEST_GST_LAUNCH))
            << "gst-launch-1.0 is not installed (Debian: apt-get install gstreamer1.0-tools); "
               "configure the build again once it is";
        ASSERT_TRUE(isProgram(KVR_TEST_GST_INSPECT))
            << "gst-inspect-1.0 is not installed (Debian: apt-get install gstreamer1.0-tools); "
               "configure the build again once it is";
        const ProcessRun plugin = runProcess({KVR_TEST_GST_INSPECT, "frei0r"}, environment(), folder_, 60);
        ASSERT_EQ(plugin.status, 0) << "GStreamer has no frei0r plug-in (libgstfrei0r.so; Debian: apt-get "
                                       "install gstreamer1.0-plugins-bad):\n"
                                    << plugin.out << plugin.err;
        const ProcessRun mixer = runProcess({KVR_TEST_GST_INSPECT, "frei0r-mixer-kvr9"}, environment(), folder_, 60);
        ASSERT_EQ(mixer.status, 0) << "GStreamer's frei0r plug-in offers no frei0r-mixer-kvr9 with FREI0R_PATH="
                                   << KVR_TEST_FREI0R_DIR << ":\n"
                                   << mixer.out << mixer.err;
    }
    // A program the build found and that is still there.
    static bool isProgram(const std::string& path) {
        return !path.empty() && ::access(path.c_str(), X_OK) == 0;
    }

    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // GStreamer's and the kvr program's environment: the build's adapters,
    // plug-ins and scenes, and a registry and home in the test's folder.
    std::vector<std::string> environment() const {
        return {std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR,
                std::string("HXHOME=") + KVR_TEST_HXHOME,
                std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR,
                "GST_REGISTRY=" + folder_ + "/registry.bin",
                "HOME=" + folder_,
                "XDG_CACHE_HOME=" + folder_ + "/cache",
                "XDG_DATA_HOME=" + folder_ + "/share",  // the user's scene library: share/kvr/scenes
                "GST_DEBUG_NO_COLOR=1"};
    }

    // A moving FFmpeg test pattern (`source`, e.g. "testsrc") of `frames`
    // RGB PNG pictures, numbered from 1 as multifilesrc start-index=1 reads
    // them; returns the name pattern.
    std::string pngSequence(const std::string& name, const std::string& source, int frames) {
        const std::string dir = folder_ + "/" + name;
        std::filesystem::create_directory(dir);
        const ProcessRun run = runProcess({KVR_TEST_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                                           source + "=s=160x128:r=25", "-frames:v", std::to_string(frames),
                                           "-pix_fmt", "rgb24", dir + "/%04d.png"},
                                          {}, folder_, 60);
        EXPECT_EQ(run.status, 0) << run.err;
        return dir + "/%04d.png";
    }

    // A folder for the pipeline's frames; returns its name pattern.
    std::string outputSequence(const std::string& name) {
        const std::string dir = folder_ + "/" + name;
        std::filesystem::create_directory(dir);
        return dir + "/%04d.png";
    }

    static kvrmedia::RgbFrame picture(const std::string& path) {
        if (!std::filesystem::exists(path)) return {};
        const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(path);
        return frames.size() == 1 ? frames[0] : kvrmedia::RgbFrame();
    }

    // Field `field` of a 1001-field transition from picture `a` to picture
    // `b`, as `kvr render --field-range` renders it, with `settings` (kvr
    // render options).
    kvrmedia::RgbFrame referenceField(const std::string& a, const std::string& b, int field,
                                      const std::vector<std::string>& settings) {
        const std::string out = folder_ + "/kvr" + std::to_string(counter_++);
        std::vector<std::string> args = {KVR_TEST_KVR, "render", a, b, "--frames", "1001",
                                         "--field-range", std::to_string(field) + ":1", "--size", "160x128",
                                         "--fps", "25", "-o", out + "/"};
        args.insert(args.end(), settings.begin(), settings.end());
        const ProcessRun run = runProcess(args, environment(), folder_, 120);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        char name[32];
        std::snprintf(name, sizeof name, "/out_%04d.png", field + 1);
        const kvrmedia::RgbFrame frame = picture(out + name);
        EXPECT_EQ(frame.width, kGstWidth) << out + name;
        std::filesystem::remove_all(out);
        return frame;
    }

    std::string folder_;
    int counter_ = 0;
};

// The largest difference of one byte between two frames of the same size
// (256 when the sizes differ or a frame is missing).
inline int largestDifference(const kvrmedia::RgbFrame& x, const kvrmedia::RgbFrame& y) {
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size() || x.rgb.empty()) return 256;
    int largest = 0;
    for (size_t i = 0; i < x.rgb.size(); ++i) {
        const int d = x.rgb[i] > y.rgb[i] ? x.rgb[i] - y.rgb[i] : y.rgb[i] - x.rgb[i];
        if (d > largest) largest = d;
    }
    return largest;
}

}  // namespace kvrtest

#endif
