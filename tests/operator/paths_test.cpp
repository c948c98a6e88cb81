// Paths below HXHOME, always built within their buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "operator/paths.h"

namespace {

// The environment variable belongs to the whole process, so it is removed after each test. The
// buffer starts out non-empty, which lets the checks for "" prove that a refused path clears it.
class PathsTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("HXHOME"); }
    char buffer[kvr::kPathBufferSize] = "previous";
};

// The template's own 01 is only a place holder: 1 gives 01 with its leading zero, 12 gives 12, and
// 99 is the largest number that fits. The 9 in kvr9 stays.
TEST_F(PathsTest, SceneNumberReplacesTheTwoDigits) {
    setenv("HXHOME", "/data/Home", 1);
    const char* kTemplate = "/programs/kvr/scenes/kvr9_01.sce";
    ASSERT_TRUE(kvr::buildScenePath(buffer, sizeof buffer, kTemplate, 1));
    EXPECT_STREQ(buffer, "/data/Home/programs/kvr/scenes/kvr9_01.sce");
    ASSERT_TRUE(kvr::buildScenePath(buffer, sizeof buffer, kTemplate, 12));
    EXPECT_STREQ(buffer, "/data/Home/programs/kvr/scenes/kvr9_12.sce");
    ASSERT_TRUE(kvr::buildScenePath(buffer, sizeof buffer, kTemplate, 99));
    EXPECT_STREQ(buffer, "/data/Home/programs/kvr/scenes/kvr9_99.sce");
}

// The accepted range is 1 to 99: 0 and -1 lie just below it, 100 and 1000 need more than two
// digits.
TEST_F(PathsTest, NumbersWithoutTwoDigitsAreRefused) {
    setenv("HXHOME", "/h", 1);
    for (int32_t number : {0, -1, 100, 1000}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(kvr::buildScenePath(buffer, sizeof buffer, "/s/kvr9_01.sce", number));
        EXPECT_STREQ(buffer, "");
    }
}

TEST_F(PathsTest, UnsetHomeIsRefused) {
    unsetenv("HXHOME");
    EXPECT_FALSE(kvr::buildHomePath(buffer, sizeof buffer, kvr::kObjectsDirectory));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(kvr::buildScenePath(buffer, sizeof buffer, "/s/kvr9_01.sce", 1));
}

TEST_F(PathsTest, PathsMustFitWithTheirTerminator) {
    const std::string tail = kvr::kObjectsDirectory;
    // Exactly filling the buffer with the NUL fits; one byte more does not.
    const std::string fits(kvr::kPathBufferSize - 1 - tail.size(), 'h');
    setenv("HXHOME", fits.c_str(), 1);
    ASSERT_TRUE(kvr::buildHomePath(buffer, sizeof buffer, tail.c_str()));
    EXPECT_EQ(std::string(buffer), fits + tail);

    // The path is now kPathBufferSize characters long, which leaves no room for the NUL. The
    // buffer still holds the path built above, so the check for "" shows that it was cleared and
    // not cut short.
    const std::string tooLong = fits + "h";
    setenv("HXHOME", tooLong.c_str(), 1);
    EXPECT_FALSE(kvr::buildHomePath(buffer, sizeof buffer, tail.c_str()));
    EXPECT_STREQ(buffer, "");
}

}  // namespace
