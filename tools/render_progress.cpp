/*
 * Draws a bar that rewrites its own terminal line, throttled by update() and closed by a newline
 * from finish(), which the destructor also calls. lastDraw_ equal to start_ means nothing is drawn
 * yet, so the first update shows at once.
 */
#include "tools/render_progress.h"

#include <unistd.h>

namespace kvrtool {

Progress::Progress(FILE* out, std::string label, uint32_t total)
    : out_(out),
      enabled_(out != nullptr && ::isatty(::fileno(out)) == 1),
      label_(std::move(label)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { finish(); }

// Clearing drawn_ keeps the destructor from ending the line a second time after an explicit call.
void Progress::finish() {
    if (drawn_) std::fputc('\n', out_);
    drawn_ = false;
}

double Progress::rate(uint32_t done) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return seconds > 0 ? done / seconds : 0.0;
}

void Progress::update(uint32_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // A redraw at most ten times a second, and always for the last field.
    if (done < total_ && lastDraw_ != start_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    const int filled = total_ == 0 ? kWidth : static_cast<int>(uint64_t{done} * kWidth / total_);
    // With 5 of 20 done, 5 * 30 / 20 gives 7 marks; should done exceed total_, the resize below
    // cuts the bar back to 30.
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(out_, "\r%s [%s] %u/%u fields  %.1f fields/s ", label_.c_str(), bar.c_str(), done,
                 total_, rate(done));
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace kvrtool
