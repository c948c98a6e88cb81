// Fields past 3840 x 2160 do not fit the working buffers: they are refused
// with one log entry and both source fields given back, and the operator
// goes on rendering fields that fit. The largest field itself renders.
#include <gtest/gtest.h>

#include "robustness/plugin_fixture.h"

namespace kvrtest {
namespace {

class FieldSize : public PluginTest {
protected:
    void expectRefused(int width, int height) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        kvrhost::reset();
        useClips(width, height, 0);
        ASSERT_EQ(setUp(), 0);
        EXPECT_EQ(field(0), -1);
        EXPECT_TRUE(oneFailureLogged());
        EXPECT_TRUE(kvrhost::putFields().empty());
        EXPECT_EQ(kvrhost::liveImageCount(), 0) << "A and B given back";
        EXPECT_TRUE(kvrhost::hostFaults().empty());

        useClips(9, 7, 1);
        EXPECT_EQ(field(1), 0) << "a field that fits still renders";
        EXPECT_EQ(plugin_->action(2), 0);
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
    }
};

TEST_P(FieldSize, OnePixelTooWideIsRefused) { expectRefused(3841, 2160); }

TEST_P(FieldSize, TheLargestFieldRenders) {
    useClips(3840, 2160, 0);
    ASSERT_EQ(setUp(), 0);
    EXPECT_EQ(field(0), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
    ASSERT_EQ(kvrhost::putFields().size(), 1u);
    EXPECT_EQ(kvrhost::putFields().front().picture.width, 3840);
    EXPECT_EQ(kvrhost::putFields().front().picture.height, 2160);
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, FieldSize, testing::ValuesIn(kDeliverables), deliverableName);

class FieldSizeOne : public PluginTest {};

// One direction past its limit is enough, however small the other.
TEST_P(FieldSizeOne, PastEitherLimitIsRefused) {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{3841, 1}, Size{1, 2161}, Size{3840, 2161}, Size{32767, 1}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        kvrhost::reset();
        useClips(s.width, s.height, 0);
        ASSERT_EQ(setUp(), 0);
        EXPECT_EQ(field(0), -1);
        EXPECT_TRUE(oneFailureLogged());
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_EQ(plugin_->action(2), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(KVR9, FieldSizeOne, testing::Values(kDeliverables[0]), deliverableName);

}  // namespace
}  // namespace kvrtest
