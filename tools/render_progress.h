// A one-line progress bar with fields per second, drawn only on a terminal.
#ifndef KVR_TOOLS_RENDER_PROGRESS_H
#define KVR_TOOLS_RENDER_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace kvrtool {

class Progress {
public:
    // Draws on `out` only when it is a terminal; `total` fields to come.
    Progress(FILE* out, std::string label, uint32_t total);
    ~Progress();  // ends the line if one was drawn
    // `done` fields are finished.
    void update(uint32_t done);
    // Ends the bar's line, if one was drawn.
    void finish();
    // Fields per second since construction.
    double rate(uint32_t done) const;

private:
    FILE* out_;
    bool enabled_;
    std::string label_;
    uint32_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
};

}  // namespace kvrtool

#endif
