// Channel evaluation: segment choice, every shape and tangent rule, and
// where single-precision intermediates decide the result.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/keyframes.h"
#include "scene_fixture.h"

namespace kvr {
namespace {

using test::key;
using test::setKeys;

AnimChannel channelOf(const std::vector<Keyframe>& keys) {
    AnimChannel c{};
    for (const Keyframe& k : keys) c.keys[c.keyCount++] = k;
    return c;
}

// The float ratio 1/3 the tangent rules form for a (1, 3) span pair.
const double kThirdF = static_cast<double>(1.0f / 3.0f);

struct Case {
    std::string name;
    std::vector<Keyframe> keys;
    float time;
    double expected;
};

// Cases whose arithmetic is exact (or reproduced in the same order), so the
// results are compared exactly.
const std::vector<Case> kCases = {
    {"linear", {key(0, 0), key(10, 10, 3)}, 2.5f, 2.5},
    {"step holds the earlier key", {key(0, 0), key(10, 10, 4)}, 2.5f, 0.0},
    {"first segment extended backwards", {key(0, 1), key(10, 2, 3)}, 0.0f, -10.0},
    {"unknown end shape", {key(3, 0), key(5, 1, 7)}, 0.5f, 0.0},
    {"unknown end shape before the first key", {key(3, 0), key(5, 1, 7)}, -1.0f, 0.0},
    {"at the last key", {key(3, 0), key(5, 1, 7)}, 1.0f, 5.0},
    {"after the last key", {key(3, 0), key(5, 1, 4)}, 9.0f, 5.0},
    {"one key, before it", {key(4.5f, 3)}, 0.0f, 4.5},
    {"one key, after it", {key(4.5f, 3)}, 10.0f, 4.5},
    {"Hermite at a key's time", {key(1, 0, 0), key(7, 1, 0), key(2, 2, 0)}, 1.0f, 7.0},
    {"linear at a key's time", {key(1, 0), key(7, 1, 3), key(2, 2, 3)}, 1.0f, 7.0},
    // Out of a linear key with a previous key: r x ((K0 - Kp) + d) = 0.5 x 30;
    // into a TCB key without a next key: d.
    {"linear key leaving, with previous", {key(0, 0), key(10, 1, 3), key(30, 2, 0)}, 1.5f, 19.375},
    {"step key leaves flat", {key(0, 0), key(10, 1, 4), key(30, 2, 0)}, 1.5f, 17.5},
    // Explicit tangents scaled by r = 1/2 and q = 1/3 (float).
    {"explicit tangents with neighbours",
     {key(0, 0), key(10, 1, 1, {0, 0, 0, 0, 4}), key(30, 2, 2, {0, 0, 0, 6}), key(20, 4)},
     1.5f,
     20.25 - 0.125 * (6.0 * kThirdF)},
    // TCB: continuity 0.5 on the leaving key gives a = 1.5, b = 0.5; bias 0.5
    // on the arriving key gives a = 1.5, b = 0.5; out = 0.5 x 25, in = q x 25.
    {"TCB with neighbours",
     {key(0, 0, 0), key(10, 1, 0, {0, 0.5f, 0}), key(30, 2, 0, {0, 0, 0.5f}), key(20, 4, 0)},
     1.5f,
     21.5625 - 0.125 * (25.0 * kThirdF)},
    // A Bezier key leaving into a Hermite segment: its tangent is the
    // handle's value offset x duration, divided by the time offset, or x
    // 100000 when that offset is not above 0.00001. With t = 0.5, H3 = 0.125.
    {"Bezier tangent, time offset 0", {key(0, 0, 5, {0, 0, 0, 0.5f}), key(0, 2, 1)}, 1.0f, 12500.0},
    {"Bezier tangent, time offset at the threshold",
     {key(0, 0, 5, {0, 0, 0.00001f, 0.5f}), key(0, 2, 1)},
     1.0f,
     12500.0},
    {"Bezier tangent, time offset 2", {key(0, 0, 5, {0, 0, 2, 0.5f}), key(0, 2, 1)}, 1.0f, 0.0625},
    {"Bezier tangent, time offset -2", {key(0, 0, 5, {0, 0, -2, 0.5f}), key(0, 2, 1)}, 1.0f, -0.0625},
};

const Case& findCase(const std::string& name) {
    for (const Case& c : kCases)
        if (c.name == name) return c;
    throw std::runtime_error("no case " + name);
}

TEST(EvaluateChannel, Cases) {
    for (const Case& c : kCases) {
        const AnimChannel channel = channelOf(c.keys);
        EXPECT_EQ(evaluateChannelAt(channel, c.time), c.expected) << c.name;
    }
}

TEST(EvaluateChannel, NoKeysReadsKeySlotZero) {
    AnimChannel channel{};
    channel.keys[0].value = 4.25f;
    channel.keys[1] = key(9, 1);
    EXPECT_EQ(evaluateChannelAt(channel, 3.0f), 4.25);
    channel.keyCount = -7;  // a negative count is no keys
    EXPECT_EQ(evaluateChannelAt(channel, 3.0f), 4.25);
}

TEST(EvaluateChannel, KeyCountAboveTheRecordIsClampedToFifty) {
    // On the heap at its own size, so a read past the 50 key slots is caught
    // by the address sanitizer.
    auto channel = std::make_unique<AnimChannel>();
    for (int k = 0; k < kMaxKeys; ++k) channel->keys[k] = key(static_cast<float>(k), static_cast<float>(k));
    channel->keyCount = 1000;
    EXPECT_EQ(evaluateChannelAt(*channel, 100.0f), 49.0);
    EXPECT_EQ(evaluateChannelAt(*channel, 20.5f), 20.5);
}

TEST(EvaluateChannel, TwoTcbKeysAreAStraightLine) {
    const AnimChannel channel = channelOf({key(0, 0, 0), key(10, 10, 0)});
    for (float t : {0.5f, 2.5f, 7.25f, 9.9f}) {
        // The cubic basis sums to the line only up to rounding.
        EXPECT_NEAR(evaluateChannelAt(channel, t), t, 1e-12) << t;
    }
}

TEST(EvaluateChannel, SinglePrecisionIntermediatesDecideTheResult) {
    // The value difference is formed in float: 1e-8 - 1 rounds to -1, so
    // the midpoint is exactly 0.5; in double it would be 0.500000005.
    const AnimChannel line = channelOf({key(1.0f, 0), key(1e-8f, 1, 3)});
    const double got = evaluateChannelAt(line, 0.5f);
    EXPECT_EQ(got, 0.5);
    EXPECT_NE(got, 1.0 + (static_cast<double>(1e-8f) - 1.0) * 0.5);

    // The time ratio q of the TCB case is the float 1/3, not the double.
    const AnimChannel tcb = channelOf(findCase("TCB with neighbours").keys);
    EXPECT_NE(evaluateChannelAt(tcb, 1.5f), 21.5625 - 0.125 * (25.0 / 3.0));
}

TEST(EvaluateChannel, BezierWithHandlesAtThirdsIsTheLine) {
    const float third = 10.0f / 3.0f;
    const AnimChannel bothHandles =
        channelOf({key(0, 0, 5, {0, 0, third, third}), key(10, 10, 5, {-third, -third})});
    // Without a Bezier key before it, the first handle lies at a third of
    // the duration in time with the key's param 1 as its value offset.
    const AnimChannel plainStart = channelOf({key(0, 0, 3, {0, third}), key(10, 10, 5, {-third, -third})});
    for (const AnimChannel* c : {&bothHandles, &plainStart}) {
        for (float t : {0.7f, 2.5f, 3.3f, 7.77f, 9.99f}) {
            EXPECT_NEAR(evaluateChannelAt(*c, t), t, 0.0001) << t;
        }
    }
}

TEST(EvaluateChannel, BezierSearchOutsideTheSegmentEnds) {
    // Before the first key the time curve never reaches T; the bounded
    // search closes in on the segment's start and returns its value.
    const AnimChannel channel = channelOf({key(4, 2, 5, {0, 0, 0.25f, 1}), key(9, 3, 5, {-0.25f, 0})});
    const double got = evaluateChannelAt(channel, 0.0f);
    EXPECT_NEAR(got, 4.0, 1e-12);
}

TEST(EvaluateChannel, EqualTimesAtTheStartHoldTheFirstValue) {
    // Keys 0 and 1 share a time, so the first segment has no length: before
    // it the channel holds key 0's value whatever the shape.
    for (int shape : {0, 1, 3, 4, 5}) {
        const AnimChannel channel = channelOf({key(2, 5), key(7, 5, shape), key(9, 8)});
        const double got = evaluateChannelAt(channel, 1.0f);
        EXPECT_EQ(got, 2.0) << "shape " << shape;
    }
}

TEST(EvaluateChannel, ReadsTheSlotTimeAndChannel) {
    test::SceneFixture fixture(1);
    fixture.addEntry("a.cob");
    const int e = fixture.addEntry("b.cob");
    setKeys(fixture.channel(e, 4), {key(0, 0), key(10, 10, 3)});
    fixture.scene().time = 2.5f;
    EXPECT_EQ(evaluateChannel(fixture.slots(), 1, e, Channel::pitch), 2.5);
    EXPECT_EQ(evaluateChannel(fixture.slots(), 1, e, Channel::scaleX), 1.0);  // scale at rest
    EXPECT_EQ(evaluateChannel(fixture.slots(), 0, e, Channel::pitch), 0.0);  // slot 0 holds no scene
    EXPECT_EQ(evaluateChannel(fixture.slots(), 1, e, static_cast<Channel>(kChannelCount)), 0.0);
    EXPECT_EQ(evaluateChannel(fixture.slots(), 3, e, Channel::pitch), 0.0);
}

}  // namespace
}  // namespace kvr
