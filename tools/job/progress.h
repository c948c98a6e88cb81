// A one-line progress bar with the rate and the time left, drawn only on
// a terminal.
#ifndef KVR_TOOLS_JOB_PROGRESS_H
#define KVR_TOOLS_JOB_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kvrtool {

class Progress {
public:
    // Draws on `out` only when it is a terminal; `total` units (e.g.
    // "fields", "frames") to come.
    Progress(FILE* out, std::string label, uint64_t total, std::string unit = "fields");
    ~Progress();  // ends the line if one was drawn
    // `done` units are finished.
    void update(uint64_t done);
    // Ends the bar's line, if one was drawn.
    void finish();
    // Units per second since construction.
    double rate(uint64_t done) const;

private:
    FILE* out_;
    bool enabled_;
    std::string label_;
    uint64_t total_;
    std::string unit_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    size_t drawnLength_ = 0;  // of the longest line drawn, cleared when a shorter one follows
};

// "1:05" for 65 seconds, "1:02:03" past an hour.
std::string durationText(double seconds);

}  // namespace kvrtool

#endif
