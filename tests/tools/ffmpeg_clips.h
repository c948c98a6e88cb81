// Clips made with the ffmpeg program for the tests of kvr: the program's
// paths come from the build (KVR_FFMPEG_PATH, KVR_FFPROBE_PATH); a test
// that needs them starts with REQUIRE_FFMPEG() and is skipped without them.
#ifndef KVR_TESTS_TOOLS_FFMPEG_CLIPS_H
#define KVR_TESTS_TOOLS_FFMPEG_CLIPS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// The environment for a kvr that may run libx265: libx265 3.5 leaks one
// block of its own set-up at every encoder (the ffmpeg program shows it
// under LeakSanitizer too), and that library's leak alone is let pass in
// a sanitized kvr. The suppressions file is written into `dir`.
inline std::vector<std::string> x265LeakAllowed(const std::filesystem::path& dir) {
    const std::filesystem::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libx265.so\n";
    return {"LSAN_OPTIONS=suppressions=" + suppressions.string()};
}

// One stream of ffprobe's view: its entries by name.
using ProbedStream = std::map<std::string, std::string>;

// ffprobe's `entries` (e.g. "stream=codec_type,width") of every stream of
// `file`, in the file's order; `options` go before them (e.g.
// -count_frames).
inline std::vector<ProbedStream> probeStreams(const std::filesystem::path& file, const std::string& entries,
                                              const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=0", file.string()});
    const ToolRun run = runProgram(KVR_FFPROBE_PATH, args);
    std::vector<ProbedStream> streams;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !streams.empty()) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

}  // namespace kvrtest

#endif
