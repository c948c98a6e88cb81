// kvr panel, run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the kvr tool through a shell and checks the exit status and printed text of its panel
// subcommand. Each test hands an argument string to one helper, gets back the status with the
// merged output, and searches that text for fragments. Most checks stream the output too, so that
// a failure shows what the tool printed.
struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

ToolRun kvr(const std::string& args) {
    // The path is quoted so that spaces in it survive the shell; args is left bare so that the
    // shell splits it into words.
    const std::string command = std::string("'") + KVR_TOOL_PATH + "' " + args + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. An abnormal end gives -1, like a pipe that
    // never opened.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PanelCommand, PrintsTheSettingsPanelWithItsLayout) {
    const ToolRun run = kvr("panel KVR9 settings");
    ASSERT_EQ(run.status, 0) << run.output;
    // U = 13 + 4: a window of 8U + 98 and the light colour button in the right column.
    EXPECT_TRUE(contains(run.output, "window \"Light and background\"  422 x 234")) << run.output;
    EXPECT_TRUE(contains(run.output, "colour button id 12  at (178, 58)  66 x 21  \"Light colour\"")) << run.output;
    EXPECT_TRUE(contains(run.output, "items: 0 \"Off\", 1 \"Flat\", 2 \"Per pixel\"")) << run.output;
    EXPECT_TRUE(contains(run.output, "key 's' (0x73)")) << run.output;
}

TEST(PanelCommand, HostVersionAndMetricsOptions) {
    const ToolRun old = kvr("panel kvr8 settings --host-version 696 --font-height 20 --add-height 0");
    ASSERT_EQ(old.status, 0) << old.output;
    // U = 20 + 0 here, so the third row is at 2 * 28 + 8 = 64 and is 20 + 4 = 24 high.
    EXPECT_TRUE(contains(old.output, "at (8, 64)  406 x 24  \"Light colour\"")) << old.output;
    const ToolRun scene = kvr("panel KVR7 scene --host-version 696");
    ASSERT_EQ(scene.status, 0) << scene.output;
    EXPECT_TRUE(contains(scene.output, "3 [image 700:")) << scene.output;
}

TEST(PanelCommand, HelpAndErrors) {
    const ToolRun help = kvr("panel --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.output, "usage: kvr panel")) << help.output;
    EXPECT_NE(kvr("panel KVR9").status, 0);
    EXPECT_NE(kvr("panel KVR9 presets").status, 0);
    EXPECT_NE(kvr("panel KVR9 settings --host-version").status, 0);
    const ToolRun unknown = kvr("panel KVR11 settings");
    EXPECT_NE(unknown.status, 0);
    EXPECT_TRUE(contains(unknown.output, "unknown deliverable")) << unknown.output;
}

}  // namespace
