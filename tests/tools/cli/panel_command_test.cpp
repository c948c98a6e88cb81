// kvr panel, run as a program.
#include <gtest/gtest.h>

#include "kvr_program.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

using ToolRun = kvrtest::ProgramRun;
using kvrtest::contains;

// Runs kvr panel with one argument string per call and looks for exact pieces of the printed
// layout, or for a failing exit status. Positions and sizes are compared as printed text, so a
// change of wording or spacing fails as surely as a change of layout.
ToolRun kvr(const std::string& args) { return kvrtest::runKvr(args); }

TEST(PanelCommand, PrintsTheSettingsPanelWithItsLayout) {
    const ToolRun run = kvr("panel KVR9 settings");
    ASSERT_EQ(run.status, 0) << run.output;
    // U = 13 + 4: a window of 8U + 98 and the light colour button in the right column.
    EXPECT_TRUE(contains(run.output, "window \"Light and background\"  422 x 234")) << run.output;
    // The height is the unit plus 4: 13 + 4 = 17, and 17 + 4 = 21.
    EXPECT_TRUE(contains(run.output, "colour button id 12  at (178, 58)  66 x 21  \"Light colour\"")) << run.output;
    EXPECT_TRUE(contains(run.output, "items: 0 \"Off\", 1 \"Flat\", 2 \"Per pixel\"")) << run.output;
    EXPECT_TRUE(contains(run.output, "key 's' (0x73)")) << run.output;
}

TEST(PanelCommand, HostVersionAndMetricsOptions) {
    // The unit is now 20 + 0 = 20, so the button is 24 high. The lower-case name is accepted too.
    const ToolRun old = kvr("panel kvr8 settings --host-version 696 --font-height 20 --add-height 0");
    ASSERT_EQ(old.status, 0) << old.output;
    EXPECT_TRUE(contains(old.output, "at (8, 64)  406 x 24  \"Light colour\"")) << old.output;
    const ToolRun scene = kvr("panel KVR7 scene --host-version 696");
    ASSERT_EQ(scene.status, 0) << scene.output;
    EXPECT_TRUE(contains(scene.output, "3 [image 700:")) << scene.output;
}

TEST(PanelCommand, HelpAndErrors) {
    const ToolRun help = kvr("panel --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.output, "usage: kvr panel")) << help.output;
    // In turn: no panel named, a panel KVR9 does not have, and an option without its value.
    EXPECT_NE(kvr("panel KVR9").status, 0);
    EXPECT_NE(kvr("panel KVR9 presets").status, 0);
    EXPECT_NE(kvr("panel KVR9 settings --host-version").status, 0);
    const ToolRun unknown = kvr("panel KVR11 settings");
    EXPECT_NE(unknown.status, 0);
    EXPECT_TRUE(contains(unknown.output, "unknown deliverable")) << unknown.output;
}

}  // namespace
