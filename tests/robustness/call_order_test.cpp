// Host calls out of the expected order: a field before set-up or after a
// failed one, set-up twice, tear-down twice or first, install while
// prepared, field counts of 0 and 1, and source fields of odd sizes lent
// with margins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authoring/file_bytes.h"

#include "robustness/plugin_fixture.h"

namespace kvrtest {
namespace {

class CallOrder : public PluginTest {
protected:
    // Chooses the tiled-picture background with a 4 x 4 picture, where the
    // deliverable has one, so that set-up holds two host images.
    void useTileBackground() {
        if (!GetParam().tiles) return;
        const std::string picture = tree_.root() + "/tile.ppm";
        std::string bytes = "P6\n4 4\n255\n" + std::string(48, '\x40');
        kvrauthor::writeFileBytes(picture, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        constexpr int kBackgroundKind = 0x28;
        constexpr int kTilePrefs = 0x30;
        const int32_t tiled = 1;
        std::memcpy(plugin_->settings() + kBackgroundKind, &tiled, sizeof tiled);
        ASSERT_TRUE(kvrhost::writeTilePrefs(plugin_->settings() + kTilePrefs, picture));
    }
    int heldBySetUp() const { return GetParam().tiles ? 2 : 0; }
};

TEST_P(CallOrder, AFieldBeforeSetUpIsRefusedWithOneLogEntry) {
    EXPECT_EQ(field(0), -1);
    EXPECT_TRUE(oneFailureLogged());
    EXPECT_TRUE(kvrhost::putFields().empty());
    EXPECT_EQ(kvrhost::callCount("opGetField"), 0) << "nothing to draw into, so no field is fetched";
}

TEST_P(CallOrder, AFieldAfterAFailedSetUpIsRefused) {
    ::unsetenv("HXHOME");
    EXPECT_EQ(setUp(), -1);
    kvrhost::reset();
    setHome(tree_.root());
    useClips(9, 7, 0);
    EXPECT_EQ(field(0), -1);
    EXPECT_TRUE(oneFailureLogged());
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_P(CallOrder, ASecondSetUpReleasesTheFirst) {
    useTileBackground();
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp());
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp()) << "the first set-up's images were given back";
    EXPECT_EQ(field(3), 0);
    EXPECT_EQ(plugin_->action(2), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
    EXPECT_TRUE(kvrhost::journal().empty());
}

TEST_P(CallOrder, TearDownFirstAndTwiceIsHarmless) {
    useTileBackground();
    EXPECT_EQ(plugin_->action(2), 0);
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(plugin_->action(2), 0);
    EXPECT_EQ(plugin_->action(2), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty()) << "nothing given back twice";
    EXPECT_EQ(field(0), -1) << "torn down means unprepared";
}

TEST_P(CallOrder, InstallWhilePreparedKeepsTheSetUp) {
    useTileBackground();
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(plugin_->action(7), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp());
    EXPECT_EQ(field(0), 0);
    EXPECT_EQ(plugin_->action(2), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

// With one field (or none) there is no span to divide: the field is shown
// at the start of the transition, as field 0 of a longer one is.
TEST_P(CallOrder, FieldCountsOfZeroAndOneShowTheStart) {
    ASSERT_EQ(setUp(), 0);
    // Field 0 of a forward transition is its start; the backward ones
    // start at their end, so the reference is the field whose time is 0.
    ASSERT_EQ(field(0, 2), 0);
    ASSERT_EQ(field(1, 2), 0);
    const kvrhost::YcbcrImage first = kvrhost::putField(0)->picture;
    const kvrhost::YcbcrImage last = kvrhost::putField(1)->picture;
    ASSERT_EQ(field(0, 1), 0);
    const kvrhost::YcbcrImage one = kvrhost::putField(0)->picture;
    ASSERT_EQ(field(0, 0), 0);
    const kvrhost::YcbcrImage none = kvrhost::putField(0)->picture;
    EXPECT_EQ(one, none);
    // Two-scene deliverables run their scenes in opposite directions, so
    // no field of a longer transition has both at their start.
    if (GetParam().scenes == 1) {
        EXPECT_TRUE(one == first || one == last) << "shows one end";
    }
    EXPECT_TRUE(kvrhost::journal().empty());
}

TEST_P(CallOrder, OddFieldSizesWithMarginsStayInsideTheField) {
    ASSERT_EQ(setUp(), 0);
    struct Size {
        int width, height, margin;
    };
    for (const Size s : {Size{1, 1, 3}, Size{3, 1, 1}, Size{1, 5, 2}, Size{7, 3, 1}, Size{33, 17, 5}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        useClips(s.width, s.height, s.margin);
        EXPECT_EQ(field(2), 0);
        const kvrhost::PutField* put = kvrhost::putField(2);
        ASSERT_NE(put, nullptr);
        EXPECT_TRUE(put->marginsIntact);
        EXPECT_EQ(put->picture.width, s.width);
        EXPECT_EQ(put->picture.height, s.height);
    }
    EXPECT_TRUE(kvrhost::journal().empty());
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, CallOrder, testing::ValuesIn(kDeliverables), deliverableName);

}  // namespace
}  // namespace kvrtest
