// Progress for scripts and front ends (--progress FILE, or - for standard
// output): blocks of key=value lines as FFmpeg's -progress writes them,
// about twice a second and once at the end:
//   frame=120
//   total_frames=250
//   fps=61.20
//   out_time_us=4800000
//   out_time_ms=4800000
//   out_time=00:00:04.800000
//   speed=2.45x
//   progress=continue     (progress=end in the last block)
#ifndef KVR_TOOLS_JOB_PROGRESS_REPORT_H
#define KVR_TOOLS_JOB_PROGRESS_REPORT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kvrtool {

class ProgressReport {
public:
    ProgressReport() = default;  // reports nothing
    // Opens `target` ("-": standard output) for a job of `total` frames at
    // `rate` frames a second; Failure when it cannot be written.
    ProgressReport(const std::string& target, uint64_t total, double rate);
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // `done` frames are finished; a block when half a second has passed.
    void update(uint64_t done);
    // The last block, progress=end (once).
    void finish();

private:
    void block(uint64_t done, bool end);

    std::FILE* out_ = nullptr;
    bool own_ = false;
    std::string name_;
    uint64_t total_ = 0;
    double rate_ = 25;
    uint64_t done_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace kvrtool

#endif
