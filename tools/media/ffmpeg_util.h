// Small helpers shared by the FFmpeg-based readers and writers.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_UTIL_H
#define KVR_TOOLS_MEDIA_FFMPEG_UTIL_H

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <string>
#include <vector>

#include "tools/media/media.h"

struct SwsContext;

namespace kvrmedia {

// FFmpeg's words for an error code.
std::string ffmpegError(int code);

// A path as FFmpeg's I/O layer is to take it: always a local file, never
// a protocol ("http:", "concat:", ...) that a name may start with.
inline std::string localFile(const std::string& path) {
    return path.rfind("file:", 0) == 0 ? path : "file:" + path;
}

// How much FFmpeg says on its own: only what ends a program. Every failure
// reaches the user through a MediaError instead.
void quietFfmpeg();

std::unique_ptr<Clip> openFileClip(const std::string& path);
std::unique_ptr<Clip> openPatternClip(const std::string& name);

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A picture whose buffers FFmpeg allocates with the alignment and the
// padding its converters and encoders ask for (av_frame_get_buffer).
// Throws MediaError, naming `what`.
FramePtr allocatePicture(AVPixelFormat format, int width, int height, const std::string& what);

// `frame` copied into a packed RGB picture of width x height (at least the
// frame's size), the last column and row repeated into what lies beyond.
FramePtr rgbPicture(const RgbFrame& frame, int width, int height, const std::string& what);
// The top-left width x height of a packed RGB picture.
RgbFrame rgbFrameOf(const AVFrame& picture, int width, int height);

// True for HD sizes and above, which are BT.709; smaller ones BT.601.
bool isHighDefinition(int width, int height);

// Sets a YCbCr to RGB scaler's matrix and range from what `frame` is
// tagged with (untagged: by its size).
void setSourceColours(SwsContext* scaler, const AVFrame& frame);

}  // namespace kvrmedia

#endif
