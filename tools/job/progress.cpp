/*
 * Draws a bar on one terminal line and redraws it in place from a count of finished units. Rate
 * and time left are averages since construction, not of the latest stretch. The caller passes
 * rising totals to update; finish, also run by the destructor, ends the line.
 */
#include "tools/job/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace kvrtool {

// lastDraw_ starts equal to start_, which update reads as nothing drawn yet, so the first call is
// not held back.
Progress::Progress(FILE* out, std::string label, uint64_t total, std::string unit)
    : out_(out),
      enabled_(out != nullptr && ::isatty(::fileno(out)) == 1),
      label_(std::move(label)),
      total_(total),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::finish() {
    if (drawn_) std::fputc('\n', out_);
    // Cleared so that the destructor adds no second newline after an explicit finish.
    drawn_ = false;
}

double Progress::rate(uint64_t done) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
}

std::string durationText(double seconds) {
    // Rounded before it is split, so 59.6 seconds gives 1:00 and not 0:60.
    const long long whole = std::llround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // A redraw at most ten times a second, and always for the last unit.
    if (done < total_ && lastDraw_ != start_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    // An empty total shows a full bar and avoids dividing by zero; min keeps an overrun within the
    // width. 50 of 200 fills 7 of the 30 places.
    const int filled = total_ == 0 ? kWidth : static_cast<int>(std::min(done, total_) * kWidth / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    const double perSecond = rate(done);
    // With 50 of 200 done at 10 a second, the 150 left make 0:15. Without a rate there is nothing
    // to divide by, so dashes stand in.
    const std::string left = done >= total_ ? "done"
                             : done == 0 || perSecond <= 0
                                 ? "--:-- left"
                                 : durationText(static_cast<double>(total_ - done) / perSecond) + " left";
    char line[512];
    std::snprintf(line, sizeof line, "%s [%s] %llu/%llu %s  %.1f %s/s  %s ", label_.c_str(), bar.c_str(),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), unit_.c_str(),
                  perSecond, unit_.c_str(), left.c_str());
    std::string text = line;
    // A shorter line ("done" after "1:05 left") covers what the last one left.
    const size_t length = text.size();
    if (length < drawnLength_) text.append(drawnLength_ - length, ' ');
    drawnLength_ = std::max(drawnLength_, length);
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace kvrtool
