// Times as users write them: seconds (4.5, 4.5s), minutes and seconds
// (1:04.5), hours, minutes and seconds (00:00:04.5) or a timecode with
// frames (00:00:04:12, the frames at the job's rate).
#ifndef KVR_TOOLS_JOB_TIMECODE_H
#define KVR_TOOLS_JOB_TIMECODE_H

#include <cstdint>
#include <string>

namespace kvrtool {

struct TimeValue {
    double seconds = 0;
    int64_t frames = 0;   // a timecode's frame part, counted at the job's rate
    bool hasFrames = false;
    // In seconds at `rate` frames a second; UsageError (naming `option`)
    // when the frame part is not below the rate.
    double at(double rate, const std::string& option) const;
};

// Throws UsageError naming `option` when `text` is not a time of 0 or more
// (or above 0 when `positive`), at most `most` seconds.
TimeValue parseTime(const std::string& option, const std::string& text, bool positive = false,
                    double most = 360000);

}  // namespace kvrtool

#endif
