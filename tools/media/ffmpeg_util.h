// Small helpers shared by the FFmpeg-based readers and writers.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_UTIL_H
#define KVR_TOOLS_MEDIA_FFMPEG_UTIL_H

#include <memory>
#include <string>
#include <vector>

#include "tools/media/media.h"

namespace kvrmedia {

// FFmpeg's words for an error code.
std::string ffmpegError(int code);

std::unique_ptr<Clip> openFileClip(const std::string& path);

// The pixels of `frame` where FFmpeg may read RgbFrame::kPadding bytes
// beyond the last one: the frame's own when its buffer has that room
// (frames made at their size do), else a copy in `staging`.
const uint8_t* paddedPixels(const RgbFrame& frame, std::vector<uint8_t>& staging);
std::unique_ptr<Clip> openPatternClip(const std::string& name);

}  // namespace kvrmedia

#endif
