// A run of melt or kdenlive_render writing pictures through MLT's avformat
// consumer, made again when that consumer lost its start-up race.
//
// MLT 7.12's avformat consumer starts its thread before it marks itself
// running, and the thread's loop runs only while it is marked running.
// Where the new thread gets through its set-up before the starting thread
// goes on (seen about one run in ten with a few renders on two busy
// cores, with MLT's luma as with the native transitions), the thread
// writes nothing and ends. Marked stopped after the mark was set, melt
// ends at once with status 0 having written nothing; marked stopped
// before, the consumer stays marked running with no thread left, and
// melt (or kdenlive_render) waits for it for ever, one thread polling.
#ifndef KVR_TESTS_MLT_FRAME_WRITER_RUN_H
#define KVR_TESTS_MLT_FRAME_WRITER_RUN_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frei0r/process.h"

namespace kvrtest {

// Whether `frames` holds no picture (kdenlive_render keeps its log there).
inline bool holdsNoPicture(const std::string& frames) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(frames, error)) {
        if (entry.path().extension() == ".png") return false;
    }
    return true;
}

// Runs `args` (writing its PNG pictures into the folder `frames`) up to
// three times: again after a run that did not end within `timeoutSeconds`
// or ended with status 0 having written no picture, with what such a run left
// in `frames` removed. What the last run wrote is the caller's to check.
inline ProcessRun runFrameWriter(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const std::string& folder, const std::string& frames, int timeoutSeconds) {
    ProcessRun run;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        run = runProcess(args, env, folder, timeoutSeconds);
        if (!run.timedOut && !(run.status == 0 && holdsNoPicture(frames))) break;
        std::fprintf(stderr, "%s %s (attempt %d of 3): MLT's avformat consumer lost its start-up race; running it again\n",
                     std::filesystem::path(args.at(0)).filename().c_str(),
                     run.timedOut ? "stalled" : "wrote no frame", attempt);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(frames, error)) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
    return run;
}

}  // namespace kvrtest

#endif
