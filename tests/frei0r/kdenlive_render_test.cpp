// A Kdenlive project with a KVR9 composition between two clips, rendered
// the way Kdenlive renders: its render script (the project with the
// consumer) handed to kdenlive_render.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clips.h"
#include "kdenlive_project.h"
#include "kdenlive_requirements.h"
#include "process.h"

namespace {

// The system's frei0r folders as MLT searches them, after the adapters.
std::string frei0rPath() {
    return std::string(KVR_TEST_FREI0R_DIR) +
           ":/usr/lib/frei0r-1:/usr/lib64/frei0r-1:/opt/local/lib/frei0r-1:/usr/local/lib/frei0r-1"
           ":/usr/lib/x86_64-linux-gnu/frei0r-1";
}

using kvrtest::differenceFrom;

// The default of one parameter in a description (its value for one that
// is fixed), e.g. progress's keyframes.
std::string describedDefault(const std::string& path, const std::string& parameter) {
    const std::string xml = kvrtest::readWholeFile(path);
    const size_t at = xml.find("name=\"" + parameter + "\"");
    if (at == std::string::npos) return "";
    const size_t tagEnd = xml.find('>', at);
    for (const std::string key : {"value=\"", "default=\""}) {
        const size_t start = xml.find(key, at);
        if (start == std::string::npos || start > tagEnd) continue;
        const size_t end = xml.find('"', start + key.size());
        return xml.substr(start + key.size(), end - start - key.size());
    }
    return "";
}

class KdenliveRenderTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "MLT cannot load adapters built with a sanitizer runtime";
#endif
        if (std::string(KVR_TEST_KDENLIVE_RENDER).empty()) {
            GTEST_FAIL() << "kdenlive_render is not installed (Debian package kdenlive)";
        }
        static const std::string modules = kvrtest::missingMeltModules(KVR_TEST_MELT, KVR_TEST_FREI0R_DIR);
        if (!modules.empty()) GTEST_FAIL() << modules;
        folder_ = kvrtest::makeTempFolder("kvrkdenrender");
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    std::string colourClip(const std::string& name, const std::string& colour, int frames) {
        std::string why;
        const std::string path = kvrtest::colourClip(KVR_TEST_FFMPEG, folder_, name, colour, frames, &why);
        EXPECT_FALSE(path.empty()) << why;
        return path;
    }

    std::string folder_;
};

// Clip A (red, 50 frames) on V1, clip B (blue, 50 frames) on V2 from
// frame 25, KVR9 over the 25 frames where they overlap: as Kdenlive makes a
// composition dropped there (the description's defaults, progress one
// keyframe at 0), and with progress keyframed from 0 to 1 as the
// description's default has it. The first overlap frame is clip A and the
// last clip B within the codec's error (MLT's 4:2:0 and MPEG-4 twice; 8 as
// in the melt test); every frame in between differs from both by more than
// a frame of the clip alone does, and the middle one clearly.
TEST_F(KdenliveRenderTest, RendersAKvr9CompositionBetweenTwoClips) {
    const std::string description = std::string(KVR_TEST_KDENLIVE_DIR) + "/kvr9.xml";
    const std::string keyframes = describedDefault(description, "progress");
    const std::string position = describedDefault(description, "transition position");
    const std::string keyframed = describedDefault(description, "keyframed progress");
    ASSERT_FALSE(keyframes.empty());
    ASSERT_FALSE(position.empty());
    ASSERT_EQ(keyframed, "0");
    const std::string a = colourClip("a", "0xdc1e1e", 50), b = colourClip("b", "0x1e28d2", 50);
    ASSERT_FALSE(a.empty() || b.empty());

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
    };
    const Case cases[] = {
        {"dropped", {{"progress", "0"}, {"keyframed progress", keyframed}, {"transition position", position}}},
        {"keyframed", {{"progress", keyframes}, {"keyframed progress", "1"}, {"transition position", position}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvrtest::Project project;
        project.a = {a, "A", 50};
        project.b = {b, "B", 50};
        project.bStart = 25;
        project.compositions.push_back({"frei0r.kvr9", 25, 49, c.properties});
        const std::string video = folder_ + "/" + c.what + ".mp4";
        std::ofstream(folder_ + "/" + c.what + ".kdenlive") << kvrtest::kdenliveProject(project, folder_);
        const std::string script = folder_ + "/" + c.what + ".mlt";
        std::ofstream(script) << kvrtest::kdenliveProject(
            project, folder_,
            " <consumer mlt_service=\"avformat\" target=\"" + kvrtest::xmlText(video) +
                "\" f=\"mp4\" vcodec=\"mpeg4\" qscale=\"2\" an=\"1\" real_time=\"-1\"/>\n");
        const kvrtest::ProcessRun run = kvrtest::runProcess(
            {KVR_TEST_KDENLIVE_RENDER, KVR_TEST_MELT, script, video},
            {"QT_QPA_PLATFORM=offscreen", "HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
             "FREI0R_PATH=" + frei0rPath(), std::string("HXHOME=") + KVR_TEST_HXHOME,
             std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR, "DISPLAY="},
            folder_, 120);
        ASSERT_FALSE(run.timedOut) << "kdenlive_render did not finish in 120 s";
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err.find("frei0r.kvr9:"), std::string::npos) << run.err;

        const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
        ASSERT_EQ(frames.size(), 75u);
        ASSERT_EQ(frames[0].width, 160);
        ASSERT_EQ(frames[0].height, 128);
        auto fromA = [&](size_t i) { return differenceFrom(frames[i], 0xdc, 0x1e, 0x1e); };
        auto fromB = [&](size_t i) { return differenceFrom(frames[i], 0x1e, 0x28, 0xd2); };
        // Outside the overlap: the clips alone, and what the codec does to them.
        const double codecA = fromA(10), codecB = fromB(60);
        EXPECT_LT(codecA, 8.0);
        EXPECT_LT(codecB, 8.0);
        EXPECT_LT(fromA(25), 8.0);
        EXPECT_LT(fromB(49), 8.0);
        for (size_t i = 26; i < 49; ++i) {
            EXPECT_GT(fromA(i), codecA + 1.5) << "frame " << i;
            EXPECT_GT(fromB(i), codecB + 1.5) << "frame " << i;
        }
        EXPECT_GT(fromA(37), 10.0);
        EXPECT_GT(fromB(37), 10.0);
    }
}

}  // namespace
