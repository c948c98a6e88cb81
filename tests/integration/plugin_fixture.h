// A plug-in loaded through the reference host, with a temporary HXHOME and
// helpers for settings words, set-up, single fields, whole transitions and
// the journal; PluginTest runs it for every row of the deliverable table.
#ifndef KVR_TESTS_PLUGIN_FIXTURE_H
#define KVR_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/plugin.h"
#include "integration/deliverable_table.h"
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
        if (plugin) plugin->action(kvrabi::Action::tearDown);
        plugin.reset();
        kvrhost::reset();
    }

    // True when the settings block holds a word at `offset` (KVR6's block
    // ends at 0x28).
    bool hasWord(size_t offset) const { return offset + 4 <= plugin->settingsSize(); }
    void setWord(size_t offset, uint32_t value) {
        ASSERT_TRUE(hasWord(offset)) << "offset " << offset;
        std::memcpy(plugin->settings() + offset, &value, sizeof value);
    }
    uint32_t word(size_t offset) const {
        uint32_t value;
        std::memcpy(&value, plugin->settings() + offset, sizeof value);
        return value;
    }
    void setQuality(uint32_t quality) { plugin->qualityChoice()->qualityValue = quality; }

    // Clips A and B of `width` x `height`, `count` fields, lent with
    // `margin` guard pixels on every side; the field size follows them.
    static void useClips(int width, int height, int margin = 0, uint32_t count = 8) {
        kvrhost::setFieldMargins({margin, margin, margin, margin});
        kvrhost::setClip(0, kvrhost::patternClip(width, height, count, 1));
        kvrhost::setClip(1, kvrhost::patternClip(width, height, count, 100));
        kvrhost::setFieldSize(width, height);
    }

    // Chooses the tiled-picture background with a `width` x `height` PPM
    // picture, where the layout has one.
    void useTilePicture(int width, int height) {
        if (!hasWord(kTilePrefs + kvrhost::kTilePrefsSize - 4)) return;
        const std::filesystem::path file =
            home.write("tile.ppm", makePpm(width, height, [](int x, int y) {
                           return static_cast<uint32_t>((x * 16) << 16 | (y * 16) << 8 | 0x40);
                       }));
        setWord(kBackgroundKind, 1);
        ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kTilePrefs, file.string()));
    }

    // The single actions: set-up (action 1) and field `index` of `count`
    // (action 3).
    int32_t setUp(uint32_t flags = 0, int16_t scaleNum = 1, int16_t scaleDen = 1) {
        kvrhost::RunOptions options;
        options.flags = flags;
        options.scaleNum = scaleNum;
        options.scaleDen = scaleDen;
        OperatorContext context = kvrhost::makeContext(kvrabi::Action::setUp, options);
        return plugin->action(context);
    }
    int32_t field(uint32_t index, uint32_t count = 8) {
        OperatorContext context = kvrhost::makeContext(kvrabi::Action::renderField, {}, index, count);
        return plugin->action(context);
    }

    // Set-up, the fields of `order` (all when empty) and tear-down.
    kvrhost::TransitionResult run(uint32_t fieldCount, uint32_t flags = 0, std::vector<uint32_t> order = {}) {
        kvrhost::RunOptions options;
        options.fieldCount = fieldCount;
        options.flags = flags;
        options.fieldOrder = std::move(order);
        return kvrhost::runTransition(*plugin, options);
    }

    // True when the journal holds exactly one entry, written as every
    // failure of `d` is: severity error, its source and category, text " ",
    // and `code`.
    static testing::AssertionResult oneFailure(const Deliverable& d, int32_t code) {
        const std::vector<kvrhost::LogEntry>& journal = kvrhost::journal();
        if (journal.size() != 1) {
            testing::AssertionResult result = testing::AssertionFailure() << journal.size() << " log entries";
            for (const kvrhost::LogEntry& entry : journal) result << "\n  " << kvrhost::describe(entry);
            return result;
        }
        const kvrhost::LogEntry& entry = journal.front();
        if (entry.severity != kvrabi::code(kvrabi::Severity::error) || entry.code != code || entry.source != d.source || entry.category != d.category ||
            entry.text != " ") {
            return testing::AssertionFailure() << kvrhost::describe(entry) << ", not error " << code;
        }
        return testing::AssertionSuccess();
    }

    TempHome home;
    std::unique_ptr<kvrhost::Plugin> plugin;
};

// The fixture loaded with one deliverable of the table.
class PluginTest : public testing::TestWithParam<Deliverable>, public PluginFixture {
protected:
    void SetUp() override { load(GetParam().name); }
    testing::AssertionResult oneFailureLogged(int32_t code) const { return oneFailure(GetParam(), code); }
};

inline std::string paramName(const testing::TestParamInfo<Deliverable>& info) { return info.param.name; }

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
inline int largestDifference(const kvrhost::YcbcrImage& a, const kvrhost::YcbcrImage& b, int x0, int x1, int y0,
                             int y1) {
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
