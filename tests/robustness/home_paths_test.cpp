// HXHOME unset or too long for the path buffers: set-up fails with one log
// entry of the first scene's code and holds nothing; install and the
// preset menu stay quiet. The same directory spelt short enough works.
#include <gtest/gtest.h>

#include "host/gui.h"
#include "robustness/plugin_fixture.h"

namespace kvrtest {
namespace {

class HomePaths : public PluginTest {};

TEST_P(HomePaths, UnsetOrTooLongFailsSetUpWithOneLogEntry) {
    struct Case {
        const char* what;
        size_t length;  // 0: unset
    };
    for (const Case c : {Case{"unset", 0}, Case{"255 characters", 255}, Case{"256 characters", 256},
                         Case{"4000 characters", 4000}}) {
        SCOPED_TRACE(c.what);
        kvrhost::reset();
        useClips(9, 7, 0);
        if (c.length == 0) {
            ::unsetenv("HXHOME");
        } else {
            setHome(tree_.spelt(c.length));
        }
        EXPECT_EQ(setUp(), -1);
        ASSERT_TRUE(oneFailureLogged());
        EXPECT_EQ(kvrhost::journal().front().code, GetParam().firstSceneCode);
        EXPECT_EQ(field(0), -1) << "no field after a failed set-up";
        EXPECT_EQ(plugin_->action(2), 0);
        EXPECT_EQ(plugin_->action(7), 0);
        // A save from the preset menu: the file requester, if it opens at
        // all, is offered a directory that fits its 256-byte buffer.
        kvrhost::gui::reset();
        kvrhost::gui::setScript({kvrhost::gui::chooseArchive(5), kvrhost::gui::chooseFile("p")});
        EXPECT_EQ(plugin_->action(4, 3), 0) << "preset menu";
        for (const kvrhost::gui::FileCall& call : kvrhost::gui::fileCalls()) {
            EXPECT_LT(call.directory.size(), 256u);
        }
        EXPECT_TRUE(kvrhost::gui::faults().empty());
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
        EXPECT_TRUE(kvrhost::hostFaults().empty());
    }
}

TEST_P(HomePaths, TheSameDirectorySpeltShorterLoads) {
    setHome(tree_.spelt(200));
    EXPECT_EQ(setUp(), 0);
    EXPECT_EQ(field(0), 0);
    EXPECT_TRUE(kvrhost::journal().empty());
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, HomePaths, testing::ValuesIn(kDeliverables), deliverableName);

}  // namespace
}  // namespace kvrtest
