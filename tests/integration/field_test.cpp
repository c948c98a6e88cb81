// Whole fields through the real plug-ins and the reference host: the
// source pictures on full-frame quads, reverse play, the two-scene
// operators' shared depth buffer, the other clip as background, quick
// renders, backgrounds, and the refusals of a field with their log codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "integration/deliverable_table.h"
#include "integration/failing_malloc.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace {

using kvrhost::Ycbcr;
using kvrhost::YcbcrImage;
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

TEST_F(FieldTest, SceneNumbersWithoutTwoDigitsAreRefused) {
    load("KVR9");
    kvrtest::writeQuadObject(home, "front.lwo", 1);
    // The files an unchecked digit replacement would name for indices 99
    // (number 100: tens digit '0' + 10) and -1 (number 0).
    for (const char* file : {"kvr9_:0.sce", "kvr9_00.sce", "kvr9_99.sce"}) {
        kvrtest::writeScene(home, file, {{"front.lwo"}});
    }
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    for (int32_t index : {99, -1, 1000}) {
        SCOPED_TRACE(index);
        kvrhost::reset();
        setWord(kvrtest::kSceneIndex, static_cast<uint32_t>(index));
        OperatorContext context = kvrhost::makeContext(1);
        EXPECT_EQ(plugin->action(context), -1);
        ASSERT_EQ(kvrhost::journal().size(), 1u);
        EXPECT_EQ(kvrhost::journal()[0].code, 904);
        plugin->action(2);
    }
    setWord(kvrtest::kSceneIndex, 98);  // kvr9_99.sce
    OperatorContext context = kvrhost::makeContext(1);
    EXPECT_EQ(plugin->action(context), 0);
}

// ---- Reverse play ---------------------------------------------------------------

// Source A leaves to the side over the transition and uncovers source B.
void writeWipeScene(const kvrtest::TempHome& home, const std::string& file) {
    kvrtest::writeQuadObject(home, "front.lwo", 1, 0.5f);
    kvrtest::writeQuadObject(home, "back.lwo", 2);
    kvrtest::writeScene(home, file,
                        {{"front.lwo", kvrtest::kFullFrameDepth, 0.0f, 3.0f},
                         {"back.lwo", kvrtest::kFullFrameDepth + 2.0f}});
}

TEST_F(FieldTest, Kvr9ReverseSwapsTheSourcesAndRunsTimeBackwards) {
    load("KVR9");
    setQuality(1);
    writeWipeScene(home, "kvr9_01.sce");
    const YcbcrImage p = kvrhost::patternImage(kW, kH, 3);
    const YcbcrImage q = kvrhost::patternImage(kW, kH, 4);

    clips(kvrtest::stillClip(q, kFields), kvrtest::stillClip(p, kFields));
    const kvrhost::TransitionResult forward = run(kFields);
    ASSERT_TRUE(forward.ok());

    clips(kvrtest::stillClip(p, kFields), kvrtest::stillClip(q, kFields));
    setWord(kvrtest::kReverse, 1);
    const kvrhost::TransitionResult reversed = run(kFields);
    ASSERT_TRUE(reversed.ok());

    // Reverse field i: B on kind 1, A on kind 2, at the time of forward
    // field N - 1 - i; with the clips swapped that is forward field N-1-i.
    for (uint32_t i = 0; i < kFields; ++i) {
        EXPECT_EQ(*reversed.fields[i], *forward.fields[kFields - 1 - i]) << "field " << i;
    }
    EXPECT_NE(*reversed.fields[0], *reversed.fields[kFields - 1]);
}

TEST_F(FieldTest, Kvr8IgnoresReverse) {
    load("KVR8");
    setQuality(1);
    writeWipeScene(home, "kvr8_01.sce");
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 40));
    const kvrhost::TransitionResult plain = run(kFields);
    setWord(kvrtest::kReverse, 1);
    const kvrhost::TransitionResult reversed = run(kFields);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(reversed.ok());
    for (uint32_t i = 0; i < kFields; ++i) EXPECT_EQ(*reversed.fields[i], *plain.fields[i]) << i;
    EXPECT_NE(*plain.fields[0], *plain.fields[kFields - 1]);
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
    OperatorContext context = kvrhost::makeContext(1);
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

// ---- The other clip as background ---------------------------------------------

class OtherClipTest : public FieldTest, public testing::WithParamInterface<const char*> {};

TEST_P(OtherClipTest, TheClipNotOnTheObjectsIsTheBackground) {
    const std::string name = GetParam();
    load(name);
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.25f);
    kvrtest::writeScene(home, name == "KVR10" ? "kvrx_01.sce" : "kvr6_01.sce", {{"small.lwo"}});
    const YcbcrImage a = kvrhost::patternImage(kW, kH, 5);
    const YcbcrImage b = kvrhost::patternImage(kW, kH, 6);
    clips(kvrtest::stillClip(a, kFields), kvrtest::stillClip(b, kFields));
    const Ycbcr centreOfA = kvrtest::roundTrip(a).colourAt(kW / 2, kH / 2);

    // reverse 0: B rides on the objects backwards, A is the background.
    kvrhost::TransitionResult result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    const YcbcrImage& field = *result.fields[0];
    EXPECT_EQ(field.colourAt(0, 0), kvrtest::roundTrip(a).colourAt(0, 0));
    EXPECT_EQ(field.colourAt(kW - 1, kH - 1), kvrtest::roundTrip(a).colourAt(kW - 1, kH - 1));
    EXPECT_NE(field.colourAt(kW / 2, kH / 2), centreOfA);

    // reverse 1: A on the objects, B the whole-frame background.
    setWord(kvrtest::kReverse, 1);
    result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    EXPECT_EQ(result.fields[0]->colourAt(0, 0), kvrtest::roundTrip(b).colourAt(0, 0));
    EXPECT_EQ(result.fields[0]->colourAt(kW - 1, 0), kvrtest::roundTrip(b).colourAt(kW - 1, 0));
}

INSTANTIATE_TEST_SUITE_P(OtherClipOperators, OtherClipTest, testing::Values("KVR10", "KVR6"));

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
    const kvrhost::TransitionResult quick = run(kFields, 1, {2});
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
    const kvrhost::TransitionResult alternate = run(kFields, 2, {0});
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

class FieldFailureTest : public FieldTest, public testing::WithParamInterface<kvrtest::Deliverable> {
protected:
    // Loads the deliverable with a scene for every file its set-up reads,
    // and sets up; fields are then asked for one by one.
    void prepare(int width, int height) {
        const kvrtest::Deliverable& d = GetParam();
        load(d.name);
        kvrtest::writeQuadObject(home, "full.lwo", 1);
        for (const char* file : {"kvr9_01.sce", "kvr8_01.sce", "kvr6_01.sce", "kvr6_02.sce", "kvrx_01.sce"}) {
            kvrtest::writeScene(home, file, {{"full.lwo"}});
        }
        clips(kvrhost::patternClip(width, height, kFields, 1), kvrhost::patternClip(width, height, kFields, 2));
        OperatorContext setUp = kvrhost::makeContext(1);
        ASSERT_EQ(plugin->action(setUp), 0);
        kvrhost::reset();  // forget set-up's calls; clips and scenes go too
    }
    int32_t field(uint32_t index) {
        OperatorContext context = kvrhost::makeContext(3, {}, index, kFields);
        return plugin->action(context);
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
    const kvrtest::Deliverable& d = GetParam();
    prepare(kW, kH);
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    kvrhost::failGetField(0, 2);
    EXPECT_EQ(field(2), -1);
    expectRefusal(d.fieldA);

    kvrhost::reset();
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    kvrhost::failGetField(1, 3);
    EXPECT_EQ(field(3), -1);
    expectRefusal(d.fieldB);

    // The operator stays ready: the next field renders.
    kvrhost::reset();
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    EXPECT_EQ(field(3), 0);
    EXPECT_EQ(kvrhost::putFields().size(), 1u);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_P(FieldFailureTest, WorkingPictureAllocationFailures) {
    const kvrtest::Deliverable& d = GetParam();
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
            EXPECT_EQ(field(1), -1);
            EXPECT_TRUE(kvrtest::mallocFailureHappened());
        }
        expectRefusal(which == 1 ? d.pictureA : d.pictureB);
    }
}

TEST_P(FieldFailureTest, FieldsTheBuffersCannotTake) {
    const kvrtest::Deliverable& d = GetParam();
    prepare(kW, kH);
    // Wider than 3840: refused, nothing written past the buffers.
    clips(kvrhost::patternClip(3841, 2, kFields, 1), kvrhost::patternClip(3841, 2, kFields, 2));
    EXPECT_EQ(field(0), -1);
    expectRefusal(d.pictureB + 6);

    // Source B smaller than source A.
    kvrhost::reset();
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH - 1, kFields, 2));
    EXPECT_EQ(field(0), -1);
    expectRefusal(d.pictureB + 12);
}

// The host calls of one field, in order: both sources, B given back right
// after its copy, the background scene's length every field (and its field
// for a host scene background), then A handed back.
TEST_P(FieldFailureTest, HostCallsOfOneField) {
    const kvrtest::Deliverable& d = GetParam();
    prepare(kW, kH);
    clips(kvrhost::patternClip(kW, kH, kFields, 1), kvrhost::patternClip(kW, kH, kFields, 2));
    if (d.tiles) {
        kvrhost::addHostScene(12, kvrhost::patternClip(kW, kH, 4, 90));  // length 2
        setWord(kvrtest::kBackgroundKind, 2);
        setWord(kvrtest::kBackgroundScene, 12);
    }
    ASSERT_EQ(field(3), 0);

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

INSTANTIATE_TEST_SUITE_P(AllDeliverables, FieldFailureTest, testing::ValuesIn(kvrtest::kDeliverables),
                         [](const auto& info) { return kvrtest::deliverableName(info.param); });

}  // namespace
