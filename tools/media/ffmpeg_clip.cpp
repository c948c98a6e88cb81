// Clips read from files through libavformat and libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

int scaleFlags(const RgbFrame& frame, int width, int height) {
    return (width < frame.width || height < frame.height) ? SWS_AREA : SWS_BICUBIC;
}

void scaleInto(SwsContext* scaler, const RgbFrame& frame, RgbFrame& out) {
    std::vector<uint8_t> staging;
    const uint8_t* src[4] = {paddedPixels(frame, staging), nullptr, nullptr, nullptr};
    int srcStride[4] = {frame.width * 3, 0, 0, 0};
    uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.width * 3, 0, 0, 0};
    sws_scale(scaler, src, srcStride, 0, frame.height, dst, dstStride);
}

// scaleFrame() with its context kept from one frame to the next.
class Scaler {
public:
    Scaler() = default;
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;
    ~Scaler() { sws_freeContext(context_); }

    RgbFrame scale(const RgbFrame& frame, int width, int height) {
        if (width <= 0 || height <= 0) throw MediaError("cannot scale a picture to an empty size");
        context_ = sws_getCachedContext(context_, frame.width, frame.height, AV_PIX_FMT_RGB24, width, height,
                                        AV_PIX_FMT_RGB24, scaleFlags(frame, width, height), nullptr, nullptr,
                                        nullptr);
        if (context_ == nullptr) throw MediaError("cannot scale the picture");
        RgbFrame out(width, height);
        scaleInto(context_, frame, out);
        return out;
    }

private:
    SwsContext* context_ = nullptr;
};

// Decodes one video stream of a file frame by frame, front to back.
class FileClip final : public Clip {
public:
    explicit FileClip(std::string path) : path_(std::move(path)) { open(); }
    ~FileClip() override { close(); }

    int width() const override { return width_; }
    int height() const override { return height_; }
    double frameRate() const override { return still_ ? 0.0 : frameRate_; }
    int64_t frameCount() const override { return still_ ? 1 : frameCount_; }

    RgbFrame frame(int64_t index, int width, int height) override {
        advanceTo(index);
        if (width == current_.width && height == current_.height) return current_;
        return resized_.scale(current_, width, height);
    }

    // Decodes up to frame `index` (or the last frame); returns the index of
    // the frame now held.
    int64_t advanceTo(int64_t index) {
        if (index < 0) index = 0;
        if (index < decodedIndex_) {  // going back: start again from the beginning
            close();
            open();
        }
        while (decodedIndex_ < index && !ended_) decodeNext();
        if (decodedIndex_ < 0) throw MediaError(path_ + ": no picture could be decoded");
        return decodedIndex_;
    }

    const RgbFrame& current() const { return current_; }

private:
    void open() {
        format_ = nullptr;
        int rc = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
        if (rc < 0) throw MediaError(path_ + ": cannot open: " + ffmpegError(rc));
        rc = avformat_find_stream_info(format_, nullptr);
        if (rc < 0) {
            close();
            throw MediaError(path_ + ": cannot read stream information: " + ffmpegError(rc));
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            close();
            throw MediaError(path_ + ": has no video or picture that can be decoded");
        }
        AVStream* stream = format_->streams[stream_];
        decoder_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder_, stream->codecpar);
        rc = avcodec_open2(decoder_, codec, nullptr);
        if (rc < 0) {
            close();
            throw MediaError(path_ + ": cannot open the decoder: " + ffmpegError(rc));
        }
        width_ = decoder_->width;
        height_ = decoder_->height;
        if (width_ <= 0 || height_ <= 0) {
            close();
            throw MediaError(path_ + ": the picture has no size");
        }
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                                : stream->r_frame_rate;
        frameRate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
        frameCount_ = stream->nb_frames > 0 ? stream->nb_frames : -1;
        const char* formatName = format_->iformat->name;
        still_ = std::strstr(formatName, "image2") != nullptr ||
                 std::strstr(formatName, "_pipe") != nullptr;
        packet_ = av_packet_alloc();
        decoded_ = av_frame_alloc();
        decodedIndex_ = -1;
        ended_ = false;
        draining_ = false;
        packetPending_ = false;
        decodeNext();  // the first frame tells whether anything decodes at all
    }

    void close() {
        if (scaler_ != nullptr) sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        if (format_ != nullptr) avformat_close_input(&format_);
        format_ = nullptr;
    }

    // Decodes the next frame into current_; sets ended_ at the end of the
    // stream, leaving current_ as the last frame.
    void decodeNext() {
        while (true) {
            int rc = avcodec_receive_frame(decoder_, decoded_);
            if (rc == 0) {
                convert();
                ++decodedIndex_;
                return;
            }
            if (rc == AVERROR_EOF) {
                ended_ = true;
                return;
            }
            if (rc != AVERROR(EAGAIN)) {
                throw MediaError(path_ + ": decoding failed: " + ffmpegError(rc));
            }
            if (draining_) {
                ended_ = true;
                return;
            }
            if (!packetPending_) {
                rc = av_read_frame(format_, packet_);
                if (rc < 0) {
                    draining_ = true;
                    avcodec_send_packet(decoder_, nullptr);
                    continue;
                }
                if (packet_->stream_index != stream_) {
                    av_packet_unref(packet_);
                    continue;
                }
            }
            rc = avcodec_send_packet(decoder_, packet_);
            // A full decoder takes the packet again after giving out a frame.
            packetPending_ = rc == AVERROR(EAGAIN);
            if (!packetPending_) av_packet_unref(packet_);
            if (rc < 0 && !packetPending_) {
                throw MediaError(path_ + ": decoding failed: " + ffmpegError(rc));
            }
        }
    }

    void convert() {
        scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height,
                                       static_cast<AVPixelFormat>(decoded_->format),
                                       decoded_->width, decoded_->height, AV_PIX_FMT_RGB24,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) throw MediaError(path_ + ": unsupported pixel format");
        current_ = RgbFrame(decoded_->width, decoded_->height);
        uint8_t* planes[4] = {current_.rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {current_.width * 3, 0, 0, 0};
        sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, planes,
                  strides);
        av_frame_unref(decoded_);
    }

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 25.0;
    int64_t frameCount_ = -1;
    bool still_ = false;
    bool ended_ = false;
    bool draining_ = false;
    bool packetPending_ = false;
    int64_t decodedIndex_ = -1;
    RgbFrame current_;
    Scaler resized_;
};

}  // namespace

std::unique_ptr<Clip> openFileClip(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    return std::make_unique<FileClip>(path);
}

RgbFrame scaleFrame(const RgbFrame& frame, int width, int height) {
    return Scaler().scale(frame, width, height);
}

int64_t countFrames(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    FileClip clip(path);
    if (clip.frameCount() > 0) return clip.frameCount();
    int64_t last = 0;
    while (clip.advanceTo(last + 1) == last + 1) ++last;
    return last + 1;
}

std::vector<RgbFrame> readAllFrames(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    FileClip clip(path);
    std::vector<RgbFrame> frames;
    for (int64_t i = 0; clip.advanceTo(i) == i; ++i) frames.push_back(clip.current());
    return frames;
}

}  // namespace kvrmedia
