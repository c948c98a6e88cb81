// Clips read from files through libavformat and libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/media/ffmpeg_colours.h"
#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

// A frame starting within this many seconds after a time counts as on show
// at that time: timestamps in a container's time base are rounded.
constexpr double kTimeSlack = 1e-4;
// Decoding forward is cheaper than seeking for a jump of up to this.
constexpr double kSeekDistance = 4.0;
// Damaged packets in a row after which a file is taken to end.
constexpr int kMaxFailuresInARow = 200;

// Shrinking in either direction selects area averaging, even if the other side grows; the same
// size or larger gets bicubic.
int scaleFlags(const RgbFrame& frame, int width, int height) {
    return (width < frame.width || height < frame.height) ? SWS_AREA : SWS_BICUBIC;
}

// scaleFrame() with its context kept from one frame to the next.
class Scaler {
public:
    Scaler() = default;
    // context_ is an owned raw pointer, so a copy would free it a second time.
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;
    ~Scaler() { sws_freeContext(context_); }

    RgbFrame scale(const RgbFrame& frame, int width, int height) {
        if (width <= 0 || height <= 0) throw MediaError("cannot scale a picture to an empty size");
        // Returns the same context while sizes and flags stay the same; otherwise it frees the old
        // one and makes another. The result must replace context_ even when null, as the old
        // pointer is no longer valid.
        context_ = sws_getCachedContext(context_, frame.width, frame.height, AV_PIX_FMT_RGB24, width, height,
                                        AV_PIX_FMT_RGB24, scaleFlags(frame, width, height), nullptr, nullptr,
                                        nullptr);
        if (context_ == nullptr) throw MediaError("cannot scale the picture");
        const FramePtr source = rgbPicture(frame, frame.width, frame.height, "scaling");
        const FramePtr target = allocatePicture(AV_PIX_FMT_RGB24, width, height, "scaling");
        sws_scale(context_, source->data, source->linesize, 0, frame.height, target->data, target->linesize);
        return rgbFrameOf(*target, width, height);
    }

private:
    SwsContext* context_ = nullptr;
};

// A plain quotient, with 0 for a rate that is not set: 30000/1001 gives about 29.97, 0/0 gives 0.
double secondsOf(AVRational q) { return q.num > 0 && q.den > 0 ? av_q2d(q) : 0.0; }

// The rate a clip is meant to play at. A constant-rate clip's own; for a
// variable-rate clip (its average some odd figure) the base rate its
// timestamps are on when that is plausible (at most twice the average),
// else the usual rate nearest its average.
AVRational nominalRateOf(const AVStream& stream) {
    const double average = secondsOf(stream.avg_frame_rate);
    const double base = secondsOf(stream.r_frame_rate);
    // Within 1 % the two count as equal: an average of 29.97 and a base of 30 differ by 0.03, well
    // below 0.3, so the average is returned.
    if (average > 0 && (base <= 0 || std::fabs(base - average) <= 0.01 * average)) return stream.avg_frame_rate;
    // Variable rate: an average of 24.3 with a base of 30 gives 30, as 30 is at most 48.6. A base
    // of 90 with an average of 14.9 is just a fine timestamp grid and is refused.
    if (base > 0 && base <= 240 && (average <= 0 || base <= 2 * average)) return stream.r_frame_rate;
    if (average <= 0) return AVRational{25, 1};
    constexpr AVRational kUsual[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                     {48, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    AVRational nearest = kUsual[0];
    for (const AVRational& r : kUsual) {
        if (std::fabs(av_q2d(r) - average) < std::fabs(av_q2d(nearest) - average)) nearest = r;
    }
    // The usual rate must lie within 5 % of the average. 29.5 becomes 30000/1001, but 14.9 is too
    // far from 24000/1001 and is kept as a fraction.
    return std::fabs(av_q2d(nearest) - average) <= 0.05 * average ? nearest : av_d2q(average, 100000);
}

// Quarter turns clockwise a stream is to be shown at, from its display
// matrix (a phone's portrait video is stored landscape with one).
int quarterTurnsOf(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    int32_t matrix[9] = {};
    // Without a complete matrix the picture is shown as stored.
    if (data == nullptr || size < sizeof matrix) return 0;
    std::memcpy(matrix, data, sizeof matrix);
    // FFmpeg gives the angle counterclockwise, hence the minus sign. It is NaN for a matrix that
    // cannot be inverted, which must not reach lround().
    const double degrees = -av_display_rotation_get(matrix);  // clockwise
    if (std::isnan(degrees)) return 0;
    const long turns = std::lround(degrees / 90.0);
    // Brings negative turns into 0..3, as % keeps the sign: -90 degrees is -1 turn, and (-1 + 4) %
    // 4 is 3.
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// `frame` turned by quarter turns clockwise.
RgbFrame turned(const RgbFrame& frame, int quarterTurns) {
    // Expects 0..3, as quarterTurnsOf() returns; the last branch below handles 3.
    if (quarterTurns == 0) return frame;
    const bool sideways = quarterTurns % 2 == 1;
    RgbFrame out(sideways ? frame.height : frame.width, sideways ? frame.width : frame.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Works backwards from each output pixel to its source, so the output has no gaps. A
            // frame 4 wide and 3 high turned once is 3 wide and 4 high, and its pixel (0, 0) comes
            // from (0, 2), the bottom left corner.
            int sx = x, sy = y;
            if (quarterTurns == 1) {
                sx = y;
                sy = frame.height - 1 - x;
            } else if (quarterTurns == 2) {
                sx = frame.width - 1 - x;
                sy = frame.height - 1 - y;
            } else {
                sx = frame.width - 1 - y;
                sy = x;
            }
            std::memcpy(out.at(x, y), frame.at(sx, sy), 3);
        }
    }
    return out;
}

// Decodes one video stream of a file front to back, by frame number or by
// time; seeks for a jump back in time or far ahead.
class FileClip final : public Clip {
public:
    // If open() throws here the destructor does not run, so open() has to release what it holds
    // before it throws.
    explicit FileClip(std::string path) : path_(std::move(path)) { open(); }
    ~FileClip() override { close(); }

    int width() const override { return turns_ % 2 == 1 ? height_ : width_; }
    int height() const override { return turns_ % 2 == 1 ? width_ : height_; }
    double frameRate() const override { return still_ ? 0.0 : rate_.value(); }
    int64_t frameCount() const override { return still_ ? 1 : frameCount_; }
    Rate nominalRate() const override { return rate_; }
    Interlacing interlacing() const override { return interlacing_; }
    ColourTags colourTags() const override { return colours_; }
    bool convertColoursTo(const ColourTags& to) override {
        if (still_ || !colourConversionAvailable()) return false;
        colourGraph_ = std::make_unique<ColourGraph>(colours_, to, path_);
        return true;
    }
    Ratio sampleAspectRatio() const override {
        return turns_ % 2 == 1 ? Ratio{sampleAspect_.den, sampleAspect_.num} : sampleAspect_;
    }

    // An index past the end gives the last frame and a negative one the first, as advanceTo()
    // limits both.
    RgbFrame frame(int64_t index, int width, int height) override {
        advanceTo(index);
        return sized(width, height);
    }

    RgbFrame frameAt(double seconds, int width, int height) override {
        if (still_) return frame(0, width, height);
        // Past the end the last frame stays on show: a seek there would
        // land on the last key frame and decode up to the end again, for
        // every frame asked for.
        const bool pastEnd = decodedIndex_ >= 0 && ended_ && !haveNext_ && seconds + kTimeSlack >= currentTime_;
        const bool far = decodedIndex_ >= 0
                             ? seconds + kTimeSlack < currentTime_ ||
                                   (!pastEnd && seconds > currentTime_ + kSeekDistance)
                             : seconds > kSeekDistance;
        if (far) seekTo(seconds);
        if (decodedIndex_ < 0) {
            if (!peek()) throw MediaError(path_ + ": no picture could be decoded");
            take();
        }
        while (peek() && nextTime_ <= seconds + kTimeSlack) take();
        return sized(width, height);
    }

    // -1 means no length is known: a still picture, or a file where scan() found no timestamps.
    double duration() override {
        if (still_) return -1.0;
        scan();
        return duration_;
    }

    int64_t missingFrames() override {
        if (still_) return 0;
        scan();
        // Adds frames the container lists but lacks to failures met while decoding. The second
        // number grows as decoding proceeds, so a later call can return more.
        return listedMissing_ + failures_;
    }

    int64_t framesDecoded() const override { return decoded_; }

    // Decodes up to frame `index` (or the last frame); returns the index of
    // the frame now held.
    int64_t advanceTo(int64_t index) {
        if (index < 0) index = 0;
        // After a seek decodedIndex_ does not count from the clip's start, so that also forces a
        // restart. From frame 10, asking for 7 reopens the file and decodes eight frames.
        if (!counted_ || index < decodedIndex_) {  // going back: start again from the beginning
            close();
            open();
        }
        if (decodedIndex_ < 0) {
            if (!peek()) throw MediaError(path_ + ": no picture could be decoded");
            take();
        }
        while (decodedIndex_ < index && peek()) take();
        // Less than index when the clip ended first; countFrames() and readAllFrames() detect the
        // end by this.
        return decodedIndex_;
    }

    // The reference shows a different picture once another frame is taken.
    const RgbFrame& current() const { return current_; }

private:
    RgbFrame sized(int width, int height) {
        if (width == current_.width && height == current_.height) return current_;
        return resized_.scale(current_, width, height);
    }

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
        timeBase_ = stream->time_base;
        startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const AVRational rate = nominalRateOf(*stream);
        rate_ = Rate{rate.num, rate.den};
        const AVRational sar = av_guess_sample_aspect_ratio(format_, stream, nullptr);
        sampleAspect_ = Ratio{};
        if (sar.num > 0 && sar.den > 0) {
            AVRational reduced{};
            av_reduce(&reduced.num, &reduced.den, sar.num, sar.den, 65535);
            sampleAspect_ = Ratio{reduced.num, reduced.den};
        }
        turns_ = quarterTurnsOf(*stream);
        colours_ = colourTagsOf(*stream->codecpar);
        // Fields are told apart by the order they are shown in.
        const AVFieldOrder order = stream->codecpar->field_order;
        interlacing_ = order == AV_FIELD_TT || order == AV_FIELD_BT   ? Interlacing::topFirst
                       : order == AV_FIELD_BB || order == AV_FIELD_TB ? Interlacing::bottomFirst
                                                                      : Interlacing::progressive;
        frameCount_ = stream->nb_frames > 0 ? stream->nb_frames : -1;
        const char* formatName = format_->iformat->name;
        still_ = std::strstr(formatName, "image2") != nullptr ||
                 std::strstr(formatName, "_pipe") != nullptr;
        packet_ = av_packet_alloc();
        next_ = av_frame_alloc();
        decodedIndex_ = -1;
        counted_ = true;
        resetDecoding();
        if (!peek()) {  // the first frame tells whether anything decodes at all
            close();
            throw MediaError(path_ + ": no picture could be decoded");
        }
    }

    // Forgets the lookahead and the end-of-file state but not the frame numbering, which open()
    // and seekTo() set themselves.
    void resetDecoding() {
        ended_ = false;
        draining_ = false;
        packetPending_ = false;
        haveNext_ = false;
        av_frame_unref(next_);
    }

    // Also copes with a half-opened clip, since the free functions accept null. current_ is left
    // alone.
    void close() {
        if (scaler_ != nullptr) sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_frame_free(&next_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        if (format_ != nullptr) avformat_close_input(&format_);
        format_ = nullptr;
    }

    void seekTo(double seconds) {
        // Rounded down, and BACKWARD then finds a key frame at or before it, so frameAt() can
        // decode forward to the exact time. With a time base of 1/1000 and a start of 40, 12.5 s
        // becomes 12540.
        const int64_t target = startPts_ + static_cast<int64_t>(std::floor(seconds / av_q2d(timeBase_)));
        if (av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0) {
            close();  // no seeking in this file: read it again from the start
            open();
            return;
        }
        // Clears what the decoder kept from the old position; resetDecoding() does the same for
        // the frame peeked there.
        avcodec_flush_buffers(decoder_);
        resetDecoding();
        decodedIndex_ = -1;
        counted_ = false;  // frame numbers are not known after a seek
    }

    // Makes next_ the next decoded frame; false at the end of the stream.
    // Packets that do not decode (a damaged or cut-off file) are counted
    // and passed over.
    bool peek() {
        // Local, so each frame that decodes ends the run; failures_ keeps the total.
        int failuresInARow = 0;
        // Returns at once if a frame is already waiting, so peek() can be called repeatedly
        // without skipping one.
        while (!haveNext_ && !ended_) {
            int rc = avcodec_receive_frame(decoder_, next_);
            if (rc == 0) {
                const int64_t pts = next_->best_effort_timestamp;
                // A frame without a timestamp is placed one frame after the current one: after
                // 2.00 s at 25 frames a second, 2.04 s. With no frame held it is placed at 0.
                nextTime_ = pts != AV_NOPTS_VALUE ? (pts - startPts_) * av_q2d(timeBase_)
                                                  : (decodedIndex_ < 0 ? 0.0 : currentTime_ + 1.0 / rate_.value());
                haveNext_ = true;
                break;
            }
            // While draining no more input will come, so even an error or EAGAIN ends the stream;
            // going on could loop for ever.
            if (rc == AVERROR_EOF || draining_) {
                ended_ = true;
                break;
            }
            if (rc != AVERROR(EAGAIN)) {
                ++failures_;
                if (++failuresInARow > kMaxFailuresInARow) ended_ = true;
                continue;
            }
            // A packet the decoder had no room for is sent again before another is read, or its
            // picture would be lost.
            if (!packetPending_) {
                rc = av_read_frame(format_, packet_);
                if (rc < 0) {  // the end, or as far as the file goes
                    // The null packet makes the decoder give out the frames it has held back, so
                    // the last pictures are not lost.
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
            // Refused for good, not for lack of room: the packet was dropped above and counts as a
            // failure.
            if (rc < 0 && !packetPending_) {
                ++failures_;
                if (++failuresInARow > kMaxFailuresInARow) ended_ = true;
            }
        }
        return haveNext_;
    }

    // The peeked frame becomes the current one.
    void take() {
        ++decoded_;
        convert(*next_);
        currentTime_ = nextTime_;
        ++decodedIndex_;
        av_frame_unref(next_);
        haveNext_ = false;
    }

    void convert(const AVFrame& frame) {
        FramePtr inColours;
        if (colourGraph_) inColours = colourGraph_->convert(frame);
        const AVFrame& decoded = inColours ? *inColours : frame;
        SwsContext* previous = scaler_;
        scaler_ = sws_getCachedContext(scaler_, decoded.width, decoded.height,
                                       static_cast<AVPixelFormat>(decoded.format), decoded.width,
                                       decoded.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) throw MediaError(path_ + ": unsupported pixel format");
        if (scaler_ != previous || decoded.colorspace != colorspace_ || decoded.color_range != range_) {
            setSourceColours(scaler_, decoded);
            colorspace_ = decoded.colorspace;
            range_ = decoded.color_range;
        }
        const FramePtr picture = allocatePicture(AV_PIX_FMT_RGB24, decoded.width, decoded.height, path_);
        sws_scale(scaler_, decoded.data, decoded.linesize, 0, decoded.height, picture->data, picture->linesize);
        current_ = turned(rgbFrameOf(*picture, decoded.width, decoded.height), turns_);
    }

    // Reads every packet of the stream once (without decoding) for the
    // clip's true length and the frames its container lists but lacks.
    void scan() {
        if (scanned_) return;
        // Set before the file is opened, so that a failed scan is not repeated on each call.
        scanned_ = true;
        // A context of its own leaves the reading position of the decoding untouched.
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path_.c_str(), nullptr, nullptr) < 0) return;
        int64_t packets = 0;
        int64_t end = AV_NOPTS_VALUE;
        AVPacket* packet = av_packet_alloc();
        if (avformat_find_stream_info(format, nullptr) >= 0 && stream_ < static_cast<int>(format->nb_streams)) {
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream_ && packet->pts != AV_NOPTS_VALUE) {
                    ++packets;
                    const int64_t last = packet->pts + std::max<int64_t>(packet->duration, 0);
                    // Packets come in decoding order, so the last one read need not be the last
                    // one shown; the latest end is kept.
                    if (end == AV_NOPTS_VALUE || last > end) end = last;
                    if (packet->duration <= 0) lastWithoutDuration_ = true;
                }
                av_packet_unref(packet);
            }
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (end != AV_NOPTS_VALUE) {
            duration_ = (end - startPts_) * av_q2d(timeBase_);
            // Without packet durations the end is merely where the last frame starts, so one frame
            // is added: 9.96 s at 25 frames a second becomes 10 s.
            if (lastWithoutDuration_) duration_ += 1.0 / rate_.value();
        }
        // A container listing 250 frames with 240 packets lacks 10. More packets than listed
        // leaves 0.
        if (frameCount_ > 0 && packets < frameCount_) listedMissing_ = frameCount_ - packets;
    }

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* next_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVColorSpace colorspace_ = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range_ = AVCOL_RANGE_UNSPECIFIED;
    int stream_ = -1;
    int width_ = 0;
    int height_ = 0;
    AVRational timeBase_{1, 25};
    int64_t startPts_ = 0;
    Rate rate_;
    Ratio sampleAspect_;
    Interlacing interlacing_ = Interlacing::progressive;
    ColourTags colours_;
    std::unique_ptr<ColourGraph> colourGraph_;  // when frames are to come in other colours
    int turns_ = 0;  // quarter turns clockwise on show
    int64_t frameCount_ = -1;
    bool still_ = false;
    bool ended_ = false;
    bool draining_ = false;
    bool packetPending_ = false;
    bool haveNext_ = false;
    bool counted_ = true;
    double nextTime_ = 0;
    double currentTime_ = 0;
    int64_t decodedIndex_ = -1;
    int64_t failures_ = 0;
    int64_t decoded_ = 0;  // over every opening and seek
    bool scanned_ = false;
    bool lastWithoutDuration_ = false;
    double duration_ = -1.0;
    int64_t listedMissing_ = 0;
    RgbFrame current_;
    Scaler resized_;
};

}  // namespace

Rate Clip::nominalRate() const {
    // A still picture has no rate, so 25 stands in. The fraction's terms are limited to 100000:
    // 29.97 becomes 2997/100.
    const double rate = frameRate() > 0 ? frameRate() : 25.0;
    const AVRational q = av_d2q(rate, 100000);
    return Rate{q.num, q.den};
}

RgbFrame Clip::frameAt(double seconds, int width, int height) {
    const double rate = frameRate();
    if (rate <= 0) return frame(0, width, height);
    // The slack is in frames here: a product of 28.99999, short of 29 through rounding, still
    // selects frame 29. Times before 0 select frame 0.
    const int64_t index = static_cast<int64_t>(std::floor(std::max(0.0, seconds) * rate + kTimeSlack));
    return frame(index, width, height);
}

std::unique_ptr<Clip> openFileClip(const std::string& path) {
    quietFfmpeg();
    // Throws MediaError unless a first picture decodes, so a clip returned here has at least one
    // frame.
    return std::make_unique<FileClip>(path);
}

RgbFrame scaleFrame(const RgbFrame& frame, int width, int height) {
    // Builds a new context for each call; a loop over many frames is better served by keeping one
    // Scaler.
    return Scaler().scale(frame, width, height);
}

std::vector<RgbFrame> readAllFrames(const std::string& path) {
    quietFfmpeg();
    FileClip clip(path);
    std::vector<RgbFrame> frames;
    // Past the end advanceTo() stays on the last index, which no longer equals i. Each frame is
    // copied uncompressed, about 6.2 MB at 1920 by 1080, so this suits short clips.
    for (int64_t i = 0; clip.advanceTo(i) == i; ++i) frames.push_back(clip.current());
    return frames;
}

}  // namespace kvrmedia
