// Which stretches of a join's sound are copied, and the packets of the
// output's sound: copied ones and encoded ones one after another.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/media/ffmpeg_sound_copy.h"
#include "tools/media/ffmpeg_util.h"

namespace kvrmedia {

namespace {

// Frames encoded on each side of a fade (besides the one each encoder is
// given before and after its window).
constexpr int64_t kMargin = 3 * kAacFrame;
// Frames of a copied range that the encoder of the window after it is
// given first (its packets for them are left out): one would start it
// from silence, and its first frames would then be short windows, whose
// overlap with the last copied frame does not cancel.
constexpr int64_t kPreroll = 4 * kAacFrame;
// Files with more sound packets than this are not scanned.
constexpr int64_t kMostPackets = 20'000'000;

struct Input {
    AVFormatContext* format = nullptr;
    ~Input() {
        if (format != nullptr) avformat_close_input(&format);
    }
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The sound stream the mix reads for `part` (as the mix chooses it), or -1.
int soundStream(const AVFormatContext& format, const AudioPart& part) {
    if (part.track <= 0) return av_find_best_stream(const_cast<AVFormatContext*>(&format), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    int seen = 0;
    for (unsigned k = 0; k < format.nb_streams; ++k) {
        if (format.streams[k]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (++seen == part.track) return static_cast<int>(k);
    }
    return -1;
}

int64_t floorTo(int64_t value, int64_t step) {
    const int64_t q = value / step;
    return (q * step > value ? q - 1 : q) * step;
}

}  // namespace

std::vector<SoundCopyRange> planSoundCopy(AudioPlan& plan, const AVCodecContext& encoder, int64_t* shift,
                                          std::vector<std::string>* refused) {
    auto refuse = [&](const AudioPart& part, const std::string& why) {
        if (refused != nullptr) refused->push_back("the sound of " + part.name + " is encoded again, not copied: " + why);
    };
    std::vector<SoundCopyRange> ranges;
    *shift = 0;
    if (encoder.codec_id != AV_CODEC_ID_AAC || encoder.frame_size != kAacFrame || encoder.extradata_size <= 0) {
        return ranges;
    }
    const int rate = encoder.sample_rate;
    const size_t count = plan.parts.size();
    if (count == 0 || plan.fades.size() + 1 != count) return ranges;
    // Where each part starts in the output, in samples.
    double from = 0;
    int64_t total = 0;
    std::vector<double> starts(count);
    for (size_t i = 0; i < count; ++i) {
        starts[i] = from;
        from += plan.parts[i].length - (i + 1 < count ? plan.fades[i].seconds : 0.0);
    }
    total = std::llround(from * rate);
    quietFfmpeg();
    for (size_t i = 0; i < count; ++i) {
        AudioPart& part = plan.parts[i];
        if (part.source.rfind("pattern:", 0) == 0 || part.source.rfind("color:", 0) == 0) continue;
        Input in;
        if (avformat_open_input(&in.format, localFile(part.source).c_str(), nullptr, nullptr) < 0) continue;
        if (avformat_find_stream_info(in.format, nullptr) < 0) continue;
        const int index = soundStream(*in.format, part);
        if (index < 0) continue;  // no sound: silence, mixed
        const AVStream& stream = *in.format->streams[index];
        const AVCodecParameters& p = *stream.codecpar;
        if (p.codec_id != AV_CODEC_ID_AAC) {
            refuse(part, std::string("it is ") + avcodec_get_name(p.codec_id) + ", not AAC");
            continue;
        }
        if (p.sample_rate != rate) {
            refuse(part, "it is at " + std::to_string(p.sample_rate) + " Hz, not the output's " + std::to_string(rate));
            continue;
        }
        if (p.ch_layout.nb_channels != encoder.ch_layout.nb_channels || p.extradata_size != encoder.extradata_size ||
            std::memcmp(p.extradata, encoder.extradata, static_cast<size_t>(p.extradata_size)) != 0) {
            refuse(part, "its AAC is not set up as the output's (profile or channels)");
            continue;
        }
        if (stream.time_base.num != 1 || stream.time_base.den != rate) {
            refuse(part, "its file does not time it by the sample");
            continue;
        }
        if (part.start < 0) {
            refuse(part, "it starts after the output's sound does");
            continue;
        }
        // Every packet one frame long and right after the one before; a
        // short one (the last) ends what can be copied.
        int64_t first = AV_NOPTS_VALUE, end = 0, packets = 0;
        bool regular = true, ended = false;
        PacketPtr packet(av_packet_alloc());
        while (regular && !ended && av_read_frame(in.format, packet.get()) >= 0) {
            if (packet->stream_index == index) {
                if (++packets > kMostPackets || packet->pts == AV_NOPTS_VALUE) {
                    regular = false;
                } else if (first != AV_NOPTS_VALUE && packet->pts != end) {
                    regular = false;
                } else if (packet->duration > 0 && packet->duration < kAacFrame) {
                    ended = true;
                } else if (packet->duration != kAacFrame) {
                    regular = false;
                } else {
                    if (first == AV_NOPTS_VALUE) first = packet->pts;
                    end = packet->pts + kAacFrame;
                }
            }
            av_packet_unref(packet.get());
        }
        if (!regular || first == AV_NOPTS_VALUE) {
            refuse(part, "its packets are not one AAC frame after another");
            continue;
        }
        const int64_t startPts = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        // Output sample o is the clip's o - place + skip; packets' pts are
        // the clip's samples + startPts.
        const int64_t place = std::llround(starts[i] * rate);
        int64_t skip = std::llround(part.start * rate);
        int64_t off = ((first - startPts - skip + place) % kAacFrame + kAacFrame) % kAacFrame;  // skip += off aligns
        if (off > kAacFrame / 2 && skip - (kAacFrame - off) >= 0) off -= kAacFrame;
        skip += off;
        const int64_t offset = place - skip - startPts;
        const double before = i > 0 ? plan.fades[i - 1].seconds : 0.0;
        const double after = i + 1 < count ? plan.fades[i].seconds : 0.0;
        int64_t lo = std::llround((starts[i] + before) * rate) + kMargin;
        int64_t hi = std::llround((starts[i] + part.length - after) * rate) - kMargin;
        lo = std::max({lo, first + kAacFrame + offset, kMargin});
        hi = std::min({hi, end + offset, total - kMargin});
        lo = -floorTo(-lo, kAacFrame);
        hi = floorTo(hi, kAacFrame);
        if (hi - lo < kPreroll + 4 * kAacFrame) continue;
        part.start = static_cast<double>(skip) / rate;
        *shift = std::max(*shift, std::abs(off));
        ranges.push_back(SoundCopyRange{part.source, part.name, index, lo, hi, offset});
    }
    return ranges;
}

struct SoundSplicer::State {
    std::vector<SoundCopyRange> ranges;
    const AVCodec* codec = nullptr;
    AVCodecContext* like = nullptr;  // the set-up each window's encoder copies
    Write write;
    AVCodecContext* encoder = nullptr;
    int64_t keepFrom = 0;  // an encoder's packets before this are left out
    bool keepAll = true;   // the first window keeps its encoder's priming
    size_t at = 0;         // the range being copied or next
    Input input;           // its file
    PacketPtr packet{av_packet_alloc()};
    PacketPtr copied{av_packet_alloc()};
    int64_t copiedSamples = 0;

    ~State() {
        avcodec_free_context(&encoder);
        avcodec_free_context(&like);
    }

    void check(int rc, const std::string& what) const {
        if (rc < 0) throw MediaError("copying the sound: " + what + ": " + ffmpegError(rc));
    }

    void openEncoder(int64_t from, bool all) {
        encoder = avcodec_alloc_context3(codec);
        if (encoder == nullptr) throw MediaError("copying the sound: no memory");
        encoder->sample_fmt = like->sample_fmt;
        encoder->sample_rate = like->sample_rate;
        av_channel_layout_copy(&encoder->ch_layout, &like->ch_layout);
        encoder->bit_rate = like->bit_rate;
        encoder->time_base = like->time_base;
        encoder->flags = like->flags;
        check(avcodec_open2(encoder, codec, nullptr), "cannot open the encoder");
        keepFrom = from;
        keepAll = all;
    }

    // Sends a frame (null: flushes) and writes the packets from keepFrom
    // up to `before`.
    void encode(AVFrame* frame, int64_t before) {
        check(avcodec_send_frame(encoder, frame), "encoding");
        while (true) {
            const int rc = avcodec_receive_packet(encoder, packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encoding");
            if ((keepAll || packet->pts >= keepFrom) && packet->pts < before) write(packet.get());
            av_packet_unref(packet.get());
        }
    }

    void closeEncoder(int64_t before) {
        encode(nullptr, before);
        avcodec_free_context(&encoder);
    }

    void openSource(const SoundCopyRange& range) {
        if (input.format != nullptr) avformat_close_input(&input.format);
        if (avformat_open_input(&input.format, localFile(range.source).c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input.format, nullptr) < 0) {
            throw MediaError("copying the sound of " + range.name + ": it cannot be read again");
        }
        const int64_t target = range.from - range.offset - 4 * kAacFrame;
        if (av_seek_frame(input.format, range.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(input.format, range.stream, INT64_MIN, AVSEEK_FLAG_BACKWARD);
        }
    }

    // Writes the copied packet that is output samples m .. m + kAacFrame - 1.
    void copyPacket(const SoundCopyRange& range, int64_t m) {
        const int64_t want = m - range.offset;
        while (true) {
            av_packet_unref(copied.get());
            if (av_read_frame(input.format, copied.get()) < 0) {
                throw MediaError("copying the sound of " + range.name + ": its packets end early");
            }
            if (copied->stream_index != range.stream || copied->pts < want) continue;
            if (copied->pts != want) throw MediaError("copying the sound of " + range.name + ": a packet is missing");
            break;
        }
        av_packet_free_side_data(copied.get());
        copied->pts = copied->dts = m;
        copied->duration = kAacFrame;
        copied->flags |= AV_PKT_FLAG_KEY;
        write(copied.get());
        av_packet_unref(copied.get());
        copiedSamples += kAacFrame;
    }
};

SoundSplicer::SoundSplicer(std::vector<SoundCopyRange> ranges, const AVCodecContext& like, Write write)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.ranges = std::move(ranges);
    std::sort(s.ranges.begin(), s.ranges.end(),
              [](const SoundCopyRange& a, const SoundCopyRange& b) { return a.from < b.from; });
    s.codec = avcodec_find_encoder(like.codec_id);
    if (s.codec == nullptr) throw MediaError("copying the sound: no encoder");
    s.like = avcodec_alloc_context3(s.codec);
    s.like->sample_fmt = like.sample_fmt;
    s.like->sample_rate = like.sample_rate;
    av_channel_layout_copy(&s.like->ch_layout, &like.ch_layout);
    s.like->bit_rate = like.bit_rate;
    s.like->time_base = like.time_base;
    s.like->flags = like.flags;
    s.write = std::move(write);
}

SoundSplicer::~SoundSplicer() = default;

int64_t SoundSplicer::copiedSamples() const { return state_->copiedSamples; }

void SoundSplicer::take(AVFrame* frame) {
    State& s = *state_;
    const int64_t m = frame->pts;
    if (m % kAacFrame != 0) throw MediaError("copying the sound: a frame off the AAC frames");
    while (s.at < s.ranges.size() && s.ranges[s.at].to <= m) ++s.at;
    if (s.at < s.ranges.size() && s.ranges[s.at].from <= m) {
        const SoundCopyRange& range = s.ranges[s.at];
        if (m == range.from) {
            // The window before ends: its encoder sees this frame too.
            if (s.encoder != nullptr) {
                s.encode(frame, range.from);
                s.closeEncoder(range.from);
            }
            s.openSource(range);
        }
        s.copyPacket(range, m);
        if (m == range.to - kPreroll) {
            // The window after starts: its encoder sees the last frames of
            // the range first, so that it has settled into long windows
            // (as the copied packets are) when its own packets begin.
            s.openEncoder(range.to, false);
        }
        if (s.encoder != nullptr) s.encode(frame, INT64_MAX);
        return;
    }
    if (s.encoder == nullptr) s.openEncoder(0, true);
    s.encode(frame, INT64_MAX);
}

void SoundSplicer::finish() {
    State& s = *state_;
    if (s.encoder != nullptr) s.closeEncoder(INT64_MAX);
}

}  // namespace kvrmedia
