/*
 * Writes timed blocks of progress lines to a file or standard output. update remembers each count
 * but writes at most every half second, and finish writes the last count once as the closing
 * block. After a failed write out_ is null, which turns later calls into no-ops.
 */
#include "tools/job/progress_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/job/command_errors.h"

namespace kvrtool {

// A rate of zero or less becomes 25, since block divides by it.
ProgressReport::ProgressReport(const std::string& target, uint64_t total, double rate)
    : name_(target), total_(total), rate_(rate > 0 ? rate : 25), start_(std::chrono::steady_clock::now()),
      last_(start_) {
    if (target == "-") {
        // own_ stays false here, so standard output is never closed.
        out_ = stdout;
        return;
    }
    out_ = std::fopen(target.c_str(), "w");
    if (out_ == nullptr) throw Failure("--progress: cannot write " + target + ": " + std::strerror(errno));
    own_ = true;
}

ProgressReport::~ProgressReport() {
    if (own_ && out_ != nullptr) std::fclose(out_);
}

void ProgressReport::update(uint64_t done) {
    // Kept before the time test, so finish reports the latest count even when its own block was
    // skipped.
    done_ = done;
    if (out_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    block(done, false);
}

void ProgressReport::finish() {
    if (out_ == nullptr || finished_) return;
    finished_ = true;
    block(done_, true);
}

void ProgressReport::block(uint64_t done, bool end) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    // 120 frames at 25 a second are 4.8 seconds, or 4800000. Both the us and the ms line print
    // this number.
    const long long us = std::llround(static_cast<double>(done) / rate_ * 1e6);
    const double outSeconds = static_cast<double>(us) / 1e6;
    char line[512];
    std::snprintf(line, sizeof line,
                  "frame=%llu\ntotal_frames=%llu\nfps=%.2f\nout_time_us=%lld\nout_time_ms=%lld\n"
                  "out_time=%02lld:%02lld:%09.6f\nspeed=%.3gx\nprogress=%s\n",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), fps, us, us,
                  us / 3600000000LL, us / 60000000LL % 60, std::fmod(outSeconds, 60.0),
                  seconds > 0 ? outSeconds / seconds : 0.0, end ? "end" : "continue");
    if (std::fputs(line, out_) < 0 || std::fflush(out_) != 0) {
        // A reader that went away does not stop the job; it is told no more.
        if (own_) std::fclose(out_);
        // The null also keeps the destructor from closing the file a second time.
        out_ = nullptr;
    }
}

}  // namespace kvrtool
