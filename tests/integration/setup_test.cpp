// Set-up, tear-down and install of the six plug-ins through the reference
// host: allocation order and log codes, HXHOME and scene paths, scene
// indices, tile images and their reduction, and exact release after a
// failed set-up.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "host/gui.h"
#include "host/host.h"
#include "host/plugin.h"
#include "integration/catalogue_deliverables.h"
#include "integration/failing_malloc.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace {

using kvrtest::Deliverable;
using kvrtest::kBackgroundKind;
using kvrtest::kTilePrefs;

constexpr size_t kPicture = 3840u * 2160u * 4u;
constexpr size_t kEdgeMap = 3840u * 2160u;

// An empty HXHOME (no scene file loads, unless a test writes one) and a
// field of 8 x 6.
class SetUpTest : public kvrtest::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        kvrhost::setFieldSize(8, 6);
    }
    void TearDown() override { kvrtest::disarmMallocFailure(); }

    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const kvrhost::HostCall& call : kvrhost::calls()) names.push_back(call.function);
        return names;
    }
};

TEST_P(SetUpTest, EachAllocationFailureLogsItsCodeAndTearDownFreesTheRest) {
    const Deliverable& d = GetParam();
    // Quality 2 (8 x 8 samples): a supersample tile of 8 x 8 x 24 bytes.
    plugin->qualityChoice()->qualityValue = 2;
    struct Step {
        const char* buffer;
        size_t size;
        int occurrence;
        int32_t code;
    };
    std::vector<Step> steps = {{"colourTarget", kPicture, 1, d.colourTarget}};
    if (d.background != 0) steps.push_back({"background", kPicture, 2, d.background});
    steps.push_back({"edgeMap", kEdgeMap, 1, d.edgeMap});
    steps.push_back({"supersampleTile", 8 * 8 * 24, 1, d.supersampleTile});
    steps.push_back({"depthBuffer", kPicture, d.background != 0 ? 3 : 2, d.depthBuffer});
    steps.push_back({"screenPoints", 48000, 1, d.screenPoints});
    steps.push_back({"cameraPoints", 48000, 2, d.cameraPoints});
    steps.push_back({"textureSlots", 1920, 1, d.textureSlots});

    for (const Step& step : steps) {
        SCOPED_TRACE(step.buffer);
        kvrhost::reset();
        {
            kvrtest::MallocFailure failure(step.size, step.occurrence);
            EXPECT_EQ(setUp(), -1);
            EXPECT_TRUE(kvrtest::mallocFailureHappened());
        }
        EXPECT_TRUE(oneFailureLogged(step.code));
        // Tear-down frees what was obtained, each once (AddressSanitizer
        // builds catch a double or foreign free, and leaks at exit).
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0) << "a second tear-down finds nothing to free";
    }
    // All allocations succeed: the scene file is missing.
    kvrhost::reset();
    EXPECT_EQ(setUp(), -1);
    EXPECT_TRUE(oneFailureLogged(d.firstScene));
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_P(SetUpTest, QualityOffAllocatesNoSupersampleTile) {
    plugin->qualityChoice()->qualityValue = 0;
    // A zero-byte request that fails must not fail set-up; none is made.
    kvrtest::MallocFailure failure(0);
    EXPECT_EQ(setUp(), -1);
    EXPECT_TRUE(oneFailureLogged(GetParam().firstScene));  // reached the scene: no allocation failed
    EXPECT_FALSE(kvrtest::mallocFailureHappened());
}

// HXHOME unset or too long for the path buffers (the scene path is HXHOME
// plus 32 characters and must fit 256 bytes): set-up fails with one log
// entry of the first scene's code and holds nothing; install and the preset
// menu stay quiet. The same directory spelt short enough loads.
TEST_P(SetUpTest, HomeUnsetOrTooLongFailsSetUpWithTheSceneCode) {
    const Deliverable& d = GetParam();
    kvrtest::writeEveryDefaultScene(home);
    struct Case {
        const char* what;
        std::string value;  // empty: unset
        bool loads;
    };
    const Case cases[] = {
        {"unset", "", false},
        {"255 characters", home.spelt(255), false},
        {"256 characters", home.spelt(256), false},
        {"4000 characters", home.spelt(4000), false},
        {"a directory of 240 characters below it", (home.root() / std::string(240, 'x')).string(), false},
        {"200 characters", home.spelt(200), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvrhost::reset();
        useClips(9, 7);
        if (c.value.empty()) {
            unsetenv("HXHOME");
        } else {
            setenv("HXHOME", c.value.c_str(), 1);
        }
        if (c.loads) {
            EXPECT_EQ(setUp(), 0);
            EXPECT_EQ(field(0), 0);
            EXPECT_TRUE(kvrhost::journal().empty());
            continue;
        }
        EXPECT_EQ(setUp(), -1);
        ASSERT_TRUE(oneFailureLogged(d.firstScene));
        EXPECT_EQ(field(0), -1) << "no field after a failed set-up";
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
        EXPECT_EQ(plugin->action(kvrabi::Action::install), 0);
        // A save from the preset menu: the file requester, if it opens at
        // all, is offered a directory that fits its 256-byte buffer.
        kvrhost::gui::reset();
        kvrhost::gui::setScript({kvrhost::gui::chooseArchive(kvrabi::ArchiveAction::save), kvrhost::gui::chooseFile("p")});
        EXPECT_EQ(plugin->openControl(kvrabi::Control::presetMenu), 0) << "preset menu";
        for (const kvrhost::gui::FileCall& call : kvrhost::gui::fileCalls()) {
            EXPECT_LT(call.directory.size(), 256u);
        }
        EXPECT_TRUE(kvrhost::gui::faults().empty());
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_TRUE(kvrhost::hostFaults().empty());
    }
}

// Scene indices whose file number is outside 1 to 99, the two digits of
// the file name, name no scene file, whatever lies in the scenes directory:
// set-up fails with that scene's log code and no arithmetic on the index
// overflows. The number 99 itself loads.
TEST_P(SetUpTest, SceneIndicesWithoutATwoDigitFileNumberFailSetUp) {
    const Deliverable& d = GetParam();
    kvrtest::writeEveryDefaultScene(home);
    const std::string file99 = d.file99;
    const auto writeLastLibraryScene = [&](const std::string& file) {
        if (d.lastIsOldFormat) {
            kvrtest::writeLegacyScene(home, file, {{"quad.obj"}});
        } else {
            kvrtest::writeScene(home, file, {{"quad.obj"}});
        }
    };
    writeLastLibraryScene(file99);
    // The files an unchecked digit replacement would name for the numbers
    // 100 (tens digit '0' + 10) and 0.
    writeLastLibraryScene(file99.substr(0, file99.size() - 6) + ":0.sce");
    kvrtest::writeScene(home, std::string(d.sceneFilePrefix) + "00.sce", {{"quad.obj"}});

    const int32_t indices[] = {d.index99 + 1, -1, 99, 1000, INT32_MAX, INT32_MIN, INT32_MAX - 9};
    const size_t slots[] = {kvrtest::kSceneIndex, kvrtest::kSceneIndex2};
    for (const int32_t index : indices) {
        for (int slot = 0; slot < (d.twoScenes ? 2 : 1); ++slot) {
            SCOPED_TRACE(testing::Message() << "index " << index << " in scene " << slot + 1);
            kvrhost::reset();
            plugin->getOperatorInfo();
            setWord(slots[slot], static_cast<uint32_t>(index));
            EXPECT_EQ(setUp(), -1);
            EXPECT_TRUE(oneFailureLogged(slot == 0 ? d.firstScene : d.secondScene));
            EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
        }
    }
    for (int slot = 0; slot < (d.twoScenes ? 2 : 1); ++slot) {
        SCOPED_TRACE(testing::Message() << file99 << " in scene " << slot + 1);
        kvrhost::reset();
        plugin->getOperatorInfo();
        setWord(slots[slot], static_cast<uint32_t>(d.index99));
        EXPECT_EQ(setUp(), 0);
        EXPECT_TRUE(kvrhost::journal().empty());
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    }
}

TEST_P(SetUpTest, InstallCreatesTheDataDirectoryOneLevelDeep) {
    const std::filesystem::path data = home.root() / "programs/kvr" / GetParam().dataDirectory;
    EXPECT_EQ(plugin->action(kvrabi::Action::install), 0);
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(plugin->action(kvrabi::Action::install), 0) << "an existing directory is no error";

    // Only the last level is created: without programs/kvr nothing is.
    std::filesystem::remove_all(home.root() / "programs");
    EXPECT_EQ(plugin->action(kvrabi::Action::install), 0);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "programs"));
    unsetenv("HXHOME");
    EXPECT_EQ(plugin->action(kvrabi::Action::install), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
}

TEST_P(SetUpTest, TileBackgroundIsPreparedOnlyWhereTilesExist) {
    const Deliverable& d = GetParam();
    useTilePicture(16, 16);
    EXPECT_EQ(setUp(), -1);  // the scene is missing
    if (!d.tiles) {
        for (const std::string& name : callNames()) {
            EXPECT_NE(name.rfind("tx", 0), 0u) << name;
            EXPECT_NE(name.rfind("main", 0), 0u) << name;
            EXPECT_NE(name, "opAllocImage");
        }
        return;
    }
    // Alternate first, then the main image, the picture, both tilings and
    // the picture released; both tile images stay until tear-down.
    const std::vector<kvrhost::HostCall>& calls = kvrhost::calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0].function, "opAllocImage");
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{8, 6, 1, 0}));
    EXPECT_EQ(calls[1].function, "opAllocImage");
    EXPECT_EQ(calls[2].function, "txGetOpImage");
    EXPECT_EQ(calls[2].args, (std::vector<int64_t>{1, 0}));
    const int64_t alt = calls[0].result, main = calls[1].result, picture = calls[2].result;
    EXPECT_EQ(calls[3].function, "txTileOpImagePrefs");
    EXPECT_EQ(calls[3].args, (std::vector<int64_t>{main, picture, 4}));
    EXPECT_EQ(calls[4].args, (std::vector<int64_t>{alt, picture, 12}));
    EXPECT_EQ(calls[5].function, "opFreeImage");
    EXPECT_EQ(calls[5].args, (std::vector<int64_t>{picture}));
    EXPECT_EQ(kvrhost::liveImageCount(), 2);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_P(SetUpTest, QuickRenderReducesTheTilePictureUnlessBelowFourPixels) {
    if (!GetParam().tiles) GTEST_SKIP() << "no tile background";
    struct Case {
        int size;
        int16_t num, den;
        int reduced;  // side of the reduced picture, 0: tiled unreduced
    } cases[] = {{16, 1, 8, 0}, {64, 1, 8, 8}, {16, 1, 4, 4}, {30, 2, 3, 20}, {16, 1, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.num) + "/" + std::to_string(c.den));
        kvrhost::reset();
        kvrhost::setFieldSize(8, 6);
        useTilePicture(c.size, c.size);
        EXPECT_EQ(setUp(kvrabi::code(kvrabi::ContextFlag::quickRender), c.num, c.den), -1);
        const std::vector<kvrhost::HostCall>& calls = kvrhost::calls();
        const int64_t picture = calls[2].result;
        int64_t tiled = picture;
        size_t next = 3;
        if (c.reduced != 0) {
            EXPECT_EQ(calls[3].function, "opAllocImage");
            EXPECT_EQ(calls[3].args, (std::vector<int64_t>{c.reduced, c.reduced, 1, 0}));
            EXPECT_EQ(calls[4].function, "opFreeImage");
            EXPECT_EQ(calls[4].args, (std::vector<int64_t>{picture}));
            tiled = calls[3].result;
            next = 5;
        }
        EXPECT_EQ(calls[next].function, "txTileOpImagePrefs");
        EXPECT_EQ(calls[next].args[1], tiled);
        EXPECT_EQ(calls[next + 2].function, "opFreeImage");
        EXPECT_EQ(calls[next + 2].args, (std::vector<int64_t>{tiled}));
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
    }
}

TEST_P(SetUpTest, TileStepFailuresLogNothingAndKeepNoImage) {
    if (!GetParam().tiles) GTEST_SKIP() << "no tile background";
    // The picture file is missing.
    setWord(kBackgroundKind, 1);
    ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kTilePrefs,
                                        (home.root() / "none.ppm").string()));
    EXPECT_EQ(setUp(), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);

    // Either field-sized image cannot be allocated.
    useTilePicture(16, 16);
    for (int call : {0, 1}) {
        SCOPED_TRACE(call);
        kvrhost::reset();
        kvrhost::setFieldSize(8, 6);
        kvrhost::failAllocImageCall(call);
        EXPECT_EQ(setUp(), -1);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_EQ(kvrhost::callCount("txGetOpImage"), 0);
    }
    EXPECT_TRUE(kvrhost::journal().empty());

    // The reduced picture cannot be allocated: the picture is released and
    // the two tile images wait for tear-down.
    kvrhost::reset();
    kvrhost::setFieldSize(8, 6);
    kvrhost::failAllocImageCall(2);
    EXPECT_EQ(setUp(kvrabi::code(kvrabi::ContextFlag::quickRender), 1, 2), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 2);
    EXPECT_EQ(kvrhost::callCount("txTileOpImagePrefs"), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, SetUpTest, testing::ValuesIn(kvrtest::catalogueDeliverables()),
                         kvrtest::paramName);

}  // namespace
