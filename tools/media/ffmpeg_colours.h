// Frames brought from one clip's colours to another's through a
// libavfilter graph (zscale, and tonemap from high to standard range).
#ifndef KVR_TOOLS_MEDIA_FFMPEG_COLOURS_H
#define KVR_TOOLS_MEDIA_FFMPEG_COLOURS_H

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/frame.h>
}

#include <string>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace kvrmedia {

// What a stream's parameters say of its colours.
ColourTags colourTagsOf(const AVCodecParameters& parameters);

// True when this FFmpeg has the filters a conversion needs.
bool colourConversionAvailable();

// Converts decoded frames from `from` to `to`, as planar 8-bit RGB in
// `to`'s primaries and transfer. The graph is made for the first frame's
// size and pixel format, and again when they change.
class ColourGraph {
public:
    ColourGraph(ColourTags from, ColourTags to, std::string what);
    ~ColourGraph();
    ColourGraph(const ColourGraph&) = delete;
    ColourGraph& operator=(const ColourGraph&) = delete;
    // The frame converted; throws MediaError naming `what`.
    FramePtr convert(const AVFrame& frame);

private:
    void build(const AVFrame& frame);
    ColourTags from_, to_;
    std::string what_;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
};

}  // namespace kvrmedia

#endif
