// cmake --install into a temporary prefix: the adapters land in
// lib/frei0r-1, their library in lib/kvr beside the deliverables and
// Kdenlive's descriptions in share/kdenlive/transitions; melt, given only the installed frei0r folder
// and neither HXHOME nor KVR_PLUGIN_DIR, joins two clips with an installed
// adapter, which finds the plug-ins and the scene library relative to
// itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters.h"
#include "clips.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAdapters = kvrtest::adapterNames();

using kvrtest::differenceFrom;

class InstallTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "melt cannot load adapters built with a sanitizer runtime";
#endif
        folder_ = kvrtest::makeTempFolder("kvrinstall");
    }
    void TearDown() override {
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    std::string folder_;
};

TEST_F(InstallTest, InstalledAdaptersJoinClipsInMeltWithoutAnyVariable) {
    const std::string prefix = folder_ + "/prefix";
    const kvrtest::ProcessRun install = kvrtest::runProcess(
        {KVR_TEST_CMAKE, "--install", KVR_TEST_BUILD_DIR, "--prefix", prefix}, {}, folder_, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const std::string& lower : kAdapters) {
        SCOPED_TRACE(lower);
        EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/frei0r-1/" + lower + ".so"));
        EXPECT_TRUE(fs::is_regular_file(prefix + "/share/kdenlive/transitions/" + lower + ".xml"));
    }
    EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/kvr/libkvr_frei0r.so"));

    // The deliverables, the host and the scene library, from the rules of
    // the kvr program.
    EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/kvr/KVR9.so"));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/libkvrhost.so"));
    EXPECT_TRUE(fs::is_directory(prefix + "/share/kvr/programs/kvr/scenes"));

    const std::string video = folder_ + "/joined.mp4";
    const kvrtest::ProcessRun run = kvrtest::runProcess(
        {KVR_TEST_MELT, "color:#dc1e1e", "out=49", "color:#1e28d2", "out=49", "-mix", "25", "-mixer",
         "frei0r.kvr9", "progress=0=0;-1=1", "-consumer", "avformat:" + video, "width=160", "height=128",
         "vcodec=mpeg4", "qscale=2", "an=1", "real_time=0"},
        {"FREI0R_PATH=" + prefix + "/lib/frei0r-1", "HXHOME=", "KVR_PLUGIN_DIR="}, folder_, 120);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("frei0r.kvr9:"), std::string::npos) << run.err;
    const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
    ASSERT_EQ(frames.size(), 75u);
    EXPECT_LT(differenceFrom(frames[25], 0xdc, 0x1e, 0x1e), 8.0);
    EXPECT_LT(differenceFrom(frames[49], 0x1e, 0x28, 0xd2), 8.0);
    EXPECT_GT(differenceFrom(frames[37], 0xdc, 0x1e, 0x1e), 10.0);
    EXPECT_GT(differenceFrom(frames[37], 0x1e, 0x28, 0xd2), 10.0);

    // Moved elsewhere, the tree still works: every path is relative.
    const std::string moved = folder_ + "/moved";
    fs::rename(prefix, moved);
    const kvrtest::ProcessRun again = kvrtest::runProcess(
        {KVR_TEST_MELT, "color:#dc1e1e", "out=49", "color:#1e28d2", "out=49", "-mix", "25", "-mixer",
         "frei0r.kvr9", "progress=0=0;-1=1", "-consumer", "avformat:" + video, "width=160", "height=128",
         "vcodec=mpeg4", "qscale=2", "an=1", "real_time=0"},
        {"FREI0R_PATH=" + moved + "/lib/frei0r-1", "HXHOME=", "KVR_PLUGIN_DIR="}, folder_, 120);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("frei0r.kvr9:"), std::string::npos) << again.err;
    const std::vector<kvrmedia::RgbFrame> movedFrames = kvrmedia::readAllFrames(video);
    ASSERT_EQ(movedFrames.size(), 75u);
    EXPECT_GT(differenceFrom(movedFrames[37], 0xdc, 0x1e, 0x1e), 10.0);

    // It is the installed plug-in that is loaded, not the build's.
    fs::remove(moved + "/lib/kvr/KVR9.so");
    const kvrtest::ProcessRun missing = kvrtest::runProcess(
        {KVR_TEST_MELT, "color:#dc1e1e", "out=9", "color:#1e28d2", "out=9", "-mix", "5", "-mixer",
         "frei0r.kvr9", "-consumer", "avformat:" + video, "width=160", "height=128", "vcodec=mpeg4",
         "an=1", "real_time=0"},
        {"FREI0R_PATH=" + moved + "/lib/frei0r-1", "HXHOME=", "KVR_PLUGIN_DIR="}, folder_, 120);
    EXPECT_NE(missing.err.find("frei0r.kvr9: cannot load plug-in " + moved + "/lib/frei0r-1/../kvr/KVR9.so"),
              std::string::npos)
        << missing.err;
}

}  // namespace
