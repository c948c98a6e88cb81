// The installed sample library played by the real plug-ins: every scene of
// every deliverable sets up and renders, and the ends of each transition
// show what they must: the outgoing clip whole at the first field, the
// incoming clip (or the background clip) whole at the last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

const Library kLibraries[] = {
    {"KVR9", 17, false}, {"KVR8", 10, false}, {"KVR7", 10, true},
    {"KVRBonus", 24, true}, {"KVR10", 11, false}, {"KVR6", 10, false},
};

void setWord(kvrhost::Plugin& plugin, const char* field, uint32_t value) {
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(plugin.name());
    ASSERT_NE(layout, nullptr);
    for (const kvrhost::BlockField& f : layout->fields) {
        if (std::strcmp(f.name, field) == 0) {
            unsigned char* p = plugin.settings() + f.offset;
            for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
            return;
        }
    }
    FAIL() << plugin.name() << " has no settings field " << field;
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
    void SetUp() override { setenv("HXHOME", KVR_TEST_HXHOME, 1); }
    void TearDown() override { kvrhost::reset(); }

    // Plays scene `index` of `lib` over kFields fields, rendering `order`.
    kvrhost::TransitionResult play(kvrhost::Plugin& plugin, const Library& lib, int index,
                                   std::vector<uint32_t> order, uint32_t flags) {
        kvrhost::reset();
        kvrhost::setClip(0, kvrhost::patternClip(kWidth, kHeight, kFields, 11));
        kvrhost::setClip(1, kvrhost::patternClip(kWidth, kHeight, kFields, 500));
        plugin.getOperatorInfo();  // the defaults
        setWord(plugin, "sceneIndex", static_cast<uint32_t>(index));
        if (lib.twoScenes) setWord(plugin, "sceneIndex2", static_cast<uint32_t>(index));
        // The one-clip operators: clip A on the objects, time forward, clip B
        // as background.
        if (std::strcmp(lib.deliverable, "KVR10") == 0 || std::strcmp(lib.deliverable, "KVR6") == 0)
            setWord(plugin, "reverse", 1);
        // No edge supersampling, so that the ends are plain texture copies.
        plugin.qualityChoice()->qualityValue = 0;
        kvrhost::RunOptions options;
        options.fieldCount = kFields;
        options.fieldOrder = std::move(order);
        options.flags = flags;
        return kvrhost::runTransition(plugin, options);
    }
};

TEST_F(SampleLibrary, EverySceneOfEveryDeliverableSetsUpAndRenders) {
    for (const Library& lib : kLibraries) {
        auto plugin = kvrhost::Plugin::load(lib.deliverable);
        for (int index = 0; index < lib.scenes; ++index) {
            SCOPED_TRACE(std::string(lib.deliverable) + " scene " + std::to_string(index));
            kvrhost::TransitionResult r = play(*plugin, lib, index, {0, kFields / 2, kFields - 1}, 1);
            EXPECT_EQ(r.setUpResult, 0);
            EXPECT_TRUE(r.ok());
            EXPECT_TRUE(kvrhost::journal().empty()) << kvrhost::describe(kvrhost::journal().front());
            ASSERT_TRUE(r.fields[kFields / 2]);
            // The middle of the transition is neither clip: something moved.
            EXPECT_GT(mismatch(*r.fields[kFields / 2], kvrhost::patternImage(kWidth, kHeight, 11 + kFields / 2), 8), 0.05);
            EXPECT_GT(mismatch(*r.fields[kFields / 2], kvrhost::patternImage(kWidth, kHeight, 500 + kFields / 2), 8), 0.05);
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
            // Bilinear sampling at texel positions a hair off the texel
            // centres, and the YCbCr round trip, move a channel by a level
            // or two; a torn, mirrored or uncovered picture moves far more
            // pixels by far more.
            EXPECT_LT(mismatch(*r.fields[0], kvrhost::patternImage(kWidth, kHeight, 11), 3), 0.002);
            EXPECT_LT(mismatch(*r.fields[kFields - 1], kvrhost::patternImage(kWidth, kHeight, 500 + kFields - 1), 3),
                      0.002);
        }
    }
}

}  // namespace
