// Clips' sound trimmed, resampled, padded and cross-faded through one
// libavfilter graph: [0] atrim ... acrossfade [1] atrim ... acrossfade [2] ....
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>

#include "tools/media/ffmpeg_audio.h"

namespace kvrmedia {

namespace {

// Frames that do not decode after which a clip's sound is taken to end.
constexpr int kMaxFailures = 200;

// Fixed-point text for the filter description: 1.5 becomes 1.500000, and a tiny value never turns
// into exponent form.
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
    // In the stream's time base; feed subtracts it so that clip time begins at zero.
    int64_t startPts = 0;
    // Counted from `startPts`, not from zero, in the stream's time base.
    int64_t endPts = 0;  // nothing past this is needed
    bool ended = false;
    // Counts over the whole stream; a good frame does not reset it.
    int failures = 0;
    // Belongs to the filter graph, so the destructor leaves it alone. It stays null for a part
    // without sound.
    AVFilterContext* source = nullptr;

    // Also runs for inputs opened halfway, since openSound can return or throw between any two
    // steps.
    ~SoundInput() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (format != nullptr) avformat_close_input(&format);
    }
};

// The stream index of sound track `track` (from 1) of a file, or -1.
int trackStream(const AVFormatContext& format, int track) {
    // Tracks count sound streams only: with video at 0, sound at 1, subtitles at 2 and sound at 3,
    // track 2 is stream 3.
    int seen = 0;
    for (unsigned k = 0; k < format.nb_streams; ++k) {
        if (format.streams[k]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (++seen == track) return static_cast<int>(k);
    }
    return -1;
}

int trackCount(const AVFormatContext& format) {
    int tracks = 0;
    for (unsigned k = 0; k < format.nb_streams; ++k) {
        if (format.streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++tracks;
    }
    return tracks;
}

// Opens the sound of `source`; false when it has none (or is a pattern or
// a colour). A track asked for that the clip lacks is a MediaError.
bool openSound(SoundInput& input, const AudioPart& part) {
    input.name = part.name;
    if (part.source.rfind("pattern:", 0) == 0 || part.source.rfind("color:", 0) == 0) return false;
    // A file that cannot be opened or probed here counts as one without sound, and the mix puts
    // silence in its place.
    if (avformat_open_input(&input.format, part.source.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(input.format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    if (part.track > 0) {
        // A clip without sound gives silence whichever track is asked for.
        const int tracks = trackCount(*input.format);
        if (tracks == 0) return false;
        if (part.track > tracks) {
            throw MediaError(part.name + " has " + std::to_string(tracks) +
                             (tracks == 1 ? " sound track" : " sound tracks") + ", not a track " +
                             std::to_string(part.track));
        }
        input.stream = trackStream(*input.format, part.track);
        codec = avcodec_find_decoder(input.format->streams[input.stream]->codecpar->codec_id);
        if (codec == nullptr) throw MediaError(part.name + ": sound track " + std::to_string(part.track) + " cannot be decoded");
    } else {
        // Track 0 leaves the choice to FFmpeg, which also supplies the decoder. A negative result
        // means no usable stream and is caught below.
        input.stream = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    }
    if (input.stream < 0 || codec == nullptr) return false;
    AVStream* stream = input.format->streams[input.stream];
    input.decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(input.decoder, stream->codecpar);
    if (avcodec_open2(input.decoder, codec, nullptr) < 0) {
        throw MediaError(part.name + ": cannot open the sound's decoder");
    }
    // The layout's name goes into the graph's text, so a layout that is not in native order is
    // replaced by the default for its channel count: two channels become stereo. The count is
    // saved first because uninit clears it.
    if (input.decoder->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
        const int channels = input.decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&input.decoder->ch_layout);
        av_channel_layout_default(&input.decoder->ch_layout, channels);
    }
    input.startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational tb = stream->time_base;
    // One second of margin past the part's end: a start of 3 s and a length of 4 s give 8 s, or
    // 384000 in a time base of 1/48000. The exact cut is made by atrim in the graph.
    input.endPts = static_cast<int64_t>((std::max(0.0, part.start) + part.length + 1.0) / av_q2d(tb));
    // Seeking only saves decoding. It aims a second early and lands at or before that: a start of
    // 10 s aims at 9 s, and atrim drops the excess. A failed seek is not an error, and starts up
    // to 2 s are decoded from the front.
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
    // Opens the clip just to look at it and closes it on return; AudioMix opens it again for the
    // mixing. `layout` may be null when only the rate is wanted.
    SoundInput input;
    if (!openSound(input, part)) return false;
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

// The first part with sound sets the rate, and later parts are resampled to it when this value is
// passed to AudioMix. Zero means that no part has sound.
int mixSampleRate(const AudioPlan& plan) {
    int rate = 0;
    for (const AudioPart& part : plan.parts) {
        if (soundFormat(part, &rate, nullptr)) return rate;
    }
    return 0;
}

// Follows the same first-part rule as mixSampleRate, but falls back to stereo when no part has
// sound. The layout returned is the caller's to release.
AVChannelLayout mixChannelLayout(const AudioPlan& plan) {
    AVChannelLayout layout{};
    int rate = 0;
    for (const AudioPart& part : plan.parts) {
        if (soundFormat(part, &rate, &layout)) return layout;
    }
    av_channel_layout_default(&layout, 2);
    return layout;
}

struct AudioMix::State {
    // Entry i belongs to part i of the plan, with or without sound, so the index also matches the
    // graph's labels. Check `hasSound` before using an entry: without sound, its decoder and
    // source may be null.
    std::vector<std::unique_ptr<SoundInput>> inputs;
    std::vector<bool> hasSound;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* sink = nullptr;
    bool finished = false;
    std::vector<std::string> notes;

    // The graph goes first, taking the filter contexts with it; the inputs are destroyed after
    // this body and do not touch their `source`.
    ~State() { avfilter_graph_free(&graph); }

    void check(int rc, const std::string& what) {
        if (rc < 0) throw MediaError("mixing the sound: " + what + ": " + ffmpegError(rc));
    }

    // Decodes one more frame of input `i` into its source, or ends it.
    void feed(size_t i) {
        // One call gives the graph one decoded frame, or the end of the stream. It may read many
        // packets on the way, as other streams' packets are dropped and a decoder can need several
        // before it yields a frame.
        SoundInput& in = *inputs[i];
        while (!in.ended) {
            // The decoder is emptied before another packet is sent, so it has room for the packet
            // when one is read.
            int rc = avcodec_receive_frame(in.decoder, in.frame);
            if (rc == 0) {
                if (in.frame->pts != AV_NOPTS_VALUE) {
                    // The frame still carries the stream's own time here, while `endPts` counts
                    // from the start, hence the sum.
                    if (in.frame->pts > in.endPts + in.startPts) {
                        av_frame_unref(in.frame);
                        in.ended = true;
                        break;
                    }
                    // With a start of 1024, a frame at 49024 moves to 48000, which is 1 s in a
                    // time base of 1/48000. The graph's atrim counts from this zero.
                    in.frame->pts -= in.startPts;
                }
                // KEEP_REF makes the graph take a reference of its own, so `in.frame` remains ours
                // to release and use again.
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
            // The end of the file, or any read error, sends a null packet. That makes the decoder
            // hand out the frames it still holds and then report AVERROR_EOF, which ends the loop.
            if (rc < 0) {
                avcodec_send_packet(in.decoder, nullptr);
                continue;
            }
            if (in.packet->stream_index == in.stream) avcodec_send_packet(in.decoder, in.packet);
            av_packet_unref(in.packet);
        }
        // A null frame marks the end of this source. Without it the filters would go on waiting,
        // and apad would not know when to begin its silence. It is sent once, because next does
        // not pick an ended input again.
        check(av_buffersrc_add_frame(in.source, nullptr), "ending " + in.name);
    }
};

// Opens all inputs first, since the description depends on which of them have sound and in what
// layout. Then it writes the graph as text, creates its sources and sink, and links and configures
// it. No sound is decoded into the graph until next is called.
AudioMix::AudioMix(const AudioPlan& plan, int sampleRate, const AVChannelLayout& layout, AVSampleFormat format,
                   int frameSize)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    const size_t count = plan.parts.size();
    // Three parts need exactly two fades. Adding one on the left avoids an unsigned wrap when
    // there are no parts.
    if (count == 0 || plan.fades.size() + 1 != count) throw MediaError("mixing the sound: a fade between each two parts");
    for (size_t i = 0; i < count; ++i) {
        const AudioPart& part = plan.parts[i];
        s.inputs.push_back(std::make_unique<SoundInput>());
        s.hasSound.push_back(openSound(*s.inputs[i], part));
        if (!s.hasSound[i]) continue;
        const SoundInput& in = *s.inputs[i];
        const int tracks = trackCount(*in.format);
        // Turns the stream index back into a track number counted from 1, as users give it. This
        // local hides the helper `number()` inside the loop.
        int number = 0;
        for (int t = 1; t <= tracks; ++t) {
            if (trackStream(*in.format, t) == in.stream) number = t;
        }
        // Said only when FFmpeg chose among several tracks, not when the caller named one.
        if (tracks > 1 && part.track == 0) {
            s.notes.push_back(part.name + " has " + std::to_string(tracks) + " sound tracks; track " +
                              std::to_string(number) + " (" + layoutName(in.decoder->ch_layout) +
                              ", FFmpeg's default choice) is used, the others are left out");
        }
    }
    s.graph = avfilter_graph_alloc();
    if (s.graph == nullptr) throw MediaError("mixing the sound: no memory");
    // Each clip: its part, resampled to the mix's rate and layout, made
    // exactly as long as planned (padded with silence where it is short,
    // and first where it starts before the clip). rematrix_maxval=1
    // scales a mix-down so that it cannot clip: left of 5.1 is FL + 0.71
    // FC + 0.71 SL, each divided by their sum.
    const std::string channels = layoutName(layout);
    std::string description;
    for (size_t i = 0; i < count; ++i) {
        const AudioPart& part = plan.parts[i];
        const std::string length = number(part.length);
        const std::string label = "p" + std::to_string(i);
        if (s.hasSound[i]) {
            // A negative start means that the part begins before its clip does. With a start of
            // -0.5 and a length of 2, `from` is 0 and `lead` 0.5: 1.5 s are cut from the clip and
            // delayed by 500 ms, which makes 2 s again.
            const double from = std::max(0.0, part.start);
            const double lead = std::max(0.0, -part.start);
            description += "[in" + std::to_string(i) + "]atrim=start=" + number(from) +
                           ":duration=" + number(std::max(0.0, part.length - lead)) +
                           ",asetpts=PTS-STARTPTS,aresample=" + std::to_string(sampleRate) +
                           ":async=1:ochl=" + channels + ":rematrix_maxval=1,aformat=sample_fmts=fltp:channel_layouts=" +
                           channels;
            if (lead > 0) description += ",adelay=delays=" + number(lead * 1000) + ":all=1";
            // Padding and then cutting gives the planned length either way: 1.2 s of sound in a
            // part of 2 s gains 0.8 s of silence, and anything longer is cut.
            description += ",apad=whole_dur=" + length + ",atrim=duration=" + length + "[" + label + "];";
        } else {
            // anullsrc never ends by itself, so atrim must bound it. Rate, layout and sample
            // format match those of the parts with sound, so that the two can be cross-faded.
            description += "anullsrc=r=" + std::to_string(sampleRate) + ":cl=" + channels +
                           ",atrim=duration=" + length + ",aformat=sample_fmts=fltp:channel_layouts=" + channels +
                           "[" + label + "];";
        }
    }
    // Each fade joins the result so far to the next part: p0 and p1 make x1, x1 and p2 make x2.
    // Fades overlap their parts, so three parts of 5 s with two fades of 1 s last 13 s. A single
    // part skips the loop and goes straight to the output.
    std::string joined = "p0";
    for (size_t i = 0; i + 1 < count; ++i) {
        const AudioFade& fade = plan.fades[i];
        const std::string into = "x" + std::to_string(i + 1);
        description += "[" + joined + "][p" + std::to_string(i + 1) + "]acrossfade=d=" + number(fade.seconds) +
                       ":c1=" + fade.curve + ":c2=" + fade.curve + "[" + into + "];";
        joined = into;
    }
    description += "[" + joined + "]aformat=sample_fmts=" + std::string(av_get_sample_fmt_name(format)) + "[out]";

    // A linked list of the sources, with `last` as its tail. The names in0, in1 and so on must
    // equal the labels in the description, and parts without sound have neither.
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* last = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!s.hasSound[i]) continue;
        SoundInput& in = *s.inputs[i];
        const AVStream* stream = in.format->streams[in.stream];
        // Describes the frames as feed will deliver them: the decoder's format, but the stream's
        // time base, because their timestamps are still counted in it.
        const std::string args = "time_base=" + std::to_string(stream->time_base.num) + "/" +
                                 std::to_string(stream->time_base.den) +
                                 ":sample_rate=" + std::to_string(in.decoder->sample_rate) +
                                 ":sample_fmt=" + av_get_sample_fmt_name(in.decoder->sample_fmt) +
                                 ":channel_layout=" + layoutName(in.decoder->ch_layout);
        const std::string name = "in" + std::to_string(i);
        s.check(avfilter_graph_create_filter(&in.source, avfilter_get_by_name("abuffer"), name.c_str(),
                                             args.c_str(), nullptr, s.graph),
                "reading " + in.name);
        AVFilterInOut* entry = avfilter_inout_alloc();
        // The name is duplicated with FFmpeg's allocator because avfilter_inout_free releases it.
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
    // From the parser's side, the description's [out] is an open end that needs an input, so the
    // sink goes in this list and the sources in the other.
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = s.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // Parsing leaves in both lists whatever it did not link. They are freed before `rc` is
    // checked, so that a throw does not leak them.
    const int rc = avfilter_graph_parse_ptr(s.graph, description.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    s.check(rc, "setting up");
    s.check(avfilter_graph_config(s.graph, nullptr), "setting up");
    // Must come after configuring, as it acts on the sink's configured link. With 1024, each frame
    // holds 1024 samples, except that the last may be shorter; zero leaves the sizes to the graph.
    if (frameSize > 0) av_buffersink_set_frame_size(s.sink, static_cast<unsigned>(frameSize));
}

AudioMix::~AudioMix() = default;

const std::vector<std::string>& AudioMix::notes() const { return state_->notes; }

// Pulls from the sink and decodes only when the graph runs dry, so little sound is held at once.
// After the first null, every later call gives null too.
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
        // EAGAIN only means that the graph needs more input, so it passes as success; any other
        // error throws.
        s.check(rc == AVERROR(EAGAIN) ? 0 : rc, "mixing");
        // Feed the clip the graph asked for most, else one not yet ended.
        bool picked = false;
        size_t pick = 0;
        unsigned most = 0;
        for (size_t i = 0; i < s.inputs.size(); ++i) {
            if (!s.hasSound[i] || s.inputs[i]->ended) continue;
            // Failed requests show which source the graph is waiting for. Counts of 0, 3 and 3
            // pick the second input, since a tie goes to the earlier one.
            const unsigned failed = av_buffersrc_get_nb_failed_requests(s.inputs[i]->source);
            if (!picked || failed > most) {
                pick = i;
                most = failed;
                picked = true;
            }
        }
        if (!picked) {
            s.finished = true;  // every clip has ended and the graph gives nothing more
            return nullptr;
        }
        // Feeds one frame or one end mark, then asks the sink again. Either is progress, so the
        // loop comes to an end.
        s.feed(pick);
    }
}

}  // namespace kvrmedia
