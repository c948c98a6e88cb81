// hximage: allocation limits, zeroed pixels, the live count, and frees the
// host refuses without crashing.
#include <gtest/gtest.h>

#include "host/host.h"

namespace {

// Allocates and frees images through opAllocImage and opFreeImage as an operator would, then reads
// the outcome from the host's own records: the live count, the fault list and the call trace.
// Those records are shared state behind free functions, so the fixture resets them before and
// after each test, and exact counts such as two faults or one live image start from zero. A reset
// also releases images that are still held, so a pointer from before it must not be used as an
// image afterwards.
class HostImages : public testing::Test {
protected:
    void SetUp() override { kvrhost::reset(); }
    void TearDown() override { kvrhost::reset(); }
};

TEST_F(HostImages, SizesOutsideTheLimitsAreRefused) {
    struct Case {
        int32_t width, height;
        bool made;
    };
    // 32767 is the largest side accepted and 32768 the first one refused, tried on both axes.
    const Case cases[] = {{4, 3, true},      {1, 1, true},      {32767, 1, true},
                          {1, 32767, true},  {0, 5, false},     {5, 0, false},
                          {-2, 3, false},    {3, -2, false},    {32768, 1, false},
                          {1, 32768, false}, {-1, 5, false},    {5, -1, false},
                          {-1, -1, false} /* no field size known yet */};
    for (const Case& c : cases) {
        FieldImage* image = opAllocImage(c.width, c.height, 1, 0);
        EXPECT_EQ(image != nullptr, c.made) << c.width << " x " << c.height;
        // A refused size gives null, and freeing null does nothing, so the loop needs no branch
        // and still releases every image before the live count is checked.
        opFreeImage(image);
    }
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_F(HostImages, NewImagesAreZeroedAndFullyVisible) {
    FieldImage* image = opAllocImage(5, 3, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->allocatedWidth, 5);
    EXPECT_EQ(image->allocatedHeight, 3);
    EXPECT_EQ(image->visibleWidth, 5);
    EXPECT_EQ(image->visibleHeight, 3);
    EXPECT_EQ(image->left, 0);
    EXPECT_EQ(image->top, 0);
    // Four bytes a pixel make 60 bytes for 5 x 3; ASSERT stops at the first one that is not zero.
    for (int i = 0; i < 5 * 3 * 4; ++i) ASSERT_EQ(image->pixels[i], 0) << i;
    EXPECT_EQ(kvrhost::liveImageCount(), 1);
    opFreeImage(image);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(HostImages, MinusOneAsksForTheFieldSize) {
    kvrhost::setClip(0, kvrhost::solidClip(6, 4, 2, {}));
    FieldImage* fromClip = opAllocImage(-1, -1, 1, 0);
    ASSERT_NE(fromClip, nullptr);
    EXPECT_EQ(fromClip->visibleWidth, 6);
    EXPECT_EQ(fromClip->visibleHeight, 4);
    kvrhost::setFieldSize(720, 288);  // an explicit size wins over clip A's
    FieldImage* explicitSize = opAllocImage(-1, -1, 1, 0);
    ASSERT_NE(explicitSize, nullptr);
    EXPECT_EQ(explicitSize->allocatedWidth, 720);
    EXPECT_EQ(explicitSize->allocatedHeight, 288);
    opFreeImage(fromClip);
    opFreeImage(explicitSize);
}

TEST_F(HostImages, BadFreesAreReportedNotCrashedOn) {
    opFreeImage(nullptr);
    EXPECT_TRUE(kvrhost::hostFaults().empty()) << "null is a no-op";

    FieldImage* image = opAllocImage(2, 2, 1, 0);
    opFreeImage(image);
    opFreeImage(image);
    FieldImage foreign{};
    opFreeImage(&foreign);
    // The second free of the image gives fault 0 and the foreign image gives fault 1. The null
    // free adds none.
    ASSERT_EQ(kvrhost::hostFaults().size(), 2u);
    EXPECT_NE(kvrhost::hostFaults()[0].find("twice"), std::string::npos);
    EXPECT_NE(kvrhost::hostFaults()[1].find("not a host image"), std::string::npos);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(HostImages, ScriptedFailuresAndTheCallTrace) {
    // Calls are numbered from 0, so 1 refuses the second allocation only and the third succeeds
    // again.
    kvrhost::failAllocImageCall(1);
    FieldImage* first = opAllocImage(2, 2, 1, 0);
    FieldImage* second = opAllocImage(2, 2, 1, 0);
    FieldImage* third = opAllocImage(3, 1, 1, 7);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    opFreeImage(third);
    const std::vector<kvrhost::HostCall>& calls = kvrhost::calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].result, 0) << "a refused allocation answers null";
    EXPECT_EQ(calls[2].args, (std::vector<int64_t>{3, 1, 1, 7}));
    EXPECT_EQ(calls[3].function, "opFreeImage");
    EXPECT_EQ(calls[3].args[0], calls[2].result) << "frees are traced by serial";
    // The one live image is first, which is not freed here; the reset in TearDown releases it.
    EXPECT_EQ(kvrhost::liveImageCount(), 1);
}

TEST_F(HostImages, ResetReleasesWhatAPluginStillHolds) {
    FieldImage* held = opAllocImage(2, 2, 1, 0);
    kvrhost::reset();
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    opFreeImage(held);  // a late free after reset is a fault, not a crash
    EXPECT_EQ(kvrhost::hostFaults().size(), 1u);
}

}  // namespace
