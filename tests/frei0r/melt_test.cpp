// The adapters inside a real frei0r host: MLT's melt lists them and joins
// two clips with each, written through MLT's avformat consumer and read
// back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "clips.h"
#include "frei0r_module.h"
#include "process.h"

namespace {

using MeltRun = kvrtest::ProcessRun;

std::string tempFolder() { return kvrtest::makeTempFolder("kvrmelt"); }

// Runs melt with `args` (no shell in between) in an environment with the
// adapters on FREI0R_PATH and the given HXHOME.
MeltRun runMelt(const std::vector<std::string>& args, const std::string& folder,
                const std::string& hxhome) {
    std::vector<std::string> argv = {KVR_TEST_MELT};
    argv.insert(argv.end(), args.begin(), args.end());
    return kvrtest::runProcess(argv,
                               {std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR, "HXHOME=" + hxhome,
                                std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR},
                               folder, 300);
}

using kvrtest::differenceFrom;

class MeltTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "melt cannot load adapters built with a sanitizer runtime";
#endif
        folder_ = tempFolder();
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // Clip A red, clip B blue, 50 frames each, joined by a 25-frame mix.
    // `mixer` are the mixer's properties (progress keyframed by default).
    MeltRun joinClips(const std::string& lower, const std::string& hxhome, const std::string& video,
                      const std::vector<std::string>& mixer = {"progress=0=0;-1=1"}) {
        std::vector<std::string> args = {"color:#dc1e1e", "out=49", "color:#1e28d2", "out=49", "-mix", "25",
                                         "-mixer", "frei0r." + lower};
        args.insert(args.end(), mixer.begin(), mixer.end());
        for (const char* arg : {"-consumer", "width=160", "height=128", "vcodec=mpeg4", "qscale=2", "an=1",
                                "real_time=0"}) {
            args.push_back(arg);
            if (args.back() == "-consumer") args.push_back("avformat:" + video);
        }
        return runMelt(args, folder_, hxhome);
    }

    std::string folder_;
};

const std::vector<std::string> kAdapters = kvrtest::adapterNames();

TEST_F(MeltTest, QueryListsEveryParameterOfEachAdapter) {
    for (const std::string& lower : kAdapters) {
        SCOPED_TRACE(lower);
        const MeltRun run = runMelt({"-query", std::string("transition=frei0r.") + lower}, folder_,
                                    KVR_TEST_HXHOME);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("identifier: frei0r.") + lower), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("type: transition"), std::string::npos);
        auto module = kvrtest::Frei0rModule::load(lower);
        f0r_plugin_info_t info{};
        module->pluginInfo(&info);
        ASSERT_GT(info.num_params, 8);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t p{};
            module->paramInfo(&p, i);
            EXPECT_NE(run.out.find(std::string("title: ") + p.name), std::string::npos) << p.name;
        }
    }
}

// The part of melt's YAML answer that describes one parameter (from its
// "title:" line to the next "- identifier:").
std::string parameterBlock(const std::string& query, const std::string& title) {
    const size_t at = query.find("title: " + title + "\n");
    if (at == std::string::npos) return "";
    const size_t end = query.find("- identifier:", at);
    return query.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The scene parameters name every scene in order with its value, and the
// quality starts at 4 x 4 samples (entry 1 of 4, or of 3 in KVR6).
TEST_F(MeltTest, QueryNamesTheScenesAndStartsQualityAtFourByFour) {
    struct Row {
        const char* lower;
        const char* scenes;
        const char* qualityDefault;
    };
    const Row rows[] = {
        {"kvr9", "0 Card flip right, 1/16 Card flip left, 2/16 Card flip over, 3/16 Cube turn right",
         "default: 0.333333"},
        {"kvr9", "15/16 Box opens, 1 Slide up\"", "default: 0.333333"},
        {"kvrbonus", "9/23 Venetian blinds, 10/23 Tumble, 11/23 Swing open", "default: 0.333333"},
        {"kvr6", "7/9 Shutters, 8/9 Blinds, 1 Venetian blinds\"", "default: 0.5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lower);
        const MeltRun run = runMelt({"-query", std::string("transition=frei0r.") + row.lower},
                                    folder_, KVR_TEST_HXHOME);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(parameterBlock(run.out, "scene").find(row.scenes), std::string::npos) << run.out;
        const std::string quality = parameterBlock(run.out, "quality");
        EXPECT_NE(quality.find("0 Off, "), std::string::npos) << quality;
        EXPECT_NE(quality.find(row.qualityDefault), std::string::npos) << quality;
    }
}

// The mixed frames are 25 to 49 of 75: the first shows clip A, the last
// clip B, the middle one neither. The tolerance of 8 covers MLT's 4:2:0
// video and the MPEG-4 encoder on top of the adapter's conversions (a
// frame of clip A measures below 1); a middle frame must stand clearly
// above it, though in KVR10 and KVR6 the objects cover only part of the
// frame by then.
TEST_F(MeltTest, JoinsTwoClipsWithEachAdapter) {
    for (const std::string& lower : kAdapters) {
        SCOPED_TRACE(lower);
        const std::string video = folder_ + "/" + lower + ".mp4";
        const MeltRun run = joinClips(lower, KVR_TEST_HXHOME, video);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("frei0r." + std::string(lower) + ":"), std::string::npos) << run.err;
        const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
        ASSERT_EQ(frames.size(), 75u);
        ASSERT_EQ(frames[25].width, 160);
        ASSERT_EQ(frames[25].height, 128);
        EXPECT_LT(differenceFrom(frames[25], 0xdc, 0x1e, 0x1e), 8.0);
        EXPECT_LT(differenceFrom(frames[49], 0x1e, 0x28, 0xd2), 8.0);
        EXPECT_GT(differenceFrom(frames[37], 0xdc, 0x1e, 0x1e), 10.0);
        EXPECT_GT(differenceFrom(frames[37], 0x1e, 0x28, 0xd2), 10.0);
    }
}

// "transition position" keyframed once over the mix plays it whatever
// "progress" holds, until "keyframed progress" hands over to "progress".
TEST_F(MeltTest, TransitionPositionPlaysTheMixUnlessProgressIsKeyframed) {
    struct Case {
        const char* what;
        std::vector<std::string> mixer;
        bool mixed;  // frame 37 shows the scene, not clip A
    };
    const Case cases[] = {
        {"position", {"progress=0", "transition position=0=0;-1=1"}, true},
        {"keyframed", {"progress=0", "transition position=0=0;-1=1", "keyframed progress=1"}, false},
        {"keyframed and animated", {"progress=0=0;-1=1", "transition position=0", "keyframed progress=1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string video = folder_ + "/kvr9.mp4";
        const MeltRun run = joinClips("kvr9", KVR_TEST_HXHOME, video, c.mixer);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
        ASSERT_EQ(frames.size(), 75u);
        EXPECT_LT(differenceFrom(frames[25], 0xdc, 0x1e, 0x1e), 8.0);
        if (c.mixed) {
            EXPECT_LT(differenceFrom(frames[49], 0x1e, 0x28, 0xd2), 8.0);
            EXPECT_GT(differenceFrom(frames[37], 0xdc, 0x1e, 0x1e), 10.0);
        } else {
            EXPECT_LT(differenceFrom(frames[37], 0xdc, 0x1e, 0x1e), 8.0);
            EXPECT_LT(differenceFrom(frames[49], 0xdc, 0x1e, 0x1e), 8.0);
        }
    }
}

TEST_F(MeltTest, MissingSceneLibraryGivesClipAAndAMessage) {
    const std::string video = folder_ + "/kvr9.mp4";
    const std::string empty = folder_ + "/nohome";
    std::filesystem::create_directory(empty);
    const MeltRun run = joinClips("kvr9", empty, video);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frei0r.kvr9: cannot load scene 1: no scene file " + empty +
                           "/programs/kvr/scenes/kvr9_01.sce"),
              std::string::npos)
        << run.err;
    const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
    ASSERT_EQ(frames.size(), 75u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_LT(differenceFrom(frames[i], 0xdc, 0x1e, 0x1e), 8.0) << "frame " << i;
    }
    EXPECT_LT(differenceFrom(frames[60], 0x1e, 0x28, 0xd2), 8.0);
}

// A scene whose only object is missing would render the background alone:
// melt is told in words and the mix shows clip A, never a blank field.
TEST_F(MeltTest, ASceneThatWouldShowNothingIsSaidAndGivesClipA) {
    const std::string tree = folder_ + "/tree";
    std::filesystem::copy(KVR_TEST_HXHOME, tree, std::filesystem::copy_options::recursive);
    std::filesystem::remove(tree + "/programs/kvr/objects/kvr9_01_card.cob");
    const std::string video = folder_ + "/kvr9.mp4";
    const MeltRun run = joinClips("kvr9", tree, video);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frei0r.kvr9: scene 1: none of the 1 objects of " + tree +
                           "/programs/kvr/scenes/kvr9_01.sce can be loaded"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(tree + "/programs/kvr/objects/kvr9_01_card.cob does not exist"), std::string::npos) << run.err;
    const std::vector<kvrmedia::RgbFrame> frames = kvrmedia::readAllFrames(video);
    ASSERT_EQ(frames.size(), 75u);
    for (size_t i = 25; i < 50; ++i) {
        EXPECT_LT(differenceFrom(frames[i], 0xdc, 0x1e, 0x1e), 8.0) << "frame " << i;
    }
}

}  // namespace
