// Clips for the editor tests and how far a frame is from a colour.
#ifndef KVR_TESTS_FREI0R_CLIPS_H
#define KVR_TESTS_FREI0R_CLIPS_H

#include <cstdlib>
#include <string>

#include "process.h"
#include "tools/media/media.h"

namespace kvrtest {

// A clip of one colour ("0xdc1e1e"), `frames` long at 25 fps, 160 x 128,
// MPEG-4 of the best quality, made by `ffmpeg` in `folder`; "" when FFmpeg
// fails (with its messages in `why`).
inline std::string colourClip(const std::string& ffmpeg, const std::string& folder, const std::string& name,
                              const std::string& colour, int frames, std::string* why = nullptr) {
    const std::string path = folder + "/" + name + ".mp4";
    const ProcessRun run =
        runProcess({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=160x128:r=25",
                    "-frames:v", std::to_string(frames), "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path},
                   {}, folder, 60);
    if (run.status != 0) {
        if (why != nullptr) *why = run.err;
        return "";
    }
    return path;
}

// Mean absolute difference of a frame's RGB bytes from one colour.
inline double differenceFrom(const kvrmedia::RgbFrame& f, int r, int g, int b) {
    double sum = 0.0;
    for (size_t i = 0; i < f.rgb.size(); i += 3) {
        sum += std::abs(f.rgb[i] - r) + std::abs(f.rgb[i + 1] - g) + std::abs(f.rgb[i + 2] - b);
    }
    return f.rgb.empty() ? 0.0 : sum / static_cast<double>(f.rgb.size());
}

}  // namespace kvrtest

#endif
