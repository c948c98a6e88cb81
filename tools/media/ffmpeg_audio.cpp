// Two clips' sound trimmed, resampled, padded and cross-faded through one
// libavfilter graph: [A] atrim ... acrossfade [B] atrim ....
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdio>

#include "tools/media/ffmpeg_audio.h"

namespace kvrmedia {

namespace {

// Frames that do not decode after which a clip's sound is taken to end.
constexpr int kMaxFailures = 200;

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// One clip's sound stream, decoded front to back.
struct SoundInput {
    std::string name;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int64_t startPts = 0;
    int64_t endPts = 0;  // nothing past this is needed
    bool ended = false;
    int failures = 0;
    AVFilterContext* source = nullptr;

    ~SoundInput() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (format != nullptr) avformat_close_input(&format);
    }
};

// Opens the sound of `source`; false when it has none (or is a pattern).
bool openSound(SoundInput& input, const AudioPart& part) {
    input.name = part.name;
    if (part.source.rfind("pattern:", 0) == 0) return false;
    if (avformat_open_input(&input.format, part.source.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(input.format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    input.stream = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (input.stream < 0 || codec == nullptr) return false;
    AVStream* stream = input.format->streams[input.stream];
    input.decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(input.decoder, stream->codecpar);
    if (avcodec_open2(input.decoder, codec, nullptr) < 0) {
        throw MediaError(part.name + ": cannot open the sound's decoder");
    }
    if (input.decoder->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
        const int channels = input.decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&input.decoder->ch_layout);
        av_channel_layout_default(&input.decoder->ch_layout, channels);
    }
    input.startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational tb = stream->time_base;
    input.endPts = static_cast<int64_t>((part.start + part.length + 1.0) / av_q2d(tb));
    if (part.start > 2.0) {
        const int64_t target = input.startPts + static_cast<int64_t>((part.start - 1.0) / av_q2d(tb));
        if (av_seek_frame(input.format, input.stream, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(input.decoder);
        }
    }
    input.packet = av_packet_alloc();
    input.frame = av_frame_alloc();
    return true;
}

// The rate and channels of a clip's sound; false when it has none.
bool soundFormat(const AudioPart& part, int* rate, AVChannelLayout* layout) {
    SoundInput input;
    try {
        if (!openSound(input, part)) return false;
    } catch (const MediaError&) {
        return false;
    }
    *rate = input.decoder->sample_rate;
    if (layout != nullptr) av_channel_layout_copy(layout, &input.decoder->ch_layout);
    return true;
}

std::string layoutName(const AVChannelLayout& layout) {
    char name[128] = {};
    av_channel_layout_describe(&layout, name, sizeof name);
    return name;
}

}  // namespace

int mixSampleRate(const AudioPlan& plan) {
    int rate = 0;
    if (soundFormat(plan.a, &rate, nullptr) || soundFormat(plan.b, &rate, nullptr)) return rate;
    return 0;
}

AVChannelLayout mixChannelLayout(const AudioPlan& plan) {
    AVChannelLayout layout{};
    int rate = 0;
    if (!soundFormat(plan.a, &rate, &layout) && !soundFormat(plan.b, &rate, &layout)) {
        av_channel_layout_default(&layout, 2);
    }
    return layout;
}

struct AudioMix::State {
    SoundInput inputs[2];
    bool hasSound[2] = {false, false};
    AVFilterGraph* graph = nullptr;
    AVFilterContext* sink = nullptr;
    bool finished = false;
    std::vector<std::string> notes;

    ~State() { avfilter_graph_free(&graph); }

    void check(int rc, const std::string& what) {
        if (rc < 0) throw MediaError("mixing the sound: " + what + ": " + ffmpegError(rc));
    }

    // Decodes one more frame of input `i` into its source, or ends it.
    void feed(int i) {
        SoundInput& in = inputs[i];
        while (!in.ended) {
            int rc = avcodec_receive_frame(in.decoder, in.frame);
            if (rc == 0) {
                if (in.frame->pts != AV_NOPTS_VALUE) {
                    if (in.frame->pts > in.endPts + in.startPts) {
                        av_frame_unref(in.frame);
                        in.ended = true;
                        break;
                    }
                    in.frame->pts -= in.startPts;
                }
                check(av_buffersrc_add_frame_flags(in.source, in.frame, AV_BUFFERSRC_FLAG_KEEP_REF),
                      "feeding " + in.name);
                av_frame_unref(in.frame);
                return;
            }
            if (rc == AVERROR_EOF) {
                in.ended = true;
                break;
            }
            if (rc != AVERROR(EAGAIN)) {
                // A damaged frame is passed over; a stream of them ends the sound.
                if (++in.failures > kMaxFailures) in.ended = true;
                continue;
            }
            rc = av_read_frame(in.format, in.packet);
            if (rc < 0) {
                avcodec_send_packet(in.decoder, nullptr);
                continue;
            }
            if (in.packet->stream_index == in.stream) avcodec_send_packet(in.decoder, in.packet);
            av_packet_unref(in.packet);
        }
        check(av_buffersrc_add_frame(in.source, nullptr), "ending " + in.name);
    }
};

AudioMix::AudioMix(const AudioPlan& plan, int sampleRate, const AVChannelLayout& layout, AVSampleFormat format,
                   int frameSize)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    const AudioPart* parts[2] = {&plan.a, &plan.b};
    for (int i = 0; i < 2; ++i) {
        s.hasSound[i] = openSound(s.inputs[i], *parts[i]);
        if (!s.hasSound[i]) continue;
        const SoundInput& in = s.inputs[i];
        int tracks = 0, number = 0;
        for (unsigned k = 0; k < in.format->nb_streams; ++k) {
            if (in.format->streams[k]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            ++tracks;
            if (static_cast<int>(k) == in.stream) number = tracks;
        }
        if (tracks > 1) {
            s.notes.push_back(parts[i]->name + " has " + std::to_string(tracks) + " sound tracks; track " +
                              std::to_string(number) + " (" + layoutName(in.decoder->ch_layout) +
                              ", FFmpeg's default choice) is used, the others are left out");
        }
    }
    s.graph = avfilter_graph_alloc();
    if (s.graph == nullptr) throw MediaError("mixing the sound: no memory");
    // Each clip: its part, resampled to the mix's rate and layout, made
    // exactly as long as planned (padded with silence where it is short).
    // rematrix_maxval=1 scales a mix-down so that it cannot clip: left of
    // 5.1 is FL + 0.71 FC + 0.71 SL, each divided by their sum.
    const std::string channels = layoutName(layout);
    std::string description;
    for (int i = 0; i < 2; ++i) {
        const AudioPart& part = *parts[i];
        const std::string length = number(part.length);
        const std::string label = i == 0 ? "a" : "b";
        if (s.hasSound[i]) {
            description += "[in" + label + "]atrim=start=" + number(part.start) + ":duration=" + length +
                           ",asetpts=PTS-STARTPTS,aresample=" + std::to_string(sampleRate) +
                           ":async=1:ochl=" + channels + ":rematrix_maxval=1,aformat=sample_fmts=fltp:channel_layouts=" +
                           channels + ",apad=whole_dur=" + length + ",atrim=duration=" + length + "[" + label + "];";
        } else {
            description += "anullsrc=r=" + std::to_string(sampleRate) + ":cl=" + channels +
                           ",atrim=duration=" + length + ",aformat=sample_fmts=fltp:channel_layouts=" + channels +
                           "[" + label + "];";
        }
    }
    const char* curve = plan.equalPower ? "qsin" : "tri";
    description += "[a][b]acrossfade=d=" + number(plan.fade) + ":c1=" + curve + ":c2=" + curve +
                   ",aformat=sample_fmts=" + av_get_sample_fmt_name(format) + "[out]";

    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* last = nullptr;
    for (int i = 0; i < 2; ++i) {
        if (!s.hasSound[i]) continue;
        SoundInput& in = s.inputs[i];
        const AVStream* stream = in.format->streams[in.stream];
        const std::string args = "time_base=" + std::to_string(stream->time_base.num) + "/" +
                                 std::to_string(stream->time_base.den) +
                                 ":sample_rate=" + std::to_string(in.decoder->sample_rate) +
                                 ":sample_fmt=" + av_get_sample_fmt_name(in.decoder->sample_fmt) +
                                 ":channel_layout=" + layoutName(in.decoder->ch_layout);
        const std::string name = i == 0 ? "ina" : "inb";
        s.check(avfilter_graph_create_filter(&in.source, avfilter_get_by_name("abuffer"), name.c_str(),
                                             args.c_str(), nullptr, s.graph),
                "reading " + in.name);
        AVFilterInOut* entry = avfilter_inout_alloc();
        entry->name = av_strdup(name.c_str());
        entry->filter_ctx = in.source;
        entry->pad_idx = 0;
        entry->next = nullptr;
        if (last == nullptr) outputs = entry;
        else last->next = entry;
        last = entry;
    }
    s.check(avfilter_graph_create_filter(&s.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         s.graph),
            "the output");
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = s.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    const int rc = avfilter_graph_parse_ptr(s.graph, description.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    s.check(rc, "setting up");
    s.check(avfilter_graph_config(s.graph, nullptr), "setting up");
    if (frameSize > 0) av_buffersink_set_frame_size(s.sink, static_cast<unsigned>(frameSize));
}

AudioMix::~AudioMix() = default;

const std::vector<std::string>& AudioMix::notes() const { return state_->notes; }

FramePtr AudioMix::next() {
    State& s = *state_;
    if (s.finished) return nullptr;
    FramePtr frame(av_frame_alloc());
    while (true) {
        const int rc = av_buffersink_get_frame(s.sink, frame.get());
        if (rc >= 0) return frame;
        if (rc == AVERROR_EOF) {
            s.finished = true;
            return nullptr;
        }
        s.check(rc == AVERROR(EAGAIN) ? 0 : rc, "mixing");
        // Feed the clip the graph asked for most, else one not yet ended.
        int pick = -1;
        unsigned most = 0;
        for (int i = 0; i < 2; ++i) {
            if (!s.hasSound[i] || s.inputs[i].ended) continue;
            const unsigned failed = av_buffersrc_get_nb_failed_requests(s.inputs[i].source);
            if (pick < 0 || failed > most) {
                pick = i;
                most = failed;
            }
        }
        if (pick < 0) {
            s.finished = true;  // every clip has ended and the graph gives nothing more
            return nullptr;
        }
        s.feed(pick);
    }
}

}  // namespace kvrmedia
