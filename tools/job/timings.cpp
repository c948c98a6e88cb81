/*
 * Prints how long a render took, stage by stage, and how many fields a second that makes. Stage
 * times are summed over threads, so together they may exceed the wall time.
 */
#include "tools/job/timings.h"

namespace kvrtool {

void printTimings(FILE* out, const StageTimes& times, double wallSeconds, uint32_t fields) {
    struct Line {
        const char* name;
        double seconds;
    };
    const Line lines[] = {{"wall", wallSeconds},
                          {"decode", times.seconds(StageTimes::decode)},
                          {"convert", times.seconds(StageTimes::convert)},
                          {"render", times.seconds(StageTimes::render)},
                          {"encode", times.seconds(StageTimes::encode)},
                          {"wait", times.seconds(StageTimes::wait)}};
    for (const Line& line : lines) std::fprintf(out, "timing: %s %.3f s\n", line.name, line.seconds);
    // A time of zero, as when nothing was rendered, gives a rate of 0.0 instead of a division by
    // zero.
    const auto rate = [&](double seconds) { return seconds > 0 ? fields / seconds : 0.0; };
    // The second rate divides by the render stage alone: 50 fields with 2 s inside the plug-in
    // print 25.0, however long the whole job took.
    std::fprintf(out, "timing: fields %u in %.3f s (%.1f fields/s), plug-in %.1f fields/s\n", fields,
                 wallSeconds, rate(wallSeconds), rate(times.seconds(StageTimes::render)));
}

}  // namespace kvrtool
