// The installed sample library played by the real plug-ins: every scene of
// every deliverable sets up and renders, and the ends of each transition
// show what they must: the outgoing clip whole at the first field, the
// incoming clip (or the background clip) whole at the last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue_rows.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;
constexpr uint32_t kFields = 21;

struct Library {
    const char* deliverable;
    int scenes;       // entries of its scene popup
    bool twoScenes;   // plays sceneIndex and sceneIndex2
};

const Library kLibraryTable[] = {
    {"KVR9", 17, false}, {"KVR8", 10, false}, {"KVR7", 10, true},
    {"KVRBonus", 24, true}, {"KVR10", 11, false}, {"KVR6", 10, false},
};
const char* libraryName(const Library& lib) { return lib.deliverable; }
// The libraries of the deliverables the build makes.
const std::vector<Library> kLibraries = kvrtest::catalogueRows(kLibraryTable, libraryName);

// A clip of in-gamut pictures (made from RGB), detailed enough that a
// shifted, mirrored or torn copy differs almost everywhere.
kvrhost::YcbcrImage rgbPicture(uint32_t seed) {
    kvrhost::YcbcrImage image = kvrhost::makeImage(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^ (seed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            kvrhost::Ycbcr c = kvrhost::rgbToYcbcr(static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                                                   static_cast<uint8_t>(h >> 16));
            uint8_t* p = image.at(x, y);
            p[1] = c.cr;
            p[2] = c.cb;
            p[3] = c.y;
        }
    }
    return image;
}

kvrhost::Clip rgbClip(uint32_t seed) {
    kvrhost::Clip clip;
    for (uint32_t i = 0; i < kFields; ++i) clip.fields.push_back(rgbPicture(seed + i));
    return clip;
}

void setWord(kvrhost::Plugin& plugin, kvr::Setting field, uint32_t value) {
    ASSERT_TRUE(kvrhost::writeSettingWord(plugin, field, value))
        << plugin.name() << " has no settings field " << static_cast<int>(field);
}

// How far a rendered field is from a clip field: the share of pixels (the
// last column left out) whose Y, Cb or Cr differ by more than `tolerance`.
double mismatch(const kvrhost::YcbcrImage& got, const kvrhost::YcbcrImage& want, int tolerance) {
    long bad = 0, total = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x + 1 < want.width; ++x) {
            const uint8_t* a = got.at(x, y);
            const uint8_t* b = want.at(x, y);
            bool off = false;
            for (int c = 1; c < 4; ++c) off = off || std::abs(a[c] - b[c]) > tolerance;
            bad += off;
            ++total;
        }
    }
    return static_cast<double>(bad) / static_cast<double>(total);
}

class SampleLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        clipA = rgbClip(11);
        clipB = rgbClip(500);
    }
    void SetUp() override { setenv("HXHOME", KVR_TEST_HXHOME, 1); }
    static inline kvrhost::Clip clipA, clipB;
    void TearDown() override { kvrhost::reset(); }

    // Plays scene `index` of `lib` over kFields fields, rendering `order`.
    kvrhost::TransitionResult play(kvrhost::Plugin& plugin, const Library& lib, int index,
                                   std::vector<uint32_t> order, uint32_t flags) {
        kvrhost::reset();
        kvrhost::setClip(0, clipA);
        kvrhost::setClip(1, clipB);
        plugin.getOperatorInfo();  // the defaults
        setWord(plugin, kvr::Setting::sceneIndex, static_cast<uint32_t>(index));
        if (lib.twoScenes) setWord(plugin, kvr::Setting::sceneIndex2, static_cast<uint32_t>(index));
        // The one-clip operators: clip A on the objects, time forward, clip B
        // as background.
        if (std::strcmp(lib.deliverable, "KVR10") == 0 || std::strcmp(lib.deliverable, "KVR6") == 0)
            setWord(plugin, kvr::Setting::reverse, 1);
        // No edge supersampling, so that the ends are plain texture copies.
        plugin.qualityChoice()->qualityValue = 0;
        kvrhost::RunOptions options;
        options.fieldCount = kFields;
        options.fieldOrder = std::move(order);
        options.flags = flags;
        return kvrhost::runTransition(plugin, options);
    }
};

TEST(SampleLibraries, HaveOneForEachDeliverableOfTheCatalogue) {
    EXPECT_EQ(kvrtest::rowsMissing(kLibraryTable, libraryName), "");
}

TEST_F(SampleLibrary, EverySceneOfEveryDeliverableSetsUpAndRenders) {
    for (const Library& lib : kLibraries) {
        auto plugin = kvrhost::Plugin::load(lib.deliverable);
        for (int index = 0; index < lib.scenes; ++index) {
            SCOPED_TRACE(std::string(lib.deliverable) + " scene " + std::to_string(index));
            const std::vector<uint32_t> order = {0, kFields / 4, kFields / 2, 3 * kFields / 4, kFields - 1};
            kvrhost::TransitionResult r = play(*plugin, lib, index, order, 1);
            EXPECT_EQ(r.setUpResult, 0);
            EXPECT_TRUE(r.ok());
            EXPECT_TRUE(kvrhost::journal().empty()) << kvrhost::describe(kvrhost::journal().front());
            // Some field inside the transition is neither clip: the scene moves.
            bool moved = false;
            for (uint32_t i : {order[1], order[2], order[3]}) {
                ASSERT_TRUE(r.fields[i]);
                moved = moved || (mismatch(*r.fields[i], clipA.fields[i], 8) > 0.05 &&
                                  mismatch(*r.fields[i], clipB.fields[i], 8) > 0.05);
            }
            EXPECT_TRUE(moved);
        }
    }
}

TEST_F(SampleLibrary, FirstFieldShowsTheOutgoingClipAndLastFieldTheIncomingOne) {
    for (const Library& lib : kLibraries) {
        auto plugin = kvrhost::Plugin::load(lib.deliverable);
        for (int index = 0; index < lib.scenes; ++index) {
            SCOPED_TRACE(std::string(lib.deliverable) + " scene " + std::to_string(index));
            kvrhost::TransitionResult r = play(*plugin, lib, index, {0, kFields - 1}, 0);
            ASSERT_TRUE(r.ok());
            ASSERT_TRUE(r.fields[0] && r.fields[kFields - 1]);
            // The YCbCr -> RGB -> YCbCr round trip of the pipeline moves a
            // channel by up to two levels (measured on plain background
            // fields); beyond that every pixel but the last column must match.
            EXPECT_EQ(mismatch(*r.fields[0], clipA.fields[0], 2), 0.0);
            EXPECT_EQ(mismatch(*r.fields[kFields - 1], clipB.fields[kFields - 1], 2), 0.0);
        }
    }
}

}  // namespace
