// `cmake --install` puts kvr, its host library, the plug-ins and the sample
// library in their places; the installed kvr finds them with no
// environment variable set, and the README's first examples work there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#define KVR_TOOL_PATH ""
#include "tests/tools/tool_run.h"
#include "tools/media/media.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::runProgram;
using kvrtest::scratch;
using kvrtest::ToolRun;

TEST(Install, InstalledKvrFindsItsPlugInsAndScenes) {
    const fs::path prefix = scratch("install") / "prefix";
    const ToolRun install = runProgram(KVR_CMAKE_COMMAND, {"--install", KVR_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* file : {"bin/kvr", "lib/kvr/KVR9.so", "lib/kvr/KVR6.so", "share/kvr/programs/kvr/scenes/kvr9_01.sce"}) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    // The build tree moved out of the way would not matter: nothing points there.
    const std::vector<std::string> clean = {"HXHOME=", "KVR_PLUGIN_DIR=", "LD_LIBRARY_PATH="};
    const std::string kvr = (prefix / "bin" / "kvr").string();
    ToolRun run = runProgram(kvr, {"list", "KVR9"}, clean);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find((prefix / "lib" / "kvr" / "KVR9.so").string()), std::string::npos) << run.out;
    const fs::path out = prefix.parent_path() / "cube.mp4";
    run = runProgram(kvr, {"render", "-o", out.string(), "--scene", "4", "--size", "64x48", "--frames", "3"}, clean);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvrmedia::readAllFrames(out.string()).size(), 3u);
    // A scene missing from the installed library is named there.
    fs::remove(prefix / "share/kvr/programs/kvr/scenes/kvr9_02.sce");
    run = runProgram(kvr, {"render", "-o", (prefix.parent_path() / "x.mp4").string(), "--scene", "2", "--size",
                           "32x24", "--frames", "2"},
                     clean);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the installed sample library"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((prefix / "share" / "kvr").string()), std::string::npos) << run.err;
}

}  // namespace
