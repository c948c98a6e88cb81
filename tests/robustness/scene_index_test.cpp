// Scene indices at the ends of their 32-bit range name no scene file: set-up
// fails with the scene's log code and no arithmetic on them overflows.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "robustness/plugin_fixture.h"

namespace kvrtest {
namespace {

class SceneIndex : public PluginTest {
protected:
    void setWord(int offset, int32_t value) { std::memcpy(plugin_->settings() + offset, &value, 4); }
};

TEST_P(SceneIndex, IndicesAtTheEndsOfTheRangeFailSetUp) {
    constexpr int kSceneIndex = 0x00;
    constexpr int kSceneIndex2 = 0x24;
    for (const int32_t index : {INT32_MAX, INT32_MIN, INT32_MAX - 9, -1, 99}) {
        SCOPED_TRACE(index);
        kvrhost::reset();
        plugin_->getOperatorInfo();
        setWord(kSceneIndex, index);
        EXPECT_EQ(setUp(), -1);
        ASSERT_TRUE(oneFailureLogged());
        EXPECT_EQ(kvrhost::journal().front().code, GetParam().firstSceneCode);
        EXPECT_EQ(plugin_->action(2), 0);
        if (GetParam().scenes == 2) {
            kvrhost::reset();
            plugin_->getOperatorInfo();
            setWord(kSceneIndex2, index);
            EXPECT_EQ(setUp(), -1);
            ASSERT_TRUE(oneFailureLogged());
            EXPECT_EQ(kvrhost::journal().front().code, GetParam().secondSceneCode);
            EXPECT_EQ(plugin_->action(2), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, SceneIndex, testing::ValuesIn(kDeliverables), deliverableName);

}  // namespace
}  // namespace kvrtest
