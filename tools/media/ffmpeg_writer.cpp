// Videos and PNG pictures written through libavformat and libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

const uint8_t* paddedPixels(const RgbFrame& frame, std::vector<uint8_t>& staging) {
    if (frame.rgb.capacity() - frame.rgb.size() >= RgbFrame::kPadding) return frame.rgb.data();
    staging.reserve(frame.rgb.size() + RgbFrame::kPadding);
    staging.assign(frame.rgb.begin(), frame.rgb.end());
    return staging.data();
}

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct VideoWriter::State {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    // What converting needs, apart from what encoding touches: the scaler
    // and the picture's form, fixed once the encoder is open.
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> staging;  // a padded copy of a frame without room at its end
    int width = 0, height = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int64_t nextPts = 0;
    bool headerWritten = false;
    bool finished = false;
    std::string codec;

    ~State() {
        if (scaler != nullptr) sws_freeContext(scaler);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void check(int rc, const char* what) const {
        if (rc < 0) throw MediaError(path + ": " + what + ": " + ffmpegError(rc));
    }

    // Sends one frame (or null to flush) and writes every packet that results.
    void encode(AVFrame* input) {
        check(avcodec_send_frame(encoder, input), "encoding failed");
        while (true) {
            const int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encoding failed");
            // Every frame lasts one tick; without a duration the container's
            // edit list would cut the last frame off.
            if (packet->duration == 0) packet->duration = 1;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "writing failed");
        }
    }
};

const std::vector<std::string>& h264PresetNames() {
    static const std::vector<std::string> names = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
    return names;
}

VideoWriter::VideoWriter(const std::string& path, int width, int height, double frameRate,
                         const EncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    av_log_set_level(AV_LOG_ERROR);
    State& s = *state_;
    s.path = path;
    int rc = avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str());
    if (rc < 0 || s.format == nullptr) {
        // An unknown extension: write MP4 under the given name.
        rc = avformat_alloc_output_context2(&s.format, nullptr, "mp4", path.c_str());
    }
    s.check(rc, "cannot choose an output format");

    // H.264 where an encoder is installed; MPEG-4 part 2 otherwise.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) throw MediaError(path + ": no video encoder is installed");
    s.codec = codec->id == AV_CODEC_ID_H264 ? "H.264" : "MPEG-4 part 2 (no H.264 encoder installed)";

    s.stream = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    s.encoder->width = width;
    s.encoder->height = height;
    const AVRational rate = av_d2q(frameRate > 0 ? frameRate : 25.0, 100000);
    s.encoder->time_base = av_inv_q(rate);
    s.encoder->framerate = rate;
    // 4:2:0 needs even sizes; odd sizes keep full chroma instead.
    const bool even = width % 2 == 0 && height % 2 == 0;
    s.encoder->pix_fmt = even || codec->id != AV_CODEC_ID_H264 ? AV_PIX_FMT_YUV420P
                                                                 : AV_PIX_FMT_YUV444P;
    if (!even && codec->id != AV_CODEC_ID_H264) {
        throw MediaError(path + ": the fallback encoder needs an even width and height");
    }
    s.encoder->gop_size = 25;
    s.encoder->color_range = AVCOL_RANGE_MPEG;
    s.encoder->colorspace = AVCOL_SPC_BT470BG;
    const bool x264 = std::string(codec->name) == "libx264";
    if ((settings.crf || settings.preset) && !x264) {
        throw MediaError(path + ": the encoder settings (CRF, preset) need the libx264 encoder, and this "
                         "FFmpeg has " + codec->name + " only");
    }
    if (codec->id == AV_CODEC_ID_H264) {
        const std::string preset = settings.preset.value_or(kDefaultH264Preset);
        char crf[32];
        std::snprintf(crf, sizeof crf, "%g", settings.crf.value_or(kDefaultH264Crf));
        const int presetSet = av_opt_set(s.encoder->priv_data, "preset", preset.c_str(), 0);
        const int crfSet = av_opt_set(s.encoder->priv_data, "crf", crf, 0);
        if (x264) {
            s.check(presetSet, "cannot set the encoder preset");
            s.check(crfSet, "cannot set the CRF");
        }
    } else {
        s.encoder->bit_rate = static_cast<int64_t>(width) * height * 8;
    }
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    s.check(avcodec_open2(s.encoder, codec, nullptr), "cannot open the encoder");
    s.check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder),
            "cannot set up the stream");
    s.stream->time_base = s.encoder->time_base;

    s.width = width;
    s.height = height;
    s.pixelFormat = s.encoder->pix_fmt;
    s.packet = av_packet_alloc();
    s.scaler = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, s.encoder->pix_fmt,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);

    if (!(s.format->oformat->flags & AVFMT_NOFILE)) {
        s.check(avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create the file");
    }
    s.check(avformat_write_header(s.format, nullptr), "cannot write the file header");
    s.headerWritten = true;
}

VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::codecDescription() const { return state_->codec; }

VideoWriter::Picture::~Picture() { av_frame_free(&frame_); }

VideoWriter::Picture& VideoWriter::Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = other.frame_;
        other.frame_ = nullptr;
    }
    return *this;
}

void VideoWriter::write(const RgbFrame& frame) { encode(convert(frame)); }

VideoWriter::Picture VideoWriter::convert(const RgbFrame& frame) {
    State& s = *state_;
    if (frame.width != s.width || frame.height != s.height) {
        throw MediaError(s.path + ": a frame of another size cannot be added to the video");
    }
    Picture picture;
    picture.frame_ = av_frame_alloc();
    if (picture.frame_ == nullptr) throw MediaError(s.path + ": no memory for a frame");
    picture.frame_->format = s.pixelFormat;
    picture.frame_->width = s.width;
    picture.frame_->height = s.height;
    s.check(av_frame_get_buffer(picture.frame_, 0), "cannot allocate a frame");
    const uint8_t* src[4] = {paddedPixels(frame, s.staging), nullptr, nullptr, nullptr};
    int srcStride[4] = {frame.width * 3, 0, 0, 0};
    sws_scale(s.scaler, src, srcStride, 0, frame.height, picture.frame_->data, picture.frame_->linesize);
    return picture;
}

void VideoWriter::encode(Picture picture) {
    State& s = *state_;
    picture.frame_->pts = s.nextPts++;
    s.encode(picture.frame_);
}

void VideoWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    s.encode(nullptr);
    s.check(av_write_trailer(s.format), "cannot finish the file");
}

void writePng(const std::string& path, const RgbFrame& frame) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) throw MediaError(path + ": no PNG encoder is installed");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = frame.width;
    encoder->height = frame.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = AVRational{1, 25};
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto cleanUp = [&] {
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&encoder);
    };
    int rc = avcodec_open2(encoder, codec, nullptr);
    if (rc >= 0) {
        picture->format = AV_PIX_FMT_RGB24;
        picture->width = frame.width;
        picture->height = frame.height;
        rc = av_frame_get_buffer(picture, 0);
    }
    if (rc >= 0) {
        for (int y = 0; y < frame.height; ++y) {
            std::copy_n(frame.at(0, y), static_cast<size_t>(frame.width) * 3,
                        picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0]);
        }
        rc = avcodec_send_frame(encoder, picture);
    }
    if (rc >= 0) rc = avcodec_receive_packet(encoder, packet);
    if (rc < 0) {
        cleanUp();
        throw MediaError(path + ": cannot encode PNG: " + ffmpegError(rc));
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr &&
                         std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
                             static_cast<size_t>(packet->size);
    const bool closed = file != nullptr && std::fclose(file) == 0;
    cleanUp();
    if (!written || !closed) throw MediaError(path + ": cannot write the file");
}

}  // namespace kvrmedia
