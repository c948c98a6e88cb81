// Which clip each deliverable puts on the objects and which way the scene's
// time runs, for `reverse` 0, 1 and 2, as the deliverable table states it:
// where a moving quad of each clip's colour is at the ends of the
// transition, and how every field of a reversed transition relates to the
// plain one.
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
using kvrtest::Passes;

constexpr int kW = 40;
constexpr int kH = 30;
constexpr uint32_t kFields = 5;

const Ycbcr kRed{81, 90, 240};
const Ycbcr kBlue{41, 240, 110};
const Ycbcr kWhite{235, 128, 128};
const uint32_t kWhiteWord = 0xeb8080ffu;

const uint32_t kReverseValues[] = {0, 1, 2};

Passes passesAt(const Deliverable& d, uint32_t reverse) {
    return reverse == 0 ? d.reverse0 : reverse == 1 ? d.reverse1 : d.reverse2;
}

const char* describe(Passes passes) {
    switch (passes) {
        case Passes::aForward: return "A forward";
        case Passes::bBackward: return "B backward";
        case Passes::aForwardThenBBackward: return "A forward, then B backward";
    }
    return "?";
}

// -1 when the pixels of `colour` lie in the left half of the field on
// average, 1 in the right half, 0 when there are none.
int sideOf(const YcbcrImage& field, Ycbcr colour) {
    long sum = 0, count = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (field.colourAt(x, y) == colour) {
                sum += 2 * x + 1;
                ++count;
            }
    if (count == 0) return 0;
    return sum < count * kW ? -1 : 1;
}

class TimeDirection : public kvrtest::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        setWord(kvrtest::kLightMode, 0);  // unlit: the clips' colours as they are
        // The same scene in both popups, where there are two.
        if (GetParam().twoScenes) setWord(kvrtest::kSceneIndex2, 0);
    }
    std::string firstScene() const { return std::string(GetParam().sceneFilePrefix) + "01.sce"; }
    void clips(const kvrhost::Clip& a, const kvrhost::Clip& b) {
        kvrhost::setClip(0, a);
        kvrhost::setClip(1, b);
    }
};

// A small quad of kind 1 crosses the field over the scene's time, from the
// left half at time 0 to the right half at its end. Solid clips, A red and
// B blue: a pass that runs forward has its clip's colour on the left in
// field 0 and on the right in the last field; one that runs backward the
// other way round. Around the objects: the background colour (white),
// or where there is no background the clip not on the objects. With the
// same scene in both popups, the second pass is the first one played
// backwards with B: where the first field is red the last is blue.
TEST_P(TimeDirection, EachPassCarriesItsClipInItsDirection) {
    const Deliverable& d = GetParam();
    kvrtest::writeQuadObject(home, "small.lwo", 1, 0.25f);
    kvrtest::writeScene(home, firstScene(), {{"small.lwo", kvrtest::kFullFrameDepth, -2.5f, 2.5f}});
    if (d.tiles) setWord(kvrtest::kBackgroundColour, kWhiteWord);
    clips(kvrhost::solidClip(kW, kH, kFields, kRed), kvrhost::solidClip(kW, kH, kFields, kBlue));
    const Ycbcr red = kvrtest::roundTrip(kRed);
    const Ycbcr blue = kvrtest::roundTrip(kBlue);
    constexpr int kStart = -1, kEnd = 1;  // the quad's sides at scene time 0 and at its end

    for (const uint32_t reverse : kReverseValues) {
        const Passes passes = passesAt(d, reverse);
        SCOPED_TRACE(testing::Message() << "reverse " << reverse << ": " << describe(passes));
        setWord(kvrtest::kReverse, reverse);
        const kvrhost::TransitionResult result = run(kFields, 0, {0, kFields - 1});
        ASSERT_EQ(result.setUpResult, 0);
        ASSERT_TRUE(result.ok());
        const YcbcrImage& first = *result.fields[0];
        const YcbcrImage& last = *result.fields[kFields - 1];

        struct Pass {
            Ycbcr colour;
            bool forward;
        };
        std::vector<Pass> drawn;
        if (passes != Passes::bBackward) drawn.push_back({red, true});
        if (passes != Passes::aForward) drawn.push_back({blue, false});
        for (const Pass& pass : drawn) {
            SCOPED_TRACE(pass.forward ? "the pass of A" : "the pass of B");
            EXPECT_EQ(sideOf(first, pass.colour), pass.forward ? kStart : kEnd);
            EXPECT_EQ(sideOf(last, pass.colour), pass.forward ? kEnd : kStart);
        }
        if (drawn.size() == 1) {
            const Ycbcr background = d.tiles ? kWhite : (drawn.front().colour == red ? blue : red);
            for (const YcbcrImage* field : {&first, &last}) {
                EXPECT_EQ(field->colourAt(0, 0), background);
                EXPECT_EQ(field->colourAt(kW - 1, kH - 1), background);
            }
        } else {
            int reds = 0, blues = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    reds += first.colourAt(x, y) == red;
                    blues += first.colourAt(x, y) == blue;
                    EXPECT_EQ(first.colourAt(x, y) == red, last.colourAt(x, y) == blue) << x << "," << y;
                    EXPECT_EQ(first.colourAt(x, y) == blue, last.colourAt(x, y) == red) << x << "," << y;
                }
            }
            EXPECT_GT(reds, 0);
            EXPECT_GT(blues, 0);
        }
    }
}

// Every field of a reversed transition against the plain one (`reverse`
// 0), over a moving quad of kind 1 in front of a still one of kind 2. Where
// a value of `reverse` keeps the passes, each field is the plain one, also
// with clips that change from field to field. Where it turns A forward into
// B backward (or back), reversed field i with the clips swapped is plain
// field N - 1 - i. Where there is no background, the clip not on the
// objects is the background, pixel for pixel.
TEST_P(TimeDirection, ReverseKeepsOrMirrorsEveryField) {
    const Deliverable& d = GetParam();
    setQuality(1);
    kvrtest::writeQuadObject(home, "front.lwo", 1, 0.25f);
    kvrtest::writeQuadObject(home, "back.lwo", 2, 0.5f);
    kvrtest::writeScene(home, firstScene(),
                        {{"front.lwo", kvrtest::kFullFrameDepth, -2.5f, 2.5f},
                         {"back.lwo", kvrtest::kFullFrameDepth + 2.0f}});
    const YcbcrImage p = kvrhost::patternImage(kW, kH, 3);
    const YcbcrImage q = kvrhost::patternImage(kW, kH, 4);
    const kvrhost::Clip movingA = kvrhost::patternClip(kW, kH, kFields, 1);
    const kvrhost::Clip movingB = kvrhost::patternClip(kW, kH, kFields, 40);

    setWord(kvrtest::kReverse, 0);
    clips(kvrtest::stillClip(p, kFields), kvrtest::stillClip(q, kFields));
    const kvrhost::TransitionResult plainStill = run(kFields);
    clips(movingA, movingB);
    const kvrhost::TransitionResult plainMoving = run(kFields);
    ASSERT_TRUE(plainStill.ok() && plainMoving.ok());
    EXPECT_NE(*plainStill.fields[0], *plainStill.fields[kFields - 1]) << "the scene moves";
    // Without a background of its own, the clip not on the objects shows
    // around them at full size: `a` and `b` are the clips' pictures.
    const auto expectOtherClipAround = [&](const YcbcrImage& field, Passes passes, const YcbcrImage& a,
                                           const YcbcrImage& b) {
        if (d.tiles) return;
        const YcbcrImage around = kvrtest::roundTrip(passes == Passes::aForward ? b : a);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{kW - 1, kH - 1}}) {
            EXPECT_EQ(field.colourAt(x, y), around.colourAt(x, y)) << x << "," << y;
        }
    };
    expectOtherClipAround(*plainStill.fields[0], d.reverse0, p, q);

    for (const uint32_t reverse : {1u, 2u}) {
        const Passes passes = passesAt(d, reverse);
        SCOPED_TRACE(testing::Message() << "reverse " << reverse << ": " << describe(passes));
        setWord(kvrtest::kReverse, reverse);
        if (passes == d.reverse0) {
            clips(movingA, movingB);
            const kvrhost::TransitionResult reversed = run(kFields);
            ASSERT_TRUE(reversed.ok());
            for (uint32_t i = 0; i < kFields; ++i) EXPECT_EQ(*reversed.fields[i], *plainMoving.fields[i]) << i;
        } else {
            // Only one-pass deliverables turn one binding into the other.
            ASSERT_NE(passes, Passes::aForwardThenBBackward);
            ASSERT_NE(d.reverse0, Passes::aForwardThenBBackward);
            clips(kvrtest::stillClip(q, kFields), kvrtest::stillClip(p, kFields));
            const kvrhost::TransitionResult reversed = run(kFields);
            ASSERT_TRUE(reversed.ok());
            for (uint32_t i = 0; i < kFields; ++i) {
                EXPECT_EQ(*reversed.fields[i], *plainStill.fields[kFields - 1 - i]) << i;
            }
            expectOtherClipAround(*reversed.fields[0], passes, q, p);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, TimeDirection, testing::ValuesIn(kvrtest::catalogueDeliverables()),
                         kvrtest::paramName);

}  // namespace
