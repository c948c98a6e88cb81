// cmake --install, and melt with the installed MLT module alone: with the
// system's modules linked into its folder (MLT_REPOSITORY) and neither
// HXHOME nor KVR_PLUGIN_DIR set, the installed module finds the installed
// plug-ins and scenes and renders the fields the kvr program renders.
#include <fstream>
#include <string>
#include <vector>

#include "native_fixture.h"

namespace {

using kvrtest::largestDifference;

// Installs the build into a prefix inside the test's own folder, links the system's MLT modules
// beside the installed one, lets melt mix two overlapping clips and compares one picture with the
// reference field. Each stage feeds the next: the folder found after the install becomes melt's
// module repository, so the links have to be in place before melt starts.
class InstallNativeTest : public kvrtest::NativeTest {};

TEST_F(InstallNativeTest, TheInstalledModuleRendersOnItsOwn) {
    const std::string prefix = folder_ + "/prefix";
    const kvrtest::ProcessRun install =
        kvrtest::runProcess({KVR_TEST_CMAKE, "--install", KVR_TEST_BUILD_DIR, "--prefix", prefix}, {}, folder_, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::string modules;
    // The library folder's name is not assumed, so the whole prefix is searched. Without a match
    // `modules` stays empty, and the assertion below stops the test before links would go to the
    // root folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
        if (entry.path().filename() == "libmltkvr.so") modules = entry.path().parent_path().string();
    }
    ASSERT_FALSE(modules.empty()) << "libmltkvr.so is not installed";
    EXPECT_EQ(std::filesystem::path(modules).filename(), "mlt-7");
    EXPECT_TRUE(std::filesystem::exists(prefix + "/share/kdenlive/transitions/kvr9_mlt.xml"));
    for (const auto& entry : std::filesystem::directory_iterator(KVR_TEST_MLT_SYSTEM_MODULE_DIR)) {
        const std::string name = entry.path().filename().string();
        // A name already present makes create_symlink throw, so a link never replaces the
        // installed module.
        if (name.rfind("libmlt", 0) == 0) std::filesystem::create_symlink(entry.path(), modules + "/" + name);
    }

    const std::string a = movingClip("a", "testsrc", 60), b = movingClip("b", "testsrc2", 60);
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string profile = folder_ + "/profile";
    // Square pixels at 160x128 give the display aspect 5:4.
    std::ofstream(profile) << "description=160x128 25 fps\nframe_rate_num=25\nframe_rate_den=1\nwidth=160\nheight=128\nprogressive=1\n"
                              "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=5\n"
                              "display_aspect_den=4\ncolorspace=601\n";
    const std::string frames = folder_ + "/frames";
    std::filesystem::create_directory(frames);
    // The blank covers frames 0 to 9, so clip B starts at 10, where the 20-frame transition
    // begins.
    const kvrtest::ProcessRun run = kvrtest::runMelt(
        {KVR_TEST_MELT, "-profile", profile, a, "in=0", "out=59", "-track", "-blank", "9", b, "in=0", "out=59",
         "-transition", "kvr9", "in=10", "out=29", "a_track=0", "b_track=1", "-consumer",
         "avformat:" + frames + "/%04d.png", "vcodec=png", "pix_fmt=rgb24", "real_time=0"},
        {"MLT_REPOSITORY=" + modules, "HXHOME=", "KVR_PLUGIN_DIR=", "HOME=" + folder_, "DISPLAY=",
         "QT_QPA_PLATFORM=offscreen"},
        folder_, frames);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("kvr9:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libmltkvr"), std::string::npos) << run.err;
    // Field 10 of 20 (timeline frame 20).
    const std::vector<kvrmedia::RgbFrame> got = kvrmedia::readAllFrames(frames + "/0021.png");
    ASSERT_EQ(got.size(), 1u);
    // The reference has length 20, with A entering at its frame 10 and B at its frame 0; pictures
    // are numbered from 1, hence 0021 for frame 20.
    EXPECT_EQ(largestDifference(got[0], referenceField({a, b, 20, 10, 0, {}}, 10)), 0);
}

}  // namespace
