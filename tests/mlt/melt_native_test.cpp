// The native MLT transitions inside melt: two moving clips on two tracks
// and a transition between them, written as PNG pictures and compared
// byte for byte with the fields `kvr render --field-range` renders for a
// transition of the same length, settings and clip positions. The
// transition runs over its own in..out whatever its length and its stale
// progress keyframes say.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "deliverables/scene_files.h"
#include "frei0r/parameters.h"
#include "native_fixture.h"

namespace {

using kvrtest::largestDifference;

struct Case {
    const char* what;
    const char* service;
    int in, out;  // the transition's, timeline frames (inclusive)
    std::vector<std::string> properties;  // melt's name=value
    std::vector<std::string> settings;    // the same for kvr render
    bool kdenliveMix = false;             // one frame shorter (see below)
};

// The value of scene entry `entry` of a deliverable as the service takes it.
std::string sceneValue(const char* deliverable, int entry) {
    const kvr::DeliverableParams* p = kvr::findDeliverable(deliverable);
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", kvrf0r::choiceValue(entry, p->sceneCount));
    return text;
}

class MeltNativeTest : public kvrtest::NativeTest {
protected:
    // Clip A on track 0 from frame 0, clip B on track 1 from frame 25, the
    // transition from `c.in` to `c.out`; the frames in PNG files.
    std::string render(const Case& c, const std::string& a, const std::string& b) {
        const std::string profile = folder_ + "/profile";
        std::ofstream(profile) << "description=160x128 25 fps\nframe_rate_num=25\nframe_rate_den=1\nwidth=160\n"
                                  "height=128\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                                  "display_aspect_num=5\ndisplay_aspect_den=4\ncolorspace=601\n";
        const std::string frames = folder_ + "/" + c.what;
        std::filesystem::create_directory(frames);
        std::vector<std::string> args = {KVR_TEST_MELT, "-profile", profile, a, "in=0", "out=89", "-track",
                                         "-blank", "24", b, "in=0", "out=89", "-transition", c.service,
                                         "in=" + std::to_string(c.in), "out=" + std::to_string(c.out),
                                         "a_track=0", "b_track=1"};
        args.insert(args.end(), c.properties.begin(), c.properties.end());
        if (c.kdenliveMix) {
            // melt's command line takes no property name with a colon: the
            // mix mark goes into the MLT XML of the same timeline.
            const std::string xml = folder_ + "/" + c.what + ".mlt";
            std::vector<std::string> save = args;
            save.insert(save.end(), {"-consumer", "xml:" + xml});
            const kvrtest::ProcessRun saved = kvrtest::runProcess(save, kvrtest::nativeEnvironment(folder_), folder_, 60);
            EXPECT_EQ(saved.status, 0) << saved.err;
            std::string text = kvrtest::readWholeFile(xml);
            const std::string service = "<property name=\"mlt_service\">" + std::string(c.service) + "</property>";
            const size_t at = text.find(service);
            EXPECT_NE(at, std::string::npos) << text;
            if (at != std::string::npos) {
                text.insert(at + service.size(), "<property name=\"kdenlive:mixcut\">12</property>");
            }
            std::ofstream(xml) << text;
            args = {KVR_TEST_MELT, "-profile", profile, xml};
        }
        for (const char* arg : {"-consumer", "vcodec=png", "pix_fmt=rgb24", "real_time=0"}) {
            args.push_back(arg);
            if (args.back() == "-consumer") args.push_back("avformat:" + frames + "/%04d.png");
        }
        const kvrtest::ProcessRun run = kvrtest::runMelt(args, kvrtest::nativeEnvironment(folder_), folder_, frames);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find(std::string(c.service) + ":"), std::string::npos) << run.err;
        return frames;
    }

    static kvrmedia::RgbFrame frameAt(const std::string& frames, int timeline) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", timeline + 1);
        const std::vector<kvrmedia::RgbFrame> read = kvrmedia::readAllFrames(frames + name);
        return read.empty() ? kvrmedia::RgbFrame() : read[0];
    }
};

TEST_F(MeltNativeTest, EachFrameIsTheFieldOfATransitionOfTheSameLength) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());
    // Keyframes as Kdenlive saves them for a 25-frame composition: fixed
    // times, which a resize keeps.
    const std::string saved = "progress=00:00:00.000=0;00:00:00.960=1";
    const Case cases[] = {
        {"dropped", "kvr9", 25, 49, {}, {}},
        {"lengthened", "kvr9", 25, 53, {saved, "keyframed progress=0"}, {}},
        {"shortened", "kvr9", 25, 43, {saved}, {}},
        {"start moved", "kvr9", 30, 49, {saved}, {}},
        {"keyframed over its length", "kvr9", 25, 53, {"progress=0=0;-1=1", "keyframed progress=1"}, {}},
        {"scene and light", "kvr9", 25, 49,
         {"scene=" + sceneValue("KVR9", 3), "light mode=0", "mirror horizontally=1"},
         {"--scene", "4", "--light", "off", "--mirror", "horizontal"}},
        {"two scenes", "kvr7", 25, 49, {"scene=" + sceneValue("KVR7", 2), "second scene=" + sceneValue("KVR7", 4)},
         {"-d", "KVR7", "--scene", "3", "--scene2", "5"}},
        {"kvr8", "kvr8", 25, 49, {}, {"-d", "KVR8"}},
        {"kvrbonus", "kvrbonus", 25, 49, {}, {"-d", "KVRBonus"}},
        {"kvr10", "kvr10", 25, 49, {}, {"-d", "KVR10"}},
        {"kvr6", "kvr6", 25, 49, {}, {"-d", "KVR6"}},
        // As Kdenlive plants a same-track mix of 25 frames: its out point
        // one past the outgoing clip's last frame.
        {"kdenlive mix", "kvr9", 25, 50, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frames = render(c, a, b);
        const int length = c.out - c.in + (c.kdenliveMix ? 0 : 1);
        // Clip B starts at frame 25 of the timeline.
        const kvrtest::Reference reference{a, b, length, c.in, c.in - 25, c.settings};
        for (int field : {0, length / 2, length - 1}) {
            const kvrmedia::RgbFrame expected = referenceField(reference, field);
            const kvrmedia::RgbFrame got = frameAt(frames, c.in + field);
            ASSERT_EQ(got.width, 160) << "frame " << c.in + field;
            EXPECT_EQ(largestDifference(got, expected), 0) << "field " << field << " of " << length;
        }
        // Outside the transition: the clips as they are (B over A).
        EXPECT_GT(largestDifference(frameAt(frames, c.in - 1), frameAt(frames, c.in + length / 2)), 0);
    }
}

// The way Shotcut makes a transition: clips A and B overlapping on one
// track become a playlist mix, a tractor of A's tail and B's head with
// the transition inside (melt's -mix and -mixer build the same). The
// native transition there, and the frei0r adapter with its progress
// keyframed over the transition's length (as a hand-edited Shotcut
// project names it), play over the overlap: frame i of it is field i of
// its length.
TEST_F(MeltNativeTest, AShotcutStyleMixPlaysOverTheOverlap) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());
    const std::vector<std::vector<std::string>> mixers = {{"kvr9"}, {"frei0r.kvr9", "progress=0=0;-1=1"}};
    for (const std::vector<std::string>& mixer : mixers) {
        SCOPED_TRACE(mixer[0]);
        const std::string frames = folder_ + "/" + mixer[0];
        std::filesystem::create_directory(frames);
        // A's first 50 frames, then B: the last 25 of them mixed with B's first 25.
        std::vector<std::string> args = {KVR_TEST_MELT, a, "in=0", "out=49", b, "in=0", "out=89", "-mix", "25", "-mixer"};
        args.insert(args.end(), mixer.begin(), mixer.end());
        args.insert(args.end(), {"-consumer", "avformat:" + frames + "/%04d.png", "vcodec=png", "pix_fmt=rgb24",
                                 "real_time=0"});
        std::vector<std::string> env = kvrtest::nativeEnvironment(folder_);
        env.push_back(std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR);
        const kvrtest::ProcessRun run = kvrtest::runMelt(args, env, folder_, frames);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("kvr9:"), std::string::npos) << run.err;
        const kvrtest::Reference reference{a, b, 25, 25, 0, {}};
        for (int field : {0, 12, 24}) {
            const kvrmedia::RgbFrame got = frameAt(frames, 25 + field);
            ASSERT_EQ(got.width, 160) << "frame " << 25 + field;
            EXPECT_EQ(largestDifference(got, referenceField(reference, field)), 0) << "field " << field << " of 25";
        }
    }
}

// A scene of the user's library (here a copy of a shipped scene saved
// under another name) played by name through the "user scene" parameter,
// by the native transition and by the frei0r adapter: each frame is the
// field `kvr render --scene NAME` renders. A name that names no user
// scene, or is no name, is said once and the installed scene plays.
TEST_F(MeltNativeTest, AUserScenePlaysByNameAndAnUnknownOneFallsBack) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());
    // Scene 4 of a deliverable saved as a user scene.
    auto save = [&](const char* deliverable, const std::string& name) {
        const kvr::SceneFileNumber number = kvr::sceneFileNumber(*kvr::findDeliverable(deliverable), 3);
        std::string file = number.sceneTemplate;
        ASSERT_TRUE(kvr::writeSceneNumber(file.data(), file.size(), number.number));
        const std::string scenes = folder_ + "/share/kvr/scenes/" + name;
        std::filesystem::create_directories(scenes);
        std::filesystem::copy_file(std::string(KVR_TEST_HXHOME) + file, scenes + "/" + name + ".sce");
    };
    save("KVR9", "my-turn");
    save("KVR7", "my-fold");

    struct Play {
        const char* what;
        std::vector<std::string> mixer;
        std::string parameter;             // "user scene=NAME"
        std::vector<std::string> played;   // the same for kvr render; empty: the installed scenes
        const char* message;               // what stderr says, once; null: nothing
    };
    const Play plays[] = {
        {"native", {"kvr9"}, "user scene=my-turn", {"--scene", "my-turn"}, nullptr},
        {"frei0r", {"frei0r.kvr9", "progress=0=0;-1=1"}, "user scene=my-turn", {"--scene", "my-turn"}, nullptr},
        {"second scene", {"kvr7"}, "user scene 2=my-fold", {"-d", "KVR7", "--scene2", "my-fold"}, nullptr},
        {"native unknown", {"kvr9"}, "user scene=no-such", {},
         "user scene 'no-such' names no scene of the user's library"},
        {"frei0r no name", {"frei0r.kvr9", "progress=0=0;-1=1"}, "user scene=../my-turn", {},
         "user scene '../my-turn' is no scene name"},
    };
    const std::string temporary = folder_ + "/tmp";  // where the adapters make their data roots
    std::filesystem::create_directory(temporary);
    for (const Play& play : plays) {
        SCOPED_TRACE(play.what);
        const std::string frames = folder_ + "/" + play.what;
        std::filesystem::create_directory(frames);
        std::vector<std::string> args = {KVR_TEST_MELT, a, "in=0", "out=49", b, "in=0", "out=89", "-mix", "25",
                                         "-mixer"};
        args.insert(args.end(), play.mixer.begin(), play.mixer.end());
        args.push_back(play.parameter);
        args.insert(args.end(), {"-consumer", "avformat:" + frames + "/%04d.png", "vcodec=png", "pix_fmt=rgb24",
                                 "real_time=0"});
        std::vector<std::string> env = kvrtest::nativeEnvironment(folder_);
        env.push_back(std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR);
        env.push_back("TMPDIR=" + temporary);
        const kvrtest::ProcessRun run = kvrtest::runMelt(args, env, folder_, frames);
        ASSERT_EQ(run.status, 0) << run.err;
        // The run's data root went with it.
        EXPECT_TRUE(std::filesystem::is_empty(temporary));
        if (play.message == nullptr) {
            EXPECT_EQ(run.err.find("kvr9:"), std::string::npos) << run.err;
        } else {
            const size_t at = run.err.find(play.message);
            ASSERT_NE(at, std::string::npos) << run.err;
            EXPECT_NE(run.err.find("scene 1 plays instead", at), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(play.message, at + 1), std::string::npos) << "said more than once: " << run.err;
        }
        const std::vector<std::string> deliverable(play.played.begin(), play.played.begin() + (play.played.size() > 2 ? 2 : 0));
        const kvrtest::Reference reference{a, b, 25, 25, 0, play.played};
        for (int field : {0, 12, 24}) {
            const kvrmedia::RgbFrame got = frameAt(frames, 25 + field);
            ASSERT_EQ(got.width, 160) << "frame " << 25 + field;
            EXPECT_EQ(largestDifference(got, referenceField(reference, field)), 0) << "field " << field << " of 25";
        }
        // The user scene is not the installed one.
        if (!play.played.empty()) {
            const kvrtest::Reference installed{a, b, 25, 25, 0, deliverable};
            EXPECT_GT(largestDifference(frameAt(frames, 37), referenceField(installed, 12)), 0);
        }
    }
}

}  // namespace
