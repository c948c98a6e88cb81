// Host calls out of the expected order: a field before set-up or after a
// failed one, set-up twice, tear-down twice or first, install while
// prepared, field counts of 0 and 1, and source fields of odd sizes lent
// with margins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "integration/catalogue_deliverables.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace kvrtest {
namespace {

// Every scene file the deliverables open by default, and 9 x 7 clips.
class CallOrder : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        writeEveryDefaultScene(home);
        useClips(9, 7);
    }
    // With the tiled-picture background, set-up holds two host images
    // where the deliverable has it.
    int heldBySetUp() const { return GetParam().tiles ? 2 : 0; }
    // The code of a field refused for want of a set-up.
    int32_t unpreparedCode() const { return GetParam().pictureB + 18; }
};

// Nothing to draw into, so no source field is fetched.
TEST_P(CallOrder, AFieldBeforeSetUpOrAfterAFailedOneIsRefused) {
    EXPECT_EQ(field(0), -1);
    EXPECT_TRUE(oneFailureLogged(unpreparedCode()));
    EXPECT_TRUE(kvrhost::putFields().empty());
    EXPECT_EQ(kvrhost::callCount("opGetField"), 0);

    struct Case {
        const char* what;
        bool homeSet;  // else HXHOME unset
        bool sceneFiles;
    };
    for (const Case c : {Case{"HXHOME unset", false, true}, Case{"no scene file", true, false}}) {
        SCOPED_TRACE(c.what);
        if (!c.sceneFiles) std::filesystem::remove_all(home.scenes());
        if (!c.homeSet) unsetenv("HXHOME");
        EXPECT_EQ(setUp(), -1);
        setenv("HXHOME", home.root().c_str(), 1);
        kvrhost::reset();
        useClips(9, 7);
        EXPECT_EQ(field(0), -1);
        EXPECT_TRUE(oneFailureLogged(unpreparedCode()));
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_EQ(kvrhost::callCount("opGetField"), 0);
    }
}

// A second set-up gives back what the first obtained, whether the first
// failed at its scene after making its tile images or succeeded.
TEST_P(CallOrder, ASecondSetUpReleasesTheFirst) {
    useTilePicture(4, 4);
    for (const bool sceneFiles : {false, true}) {
        SCOPED_TRACE(sceneFiles ? "set-ups that succeed" : "set-ups that fail at the scene");
        if (sceneFiles) {
            writeEveryDefaultScene(home);
        } else {
            std::filesystem::remove_all(home.scenes());
            std::filesystem::create_directories(home.scenes());
        }
        EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);  // before the host forgets its images
        kvrhost::reset();
        useClips(9, 7);
        const int32_t result = sceneFiles ? 0 : -1;
        ASSERT_EQ(setUp(), result);
        EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp());
        ASSERT_EQ(setUp(), result);
        EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp()) << "the first set-up's images were given back";
        EXPECT_TRUE(kvrhost::hostFaults().empty());
    }
    EXPECT_EQ(field(3), 0);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
    EXPECT_TRUE(kvrhost::journal().empty());
}

TEST_P(CallOrder, TearDownFirstAndTwiceIsHarmless) {
    useTilePicture(4, 4);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty()) << "nothing given back twice";
    EXPECT_EQ(field(0), -1) << "torn down means unprepared";
}

TEST_P(CallOrder, InstallWhilePreparedKeepsTheSetUp) {
    useTilePicture(4, 4);
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(plugin->action(kvrabi::Action::install), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), heldBySetUp());
    EXPECT_EQ(field(0), 0);
    EXPECT_EQ(plugin->action(kvrabi::Action::tearDown), 0);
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
    if (!GetParam().twoScenes) {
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

INSTANTIATE_TEST_SUITE_P(AllDeliverables, CallOrder, testing::ValuesIn(kvrtest::catalogueDeliverables()), paramName);

}  // namespace
}  // namespace kvrtest
