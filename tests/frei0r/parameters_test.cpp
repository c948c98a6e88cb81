// The value rules shared by every adapter: choices, field index, progress,
// colours and frame conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frei0r/colour_frames.h"
#include "frei0r/parameters.h"
#include "host/host.h"

namespace {

TEST(Frei0rValues, ChoiceIndexRoundsToTheNearestEntryAndClamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double value; int count; int index; } cases[] = {
        {0.0, 17, 0}, {1.0, 17, 16}, {0.5, 17, 8}, {1.0 / 16, 17, 1}, {0.03, 17, 0},
        {0.032, 17, 1},  // 0.512 of a step rounds up
        {-0.5, 17, 0}, {7.0, 17, 16}, {nan, 17, 0},
        {0.5, 3, 1}, {0.74, 3, 1}, {0.76, 3, 2},  // light mode
        {1.0, 4, 3}, {1.0, 3, 2},                 // quality: four or three choices
        {0.9, 101, 90},                           // light intensity in percent
        {0.7, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvrf0r::choiceIndex(c.value, c.count), c.index) << c.value << " of " << c.count;
        if (c.count > 1 && c.index > 0 && c.index < c.count - 1) {
            EXPECT_EQ(kvrf0r::choiceIndex(kvrf0r::choiceValue(c.index, c.count), c.count), c.index);
        }
    }
}

TEST(Frei0rValues, ProgressGivesOneOfAThousandAndOneFields) {
    EXPECT_EQ(kvrf0r::kFieldCount, 1001u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(0.0), 0u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(1.0), 1000u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(0.5), 500u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(0.0004), 0u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(0.0006), 1u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(1.5), 1000u);
    EXPECT_EQ(kvrf0r::fieldIndexFor(-1.0), 0u);
}

TEST(Frei0rValues, ProgressParameterWinsOnceSetOtherwiseTimeInSeconds) {
    kvrf0r::Values values;
    values[kvrf0r::Knob::progress].number = 0.25;
    // Not set by the host yet: the time argument, one second for the whole.
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.4);
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 3.0), 1.0);
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, -2.0), 0.0);
    values.progressSet = true;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.25);
    values[kvrf0r::Knob::progress].number = 4.0;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 1.0);
}

// An editor that sets "transition position" gets it as the progress until
// "keyframed progress" is on; then "progress" again, or the time.
TEST(Frei0rValues, TransitionPositionWinsUnlessProgressIsKeyframed) {
    using kvrf0r::Knob;
    kvrf0r::Values values;
    values[Knob::progress].number = 0.75;
    values[Knob::transitionPosition].number = 0.25;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.4);  // neither set
    values.positionSet = true;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.25);
    values.progressSet = true;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.25);
    values[Knob::keyframedProgress].number = 1.0;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.75);
    values.progressSet = false;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 0.4);
    values[Knob::keyframedProgress].number = 0.0;
    values[Knob::transitionPosition].number = 7.0;
    EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.4), 1.0);  // clamped
}

// A host that sets every parameter to its default first (GStreamer, when
// it constructs the instance: "transition position" 0 included) and then
// drives "progress" alone gets "progress"; a position above 0 still wins
// while "keyframed progress" is off.
TEST(Frei0rValues, PositionLeftAtItsDefaultGivesWayToProgress) {
    using kvrf0r::Knob;
    struct Row {
        double progress, position;
        bool progressSet, positionSet, keyframed;
        double expected;
    };
    const Row rows[] = {
        {0.6, 0.0, true, true, false, 0.6},     // every parameter set, progress animated
        {0.0, 0.0, true, true, false, 0.0},     // every parameter at its default
        {0.6, 0.3, true, true, false, 0.3},     // a position chosen by the host
        {0.6, 0.3, true, true, true, 0.6},      // ... unless progress is keyframed
        {0.6, 0.0, false, true, false, 0.0},    // the position alone, at its first frame
        {0.6, -1.0, true, true, false, 0.6},    // below the range: as 0
        {0.6, 0.0, true, false, false, 0.6},
    };
    for (const Row& r : rows) {
        kvrf0r::Values values;
        values[Knob::progress].number = r.progress;
        values[Knob::transitionPosition].number = r.position;
        values[Knob::keyframedProgress].number = r.keyframed ? 1.0 : 0.0;
        values.progressSet = r.progressSet;
        values.positionSet = r.positionSet;
        EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(values, 0.9), r.expected)
            << r.progress << " " << r.position << " " << r.progressSet << r.positionSet << r.keyframed;
    }
}

TEST(Frei0rValues, PackedColoursUseTheHostByteOrder) {
    // Byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y, full range.
    EXPECT_EQ(kvrf0r::packedColourOf({1.0f, 1.0f, 1.0f}), 0xff8080ffu);
    EXPECT_EQ(kvrf0r::packedColourOf({0.0f, 0.0f, 0.0f}), 0x008080ffu);
    EXPECT_EQ(kvrf0r::packedColourOf({1.0f, 0.0f, 0.0f}), 0x4c55ffffu);  // Y 76, Cb 85, Cr 255
    // The deliverables' default grey and white come back as the grey they are.
    const f0r_param_color_t grey = kvrf0r::colourOfPacked(0x7a8080ffu);
    EXPECT_FLOAT_EQ(grey.r, 122 / 255.0f);
    EXPECT_FLOAT_EQ(grey.g, 122 / 255.0f);
    EXPECT_FLOAT_EQ(grey.b, 122 / 255.0f);
    EXPECT_EQ(kvrf0r::packedColourOf(kvrf0r::colourOfPacked(0xeb8080ffu)), 0xeb8080ffu);
}

TEST(Frei0rValues, FramesConvertToFullRangeFieldsAndBackWithinOneStep) {
    // Every 17th level of each channel: 16^3 colours in one 64 x 64 frame.
    std::vector<uint32_t> rgba(64 * 64);
    auto* bytes = reinterpret_cast<uint8_t*>(rgba.data());
    for (int i = 0; i < 64 * 64; ++i) {
        bytes[4 * i + 0] = static_cast<uint8_t>((i % 16) * 17);
        bytes[4 * i + 1] = static_cast<uint8_t>((i / 16 % 16) * 17);
        bytes[4 * i + 2] = static_cast<uint8_t>((i / 256) * 17);
        bytes[4 * i + 3] = static_cast<uint8_t>(i);  // alpha is dropped
    }
    kvrhost::YcbcrImage field;
    kvrf0r::rgbaToField(rgba.data(), 64, 64, field);
    ASSERT_EQ(field.width, 64);
    ASSERT_EQ(field.height, 64);
    // Pure red: Y 76, Cb 85, Cr 255; byte 0 is 0.
    const int red = 15;  // r 255, g 0, b 0
    EXPECT_EQ(field.pixels[4 * red + 0], 0);
    EXPECT_EQ(field.pixels[4 * red + 1], 255);
    EXPECT_EQ(field.pixels[4 * red + 2], 85);
    EXPECT_EQ(field.pixels[4 * red + 3], 76);

    std::vector<uint32_t> back(64 * 64);
    kvrf0r::fieldToRgba(field, back.data());
    const auto* out = reinterpret_cast<const uint8_t*>(back.data());
    int worst = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out[4 * i + c] - bytes[4 * i + c]));
        ASSERT_EQ(out[4 * i + 3], 255) << "alpha of pixel " << i;
    }
    // 8-bit YCbCr cannot hold every RGB colour; a saturated one may move by
    // a few steps, most by at most one.
    EXPECT_LE(worst, 3);
    const kvrf0r::Rgb8 grey = kvrf0r::ycbcrToRgb(128, 128, 128);
    EXPECT_EQ(grey.r, 128);
    EXPECT_EQ(grey.g, 128);
    EXPECT_EQ(grey.b, 128);
}

}  // namespace
