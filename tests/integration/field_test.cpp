// Whole fields through the real plug-ins and the reference host: the
// source pictures on full-frame quads, the two-scene operators' shared
// depth buffer, quick renders, backgrounds, and the refusals of a field
// with their log codes, fields too large among them. (Time direction and
// the clip each deliverable puts on the objects: time_direction_test.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "integration/catalogue_deliverables.h"
#include "integration/failing_malloc.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace {

using kvrhost::Ycbcr;
using kvrhost::YcbcrImage;
using kvrtest::Deliverable;
using kvrtest::Placement;

constexpr int kW = 40;
constexpr int kH = 30;
constexpr uint32_t kFields = 5;

const Ycbcr kRed{81, 90, 240};
const Ycbcr kBlue{41, 240, 110};

class FieldTest : public testing::Test, public kvrtest::PluginFixture {
protected:
    void SetUp() override { kvrhost::setFieldMargins({3, 2, 1, 2}); }

    void clips(const kvrhost::Clip& a, const kvrhost::Clip& b) {
        kvrhost::setClip(0, a);
        kvrhost::setClip(1, b);
    }
};

// ---- Source A on a full-frame quad --------------------------------------------

TEST_F(FieldTest, Kvr9FieldZeroReproducesSourceA) {
    load("KVR9");
    kvrtest::writeQuadObject(home, "front.lwo", 1);
    kvrtest::writeQuadObject(home, "back.lwo", 2);
    kvrtest::writeScene(home, "kvr9_01.sce",
                        {{"front.lwo"}, {"back.lwo", kvrtest::kFullFrameDepth + 5.0f}});
    const YcbcrImage a = kvrhost::patternImage(kW, kH, 11);
    clips(kvrtest::stillClip(a, kFields), kvrhost::patternClip(kW, kH, kFields, 70));

    const kvrhost::TransitionResult result = run(kFields);
    ASSERT_TRUE(result.ok());
    const YcbcrImage& field = *result.fields[0];
    const YcbcrImage expected = kvrtest::roundTrip(a);
    // The bilinear filter reads 0.9999967 texels to the left of and above
    // the sample point, so each pixel mixes in at most 0.0000033 of its
    // neighbours and truncation can lower a channel by one; converting
    // back to YCbCr turns that into a difference of at most 1 in a byte.
    EXPECT_LE(kvrtest::largestDifference(field, expected, 0, kW - 1, 0, kH - 1), 1);
    // The last column samples at u = tw, which folds onto the texture's
    // first column, and the last row likewise at v = th onto its first
    // row: they show the picture's opposite edge.
    EXPECT_GT(kvrtest::largestDifference(field, expected, kW - 1, kW, 0, kH - 1), 1);
    EXPECT_GT(kvrtest::largestDifference(field, expected, 0, kW - 1, kH - 1, kH), 1);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(FieldTest, Kvr8MapsCoordinatesOnlyForItsFirstTwoScenes) {
    load("KVR8");
    kvrtest::writeQuadObject(home, "front.lwo", 1, 1.0f, false);  // stored coordinates all 0
    for (const char* file : {"kvr8_01.sce", "kvr8_02.sce", "kvr8_03.sce"}) {
        kvrtest::writeScene(home, file, {{"front.lwo"}});
    }
    const YcbcrImage a = kvrhost::patternImage(kW, kH, 11);
    clips(kvrtest::stillClip(a, kFields), kvrhost::patternClip(kW, kH, kFields, 70));
    const YcbcrImage expected = kvrtest::roundTrip(a);
    for (uint32_t index : {0u, 1u, 2u}) {
        SCOPED_TRACE(index);
        setWord(kvrtest::kSceneIndex, index);
        const kvrhost::TransitionResult result = run(kFields, 0, {0});
        ASSERT_EQ(result.setUpResult, 0);
        const int difference = kvrtest::largestDifference(*result.fields[0], expected, 0, kW - 1, 0, kH - 1);
        if (index < 2) {
            EXPECT_LE(difference, 1) << "planar coordinates spread A over the quad";
        } else {
            EXPECT_GT(difference, 1) << "the stored coordinates are used unchanged";
        }
    }
}

// ---- Two scenes, one depth buffer ---------------------------------------------

class TwoSceneTest : public FieldTest, public testing::WithParamInterface<const char*> {};

TEST_P(TwoSceneTest, BothScenesHideEachOtherByDepth) {
    load(GetParam());
    setWord(kvrtest::kLightMode, 0);
    kvrtest::writeQuadObject(home, "full.lwo", 1);
    kvrtest::writeQuadObject(home, "small.lwo", 2, 0.25f);
    // Scene 1: a far full-frame quad. Scene 2: a small quad in front.
    kvrtest::writeScene(home, "kvr6_01.sce", {{"full.lwo", kvrtest::kFullFrameDepth}});
    kvrtest::writeScene(home, "kvr6_02.sce", {{"small.lwo", kvrtest::kFullFrameDepth - 2.0f}});
    clips(kvrhost::solidClip(kW, kH, kFields, kRed), kvrhost::solidClip(kW, kH, kFields, kBlue));
    const Ycbcr red = kvrtest::roundTrip(kRed);
    const Ycbcr blue = kvrtest::roundTrip(kBlue);

    // First pass: scene 1 with A; second pass: the small quad with B, in front.
    setWord(kvrtest::kSceneIndex, 0);
    setWord(kvrtest::kSceneIndex2, 1);
    kvrhost::TransitionResult result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    ASSERT_EQ(result.fieldResults, std::vector<int32_t>{0});
    EXPECT_EQ(result.fields[0]->colourAt(1, 1), red);
    EXPECT_EQ(result.fields[0]->colourAt(kW / 2, kH / 2), blue);

    // Swapped: the small quad (A) is drawn first and the far quad (B) of the
    // second pass does not cover it, because depth is kept between passes.
    setWord(kvrtest::kSceneIndex, 1);
    setWord(kvrtest::kSceneIndex2, 0);
    result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    EXPECT_EQ(result.fields[0]->colourAt(1, 1), blue);
    EXPECT_EQ(result.fields[0]->colourAt(kW / 2, kH / 2), red);
}

TEST_P(TwoSceneTest, SecondSceneLoadFailureHasItsOwnCode) {
    load(GetParam());
    kvrtest::writeQuadObject(home, "full.lwo", 1);
    kvrtest::writeScene(home, "kvr6_01.sce", {{"full.lwo"}});
    setWord(kvrtest::kSceneIndex2, 5);  // kvr6_06.sce does not exist
    OperatorContext context = kvrhost::makeContext(kvrabi::Action::setUp);
    EXPECT_EQ(plugin->action(context), -1);
    ASSERT_EQ(kvrhost::journal().size(), 1u);
    EXPECT_EQ(kvrhost::journal()[0].code, std::string(GetParam()) == "KVR7" ? 973 : 1001);
}

INSTANTIATE_TEST_SUITE_P(TwoSceneOperators, TwoSceneTest, testing::Values("KVR7", "KVRBonus"));

TEST_F(FieldTest, KvrBonusReadsItsSecondLibraryInTheOldFormat) {
    load("KVRBonus");
    setWord(kvrtest::kLightMode, 0);
    kvrtest::writeQuadObject(home, "full.lwo", 1);
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.25f);
    kvrtest::writeScene(home, "kvr6_10.sce", {{"small.lwo"}});
    kvrtest::writeLegacyScene(home, "kvr1_01.sce", {{"full.lwo"}});
    kvrtest::writeScene(home, "kvr6_01.sce", {{"NULL"}});  // the second scene: nothing drawn
    setWord(kvrtest::kSceneIndex2, 0);
    setWord(kvrtest::kBackgroundColour, 0xeb8080ffu);  // white around the objects
    clips(kvrhost::solidClip(kW, kH, kFields, kRed), kvrhost::solidClip(kW, kH, kFields, kBlue));
    const Ycbcr red = kvrtest::roundTrip(kRed);

    setWord(kvrtest::kSceneIndex, 9);  // kvr6_10.sce: the small quad
    kvrhost::TransitionResult result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    EXPECT_EQ(result.fields[0]->colourAt(kW / 2, kH / 2), red);
    EXPECT_EQ(result.fields[0]->colourAt(1, 1), (Ycbcr{235, 128, 128}));

    setWord(kvrtest::kSceneIndex, 10);  // kvr1_01.sce, old format: the full quad
    result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    EXPECT_EQ(result.fields[0]->colourAt(1, 1), red);

    setWord(kvrtest::kSceneIndex, 11);  // kvr1_02.sce is missing
    EXPECT_EQ(run(kFields).setUpResult, -1);
    ASSERT_FALSE(kvrhost::journal().empty());
    EXPECT_EQ(kvrhost::journal().back().code, 982);
}

// ---- Quick renders --------------------------------------------------------------

TEST_F(FieldTest, QuickRenderSkipsSupersampling) {
    load("KVR9");
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.4f);
    kvrtest::writeScene(home, "kvr9_01.sce", {{"small.lwo"}});
    clips(kvrhost::solidClip(kW, kH, kFields, {235, 128, 128}), kvrhost::solidClip(kW, kH, kFields, {}));

    setQuality(0);
    const kvrhost::TransitionResult off = run(kFields, 0, {2});
    setQuality(3);
    const kvrhost::TransitionResult smoothed = run(kFields, 0, {2});
    const kvrhost::TransitionResult quick = run(kFields, kvrabi::code(kvrabi::ContextFlag::quickRender), {2});
    ASSERT_TRUE(off.ok() && smoothed.ok() && quick.ok());
    EXPECT_NE(*smoothed.fields[2], *off.fields[2]) << "16 x 16 supersampling changes the edges";
    EXPECT_EQ(*quick.fields[2], *off.fields[2]) << "a quick render is not supersampled";
}

// ---- Backgrounds ------------------------------------------------------------------

TEST_F(FieldTest, HostSceneBackgroundAroundTheObjects) {
    load("KVR9");
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.25f);
    kvrtest::writeScene(home, "kvr9_01.sce", {{"small.lwo"}});
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    const kvrhost::Clip scene = kvrhost::patternClip(kW, kH, 4, 90);  // length 2: fields mod 4
    kvrhost::addHostScene(12, scene);
    setWord(kvrtest::kBackgroundKind, 2);
    setWord(kvrtest::kBackgroundScene, 12);

    const kvrhost::TransitionResult result = run(kFields, 0, {4, 1});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.fields[4]->colourAt(0, 0), kvrtest::roundTrip(scene.field(0)).colourAt(0, 0));
    EXPECT_EQ(result.fields[1]->colourAt(kW - 1, kH - 1),
              kvrtest::roundTrip(scene.field(1)).colourAt(kW - 1, kH - 1));

    // The scene is deleted: solid colour from now on, stored in the block.
    kvrhost::removeHostScene(12);
    const kvrhost::TransitionResult after = run(kFields, 0, {1});
    EXPECT_EQ(after.fields[1]->colourAt(0, 0), (Ycbcr{16, 128, 128}));
    EXPECT_EQ(word(kvrtest::kBackgroundKind), 0u);
}

TEST_F(FieldTest, TileBackgroundAndItsAlternate) {
    load("KVR9");
    kvrtest::writeScene(home, "kvr9_01.sce", {{"NULL"}});
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    // A 4 x 4 tile: pixel (x, y) has red 60 x, green 60 y.
    const auto tileRgb = [](int x, int y) { return static_cast<uint32_t>((60 * x) << 16 | (60 * y) << 8 | 30); };
    const std::filesystem::path file = home.write("tile.ppm", kvrtest::makePpm(4, 4, tileRgb));
    setWord(kvrtest::kBackgroundKind, 1);
    ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kvrtest::kTilePrefs, file.string()));

    const kvrhost::TransitionResult plain = run(kFields, 0, {0});
    const kvrhost::TransitionResult alternate = run(kFields, kvrabi::code(kvrabi::ContextFlag::alternateTiles), {0});
    ASSERT_TRUE(plain.ok() && alternate.ok());
    // Mode 4 tiles from the top-left corner: pixel (x, y) is tile (x % 4, y % 4).
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint32_t rgb = tileRgb(x % 4, y % 4);
            const Ycbcr host = kvrhost::rgbToYcbcr(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff);
            ASSERT_EQ(plain.fields[0]->colourAt(x, y), kvrtest::roundTrip(host)) << x << "," << y;
        }
    }
    EXPECT_NE(*alternate.fields[0], *plain.fields[0]) << "flags bit 1 takes the shifted tiling";
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

// ---- Refused fields ---------------------------------------------------------------

class FieldFailureTest : public FieldTest, public testing::WithParamInterface<Deliverable> {
protected:
    void SetUp() override {
        FieldTest::SetUp();
        load(GetParam().name);
        kvrtest::writeQuadObject(home, "full.lwo", 1);
        for (const char* file : {"kvr9_01.sce", "kvr8_01.sce", "kvr6_01.sce", "kvr6_02.sce", "kvrx_01.sce"}) {
            kvrtest::writeScene(home, file, {{"full.lwo"}});
        }
    }
    // Sets up, with a scene for every file set-up reads, for clips of
    // `width` x `height` and `count` fields; fields are then asked for one
    // by one.
    void prepare(int width, int height, uint32_t count = kFields) {
        clips(kvrhost::patternClip(width, height, count, 1), kvrhost::patternClip(width, height, count, 2));
        kvrhost::setFieldSize(width, height);
        ASSERT_EQ(setUp(), 0);
        kvrhost::reset();  // forget set-up's calls; clips and scenes go too
    }
    void expectRefusal(int32_t code) {
        ASSERT_EQ(kvrhost::journal().size(), 1u);
        EXPECT_EQ(kvrhost::journal()[0].code, code);
        EXPECT_EQ(kvrhost::journal()[0].source, GetParam().source);
        EXPECT_EQ(kvrhost::journal()[0].category, GetParam().category);
        EXPECT_TRUE(kvrhost::putFields().empty());
        EXPECT_EQ(kvrhost::liveImageCount(), 0) << "every image obtained is given back";
        EXPECT_TRUE(kvrhost::hostFaults().empty());
    }
};

TEST_P(FieldFailureTest, MissingSourceFields) {
    const Deliverable& d = GetParam();
    prepare(kW, kH);
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    kvrhost::failGetField(0, 2);
    EXPECT_EQ(field(2, kFields), -1);
    expectRefusal(d.fieldA);

    kvrhost::reset();
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    kvrhost::failGetField(1, 3);
    EXPECT_EQ(field(3, kFields), -1);
    expectRefusal(d.fieldB);

    // The operator stays ready: the next field renders.
    kvrhost::reset();
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    EXPECT_EQ(field(3, kFields), 0);
    EXPECT_EQ(kvrhost::putFields().size(), 1u);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_P(FieldFailureTest, WorkingPictureAllocationFailures) {
    const Deliverable& d = GetParam();
    constexpr int kOddW = 37, kOddH = 23;
    prepare(kOddW, kOddH);
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        kvrhost::reset();
        clips(kvrhost::patternClip(kOddW, kOddH, kFields, 1), kvrhost::patternClip(kOddW, kOddH, kFields, 2));
        {
            // Counting only the plug-in's calls: the host copies clip
            // pictures of the same size.
            kvrtest::MallocFailure failure(kOddW * kOddH * 4, which,
                                           reinterpret_cast<const void*>(plugin->descriptorValue(3)));
            EXPECT_EQ(field(1, kFields), -1);
            EXPECT_TRUE(kvrtest::mallocFailureHappened());
        }
        expectRefusal(which == 1 ? d.pictureA : d.pictureB);
    }
}

// Fields past 3840 x 2160 in either direction, however small the other,
// do not fit the working buffers: they are refused with one log entry and
// both source fields given back, nothing written past the buffers, and the
// operator goes on rendering fields that fit. So is a source B smaller
// than A. The largest field itself renders.
TEST_P(FieldFailureTest, FieldsTheBuffersCannotTake) {
    const Deliverable& d = GetParam();
    struct Size {
        int width, height;
        bool setUpForIt;  // else set up for a field of kW x kH
    };
    for (const Size s : {Size{3841, 2, false}, Size{3841, 2160, true}, Size{3841, 1, true}, Size{1, 2161, true},
                         Size{3840, 2161, true}, Size{32767, 1, true}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        if (s.setUpForIt) {
            prepare(s.width, s.height, 1);
        } else {
            prepare(kW, kH);
        }
        kvrhost::reset();
        useClips(s.width, s.height, 0, 1);
        EXPECT_EQ(field(0, kFields), -1);
        expectRefusal(d.pictureB + 6);

        kvrhost::reset();
        useClips(9, 7, 1);
        EXPECT_EQ(field(1, kFields), 0) << "a field that fits still renders";
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
    }

    // Source B smaller than source A.
    prepare(kW, kH);
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH - 1, kFields, 2));
    EXPECT_EQ(field(0, kFields), -1);
    expectRefusal(d.pictureB + 12);

    prepare(3840, 2160, 1);
    useClips(3840, 2160, 0, 1);
    EXPECT_EQ(field(0, kFields), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
    ASSERT_EQ(kvrhost::putFields().size(), 1u);
    EXPECT_EQ(kvrhost::putFields().front().picture.width, 3840);
    EXPECT_EQ(kvrhost::putFields().front().picture.height, 2160);
}

// The host calls of one field, in order: both sources, B given back right
// after its copy, the background scene's length every field (and its field
// for a host scene background), then A handed back.
TEST_P(FieldFailureTest, HostCallsOfOneField) {
    const Deliverable& d = GetParam();
    prepare(kW, kH);
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    if (d.tiles) {
        kvrhost::addHostScene(12, kvrhost::patternClip(kW, kH, 4, 90));  // length 2
        setWord(kvrtest::kBackgroundKind, 2);
        setWord(kvrtest::kBackgroundScene, 12);
    }
    ASSERT_EQ(field(3, kFields), 0);

    using Call = std::pair<std::string, std::vector<int64_t>>;
    std::vector<Call> got;
    for (const kvrhost::HostCall& call : kvrhost::calls()) got.emplace_back(call.function, call.args);
    ASSERT_GE(got.size(), 2u);
    const int64_t a = kvrhost::calls()[0].result;
    const int64_t b = kvrhost::calls()[1].result;
    std::vector<Call> expected = {{"opGetField", {0, 3}}, {"opGetField", {1, 3}}, {"opFreeImage", {b}}};
    if (d.tiles) {
        const int64_t sceneField = kvrhost::calls().size() > 4 ? kvrhost::calls()[4].result : 0;
        expected.push_back({"mainGetSceneLengthFromID", {12, 0}});
        expected.push_back({"mainGetFieldFromSceneID", {12, 3, 1, 0}});  // 3 mod 4
        expected.push_back({"opFreeImage", {sceneField}});
    }
    expected.push_back({"opPutField", {a}});
    EXPECT_EQ(got, expected);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, FieldFailureTest, testing::ValuesIn(kvrtest::catalogueDeliverables()),
                         kvrtest::paramName);

}  // namespace
