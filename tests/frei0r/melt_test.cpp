// The adapters inside a real frei0r host: MLT's melt lists them and joins
// two clips with each, written through MLT's avformat consumer and read
// back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "frei0r_module.h"
#include "tools/media/media.h"

extern char** environ;

namespace {

struct MeltRun {
    int status = -1;
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvrmelt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs melt with `args` (no shell in between) in an environment with the
// adapters on FREI0R_PATH and the given HXHOME.
MeltRun runMelt(const std::vector<std::string>& args, const std::string& folder,
                const std::string& hxhome) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("FREI0R_PATH=", 0) == 0 || entry.rfind("HXHOME=", 0) == 0 ||
            entry.rfind("KVR_PLUGIN_DIR=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back(std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR);
    env.push_back("HXHOME=" + hxhome);
    env.push_back(std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvStore = {KVR_TEST_MELT};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string outPath = folder + "/melt.out", errPath = folder + "/melt.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    MeltRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, KVR_TEST_MELT, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// Mean absolute difference of a frame from one colour, or from another frame.
double differenceFrom(const kvrmedia::RgbFrame& f, int r, int g, int b) {
    double sum = 0.0;
    for (size_t i = 0; i < f.rgb.size(); i += 3) {
        sum += std::abs(f.rgb[i] - r) + std::abs(f.rgb[i + 1] - g) + std::abs(f.rgb[i + 2] - b);
    }
    return sum / static_cast<double>(f.rgb.size());
}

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
    MeltRun joinClips(const std::string& lower, const std::string& hxhome, const std::string& video) {
        return runMelt({"color:#dc1e1e", "out=49", "color:#1e28d2", "out=49", "-mix", "25",
                        "-mixer", "frei0r." + lower, "progress=0=0;-1=1", "-consumer",
                        "avformat:" + video, "width=160", "height=128", "vcodec=mpeg4",
                        "qscale=2", "an=1", "real_time=0"},
                       folder_, hxhome);
    }

    std::string folder_;
};

// The adapters' names: every deliverable's name in lower case.
const std::vector<std::string> kAdapters = [] {
    std::vector<std::string> names;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        std::string name = p->name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    return names;
}();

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

}  // namespace
