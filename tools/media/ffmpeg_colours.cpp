// Colour tags, their defaults, and conversions between clips' colours.
#include "tools/media/ffmpeg_colours.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace kvrmedia {

namespace {

// The FFmpeg name functions give null for a value they don't know, and words such as "unknown" for
// some they do. All of these become `unspecified`, so no such word reaches a filter's options as
// if it were a colour name.
std::string nameOr(const char* name, const char* unspecified) {
    return name == nullptr || std::string(name) == "unknown" || std::string(name) == "reserved" ? unspecified
                                                                                               : name;
}

// The tags with the defaults of a picture of this size where they are
// missing, as zscale must be told them.
ColourTags filled(const ColourTags& tags, int width, int height) {
    const ColourTags fallback = defaultColours(width, height);
    ColourTags out = tags;
    if (out.primaries.empty()) out.primaries = fallback.primaries;
    if (out.transfer.empty()) out.transfer = fallback.transfer;
    // Uses the primaries settled two lines up, so the order matters: with bt2020 primaries and no
    // matrix the result is bt2020nc, whatever the picture's size.
    if (out.matrix.empty()) out.matrix = out.primaries == "bt2020" ? "bt2020nc" : fallback.matrix;
    return out;
}

// True for PQ and HLG, the two transfers that carry highlights beyond standard range.
bool highRange(const ColourTags& tags) { return tags.transfer == "smpte2084" || tags.transfer == "arib-std-b67"; }

}  // namespace

std::string describeColours(const ColourTags& tags) {
    // A matrix alone is enough to leave this branch: the text is then "no transfer, no primaries".
    if (tags.primaries.empty() && tags.transfer.empty() && tags.matrix.empty()) return "untagged";
    std::string transfer = tags.transfer.empty() ? "no transfer" : tags.transfer;
    if (tags.transfer == "arib-std-b67") transfer = "HLG (arib-std-b67)";
    if (tags.transfer == "smpte2084") transfer = "PQ (smpte2084)";
    return transfer + ", " + (tags.primaries.empty() ? "no" : tags.primaries) + " primaries";
}

ColourTags defaultColours(int width, int height) {
    if (isHighDefinition(width, height)) return ColourTags{"bt709", "bt709", "bt709"};
    // 576 lines, or 288 for half that height, mark the 625-line system; any other size below high
    // definition gets the 525-line colours.
    const bool pal = height == 576 || height == 288;
    return pal ? ColourTags{"bt470bg", "smpte170m", "bt470bg"} : ColourTags{"smpte170m", "smpte170m", "smpte170m"};
}

// A field left empty means the stream doesn't say; filled() puts a default there later.
ColourTags colourTagsOf(const AVCodecParameters& p) {
    ColourTags tags;
    if (p.color_primaries != AVCOL_PRI_UNSPECIFIED) tags.primaries = nameOr(av_color_primaries_name(p.color_primaries), "");
    if (p.color_trc != AVCOL_TRC_UNSPECIFIED) tags.transfer = nameOr(av_color_transfer_name(p.color_trc), "");
    if (p.color_space != AVCOL_SPC_UNSPECIFIED) tags.matrix = nameOr(av_color_space_name(p.color_space), "");
    return tags;
}

// Both filters are optional parts of an FFmpeg build, so they are looked up at run time.
bool colourConversionAvailable() {
    return avfilter_get_by_name("zscale") != nullptr && avfilter_get_by_name("tonemap") != nullptr;
}

// Only `b` is ever converted; `a` sets the colours. If `a` is wide, its filled tags are the target
// and are returned. If only `b` is wide, it is brought to the default colours for the size, and
// the result is still nullopt, as for two standard clips.
std::optional<ColourTags> settleColours(Clip& a, const std::string& aName, Clip& b, const std::string& bName,
                                        int width, int height) {
    const ColourTags tagsA = a.colourTags(), tagsB = b.colourTags();
    if (!tagsA.wide() && !tagsB.wide()) return std::nullopt;  // standard colours, tagged as ever
    std::optional<ColourTags> output;
    ColourTags target = defaultColours(width, height);
    if (tagsA.wide()) {
        target = filled(tagsA, width, height);
        output = target;
        if (tagsB.sameColours(tagsA)) return output;
    }
    // A FileClip refuses when it is a still as well as when the filters are lacking, so the
    // message blames FFmpeg only in the second case.
    if (!b.convertColoursTo(target)) {
        throw MediaError("the clips' colours differ: " + aName + " is " + describeColours(tagsA) + ", " + bName +
                         " is " + describeColours(tagsB) + ", and " + bName + " cannot be brought to the output's (" +
                         describeColours(target) + ")" +
                         (colourConversionAvailable() ? "" : ": this FFmpeg has no zscale and tonemap filters") +
                         "; convert one of them first");
    }
    return output;
}

// No graph is made yet: its source needs a frame's size and pixel format, known only at the first
// convert().
ColourGraph::ColourGraph(ColourTags from, ColourTags to, std::string what)
    : from_(std::move(from)), to_(std::move(to)), what_(std::move(what)) {}

// Freeing the graph also frees source_ and sink_, which belong to it.
ColourGraph::~ColourGraph() { avfilter_graph_free(&graph_); }

void ColourGraph::build(const AVFrame& frame) {
    avfilter_graph_free(&graph_);
    width_ = frame.width;
    height_ = frame.height;
    format_ = frame.format;
    auto check = [&](int rc, const char* step) {
        if (rc < 0) throw MediaError(what_ + ": cannot convert the colours (" + step + "): " + ffmpegError(rc));
    };
    graph_ = avfilter_graph_alloc();
    if (graph_ == nullptr) throw MediaError(what_ + ": no memory for converting the colours");
    // Filling both sides leaves no empty name in the chain's options below.
    const ColourTags in = filled(from_, frame.width, frame.height);
    const ColourTags out = filled(to_, frame.width, frame.height);
    const std::string args = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                             ":pix_fmt=" + std::to_string(frame.format) + ":time_base=1/25:pixel_aspect=1/1";
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_),
          "source");
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_),
          "sink");
    // A frame that doesn't state its range counts as limited.
    const bool full = frame.color_range == AVCOL_RANGE_JPEG;
    // Light made linear, the primaries changed, tone-mapped when going
    // from high to standard range, then the output's transfer.
    std::string chain = "zscale=tin=" + in.transfer + ":pin=" + in.primaries + ":min=" + in.matrix +
                        ":rin=" + (full ? "pc" : "tv") + ":t=linear:p=" + in.primaries +
                        ":npl=100,format=gbrpf32le,zscale=t=linear:p=" + out.primaries;
    // Tone mapping needs linear light, hence its place before the last zscale. With npl=100, 1.0
    // stands for 100 nits, so a 1000-nit highlight arrives as 10.0; float samples keep it until it
    // is compressed here. PQ to bt709 takes this step, HLG to PQ does not.
    if (highRange(in) && !highRange(out)) chain += ",tonemap=hable:desat=0";
    // The chain ends in RGB, so out.matrix plays no part.
    chain += ",zscale=t=" + out.transfer + ":p=" + out.primaries + ":npl=100,format=gbrp";
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // Names are seen from outside the chain: the source's open output feeds the label [in], and
    // [out] feeds the sink. They are duplicated because avfilter_inout_free() frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    // The result is kept until both lists are freed, as check() may throw.
    const int rc = avfilter_graph_parse_ptr(graph_, ("[in]" + chain + "[out]").c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(rc, "setting up");
    check(avfilter_graph_config(graph_, nullptr), "setting up");
}

FramePtr ColourGraph::convert(const AVFrame& frame) {
    if (graph_ == nullptr || frame.width != width_ || frame.height != height_ || frame.format != format_) {
        build(frame);
    }
    // The clone shares the picture data but has its own fields, so clearing tags on it leaves the
    // caller's frame as it was.
    FramePtr input(av_frame_clone(&frame));
    if (!input) throw MediaError(what_ + ": no memory for converting the colours");
    // The graph is told the colours; frames' own tags would override them.
    input->color_trc = AVCOL_TRC_UNSPECIFIED;
    input->color_primaries = AVCOL_PRI_UNSPECIFIED;
    input->colorspace = AVCOL_SPC_UNSPECIFIED;
    // Takes over the reference held by `input`, leaving an empty frame for FramePtr to free.
    int rc = av_buffersrc_add_frame(source_, input.get());
    if (rc < 0) throw MediaError(what_ + ": cannot convert the colours: " + ffmpegError(rc));
    FramePtr output(av_frame_alloc());
    // Each frame put in must yield one at once; a graph asking for more input counts as a failure.
    rc = av_buffersink_get_frame(sink_, output.get());
    if (rc < 0) throw MediaError(what_ + ": cannot convert the colours: " + ffmpegError(rc));
    return output;
}

}  // namespace kvrmedia
