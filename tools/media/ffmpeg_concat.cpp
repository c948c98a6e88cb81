// Videos joined by copying their packets (libavformat stream copy).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

// Joins the video streams of several files into one without decoding: packets are copied and just
// their timestamps, stream index and file position change. concatenateVideos first opens the later
// pieces in turn and compares each with the first, so a mismatch is reported before the output
// exists. It then opens every piece again, in order, and appends its packets at a running offset.
// The output header is built from the first piece alone, which is why the others have to match it.
// Failures leave as MediaError, while Input and Output release what was opened.
std::string sizeText(const AVCodecParameters& p) {
    return std::to_string(p.width) + "x" + std::to_string(p.height);
}

std::string rationalText(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

std::string pixelFormatText(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "unknown";
}

// One piece opened for reading its video stream.
struct Input {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    // Also runs when open throws halfway. avformat_open_input leaves the pointer null on failure,
    // so a piece that did not open is skipped.
    ~Input() {
        if (format != nullptr) avformat_close_input(&format);
    }
};

// The stream pointer set here belongs to the format context, so it is valid only while `input`
// lives.
void open(Input& input, const ConcatPiece& piece) {
    int rc = avformat_open_input(&input.format, piece.source.c_str(), nullptr, nullptr);
    if (rc < 0) throw MediaError(piece.name + ": cannot open: " + ffmpegError(rc));
    rc = avformat_find_stream_info(input.format, nullptr);
    if (rc < 0) throw MediaError(piece.name + ": cannot read stream information: " + ffmpegError(rc));
    // FFmpeg picks one video stream here; the others, sound included, are dropped in the copy
    // loop.
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw MediaError(piece.name + ": has no video stream");
    input.stream = input.format->streams[index];
}

// Why `piece`'s video cannot follow `first`'s, or empty when it can.
std::string difference(const AVStream& first, const AVStream& piece) {
    // The first mismatch found is the one reported, so the properties a user can name come before
    // the opaque decoder set-up.
    const AVCodecParameters& a = *first.codecpar;
    const AVCodecParameters& b = *piece.codecpar;
    if (a.codec_id != b.codec_id) {
        return std::string("its codec is ") + avcodec_get_name(b.codec_id) + ", not " + avcodec_get_name(a.codec_id);
    }
    if (a.width != b.width || a.height != b.height) return "its size is " + sizeText(b) + ", not " + sizeText(a);
    if (a.format != b.format) return "its pixel format is " + pixelFormatText(b.format) + ", not " + pixelFormatText(a.format);
    // av_cmp_q compares values, not spellings: 25/1 equals 50/2.
    if (av_cmp_q(first.avg_frame_rate, piece.avg_frame_rate) != 0 || av_cmp_q(first.r_frame_rate, piece.r_frame_rate) != 0) {
        return "its frame rate is " + rationalText(piece.avg_frame_rate) + ", not " + rationalText(first.avg_frame_rate);
    }
    if (av_cmp_q(a.sample_aspect_ratio, b.sample_aspect_ratio) != 0) {
        return "its pixel aspect ratio is " + rationalText(b.sample_aspect_ratio) + ", not " +
               rationalText(a.sample_aspect_ratio);
    }
    if (a.field_order != b.field_order) return "its field order differs";
    if (a.color_range != b.color_range || a.color_space != b.color_space || a.color_primaries != b.color_primaries ||
        a.color_trc != b.color_trc) {
        return "its colour description (range, matrix, primaries or transfer) differs";
    }
    if (a.profile != b.profile || a.level != b.level) return "its codec profile or level differs";
    // Sizes are compared first so that memcmp stays inside both buffers, and empty set-up data is
    // not passed to it.
    if (a.extradata_size != b.extradata_size ||
        (a.extradata_size > 0 && std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) != 0)) {
        return "it was encoded with other settings (its decoder set-up differs)";
    }
    return {};
}

struct Output {
    AVFormatContext* format = nullptr;
    bool headerWritten = false;
    // The file is closed before the context that points to it goes. The trailer is left to
    // concatenateVideos, as a destructor could not report its failure.
    ~Output() {
        if (format == nullptr) return;
        if (format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

}  // namespace

// At most two pieces are open at a time, the first and the current one, however long the list is.
// The first stays open throughout because its parameters are read until the summary is filled.
ConcatSummary concatenateVideos(const std::vector<ConcatPiece>& pieces, const std::string& output) {
    quietFfmpeg();
    if (pieces.empty()) throw MediaError(output + ": no pieces to join");
    const auto check = [&](int rc, const std::string& what) {
        if (rc < 0) throw MediaError(output + ": " + what + ": " + ffmpegError(rc));
    };

    // Every piece is checked against the first before anything is written.
    Input first;
    open(first, pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) {
        Input piece;
        open(piece, pieces[i]);
        const std::string why = difference(*first.stream, *piece.stream);
        if (!why.empty()) {
            throw MediaError(pieces[i].name + " cannot follow " + pieces[0].name + ": " + why +
                             "; the pieces of one video must be rendered with the same size, rate and encoder "
                             "settings");
        }
    }

    Output out;
    // The format is guessed from the output's name; a name that tells FFmpeg nothing falls back to
    // MP4.
    int rc = avformat_alloc_output_context2(&out.format, nullptr, nullptr, output.c_str());
    if (rc < 0 || out.format == nullptr) rc = avformat_alloc_output_context2(&out.format, nullptr, "mp4", output.c_str());
    check(rc, "cannot choose an output format");
    AVStream* stream = avformat_new_stream(out.format, nullptr);
    if (stream == nullptr) throw MediaError(output + ": cannot add the video stream");
    check(avcodec_parameters_copy(stream->codecpar, first.stream->codecpar), "cannot set up the stream");
    stream->codecpar->codec_tag = 0;  // the output container chooses its own
    // A request only: writing the header may replace it, so the copy loop reads stream->time_base
    // afresh afterwards.
    stream->time_base = first.stream->time_base;
    stream->avg_frame_rate = first.stream->avg_frame_rate;
    stream->r_frame_rate = first.stream->r_frame_rate;
    stream->sample_aspect_ratio = first.stream->sample_aspect_ratio;
    if (!(out.format->oformat->flags & AVFMT_NOFILE)) {
        check(avio_open(&out.format->pb, localFile(output).c_str(), AVIO_FLAG_WRITE), "cannot create the file");
    }
    check(avformat_write_header(out.format, nullptr), "cannot write the file header");

    ConcatSummary summary;
    summary.codec = avcodec_get_name(first.stream->codecpar->codec_id);
    summary.width = first.stream->codecpar->width;
    summary.height = first.stream->codecpar->height;
    AVPacket* packet = av_packet_alloc();
    // Holds a reference to the pointer, so the packet is freed on return and on every throw below.
    struct PacketFree {
        AVPacket*& p;
        ~PacketFree() { av_packet_free(&p); }
    } freePacket{packet};
    int64_t offset = 0;  // where the piece starts, in the output stream's time base
    for (const ConcatPiece& name : pieces) {
        Input piece;
        open(piece, name);
        const AVRational from = piece.stream->time_base;
        // A piece's clock need not begin at zero. Its start is subtracted so that the piece begins
        // at `offset`; an unknown start counts as zero.
        const int64_t start = piece.stream->start_time != AV_NOPTS_VALUE ? piece.stream->start_time : 0;
        int64_t end = offset;
        while ((rc = av_read_frame(piece.format, packet)) >= 0) {
            if (packet->stream_index != piece.stream->index) {
                av_packet_unref(packet);
                continue;
            }
            if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE) {
                av_packet_unref(packet);
                throw MediaError(name.name + ": a packet has no timestamp, so it cannot be placed");
            }
            // The start is in the piece's time base, so it must go before rescaling, and `offset`
            // is added after it. With start 1024 in 1/12800, pts 1536 becomes 512, then 40 in
            // 1/1000, then 2040 for an offset of 2000.
            packet->pts -= start;
            packet->dts -= start;
            av_packet_rescale_ts(packet, from, stream->time_base);
            packet->pts += offset;
            packet->dts += offset;
            // Packets come in decoding order, so the last one read may not be the last one shown.
            // Packets at 80 and then 40, each lasting 40, give an end of 120. A missing duration
            // counts as one tick, so the next piece starts later than this frame.
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 1));
            packet->stream_index = stream->index;
            packet->pos = -1;
            // This call takes over the packet's data and leaves the packet blank, so it can be
            // reused without an unref.
            rc = av_interleaved_write_frame(out.format, packet);
            if (rc < 0) throw MediaError(output + ": writing " + name.name + " failed: " + ffmpegError(rc));
            ++summary.packets;
        }
        // Any negative code ends the loop, but only end of file means that the piece was read
        // completely.
        if (rc != AVERROR_EOF) throw MediaError(name.name + ": reading failed: " + ffmpegError(rc));
        offset = end;
    }
    check(av_write_trailer(out.format), "cannot finish the file");
    return summary;
}

}  // namespace kvrmedia
