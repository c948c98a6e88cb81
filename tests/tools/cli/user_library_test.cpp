// The user's scene library through the kvr program: a scene built into
// $XDG_DATA_HOME/kvr plays by name beside the installed ones, `kvr list`
// names it, and what cannot play is refused in words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/kvr_program.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::contains;
using kvrtest::runKvr;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class UserLibrary : public ::testing::Test {
protected:
    kvrtest::TempFolder folder{"kvr-user-library"};
    fs::path data = folder.path() / "data";
    fs::path scenes = data / "kvr" / "scenes";
    std::string env;

    void SetUp() override {
        fs::create_directories(scenes);
        env = "XDG_DATA_HOME='" + data.string() + "' HOME=/nonexistent ";
    }

    // A user scene NAME made from a description, as a user builds one.
    // `objects`: where the objects it names are (by default its own folder's).
    void addScene(const std::string& name, const std::string& description, std::string objects = "") {
        const fs::path own = scenes / name;
        if (objects.empty()) objects = (own / "objects").string();
        fs::create_directories(own);
        writeText(own / (name + ".json"), description);
        const kvrtest::ProgramRun built =
            runKvr("scene build --scenes '" + own.string() + "' --objects '" + objects + "' '" +
                   (own / (name + ".json")).string() + "'");
        ASSERT_EQ(built.status, 0) << built.output;
    }

    kvrtest::ProgramRun kvr(const std::string& args) { return runKvr(args, env); }

    // A shipped scene's description, dumped with its objects.
    std::string shipped(const std::string& file) {
        const kvrtest::ProgramRun dump = runKvr("scene dump '" + std::string(KVR_HXHOME) + "/programs/kvr/scenes/" +
                                                file + "' --objects '" + KVR_HXHOME + "/programs/kvr/objects'");
        EXPECT_EQ(dump.status, 0) << dump.output;
        return dump.output;
    }
};

// A copy of a shipped scene played by name gives the shipped scene's
// pictures, in a one-scene and a two-scene deliverable; the run's data
// root is gone afterwards.
TEST_F(UserLibrary, UserSceneByNamePlaysAsTheSceneItCopies) {
    addScene("copy-of-two", shipped("kvr9_02.sce"));
    for (const std::string& deliverable : {"KVR9", "KVR7"}) {
        SCOPED_TRACE(deliverable);
        const fs::path mine = folder.path() / (deliverable + "-mine"), theirs = folder.path() / (deliverable + "-theirs");
        const std::string common = " -d " + deliverable + " --frames 3 --size 180x144 --overwrite -o ";
        const std::string other = deliverable == "KVR7" ? " --scene2 3" : "";
        kvrtest::ProgramRun a = kvr("render --scene copy-of-two" + other + common + "'" + mine.string() + "/'");
        ASSERT_EQ(a.status, 0) << a.output;
        // KVR9's scene 2 is the file copied; the others number their own.
        if (deliverable != "KVR9") continue;
        kvrtest::ProgramRun b = kvr("render --scene 2" + other + common + "'" + theirs.string() + "/'");
        ASSERT_EQ(b.status, 0) << b.output;
        for (const char* frame : {"out_0001.png", "out_0002.png", "out_0003.png"}) {
            EXPECT_EQ(fileText(mine / frame), fileText(theirs / frame)) << frame;
        }
    }
    for (const fs::directory_entry& e : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_FALSE(contains(e.path().filename().string(), "-run-root-") &&
                     contains(e.path().filename().string(), "kvr-"))
            << e.path();
    }
}

// Two user scenes in one two-scene run take two slots; one object file
// they share with the same contents is no clash.
TEST_F(UserLibrary, TwoUserScenesInOneRun) {
    addScene("copy-of-two", shipped("kvr9_02.sce"));
    addScene("copy-of-five", shipped("kvr9_05.sce"));
    const kvrtest::ProgramRun run = kvr("render -d KVR7 --scene copy-of-two --scene2 copy-of-five --frames 2 --size 90x72 -o '" +
                                        (folder.path() / "two").string() + "/'");
    EXPECT_EQ(run.status, 0) << run.output;
    const kvrtest::ProgramRun same = kvr("render -d KVR7 --scene copy-of-two --scene2 copy-of-two --frames 2 --size 90x72 -o '" +
                                         (folder.path() / "same").string() + "/'");
    EXPECT_EQ(same.status, 0) << same.output;
}

TEST_F(UserLibrary, ListNamesUserScenesUnderEachDeliverable) {
    addScene("spinner", shipped("kvr9_05.sce"));
    const kvrtest::ProgramRun list = kvr("list KVR9");
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(contains(list.output, "user scenes")) << list.output;
    EXPECT_TRUE(contains(list.output, "user:spinner")) << list.output;
    EXPECT_TRUE(contains(list.output, scenes.string())) << list.output;
    // user:NAME names it as well.
    const kvrtest::ProgramRun render =
        kvr("render --scene user:spinner --frames 2 --size 90x72 -o '" + (folder.path() / "s").string() + "/'");
    EXPECT_EQ(render.status, 0) << render.output;
}

// What cannot play is refused in words and nothing is written.
TEST_F(UserLibrary, RefusesInWords) {
    // An object file of the installed library's name with other contents.
    std::string clash = shipped("kvr9_02.sce");
    const size_t at = clash.find("[3.6, 2.88, -0.002]");
    ASSERT_NE(at, std::string::npos);
    clash.replace(at, 19, "[3.5, 2.88, -0.002]");
    addScene("clash", clash);
    // An old-format scene in a deliverable without an old library.
    addScene("oldone", R"({"format": "old", "entries": [{"object": "objects\\kvr9_02_card.cob",
        "positionX": 0, "positionY": 0, "positionZ": -4.856032, "heading": 0, "pitch": 0, "bank": 0,
        "scaleX": 1, "scaleY": 1}]})",
             std::string(KVR_HXHOME) + "/programs/kvr/objects");
    // Two user scenes of one run with one object file, differently.
    auto card = [](const char* x) {
        return std::string(R"({"format": "current", "objects": [{"file": "mine.cob", "parts": [{"quad": {"corners": [[)") + x +
               R"(, 2.88, 0], [-3.6, 2.88, 0], [-3.6, -2.88, 0], [3.6, -2.88, 0]], "kind": 1, "uv": "frame"}}]}],
            "entries": [{"object": "objects\\mine.cob", "parent": -1, "positionX": 0, "positionY": 0,
            "positionZ": -4.856032, "heading": 0, "pitch": 0, "bank": 0, "scaleX": 1, "scaleY": 1, "scaleZ": 1}]})";
    };
    addScene("first", card("3.6"));
    addScene("second", card("3.5"));
    addScene("again", card("3.6"));
    const struct {
        std::string args, expected;
    } cases[] = {
        {"-d KVR7 --scene first --scene2 second", "both define the object file mine.cob, differently"},
        {"--scene clash", "which the installed library holds with other contents"},
        {"--scene oldone", "old scene format, which KVR9 does not play"},
        {"--scene ../clash", "no scene named '../clash'"},
        {"--scene " + std::string(60, 'a'), "no scene named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = folder.path() / "refused.mp4";
        const kvrtest::ProgramRun run = kvr("render " + c.args + " --frames 2 --size 90x72 -o '" + out.string() + "'");
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, c.expected)) << run.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // The same object file with the same contents is no clash.
    const kvrtest::ProgramRun same = kvr("render -d KVR7 --scene first --scene2 again --frames 2 --size 90x72 -o '" +
                                         (folder.path() / "same").string() + "/'");
    EXPECT_EQ(same.status, 0) << same.output;
}

}  // namespace
