// Set-up, tear-down and install of the six plug-ins through the reference
// host: allocation order and log codes, scene paths, tile images and their
// reduction, and exact release after a failed set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/plugin.h"
#include "integration/deliverable_table.h"
#include "integration/failing_malloc.h"
#include "integration/temp_home.h"

namespace {

using kvrtest::Deliverable;

constexpr size_t kPicture = 3840u * 2160u * 4u;
constexpr size_t kEdgeMap = 3840u * 2160u;

// Settings offsets shared by every layout but KVR6's.
constexpr size_t kBackgroundKind = 0x28;
constexpr size_t kTilePrefs = 0x30;

class SetUpTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        kvrhost::reset();
        plugin = kvrhost::Plugin::load(GetParam().name);
        plugin->getOperatorInfo();
        kvrhost::setFieldSize(8, 6);
    }
    void TearDown() override {
        kvrtest::disarmMallocFailure();
        plugin->action(2);
        kvrhost::reset();
    }

    // Writes a settings word; words past the block's end (KVR6's block
    // ends at 0x28) are not written.
    void setWord(size_t offset, int32_t value) {
        if (offset + sizeof value > plugin->settingsSize()) return;
        std::memcpy(plugin->settings() + offset, &value, sizeof value);
    }
    int32_t setUpAction(uint32_t flags = 0, int16_t scaleNum = 1, int16_t scaleDen = 1) {
        kvrhost::RunOptions options;
        options.flags = flags;
        options.scaleNum = scaleNum;
        options.scaleDen = scaleDen;
        OperatorContext context = kvrhost::makeContext(1, options);
        return plugin->action(context);
    }
    // The journal holds exactly one set-up failure with `code`.
    void expectOneEntry(int32_t code) {
        const Deliverable& d = GetParam();
        ASSERT_EQ(kvrhost::journal().size(), 1u);
        const kvrhost::LogEntry& entry = kvrhost::journal()[0];
        EXPECT_EQ(entry.severity, 4);
        EXPECT_EQ(entry.code, code);
        EXPECT_EQ(entry.source, d.source);
        EXPECT_EQ(entry.category, d.category);
        EXPECT_EQ(entry.text, " ");
    }
    // A tile background whose picture is a width x height PPM.
    void useTilePicture(int width, int height) {
        const std::filesystem::path file = home.write(
            "tile.ppm", kvrtest::makePpm(width, height, [](int x, int y) {
                return static_cast<uint32_t>((x * 16) << 16 | (y * 16) << 8 | 0x40);
            }));
        setWord(kBackgroundKind, 1);
        if (kTilePrefs + kvrhost::kTilePrefsSize <= plugin->settingsSize()) {
            ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kTilePrefs, file.string()));
        }
    }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const kvrhost::HostCall& call : kvrhost::calls()) names.push_back(call.function);
        return names;
    }

    kvrtest::TempHome home;  // empty: no scene file loads
    std::unique_ptr<kvrhost::Plugin> plugin;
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
            EXPECT_EQ(setUpAction(), -1);
            EXPECT_TRUE(kvrtest::mallocFailureHappened());
        }
        expectOneEntry(step.code);
        // Tear-down frees what was obtained, each once (AddressSanitizer
        // builds catch a double or foreign free, and leaks at exit).
        EXPECT_EQ(plugin->action(2), 0);
        EXPECT_EQ(plugin->action(2), 0) << "a second tear-down finds nothing to free";
    }
    // All allocations succeed: the scene file is missing.
    kvrhost::reset();
    EXPECT_EQ(setUpAction(), -1);
    expectOneEntry(d.firstScene);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_P(SetUpTest, QualityOffAllocatesNoSupersampleTile) {
    plugin->qualityChoice()->qualityValue = 0;
    // A zero-byte request that fails must not fail set-up; none is made.
    kvrtest::MallocFailure failure(0);
    EXPECT_EQ(setUpAction(), -1);
    expectOneEntry(GetParam().firstScene);  // reached the scene: no allocation failed
    EXPECT_FALSE(kvrtest::mallocFailureHappened());
}

TEST_P(SetUpTest, HomeUnsetOrTooLongFailsWithTheSceneCode) {
    const Deliverable& d = GetParam();
    unsetenv("HXHOME");
    EXPECT_EQ(setUpAction(), -1);
    expectOneEntry(d.firstScene);
    EXPECT_EQ(plugin->action(2), 0);

    kvrhost::reset();
    // The scene path is HXHOME plus 32 characters; it must fit 256 bytes.
    setenv("HXHOME", (home.root().string() + "/" + std::string(240, 'x')).c_str(), 1);
    EXPECT_EQ(setUpAction(), -1);
    expectOneEntry(d.firstScene);
}

TEST_P(SetUpTest, UnpreparedFieldIsRefusedWithoutFetchingSources) {
    kvrhost::setClip(0, kvrhost::solidClip(8, 6, 2, {}));
    kvrhost::setClip(1, kvrhost::solidClip(8, 6, 2, {}));
    OperatorContext field = kvrhost::makeContext(3, {}, 0, 2);
    EXPECT_EQ(plugin->action(field), -1);
    // After a failed set-up the operator is still unprepared.
    EXPECT_EQ(setUpAction(), -1);
    EXPECT_EQ(plugin->action(field), -1);

    const int32_t unpreparedCode = GetParam().pictureB + 18;
    ASSERT_EQ(kvrhost::journal().size(), 3u);
    EXPECT_EQ(kvrhost::journal()[0].code, unpreparedCode);
    EXPECT_EQ(kvrhost::journal()[2].code, unpreparedCode);
    EXPECT_EQ(kvrhost::callCount("opGetField"), 0);
}

TEST_P(SetUpTest, InstallCreatesTheDataDirectoryOneLevelDeep) {
    const std::filesystem::path data = home.root() / "programs/kvr" / GetParam().dataDirectory;
    EXPECT_EQ(plugin->action(7), 0);
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(plugin->action(7), 0) << "an existing directory is no error";

    // Only the last level is created: without programs/kvr nothing is.
    std::filesystem::remove_all(home.root() / "programs");
    EXPECT_EQ(plugin->action(7), 0);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "programs"));
    unsetenv("HXHOME");
    EXPECT_EQ(plugin->action(7), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
}

TEST_P(SetUpTest, TileBackgroundIsPreparedOnlyWhereTilesExist) {
    const Deliverable& d = GetParam();
    useTilePicture(16, 16);
    EXPECT_EQ(setUpAction(), -1);  // the scene is missing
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
    EXPECT_EQ(plugin->action(2), 0);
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
        EXPECT_EQ(setUpAction(1, c.num, c.den), -1);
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
        EXPECT_EQ(plugin->action(2), 0);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
    }
}

TEST_P(SetUpTest, TileStepFailuresLogNothingAndKeepNoImage) {
    if (!GetParam().tiles) GTEST_SKIP() << "no tile background";
    // The picture file is missing.
    setWord(kBackgroundKind, 1);
    ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kTilePrefs,
                                        (home.root() / "none.ppm").string()));
    EXPECT_EQ(setUpAction(), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);

    // Either field-sized image cannot be allocated.
    useTilePicture(16, 16);
    for (int call : {0, 1}) {
        SCOPED_TRACE(call);
        kvrhost::reset();
        kvrhost::setFieldSize(8, 6);
        kvrhost::failAllocImageCall(call);
        EXPECT_EQ(setUpAction(), -1);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_EQ(kvrhost::callCount("txGetOpImage"), 0);
    }
    EXPECT_TRUE(kvrhost::journal().empty());

    // The reduced picture cannot be allocated: the picture is released and
    // the two tile images wait for tear-down.
    kvrhost::reset();
    kvrhost::setFieldSize(8, 6);
    kvrhost::failAllocImageCall(2);
    EXPECT_EQ(setUpAction(1, 1, 2), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 2);
    EXPECT_EQ(kvrhost::callCount("txTileOpImagePrefs"), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
    EXPECT_EQ(plugin->action(2), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_P(SetUpTest, SecondSetUpReleasesWhatTheFirstObtained) {
    if (!GetParam().tiles) GTEST_SKIP() << "no tile images to count";
    useTilePicture(16, 16);
    EXPECT_EQ(setUpAction(), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 2);
    EXPECT_EQ(setUpAction(), -1);
    EXPECT_EQ(kvrhost::liveImageCount(), 2) << "the first set-up's tile images are released";
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, SetUpTest, testing::ValuesIn(kvrtest::kDeliverables),
                         [](const auto& info) { return kvrtest::deliverableName(info.param); });

}  // namespace
