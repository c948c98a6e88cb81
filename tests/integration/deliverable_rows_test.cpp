// What sets the six deliverables apart, seen through the real plug-ins: the
// scene files each index names, the texture coordinates a scene gets when
// it loads, back faces, sampling in quick renders and the passes the edge
// supersampler replays. One row per deliverable. (The clips on the objects
// and the time direction: time_direction_test.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/catalogue_deliverables.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace {

using kvrhost::Ycbcr;
using kvrhost::YcbcrImage;
using kvrtest::Deliverable;
using kvrtest::kDeliverables;

constexpr int kW = 40;
constexpr int kH = 30;
constexpr uint32_t kFields = 5;

const Ycbcr kRed{81, 90, 240};
const Ycbcr kBlue{41, 240, 110};
const uint32_t kWhiteWord = 0xeb8080ffu;

class Rows : public kvrtest::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        setWord(kvrtest::kLightMode, 0);  // unlit: the clips' colours as they are
        if (GetParam().twoScenes) setWord(kvrtest::kSceneIndex2, 0);
    }
    bool otherClipBackground() const { return !GetParam().tiles; }
    // The first scene file of the deliverable's library.
    std::string firstScene() const { return std::string(GetParam().sceneFilePrefix) + "01.sce"; }
    void clips(const kvrhost::Clip& a, const kvrhost::Clip& b) {
        kvrhost::setClip(0, a);
        kvrhost::setClip(1, b);
    }
};

// ---- Scene files: the first and last index of each library ------------------

// With only the two end files in the scenes directory, the first and the
// last index set up and the index past the last names no file. The last
// file of KVRBonus is readable only by the old-format loader.
TEST_P(Rows, SceneFilesAtTheEndsOfTheLibrary) {
    const Deliverable& d = GetParam();
    kvrtest::writeQuadObject(home, "full.lwo", 1);
    kvrtest::writeScene(home, firstScene(), {{"full.lwo"}});
    if (d.lastIsOldFormat) {
        kvrtest::writeLegacyScene(home, d.lastFile, {{"full.lwo"}});
    } else {
        kvrtest::writeScene(home, d.lastFile, {{"full.lwo"}});
    }
    clips(kvrhost::solidClip(kW, kH, kFields, kRed), kvrhost::solidClip(kW, kH, kFields, kBlue));
    for (const int index : {0, d.lastIndex}) {
        SCOPED_TRACE(index);
        setWord(kvrtest::kSceneIndex, static_cast<uint32_t>(index));
        if (GetParam().twoScenes) setWord(kvrtest::kSceneIndex2, static_cast<uint32_t>(index));
        const kvrhost::TransitionResult result = run(kFields, 0, {0});
        EXPECT_EQ(result.setUpResult, 0);
        EXPECT_TRUE(kvrhost::journal().empty());
    }
    setWord(kvrtest::kSceneIndex, static_cast<uint32_t>(d.lastIndex + 1));
    EXPECT_EQ(run(kFields, 0, {0}).setUpResult, -1);
    ASSERT_EQ(kvrhost::journal().size(), 1u);
    EXPECT_EQ(kvrhost::journal()[0].code, GetParam().firstScene);
}

// ---- Texture coordinates given at scene load ---------------------------------

// A full-frame quad of two triangles of kinds `first` and `second`, whose
// stored coordinates are all 0.
void writeFlatQuad(const kvrtest::TempHome& home, const std::string& name, int32_t first, int32_t second) {
    kvrauthor::Mesh mesh;
    const int32_t topLeft = mesh.addPoint(3.6f, 2.88f, 0.0f);
    const int32_t topRight = mesh.addPoint(-3.6f, 2.88f, 0.0f);
    const int32_t bottomRight = mesh.addPoint(-3.6f, -2.88f, 0.0f);
    const int32_t bottomLeft = mesh.addPoint(3.6f, -2.88f, 0.0f);
    mesh.addTriangle(topLeft, topRight, bottomRight, first, {0, 0, 0, 0, 0, 0});
    mesh.addTriangle(topLeft, bottomRight, bottomLeft, second, {0, 0, 0, 0, 0, 0});
    kvrauthor::writeObjectFile((home.objects() / name).string(), mesh.toFile());
}

enum class Mapping {
    spread,    // the picture spreads over the quad as it is
    stored,    // the stored coordinates: one texel over the whole field
    unboxed,   // coordinates from a box no polygon of the kind widened
};

// Where coordinates are mapped when the scene loads, the picture spreads
// over the quad; where those of the object file stay, one texel covers the
// field. KVR9 (and KVR8 for its first scenes) boxes each kind by itself;
// KVR10 boxes kind 1 only and maps kind 2 from that box, so a quad of kind
// 2 alone gets no spread.
TEST_P(Rows, TextureCoordinatesAtSceneLoad) {
    const std::string name = GetParam().name;
    const bool mapped = name == "KVR9" || name == "KVR8" || name == "KVR10";
    struct Case {
        const char* what;
        int32_t first, second;
        Mapping mapping;
    };
    const Case cases[] = {
        {"one triangle of each kind", 1, 2, mapped ? Mapping::spread : Mapping::stored},
        {"kind 2 only", 2, 2,
         name == "KVR10" ? Mapping::unboxed : (mapped ? Mapping::spread : Mapping::stored)},
    };
    const YcbcrImage picture = kvrhost::patternImage(kW, kH, 11);
    // Both clips show the picture, so that it does not matter which rides on
    // which kind.
    clips(kvrtest::stillClip(picture, kFields), kvrtest::stillClip(picture, kFields));
    const YcbcrImage expected = kvrtest::roundTrip(picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFlatQuad(home, "flat.lwo", c.first, c.second);
        kvrtest::writeScene(home, firstScene(), {{"flat.lwo"}});
        const kvrhost::TransitionResult result = run(kFields, 0, {0});
        ASSERT_EQ(result.setUpResult, 0);
        const YcbcrImage& field = *result.fields[0];
        bool uniform = true;
        for (int y = 0; y < kH - 1; ++y)
            for (int x = 0; x < kW - 1; ++x) uniform = uniform && field.colourAt(x, y) == field.colourAt(0, 0);
        // See Kvr9FieldZeroReproducesSourceA for the one level.
        const int difference = kvrtest::largestDifference(field, expected, 0, kW - 1, 0, kH - 1);
        switch (c.mapping) {
            case Mapping::spread: EXPECT_LE(difference, 1); break;
            case Mapping::stored: EXPECT_TRUE(uniform); break;
            case Mapping::unboxed: EXPECT_GT(difference, 1); break;
        }
    }
}

// ---- Back faces ------------------------------------------------------------------

// A full-frame quad of kind 1 wound to face away from the camera, over a
// white background (or the other clip): only KVR8 draws it.
void writeBackFacingQuad(const kvrtest::TempHome& home, const std::string& name) {
    kvrauthor::Mesh mesh;
    const int32_t topLeft = mesh.addPoint(3.6f, 2.88f, 0.0f);
    const int32_t topRight = mesh.addPoint(-3.6f, 2.88f, 0.0f);
    const int32_t bottomRight = mesh.addPoint(-3.6f, -2.88f, 0.0f);
    const int32_t bottomLeft = mesh.addPoint(3.6f, -2.88f, 0.0f);
    mesh.addTriangle(topLeft, bottomRight, topRight, 1, {0, 0, 1, 1, 1, 0});
    mesh.addTriangle(topLeft, bottomLeft, bottomRight, 1, {0, 0, 0, 1, 1, 1});
    kvrauthor::writeObjectFile((home.objects() / name).string(), mesh.toFile());
}

TEST_P(Rows, BackFacesDrawnOnlyByKvr8) {
    const bool drawn = std::string(GetParam().name) == "KVR8";
    writeBackFacingQuad(home, "away.lwo");
    kvrtest::writeScene(home, firstScene(), {{"away.lwo"}});
    clips(kvrhost::solidClip(kW, kH, kFields, kRed), kvrhost::solidClip(kW, kH, kFields, kBlue));
    if (!otherClipBackground()) setWord(kvrtest::kBackgroundColour, kWhiteWord);
    // KVR10 and KVR6 put clip B on the objects and show clip A behind them.
    const Ycbcr onObject = kvrtest::roundTrip(otherClipBackground() ? kBlue : kRed);
    const Ycbcr background = otherClipBackground() ? kvrtest::roundTrip(kRed) : Ycbcr{235, 128, 128};
    const kvrhost::TransitionResult result = run(kFields, 0, {0});
    ASSERT_EQ(result.setUpResult, 0);
    EXPECT_EQ(result.fields[0]->colourAt(kW / 2, kH / 2), drawn ? onObject : background);
}

// ---- Sampling in quick renders -------------------------------------------------

// A half-size quad minifies the picture, so bilinear samples mix texels.
// KVR10 and KVR6 sample the nearest texel in quick renders: every pixel on
// the quad is then exactly a picture pixel. The others render a quick field
// (no supersampling at quality 0) exactly as a full one.
TEST_P(Rows, BilinearSamplingInQuickRenders) {
    const bool nearestWhenQuick = otherClipBackground();
    const YcbcrImage picture = kvrhost::patternImage(kW, kH, 21);
    clips(kvrtest::stillClip(picture, kFields), kvrtest::stillClip(picture, kFields));
    kvrtest::writeQuadObject(home, "half.lwo", 1, 0.5f);
    kvrtest::writeScene(home, firstScene(), {{"half.lwo"}});
    setQuality(0);
    const kvrhost::TransitionResult full = run(kFields, 0, {0});
    const kvrhost::TransitionResult quick = run(kFields, kvrabi::code(kvrabi::ContextFlag::quickRender), {0});
    ASSERT_TRUE(full.ok() && quick.ok());
    EXPECT_EQ(*quick.fields[0] == *full.fields[0], !nearestWhenQuick);

    const YcbcrImage texels = kvrtest::roundTrip(picture);
    auto isTexel = [&](Ycbcr c) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (texels.colourAt(x, y) == c) return true;
        return false;
    };
    // The quad covers the middle half of the field.
    int mixed = 0;
    for (int y = kH / 4 + 1; y < 3 * kH / 4 - 1; ++y)
        for (int x = kW / 4 + 1; x < 3 * kW / 4 - 1; ++x) mixed += !isTexel(quick.fields[0]->colourAt(x, y));
    if (nearestWhenQuick) {
        EXPECT_EQ(mixed, 0);
    } else {
        EXPECT_GT(mixed, 0);
    }
}

// ---- Passes replayed by the edge supersampler ------------------------------------

// A small quad with smoothed edges. The two-scene operators replay both
// passes at edge pixels: the quad smooths alike whether it is the first
// scene's or the second's. Every operator smooths its edges and leaves the
// inside alone.
TEST_P(Rows, SupersamplerReplaysEveryPass) {
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.4f);
    const Ycbcr white{235, 128, 128};
    clips(kvrhost::solidClip(kW, kH, kFields, white), kvrhost::solidClip(kW, kH, kFields, white));
    if (!otherClipBackground()) setWord(kvrtest::kBackgroundColour, 0x108080ffu);
    // For KVR10 and KVR6 the background is the other (white) clip: give it
    // a contrast of its own.
    if (otherClipBackground()) kvrhost::setClip(0, kvrhost::solidClip(kW, kH, kFields, {16, 128, 128}));
    kvrtest::writeScene(home, firstScene(), {{"small.lwo"}});
    const std::string secondFile = std::string(GetParam().sceneFilePrefix) + "02.sce";
    if (GetParam().twoScenes) {
        // The quad in the first scene only; the second draws nothing.
        kvrtest::writeScene(home, secondFile, {{"NULL"}});
        setWord(kvrtest::kSceneIndex2, 1);
    }

    setQuality(0);
    const kvrhost::TransitionResult plain = run(kFields, 0, {0});
    setQuality(static_cast<uint32_t>(GetParam().qualityChoices - 1));  // the finest
    const kvrhost::TransitionResult smoothed = run(kFields, 0, {0});
    ASSERT_TRUE(plain.ok() && smoothed.ok());
    EXPECT_NE(*smoothed.fields[0], *plain.fields[0]);
    EXPECT_EQ(smoothed.fields[0]->colourAt(kW / 2, kH / 2), plain.fields[0]->colourAt(kW / 2, kH / 2));

    if (GetParam().twoScenes) {
        // Now the quad in the second scene only.
        setWord(kvrtest::kSceneIndex, 1);
        setWord(kvrtest::kSceneIndex2, 0);
        const kvrhost::TransitionResult second = run(kFields, 0, {0});
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(*second.fields[0], *smoothed.fields[0]);
    }
}

// Every deliverable the build makes has its row in the table above.
TEST(DeliverableTable, HasARowForEachDeliverableOfTheCatalogue) {
    EXPECT_EQ(kvrtest::rowsMissing(kDeliverables, [](const Deliverable& d) { return d.name; }), "");
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, Rows, testing::ValuesIn(kvrtest::catalogueDeliverables()), kvrtest::paramName);

}  // namespace
