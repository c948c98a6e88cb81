// Clips made with the ffmpeg program for the tests of kvr: the program's
// paths come from the build (KVR_FFMPEG_PATH, KVR_FFPROBE_PATH); a test
// that needs them starts with REQUIRE_FFMPEG() and is skipped without them.
#ifndef KVR_TESTS_TOOLS_FFMPEG_CLIPS_H
#define KVR_TESTS_TOOLS_FFMPEG_CLIPS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

#ifdef KVR_FFMPEG_PATH
#define REQUIRE_FFMPEG()
#else
#define REQUIRE_FFMPEG() GTEST_SKIP() << "the ffmpeg program is not installed"
#define KVR_FFMPEG_PATH ""
#define KVR_FFPROBE_PATH ""
#endif

namespace kvrtest {

// Makes a clip with the ffmpeg program: `args` between "-y" and the output.
inline std::filesystem::path makeClip(const std::filesystem::path& dir, const std::string& name,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((dir / name).string());
    const ToolRun run = runProgram(KVR_FFMPEG_PATH, all);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    return dir / name;
}

// The lines a full decode of `file` by the ffmpeg program writes at -v
// error (none for a sound file), or its exit status and those lines.
inline std::string decodeErrors(const std::filesystem::path& file) {
    const ToolRun run = runProgram(KVR_FFMPEG_PATH, {"-v", "error", "-i", file.string(), "-f", "null", "-"});
    return run.status == 0 ? run.err : "exit status " + std::to_string(run.status) + ": " + run.err;
}

}  // namespace kvrtest

#endif
