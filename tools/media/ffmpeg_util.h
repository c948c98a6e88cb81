// Small helpers shared by the FFmpeg-based readers and writers.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_UTIL_H
#define KVR_TOOLS_MEDIA_FFMPEG_UTIL_H

#include <memory>
#include <string>

#include "tools/media/media.h"

namespace kvrmedia {

// FFmpeg's words for an error code.
std::string ffmpegError(int code);

std::unique_ptr<Clip> openFileClip(const std::string& path);
std::unique_ptr<Clip> openPatternClip(const std::string& name);

}  // namespace kvrmedia

#endif
