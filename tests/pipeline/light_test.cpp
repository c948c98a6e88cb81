// Light preset, strength, mode, colour, fixed switches and the colour
// texture, for the deliverable this test is built with.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "base/host_api.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "pipeline/light.h"

namespace {

using kvr::Setting;

// Each test gets a new fixture object, so context and light carry values over only between calls
// within one test. The settings are global and are put back to their defaults here.
class LightTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(kvr::settingsBlock, 0, sizeof kvr::settingsBlock);
        kvr::resetSettingsDefaults();
        context = kvr::RenderContext{};
    }
    kvr::RenderContext context;
    kvr::LightState light;
};

TEST_F(LightTest, PresetPositionsAndCarryOver) {
    // Starts from a preset whose x and y are both nonzero, so that a reset to 0 by an invalid
    // preset would show below.
    kvr::setSetting<Setting::lightPreset>(4);
    kvr::updateLightPreset(light);
    // Compared exactly as doubles: a position that had passed through single precision would not
    // equal 3.6.
    EXPECT_EQ(light.presetLight[0], 3.6);
    EXPECT_EQ(light.presetLight[1], 2.88);
    EXPECT_EQ(light.presetLight[2], 8.37);

    // No preset 9 or -1: x and y stay from the previous field.
    for (int32_t invalid : {9, -1, 12}) {
        kvr::setSetting<Setting::lightPreset>(invalid);
        kvr::updateLightPreset(light);
        EXPECT_EQ(light.presetLight[0], 3.6);
        EXPECT_EQ(light.presetLight[1], 2.88);
    }

    // Preset 0 is the centre; 1 to 8 go once round it, so presets four apart, such as 4 and 8, are
    // opposite. Preset 0 runs first, after the carried-over 3.6 and 2.88, which shows that its
    // zeros are really written.
    const double expected[9][2] = {{0, 0},     {0, -2.88},  {3.6, -2.88},
                                   {3.6, 0},   {3.6, 2.88}, {0, 2.88},
                                   {-3.6, 2.88}, {-3.6, 0}, {-3.6, -2.88}};
    for (int32_t preset = 0; preset < 9; ++preset) {
        SCOPED_TRACE(preset);
        kvr::setSetting<Setting::lightPreset>(preset);
        kvr::updateLightPreset(light);
        EXPECT_EQ(light.presetLight[0], expected[preset][0]);
        EXPECT_EQ(light.presetLight[1], expected[preset][1]);
        EXPECT_EQ(light.presetLight[2], 8.37);
    }
}

TEST_F(LightTest, IntensityGivesTheFactor) {
    // The factor is 1 + intensity / 100: 90 gives 1.9 and -50 gives 0.5.
    const struct {
        int32_t intensity;
        double factor;
    } cases[] = {{0, 1.0}, {100, 2.0}, {90, 1.9}, {-50, 0.5}};
    for (const auto& c : cases) {
        kvr::setSetting<Setting::lightIntensity>(c.intensity);
        kvr::prepareLight(context, 0);
        EXPECT_EQ(context.lightFactor, c.factor) << c.intensity;
    }
}

TEST_F(LightTest, ModeSetsFlatOrPixelLightAndUnknownModesKeepThem) {
    // The order matters, because all steps share one context. Mode 5 comes after mode 1 and must
    // leave 1, 0; mode -1 comes after mode 2 and must leave 0, 1.
    const struct {
        int32_t mode;
        int32_t flat, pixel;
    } steps[] = {{2, 0, 1}, {0, 0, 0}, {1, 1, 0}, {5, 1, 0}, {2, 0, 1}, {-1, 0, 1}};
    for (const auto& s : steps) {
        kvr::setSetting<Setting::lightMode>(s.mode);
        kvr::prepareLight(context, 0);
        EXPECT_EQ(context.flatLight, s.flat) << "mode " << s.mode;
        EXPECT_EQ(context.pixelLight, s.pixel) << "mode " << s.mode;
    }
}

TEST_F(LightTest, LightColourIsPercentPerChannel) {
    // Exact: the product is formed first, then divided, in double precision.
    kvr::prepareLight(context, 0);  // default white, Y 235
    // Neutral white gives 235 in all three channels, about 92.16 percent of 255.
    for (double channel : context.lightRgb) EXPECT_EQ(channel, 235.0 * 100.0 / 255.0);

    // Y 100, Cb 128, Cr 200: blue 100, green 48, red 200.
    kvr::setSetting<Setting::lightColour>(static_cast<int32_t>(0x6480c8ffu));
    kvr::prepareLight(context, 0);
    // The channels are stored blue, green, red: about 39.2, 18.8 and 78.4 percent.
    EXPECT_EQ(context.lightRgb[0], 100.0 * 100.0 / 255.0);
    EXPECT_EQ(context.lightRgb[1], 48.0 * 100.0 / 255.0);
    EXPECT_EQ(context.lightRgb[2], 200.0 * 100.0 / 255.0);

    // Y 15, neutral: 15 x 100 / 255 is one ulp away from 15 x (100 / 255).
    kvr::setSetting<Setting::lightColour>(static_cast<int32_t>(0x0f8080ffu));
    kvr::prepareLight(context, 0);
    for (double channel : context.lightRgb) EXPECT_EQ(channel, 1500.0 / 255.0);
}

// The fixed switches of each deliverable, written out per name.
TEST_F(LightTest, FixedSwitchesOfThisDeliverable) {
    const std::string_view name = kvr::P.name;
    const bool backFaces = name == "KVR8";
    const bool nearestWhenQuick = name == "KVR10" || name == "KVR6";
    // All four combinations of the two lowest flag bits; of these flags only quickRender may
    // change a switch, and only the filter.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        // 7 is neither of the expected values, so the check passes only if prepareLight writes the
        // filter on every call.
        context.bilinearFilter = 7;
        kvr::prepareLight(context, flags);
        EXPECT_EQ(context.bilinearFilter, (nearestWhenQuick && kvrabi::hasFlag(flags, kvrabi::ContextFlag::quickRender)) ? 0 : 1);
        // Both switches go together and do not depend on the flags.
        EXPECT_EQ(context.drawBackFaces, backFaces ? 1 : 0);
        EXPECT_EQ(context.twoSidedLight, backFaces ? 1 : 0);
    }
}

TEST_F(LightTest, ColourTextureHoldsTheObjectColour) {
    // A filler that differs from every expected byte. It shows that the fill also writes byte 3,
    // as 0, where the background pictures keep theirs.
    std::memset(light.colourTexture, 0x55, sizeof light.colourTexture);
    kvr::fillColourTexture(light);  // default grey, Y 122
    for (int i = 0; i < 32 * 32; ++i) {
        ASSERT_EQ(light.colourTexture[4 * i + 0], 122);
        ASSERT_EQ(light.colourTexture[4 * i + 1], 122);
        ASSERT_EQ(light.colourTexture[4 * i + 2], 122);
        ASSERT_EQ(light.colourTexture[4 * i + 3], 0);
    }
    kvr::setSetting<Setting::objectColour>(static_cast<int32_t>(0x6480c8ffu));
    kvr::fillColourTexture(light);
    // Texel 1023 is the last of the 32 x 32, so a second fill must replace the old grey right to
    // the end, in the order blue, green, red.
    EXPECT_EQ(light.colourTexture[4 * 1023 + 0], 100);
    EXPECT_EQ(light.colourTexture[4 * 1023 + 1], 48);
    EXPECT_EQ(light.colourTexture[4 * 1023 + 2], 200);
}

}  // namespace
