// A plug-in loaded through the reference host, with a temporary HXHOME and
// helpers for settings words and whole transitions.
#ifndef KVR_TESTS_PLUGIN_FIXTURE_H
#define KVR_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/plugin.h"
#include "integration/temp_home.h"
#include "pipeline/colour_conversion.h"

namespace kvrtest {

// Offsets shared by all six settings layouts.
inline constexpr size_t kSceneIndex = 0x00;
inline constexpr size_t kMirrorMode = 0x04;
inline constexpr size_t kReverse = 0x08;
inline constexpr size_t kLightMode = 0x0c;
inline constexpr size_t kLightPreset = 0x14;
// The four-scene-background layouts only (not KVR6).
inline constexpr size_t kMirrorMode2 = 0x20;
inline constexpr size_t kSceneIndex2 = 0x24;
inline constexpr size_t kBackgroundKind = 0x28;
inline constexpr size_t kBackgroundColour = 0x2c;
inline constexpr size_t kTilePrefs = 0x30;
inline constexpr size_t kBackgroundScene = 0xa0;

class PluginFixture {
public:
    void load(const std::string& name) {
        kvrhost::reset();
        plugin = kvrhost::Plugin::load(name);
        plugin->getOperatorInfo();
    }
    ~PluginFixture() {
        if (plugin) plugin->action(2);
        kvrhost::reset();
    }

    void setWord(size_t offset, uint32_t value) {
        ASSERT_LE(offset + 4, plugin->settingsSize());
        std::memcpy(plugin->settings() + offset, &value, sizeof value);
    }
    uint32_t word(size_t offset) const {
        uint32_t value;
        std::memcpy(&value, plugin->settings() + offset, sizeof value);
        return value;
    }
    void setQuality(uint32_t quality) { plugin->qualityChoice()->qualityValue = quality; }

    kvrhost::TransitionResult run(uint32_t fieldCount, uint32_t flags = 0,
                                  std::vector<uint32_t> order = {}) {
        kvrhost::RunOptions options;
        options.fieldCount = fieldCount;
        options.flags = flags;
        options.fieldOrder = std::move(order);
        return kvrhost::runTransition(*plugin, options);
    }

    TempHome home;
    std::unique_ptr<kvrhost::Plugin> plugin;
};

// A picture as it comes back from a render that copies it unchanged:
// converted to RGB and back to YCbCr by the operator's own rules.
inline kvrhost::YcbcrImage roundTrip(const kvrhost::YcbcrImage& in) {
    kvrhost::YcbcrImage out = in;
    for (size_t k = 0; k < in.pixels.size(); k += 4) {
        uint8_t rgb[4];
        kvr::hostPixelToRgb(&in.pixels[k], rgb, 0);
        kvr::rgbToHostPixel(rgb, &out.pixels[k]);
    }
    return out;
}

inline kvrhost::Ycbcr roundTrip(kvrhost::Ycbcr c) {
    kvrhost::YcbcrImage one = kvrhost::solidImage(1, 1, c);
    return roundTrip(one).colourAt(0, 0);
}

// The largest difference of any of the bytes Y, Cb, Cr at (x, y), over the
// columns [x0, x1) and rows [y0, y1).
inline int largestDifference(const kvrhost::YcbcrImage& a, const kvrhost::YcbcrImage& b, int x0,
                             int x1, int y0, int y1) {
    int largest = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int k = 1; k < 4; ++k) {
                const int d = std::abs(int(a.at(x, y)[k]) - int(b.at(x, y)[k]));
                if (d > largest) largest = d;
            }
    return largest;
}

// A clip of `count` copies of one picture.
inline kvrhost::Clip stillClip(const kvrhost::YcbcrImage& picture, uint32_t count) {
    kvrhost::Clip clip;
    clip.fields.assign(count, picture);
    return clip;
}

}  // namespace kvrtest

#endif
