// Kdenlive itself, under Xvfb, edits a project with a native KVR9
// composition through its own actions, as a user does with the keyboard:
// select the composition under the playhead, move the playhead frame by
// frame, "Resize Item End" / "Resize Item Start" to the playhead, undo,
// save, quit, reopen. The project Kdenlive saved is then rendered by
// kdenlive_render; the composition's first, middle and last frames are
// fields 0, N/2 and N-1 of a transition of its new length N, byte for byte
// as `kvr render --field-range` renders them. A screenshot of the window
// after the last resize stays in the build tree (tests/mlt/artifacts).
// Same-track mixes, one and a chain of two, made with Mix Clips and
// switched to KVR9 in their panels, play from the outgoing clip to the
// incoming one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frei0r/kdenlive_project.h"
#include "frei0r/kdenlive_requirements.h"
#include "kdenlive_render.h"
#include "kdenlive_session.h"
#include "native_fixture.h"

namespace {

using kvrtest::largestDifference;

constexpr int kFps = 25;

// Every program the test needs, or the one that is missing.
std::string missingProgram() {
    const std::pair<const char*, const char*> programs[] = {
        {KVR_TEST_KDENLIVE, "kdenlive (Debian package kdenlive)"},
        {KVR_TEST_KDENLIVE_RENDER, "kdenlive_render (Debian package kdenlive)"},
        {KVR_TEST_XVFB, "Xvfb (Debian package xvfb)"},
        {KVR_TEST_DBUS_RUN_SESSION, "dbus-run-session (Debian package dbus-daemon)"},
        {KVR_TEST_XDOTOOL, "xdotool (Debian package xdotool)"}};
    for (const auto& [path, what] : programs) {
        if (std::string(path).empty()) return what;
    }
    return "";
}

class KdenliveGuiNativeTest : public kvrtest::NativeTest {
protected:
    void SetUp() override {
        kvrtest::NativeTest::SetUp();
        if (IsSkipped()) return;
        const std::string missing = missingProgram();
        if (!missing.empty()) GTEST_FAIL() << "cannot run Kdenlive under Xvfb: no " << missing;
        const std::string effects = kvrtest::missingFrei0rEffects();
        if (!effects.empty()) GTEST_FAIL() << effects;
        session_.setXdotool(KVR_TEST_XDOTOOL);
        // Kdenlive's menu file (with its shortcuts) lies in share/ beside
        // its bin/.
        const std::filesystem::path prefix =
            std::filesystem::path(KVR_TEST_KDENLIVE).parent_path().parent_path();
        session_.setMenuFile((prefix / "share/kxmlgui5/kdenlive/kdenliveui.rc").string());
        const std::string why = session_.startDisplay(KVR_TEST_XVFB, folder_);
        if (!why.empty()) GTEST_FAIL() << why;
    }

    // Kdenlive and Xvfb end before the folder they write in goes.
    void TearDown() override {
        session_.stop();
        kvrtest::NativeTest::TearDown();
    }

    // Opens `project` in Kdenlive with the build's module and descriptions.
    std::string open(const std::string& project, const std::string& log,
                     const std::string& ready = "qml: loaded composition") {
        return session_.open({KVR_TEST_DBUS_RUN_SESSION, KVR_TEST_KDENLIVE}, project,
                             {std::string("MLT_REPOSITORY=") + KVR_TEST_MLT_MODULE_DIR,
                              "XDG_DATA_DIRS=" + std::filesystem::path(KVR_TEST_KDENLIVE_DIR).parent_path().parent_path().string() +
                                  ":/usr/local/share:/usr/share",
                              std::string("HXHOME=") + KVR_TEST_HXHOME,
                              std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR},
                             folder_ + "/" + log, ready);
    }

    // Saves with Ctrl+S and waits until the file shows the composition
    // at `in`..`out`; the place it shows.
    std::pair<int, int> saveAndRead(const std::string& project, int in, int out) {
        session_.keys({"ctrl+s"});
        std::pair<int, int> place;
        session_.waitFor(
            [&] {
                place = kvrtest::compositionPlace(kvrtest::readWholeFile(project), "kvr9", kFps);
                return place == std::pair<int, int>(in, out);
            },
            20);
        return place;
    }

    // Renders the project as Kdenlive saved it; checks the composition's
    // first, middle and last frames against the kvr program's fields.
    void checkRender(const std::string& project, const std::string& a, const std::string& b, int in, int out) {
        const std::vector<kvrmedia::RgbFrame> frames = kvrtest::renderKdenliveProject(
            KVR_TEST_KDENLIVE_RENDER, KVR_TEST_MELT, kvrtest::readWholeFile(project),
            kvrtest::nativeEnvironment(folder_), folder_, "render" + std::to_string(in) + "_" + std::to_string(out),
            out + 1);
        ASSERT_EQ(frames.size(), static_cast<size_t>(out + 1));
        const int length = out - in + 1;
        const kvrtest::Reference reference{a, b, length, in, in - 25, {}};
        for (int field : {0, length / 2, length - 1}) {
            EXPECT_EQ(largestDifference(frames[static_cast<size_t>(in + field)], referenceField(reference, field)), 0)
                << "field " << field << " of " << length;
        }
    }

    // What a failure shows: the screen and Kdenlive's log, kept in the
    // build tree.
    std::string evidence(const std::string& what) {
        const std::string shot = std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive_native_" + what + ".png";
        const std::string failed = session_.screenshot(KVR_TEST_FFMPEG, shot);
        const std::string log = std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive_native.log";
        std::ofstream(log) << session_.log();
        return "screenshot " + (failed.empty() ? shot : failed) + ", Kdenlive's log " + log;
    }

    kvrtest::KdenliveSession session_;
};

TEST_F(KdenliveGuiNativeTest, ResizedSavedAndReopenedTheCompositionFollowsItsLength) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());

    // As Kdenlive 22.12 saves a KVR9 composition dropped over the 25-frame
    // overlap: every parameter at its description's default, the progress
    // keyframes as times. The playhead inside it on V2, the timeline
    // zoomed in far enough to see it.
    std::vector<std::pair<std::string, std::string>> saved = kvrtest::describedDefaults(
        kvrtest::readWholeFile(std::string(KVR_TEST_KDENLIVE_DIR) + "/kvr9_mlt.xml"));
    ASSERT_GT(saved.size(), 8u);
    for (auto& [name, value] : saved) {
        if (name == "progress") value = "00:00:00.000=0;00:00:00.960=1";
    }
    kvrtest::Project project;
    project.a = {a, "A", 90};
    project.b = {b, "B", 90};
    project.bStart = 25;
    project.compositions.push_back({"kvr9", 25, 49, saved});
    project.docProperties = {{"position", "37"}, {"activeTrack", "1"}, {"zoom", "3"}};
    const std::string path = folder_ + "/edit.kdenlive";
    std::ofstream(path) << kvrtest::kdenliveProject(project, folder_);

    // First session: select the composition at frame 37, the playhead 17
    // frames on to 54, "Resize Item End" (")"): its end at 53, 29 frames.
    std::string why = open(path, "kdenlive1.log");
    ASSERT_EQ(why, "") << evidence("open");
    session_.keys({kvrtest::kSelectComposition});
    session_.keyTimes("Right", 17);
    session_.keys({"parenright"});
    std::pair<int, int> place = saveAndRead(path, 25, 53);
    ASSERT_EQ(place, std::pair(25, 53)) << "the composition after its end was resized to the playhead; "
                                        << evidence("end");
    EXPECT_TRUE(session_.quit()) << "Kdenlive did not quit on Ctrl+Q";
    checkRender(path, a, b, 25, 53);

    // Second session on the file Kdenlive saved (the playhead where it was
    // left, 54): the end pulled in to the playhead at 45 and undone, then
    // the start moved to the playhead at 32 ("Resize Item Start", "(").
    why = open(path, "kdenlive2.log");
    ASSERT_EQ(why, "") << evidence("reopen");
    session_.keyTimes("Left", 9);
    session_.keys({kvrtest::kSelectComposition, "parenright"});
    place = saveAndRead(path, 25, 44);
    ASSERT_EQ(place, std::pair(25, 44)) << "the composition after its end was pulled in to the playhead; "
                                        << evidence("pulled");
    session_.keys({"ctrl+z"});
    session_.keys({kvrtest::kSelectComposition});
    session_.keyTimes("Left", 13);
    session_.keys({"parenleft"});
    place = saveAndRead(path, 32, 53);
    ASSERT_EQ(place, std::pair(32, 53)) << "the composition after an end resize, its undo and a start resize; "
                                        << evidence("start");
    // The window after the resize with the playhead in the middle of the
    // composition, for the README.
    session_.keyTimes("Right", 11);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(session_.screenshot(KVR_TEST_FFMPEG, std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive_native_resized.png"),
              "");
    EXPECT_TRUE(session_.quit()) << "Kdenlive did not quit on Ctrl+Q";
    checkRender(path, a, b, 32, 53);
}

// A same-track mix: clip A then clip B on V1, cut at frame 50. Kdenlive
// mixes them (Select Clip on B, Timeline > Mix Clips: its own luma mix of
// one second, 37 to 62), and the mix's type is switched to KVR9 in its
// panel (the list at its top, "Change composition type"). Saved and
// rendered, the mix's first, middle and last frames are the fields of a
// transition of its length from clip A to clip B.
TEST_F(KdenliveGuiNativeTest, ASameTrackMixSwitchedToKvr9PlaysFromClipAToClipB) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());
    kvrtest::Project project;
    project.a = {a, "A", 90};
    project.b = {b, "B", 90};
    project.sameTrack = true;
    project.bStart = 50;
    project.bIn = 25;
    project.docProperties = {{"position", "50"}, {"activeTrack", "0"}, {"zoom", "3"}};
    const std::string path = folder_ + "/mix.kdenlive";
    std::ofstream(path) << kvrtest::kdenliveProject(project, folder_);

    ASSERT_EQ(open(path, "kdenlive.log", "qml: loaded clip:"), "") << evidence("open");
    session_.keys({kvrtest::kSelectClip, kvrtest::kMixClips});
    std::pair<int, int> mix;
    session_.keys({"ctrl+s"});
    const bool mixed = session_.waitFor(
        [&] {
            const std::string saved = kvrtest::readWholeFile(path);
            mix = kvrtest::compositionPlace(saved, "luma", kFps);
            return saved.find("kdenlive:mixcut") != std::string::npos && mix.first >= 0;
        },
        20);
    ASSERT_TRUE(mixed) << "Kdenlive saved no mix; " << evidence("mix");
    // The mix in the timeline (at this zoom, 37 to 62 lie at x 330 to 480),
    // then the list of types in its panel: typing picks the entry.
    session_.click(400, 630);
    session_.click(1319, 429);
    session_.type("KVR9");
    session_.keys({"Return"});
    session_.focus();
    const std::pair<int, int> place = saveAndRead(path, mix.first, mix.second);
    ASSERT_EQ(place, mix) << "the mix is not a KVR9 one after its type was switched; " << evidence("switch");
    const std::string saved = kvrtest::readWholeFile(path);
    EXPECT_NE(saved.find("<property name=\"kdenlive:mixcut\">"), std::string::npos);
    EXPECT_TRUE(session_.quit()) << "Kdenlive did not quit on Ctrl+Q";

    const std::vector<kvrmedia::RgbFrame> frames = kvrtest::renderKdenliveProject(
        KVR_TEST_KDENLIVE_RENDER, KVR_TEST_MELT, saved, kvrtest::nativeEnvironment(folder_), folder_, "render",
        mix.second + 1);
    ASSERT_EQ(frames.size(), static_cast<size_t>(mix.second + 1));
    // Clip B's frame at the mix's start: it plays from frame 25 at 50.
    // Kdenlive ends clip A one frame before the mix's out point, where B
    // shows alone: the mix plays over one frame fewer.
    const int length = mix.second - mix.first;
    const kvrtest::Reference reference{a, b, length, mix.first, mix.first - 50 + 25, {}};
    for (int field : {0, length / 2, length - 1}) {
        EXPECT_EQ(largestDifference(frames[static_cast<size_t>(mix.first + field)], referenceField(reference, field)), 0)
            << "field " << field << " of " << length;
    }
}

// The same-track mixes of a saved project, in timeline order: each
// transition inside a track's tractor marked "kdenlive:mixcut", with its
// in and out frames and its service.
struct SavedMix {
    int in = -1, out = -1;
    std::string service, xml;
};

std::vector<SavedMix> savedMixes(const std::string& project) {
    std::vector<SavedMix> mixes;
    const std::string mark = "<property name=\"kdenlive:mixcut\">";
    for (size_t at = project.find(mark); at != std::string::npos; at = project.find(mark, at + 1)) {
        const size_t start = project.rfind("<transition ", at);
        const size_t end = project.find("</transition>", at);
        if (start == std::string::npos || end == std::string::npos) break;
        SavedMix mix;
        mix.xml = project.substr(start, end - start);
        const std::string head = mix.xml.substr(0, mix.xml.find('>'));
        auto attribute = [&](const std::string& key) {
            const size_t a = head.find(" " + key + "=\"");
            if (a == std::string::npos) return std::string();
            const size_t from = a + key.size() + 3;
            return head.substr(from, head.find('"', from) - from);
        };
        mix.in = kvrtest::frameOfTime(attribute("in"), kFps);
        mix.out = kvrtest::frameOfTime(attribute("out"), kFps);
        const std::string serviceMark = "<property name=\"mlt_service\">";
        const size_t s = mix.xml.find(serviceMark);
        if (s != std::string::npos) {
            const size_t from = s + serviceMark.size();
            mix.service = mix.xml.substr(from, mix.xml.find('<', from) - from);
        }
        mixes.push_back(mix);
    }
    std::sort(mixes.begin(), mixes.end(), [](const SavedMix& x, const SavedMix& y) { return x.in < y.in; });
    return mixes;
}

// A clip with a mix at both ends: clips A, B and C one after the other on
// V1 (cuts at 50 and 100). Kdenlive mixes A with B and B with C (Select
// Clip, Mix Clips, each with the playhead on the incoming clip) and both
// mixes are switched to KVR9 in their panels. Kdenlive puts clip C on the
// track's other internal playlist than clip B, so the second mix takes
// its outgoing clip from the b_track; both play from the outgoing clip to
// the incoming one, their first, middle and last frames the fields of a
// transition of their length.
TEST_F(KdenliveGuiNativeTest, BothMixesOfAClipMixedAtEachEndPlayFromTheOutgoingClip) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90),
                      c = movingClip("c", "mandelbrot", 90);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    kvrtest::Project project;
    project.a = {a, "A", 90};
    project.b = {b, "B", 90};
    project.c = {c, "C", 90};
    project.sameTrack = true;
    project.bStart = 50;
    project.bIn = 25;
    project.cStart = 100;
    project.cIn = 25;
    project.docProperties = {{"position", "50"}, {"activeTrack", "0"}, {"zoom", "3"}};
    const std::string path = folder_ + "/chain.kdenlive";
    std::ofstream(path) << kvrtest::kdenliveProject(project, folder_);

    ASSERT_EQ(open(path, "kdenlive.log", "qml: loaded clip:"), "") << evidence("chain_open");
    session_.keys({kvrtest::kSelectClip, kvrtest::kMixClips});
    session_.keyTimes("Right", 50);
    session_.keys({kvrtest::kSelectClip, kvrtest::kMixClips});
    session_.keys({"ctrl+s"});
    std::vector<SavedMix> mixes;
    const bool mixed = session_.waitFor(
        [&] {
            mixes = savedMixes(kvrtest::readWholeFile(path));
            return mixes.size() == 2;
        },
        20);
    ASSERT_TRUE(mixed) << "Kdenlive saved " << mixes.size() << " mixes, not 2; " << evidence("chain_mix");
    // Each mix in the timeline (at this zoom frame f lies at x 108 + 6 f),
    // then the list of types in its panel.
    for (const SavedMix& m : mixes) {
        session_.click(108 + 6 * (m.in + m.out) / 2, 630);
        session_.click(1319, 429);
        session_.type("KVR9");
        session_.keys({"Return"});
        session_.focus();
    }
    session_.keys({"ctrl+s"});
    std::vector<SavedMix> switched;
    session_.waitFor(
        [&] {
            switched = savedMixes(kvrtest::readWholeFile(path));
            return switched.size() == 2 && switched[0].service == "kvr9" && switched[1].service == "kvr9";
        },
        20);
    ASSERT_EQ(switched.size(), 2u) << evidence("chain_switch");
    for (size_t i = 0; i < switched.size(); ++i) {
        EXPECT_EQ(switched[i].service, "kvr9") << "mix " << i << " was not switched to KVR9; " << evidence("chain_switch");
        EXPECT_EQ(std::pair(switched[i].in, switched[i].out), std::pair(mixes[i].in, mixes[i].out)) << "mix " << i;
    }
    // Kdenlive's way of planting the second mix: clip C on the a_track's
    // playlist, with clip A.
    const std::string saved = kvrtest::readWholeFile(path);
    const size_t playlist0 = saved.find("<playlist id=\"playlist0\">");
    ASSERT_NE(playlist0, std::string::npos);
    const std::string firstPlaylist = saved.substr(playlist0, saved.find("</playlist>", playlist0) - playlist0);
    EXPECT_NE(firstPlaylist.find("producer=\"" + std::string("producer2")), std::string::npos)
        << "clip C is not on the track's first playlist: " << firstPlaylist;
    EXPECT_TRUE(session_.quit()) << "Kdenlive did not quit on Ctrl+Q";
    if (HasFailure()) return;

    const int lastFrame = switched[1].out;
    const std::vector<kvrmedia::RgbFrame> frames = kvrtest::renderKdenliveProject(
        KVR_TEST_KDENLIVE_RENDER, KVR_TEST_MELT, saved, kvrtest::nativeEnvironment(folder_), folder_, "render",
        lastFrame + 1);
    ASSERT_EQ(frames.size(), static_cast<size_t>(lastFrame + 1));
    // Clip B plays its frame t - 25 at t, clip C its frame t - 75; each
    // mix plays over one frame fewer than its in and out points span.
    struct Played {
        const char* what;
        std::string outgoing, incoming;
        int outgoingOffset, incomingOffset;
    };
    const Played played[] = {{"A to B", a, b, 0, -25}, {"B to C", b, c, -25, -75}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(played[i].what);
        const int in = switched[i].in, length = switched[i].out - switched[i].in;
        const kvrtest::Reference reference{played[i].outgoing, played[i].incoming, length,
                                           in + played[i].outgoingOffset, in + played[i].incomingOffset, {}};
        for (int field : {0, length / 2, length - 1}) {
            EXPECT_EQ(largestDifference(frames[static_cast<size_t>(in + field)], referenceField(reference, field)), 0)
                << "field " << field << " of " << length;
        }
    }
}

}  // namespace
