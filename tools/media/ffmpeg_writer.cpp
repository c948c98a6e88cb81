// Videos and PNG pictures written through libavformat and libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/media/ffmpeg_audio.h"
#include "tools/media/ffmpeg_sound_copy.h"
#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowerCase(path.substr(dot));
}

// A container: its extension, FFmpeg's muxer and the codec it calls for.
struct Container {
    const char* extension;
    const char* muxer;
    const char* codec;
};
constexpr Container kContainers[] = {
    {".mp4", "mp4", "h264"},    {".mov", "mov", "h264"}, {".mkv", "matroska", "h264"},
    {".webm", "webm", "vp9"},   {".gif", "gif", "gif"},
};

// The four-character code a player looks for, by container and codec:
// set always, as the mov muxer left to itself tags some sizes and rates
// of 10-bit H.264 as AVC-Intra, which decoders then misread. An MP4 or
// MOV file holds only the codecs listed here (the mov muxer takes VP9 in
// MP4 alone). Matroska, WebM and GIF files name their codecs otherwise.
struct CodecTag {
    const char* muxer;
    AVCodecID codec;
    char tag[5];
};
// An empty tag: the muxer's own choice, which for ProRes and DNxHR goes
// by the profile (apch, ap4h; AVdh).
constexpr CodecTag kCodecTags[] = {
    {"mp4", AV_CODEC_ID_H264, "avc1"},  {"mp4", AV_CODEC_ID_MPEG4, "mp4v"}, {"mp4", AV_CODEC_ID_VP9, "vp09"},
    {"mp4", AV_CODEC_ID_HEVC, "hvc1"},  {"mp4", AV_CODEC_ID_AV1, "av01"},   {"mp4", AV_CODEC_ID_AAC, "mp4a"},
    {"mov", AV_CODEC_ID_H264, "avc1"},  {"mov", AV_CODEC_ID_MPEG4, "mp4v"}, {"mov", AV_CODEC_ID_HEVC, "hvc1"},
    {"mov", AV_CODEC_ID_PRORES, ""},    {"mov", AV_CODEC_ID_DNXHD, ""},     {"mov", AV_CODEC_ID_FFV1, ""},
    {"mov", AV_CODEC_ID_GIF, "gif "},   {"mov", AV_CODEC_ID_AAC, "mp4a"},
};

// The tag of `codec` in a file of `muxer`, or 0 where the muxer chooses.
unsigned codecTagOf(const std::string& muxer, AVCodecID codec) {
    for (const CodecTag& t : kCodecTags) {
        if (muxer == t.muxer && codec == t.codec && t.tag[0] != '\0') {
            return MKTAG(t.tag[0], t.tag[1], t.tag[2], t.tag[3]);
        }
    }
    return 0;
}

// False for a codec that a muxer with tags of its own has none for.
bool holdsCodec(const std::string& muxer, AVCodecID codec) {
    bool tagged = false, listed = false;
    for (const CodecTag& t : kCodecTags) {
        if (muxer == t.muxer) tagged = true;
        if (muxer == t.muxer && codec == t.codec) listed = true;
    }
    return !tagged || listed;
}

const Container* containerOf(const std::string& path) {
    const std::string extension = extensionOf(path);
    for (const Container& c : kContainers) {
        if (extension == c.extension) return &c;
    }
    return nullptr;
}

// A codec --codec names: the encoders that make it, best first, the
// pixels it takes by default, the profile it is set to, what it is called.
struct VideoCodec {
    const char* name;
    std::vector<const char*> encoders;
    AVPixelFormat pixels;
    const char* profile;  // the encoder's "profile" option, or null
    const char* words;
};
const std::vector<VideoCodec>& videoCodecs() {
    static const std::vector<VideoCodec> codecs = {
        {"h264", {"libx264"}, AV_PIX_FMT_YUV420P, nullptr, "H.264"},
        {"hevc", {"libx265"}, AV_PIX_FMT_YUV420P, nullptr, "HEVC"},
        {"vp9", {"libvpx-vp9"}, AV_PIX_FMT_YUV420P, nullptr, "VP9"},
        {"av1", {"libsvtav1", "libaom-av1", "librav1e"}, AV_PIX_FMT_YUV420P, nullptr, "AV1"},
        {"prores", {"prores_ks"}, AV_PIX_FMT_YUV422P10LE, "3", "ProRes 422 HQ"},
        {"prores4444", {"prores_ks"}, AV_PIX_FMT_YUV444P10LE, "4", "ProRes 4444"},
        {"dnxhr", {"dnxhd"}, AV_PIX_FMT_YUV422P, "dnxhr_hq", "DNxHR HQ"},
        {"ffv1", {"ffv1"}, AV_PIX_FMT_YUV420P, nullptr, "FFV1 (lossless)"},
        {"mpeg4", {"mpeg4"}, AV_PIX_FMT_YUV420P, nullptr, "MPEG-4 part 2"},
        {"gif", {"gif"}, AV_PIX_FMT_RGB8, nullptr, "GIF"},
        // Hardware encoders, where the machine has the device.
        {"h264_nvenc", {"h264_nvenc"}, AV_PIX_FMT_YUV420P, nullptr, "H.264 (NVENC)"},
        {"hevc_nvenc", {"hevc_nvenc"}, AV_PIX_FMT_YUV420P, nullptr, "HEVC (NVENC)"},
        {"h264_qsv", {"h264_qsv"}, AV_PIX_FMT_NV12, nullptr, "H.264 (Quick Sync)"},
        {"hevc_qsv", {"hevc_qsv"}, AV_PIX_FMT_NV12, nullptr, "HEVC (Quick Sync)"},
    };
    return codecs;
}

const VideoCodec* videoCodecNamed(const std::string& name) {
    for (const VideoCodec& c : videoCodecs()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

bool hardware(const std::string& name) {
    return name.find("_nvenc") != std::string::npos || name.find("_qsv") != std::string::npos;
}

// libx264 codes frames of more pixels than this (1920 x 1088) with sliced
// threads and this look-ahead (in frames).
constexpr int64_t kLargestFrameThreaded = 1920 * 1088;
constexpr const char* kLargeFrameLookahead = "8";

// The encoder of a codec name; for H.264 libx264, else another H.264
// encoder, else (only when no codec was asked for) MPEG-4 part 2.
const AVCodec* encoderOf(const std::string& codec, bool fallBack) {
    if (codec == "h264") {
        const AVCodec* found = avcodec_find_encoder_by_name("libx264");
        if (found == nullptr) found = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (found == nullptr && fallBack) found = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        return found;
    }
    const VideoCodec* known = videoCodecNamed(codec);
    if (known == nullptr) return nullptr;
    for (const char* name : known->encoders) {
        if (const AVCodec* found = avcodec_find_encoder_by_name(name)) return found;
    }
    return nullptr;
}

std::string describeCodec(const AVCodec& codec, const std::string& asked) {
    if (codec.id == AV_CODEC_ID_MPEG4) {
        return asked == "mpeg4" ? "MPEG-4 part 2" : "MPEG-4 part 2 (no H.264 encoder installed)";
    }
    if (codec.id == AV_CODEC_ID_H264 && asked == "h264") return "H.264";
    if (codec.id == AV_CODEC_ID_AV1) return std::string("AV1 (") + codec.name + ")";
    const VideoCodec* known = videoCodecNamed(asked);
    return known != nullptr ? known->words : codec.name;
}

bool takesPixelFormat(const AVCodec& codec, AVPixelFormat format) {
    if (codec.pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format) return true;
    }
    return false;
}

std::vector<std::string> formatsOf(const AVCodec& codec) {
    std::vector<std::string> names;
    if (codec.pix_fmts == nullptr) return names;
    for (const AVPixelFormat* p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        // Planar YCbCr (and GIF's palettes) only: what a user asks for.
        const std::string name = av_get_pix_fmt_name(*p);
        if (d != nullptr && (name.rfind("yuv", 0) == 0 || codec.id == AV_CODEC_ID_GIF) &&
            name.find("yuvj") != 0 && name.find("yuva") != 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace

const std::vector<std::string>& videoExtensions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Container& c : kContainers) list.emplace_back(c.extension);
        return list;
    }();
    return names;
}

const std::vector<std::string>& videoCodecNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const VideoCodec& c : videoCodecs()) list.emplace_back(c.name);
        return list;
    }();
    return names;
}

const std::vector<std::string>& audioCodecNames() {
    static const std::vector<std::string> names = {"aac", "opus", "vorbis", "mp3", "flac", "pcm", "pcm24"};
    return names;
}

bool isVideoName(const std::string& path) { return containerOf(path) != nullptr; }

bool codesInterlaced(const std::string& path, const std::optional<std::string>& codec) {
    const Container* container = containerOf(path);
    const std::string name = codec.value_or(container != nullptr ? container->codec : "");
    return name == "h264" || name == "mpeg4";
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
    int width = 0, height = 0;              // the frames given
    int codedWidth = 0, codedHeight = 0;    // ... padded for the chroma
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    Interlacing interlacing = Interlacing::progressive;
    int64_t nextPts = 0;
    bool finished = false;
    // Splicing: copied stretches between runs of encoded frames.
    std::optional<int> spliceDelay;
    const AVCodec* videoCodec = nullptr;
    std::vector<std::pair<std::string, std::string>> encoderOptions;  // set again on each new encoder
    bool framesSinceStart = false;  // the encoder has frames of this run
    bool restart = false;           // the next frame starts a new encoder
    std::string codec;
    std::vector<std::string> notes;

    // The sound, when there is any.
    std::optional<std::string> audioCodecAsked;
    std::optional<int64_t> audioBitrate;
    AVCodecContext* audioEncoder = nullptr;
    AVStream* audioStream = nullptr;
    std::unique_ptr<AudioMix> mix;
    bool copySound = false;
    std::unique_ptr<SoundSplicer> splicer;  // where the sound is copied in stretches
    int64_t audioSamples = 0;
    bool audioEnded = false;

    ~State() {
        splicer.reset();
        mix.reset();
        if (scaler != nullptr) sws_freeContext(scaler);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        avcodec_free_context(&audioEncoder);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void check(int rc, const char* what) const {
        if (rc < 0) throw MediaError(path + ": " + what + ": " + ffmpegError(rc));
    }

    // Sends one frame (or null to flush) and writes every packet that results.
    void encodeWith(AVCodecContext* codec, AVStream* to, AVFrame* input) {
        check(avcodec_send_frame(codec, input), "encoding failed");
        while (true) {
            const int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encoding failed");
            // Every frame lasts one tick; without a duration the container's
            // edit list would cut the last frame off.
            if (packet->duration == 0 && codec == encoder) packet->duration = 1;
            // Spliced: decoding runs as far ahead of showing as in the
            // copied stretches, so that every packet's decoding time follows on.
            if (codec == encoder && spliceDelay) packet->dts -= *spliceDelay;
            av_packet_rescale_ts(packet, codec->time_base, to->time_base);
            packet->stream_index = to->index;
            check(av_interleaved_write_frame(format, packet), "writing failed");
        }
    }

    // Encodes the sound up to `seconds` (all of it when negative).
    void soundUpTo(double seconds) {
        if (!mix || audioEnded) return;
        while (seconds < 0 || static_cast<double>(audioSamples) / audioEncoder->sample_rate < seconds) {
            FramePtr frame = mix->next();
            if (!frame) {
                audioEnded = true;
                return;
            }
            frame->pts = audioSamples;
            audioSamples += frame->nb_samples;
            if (splicer) splicer->take(frame.get());
            else encodeWith(audioEncoder, audioStream, frame.get());
        }
    }

    // A new encoder as the first one was set up: its first frame starts a
    // group of pictures with its parameter sets.
    void restartEncoder() {
        AVCodecContext* next = avcodec_alloc_context3(videoCodec);
        if (next == nullptr) throw MediaError(path + ": no memory for the encoder");
        next->width = encoder->width;
        next->height = encoder->height;
        next->pix_fmt = encoder->pix_fmt;
        next->sample_aspect_ratio = encoder->sample_aspect_ratio;
        next->time_base = encoder->time_base;
        next->framerate = encoder->framerate;
        next->gop_size = encoder->gop_size;
        next->max_b_frames = encoder->max_b_frames;
        next->bit_rate = encoder->bit_rate;
        next->color_range = encoder->color_range;
        next->colorspace = encoder->colorspace;
        next->color_primaries = encoder->color_primaries;
        next->color_trc = encoder->color_trc;
        next->field_order = encoder->field_order;
        next->flags = encoder->flags;
        for (const auto& [key, value] : encoderOptions) av_opt_set(next->priv_data, key.c_str(), value.c_str(), 0);
        const int rc = avcodec_open2(next, videoCodec, nullptr);
        if (rc < 0) {
            avcodec_free_context(&next);
            check(rc, "cannot open the encoder again");
        }
        avcodec_free_context(&encoder);
        encoder = next;
        restart = false;
    }

    // Copies a stretch of a source's packets as they are: to start codes
    // with its parameter sets before each IDR picture (as the muxer takes
    // them), timed on from the frames before.
    void copyStretch(const CopyStretch& stretch) {
        const CopySource& source = *stretch.source;
        AVFormatContext* input = nullptr;
        AVBSFContext* filter = nullptr;
        AVPacket* in = av_packet_alloc();
        struct CleanUp {
            AVFormatContext** input;
            AVBSFContext** filter;
            AVPacket** in;
            ~CleanUp() {
                av_packet_free(in);
                av_bsf_free(filter);
                if (*input != nullptr) avformat_close_input(input);
            }
        } cleanUp{&input, &filter, &in};
        const std::string what = "copying " + source.name;
        if (avformat_open_input(&input, source.source.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input, nullptr) < 0) {
            throw MediaError(source.name + ": cannot be opened again to copy from");
        }
        const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) throw MediaError(source.name + ": its video is gone");
        const AVStream& from = *input->streams[index];
        const AVBitStreamFilter* annexB = av_bsf_get_by_name("h264_mp4toannexb");
        if (annexB == nullptr) throw MediaError(path + ": this FFmpeg cannot copy H.264 (no h264_mp4toannexb)");
        check(av_bsf_alloc(annexB, &filter), what.c_str());
        check(avcodec_parameters_copy(filter->par_in, from.codecpar), what.c_str());
        filter->time_base_in = from.time_base;
        check(av_bsf_init(filter), what.c_str());
        const AVRational rate = encoder->framerate;
        const double frameTicks = av_q2d(av_inv_q(rate)) / av_q2d(from.time_base);
        const int64_t start = from.start_time != AV_NOPTS_VALUE ? from.start_time : 0;
        const int64_t target = start + static_cast<int64_t>(std::floor(static_cast<double>(stretch.first) * frameTicks));
        if (stretch.first > 0 && av_seek_frame(input, index, target, AVSEEK_FLAG_BACKWARD) < 0) {
            throw MediaError(source.name + ": cannot seek to copy from");
        }
        const int64_t end = stretch.first + stretch.count;
        int64_t copied = 0;
        bool started = false;
        while (av_read_frame(input, in) >= 0) {
            if (in->stream_index != index) {
                av_packet_unref(in);
                continue;
            }
            const int64_t number = std::llround(static_cast<double>(in->pts - start) / frameTicks);
            const bool key = (in->flags & AV_PKT_FLAG_KEY) != 0;
            if (!started && !(key && number == stretch.first)) {
                av_packet_unref(in);
                continue;
            }
            if (started && key && number == end) {
                av_packet_unref(in);
                break;
            }
            started = true;
            if (number < stretch.first || number >= end) {
                av_packet_unref(in);
                throw MediaError(source.name + ": a picture outside the stretch being copied (" +
                                 std::to_string(number) + ")");
            }
            check(av_bsf_send_packet(filter, in), what.c_str());
            while (av_bsf_receive_packet(filter, packet) == 0) {
                packet->pts = nextPts + (number - stretch.first);
                packet->dts = nextPts - *spliceDelay + copied;
                packet->duration = 1;
                packet->flags = key ? AV_PKT_FLAG_KEY : 0;
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;
                check(av_interleaved_write_frame(format, packet), "writing failed");
            }
            ++copied;
        }
        if (copied != stretch.count) {
            throw MediaError(source.name + ": " + std::to_string(copied) + " pictures could be copied of the " +
                             std::to_string(stretch.count) + " from picture " + std::to_string(stretch.first));
        }
        nextPts += copied;
        soundUpTo(static_cast<double>(nextPts) * av_q2d(encoder->time_base));
    }

    void openSound(const AudioPlan& plan, const Container& container) {
        int rate = mixSampleRate(plan);
        if (rate <= 0) return;  // neither clip has sound
        if (std::string(container.muxer) == "gif") {
            notes.push_back("the sound is left out: GIF pictures have none");
            return;
        }
        const bool webm = std::string(container.muxer) == "webm";
        const AVCodec* codec = nullptr;
        if (audioCodecAsked) {
            static const std::pair<const char*, const char*> kEncoders[] = {
                {"aac", "aac"},   {"opus", "libopus"}, {"vorbis", "libvorbis"}, {"mp3", "libmp3lame"},
                {"flac", "flac"}, {"pcm", "pcm_s16le"}, {"pcm24", "pcm_s24le"}};
            for (const auto& [name, encoder] : kEncoders) {
                if (*audioCodecAsked == name) codec = avcodec_find_encoder_by_name(encoder);
            }
            if (codec == nullptr) throw MediaError(path + ": this FFmpeg has no " + *audioCodecAsked + " sound encoder");
            // What players read in each container (FFmpeg's mov muxer
            // would also take FLAC and Opus in MOV, and FLAC in MP4 only
            // as experimental).
            static const std::pair<const char*, const char*> kHeld[] = {
                {"mp4", "aac opus mp3"}, {"mov", "aac mp3 pcm pcm24"},
                {"matroska", "aac opus vorbis mp3 flac pcm pcm24"}, {"webm", "opus vorbis"}};
            std::string held;
            for (const auto& [muxer, names] : kHeld) {
                if (std::string(container.muxer) == muxer) held = names;
            }
            const std::string padded = " " + held + " ";
            if (padded.find(" " + *audioCodecAsked + " ") == std::string::npos) {
                std::string list;
                for (char c : held) list += c == ' ' ? std::string(", ") : std::string(1, c);
                throw MediaError(path + ": a " + container.extension + " file cannot hold " + *audioCodecAsked +
                                 " sound" + (held.empty() ? "" : "; it takes " + list));
            }
        } else {
            codec = webm ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (codec == nullptr && webm) codec = avcodec_find_encoder_by_name("libvorbis");
        }
        if (codec == nullptr) {
            notes.push_back("the sound is left out: this FFmpeg has no encoder for it");
            return;
        }
        if (codec->id == AV_CODEC_ID_OPUS) rate = 48000;  // the rate Opus works at
        // A's channels (5.1 stays 5.1), else the same speakers in an order
        // the encoder takes, else stereo.
        AVChannelLayout wanted = mixChannelLayout(plan);
        std::vector<AVChannelLayout> candidates = {wanted};
        void* walk = nullptr;
        while (const AVChannelLayout* standard = av_channel_layout_standard(&walk)) {
            if (standard->nb_channels == wanted.nb_channels && av_channel_layout_compare(standard, &wanted) != 0) {
                candidates.push_back(*standard);
            }
        }
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        candidates.push_back(stereo);
        int rc = AVERROR(EINVAL);
        for (const AVChannelLayout& layout : candidates) {
            avcodec_free_context(&audioEncoder);
            audioEncoder = avcodec_alloc_context3(codec);
            audioEncoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
            // A rate the encoder takes: the mix's, else its nearest above.
            if (codec->supported_samplerates != nullptr) {
                int best = 0;
                for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
                    if (*r == rate) best = rate;
                }
                if (best == 0) best = codec->supported_samplerates[0];
                rate = best;
            }
            audioEncoder->sample_rate = rate;
            av_channel_layout_copy(&audioEncoder->ch_layout, &layout);
            // 192 kb/s for stereo, as much again for each further pair.
            audioEncoder->bit_rate = audioBitrate.value_or(96000 * std::max(2, layout.nb_channels));
            audioEncoder->time_base = AVRational{1, rate};
            if (format->oformat->flags & AVFMT_GLOBALHEADER) audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            rc = avcodec_open2(audioEncoder, codec, nullptr);
            if (rc >= 0) break;
        }
        check(rc, "cannot open the sound's encoder");
        if (audioEncoder->ch_layout.nb_channels != wanted.nb_channels) {
            char from[128] = {}, to[128] = {};
            av_channel_layout_describe(&wanted, from, sizeof from);
            av_channel_layout_describe(&audioEncoder->ch_layout, to, sizeof to);
            notes.push_back(std::string("the sound is mixed down from ") + from + " to " + to + ": the " +
                            codec->name + " encoder takes no " + from + " sound");
        }
        av_channel_layout_uninit(&wanted);
        audioStream = avformat_new_stream(format, nullptr);
        if (audioStream == nullptr) throw MediaError(path + ": cannot add the sound");
        check(avcodec_parameters_from_context(audioStream->codecpar, audioEncoder), "cannot set up the sound");
        audioStream->codecpar->codec_tag = codecTagOf(container.muxer, codec->id);
        audioStream->time_base = audioEncoder->time_base;
        const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
        AudioPlan own = plan;
        if (copySound) {
            int64_t shift = 0;
            std::vector<std::string> refused;
            std::vector<SoundCopyRange> ranges = planSoundCopy(own, *audioEncoder, &shift, &refused);
            if (!ranges.empty()) notes.insert(notes.end(), refused.begin(), refused.end());
            if (!ranges.empty()) {
                std::string which;
                for (size_t k = 0; k < ranges.size(); ++k) {
                    which += (k == 0 ? "" : k + 1 == ranges.size() ? " and " : ", ") + ranges[k].name;
                }
                char moved[160] = {};
                if (shift > 0) {
                    std::snprintf(moved, sizeof moved, ", moved by at most %.1f ms to fall on its AAC frames",
                                  1000.0 * static_cast<double>(shift) / rate);
                }
                notes.push_back("the sound of " + which + " is copied away from the fades" + moved +
                                "; the rest is encoded");
                splicer = std::make_unique<SoundSplicer>(std::move(ranges), *audioEncoder, [this](AVPacket* p) {
                    av_packet_rescale_ts(p, audioEncoder->time_base, audioStream->time_base);
                    p->stream_index = audioStream->index;
                    check(av_interleaved_write_frame(format, p), "writing failed");
                });
            }
        }
        mix = std::make_unique<AudioMix>(own, rate, audioEncoder->ch_layout, audioEncoder->sample_fmt,
                                         variable ? 0 : audioEncoder->frame_size);
        notes.insert(notes.end(), mix->notes().begin(), mix->notes().end());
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
    quietFfmpeg();
    State& s = *state_;
    s.path = path;
    const Container* container = containerOf(path);
    if (container == nullptr) {
        throw MediaError(path + ": unknown kind of video; name it " + joined(videoExtensions()));
    }
    s.check(avformat_alloc_output_context2(&s.format, nullptr, container->muxer, path.c_str()),
            "cannot choose an output format");

    const std::string asked = settings.codec.value_or(container->codec);
    const AVCodec* codec = encoderOf(asked, !settings.codec);
    if (codec == nullptr) {
        const VideoCodec* known = videoCodecNamed(asked);
        std::string encoders;
        if (known != nullptr) {
            for (const char* e : known->encoders) encoders += (encoders.empty() ? "" : ", ") + std::string(e);
        }
        throw MediaError(path + ": this FFmpeg has no " + asked + " encoder" +
                         (encoders.empty() ? std::string() : " (" + encoders + ")"));
    }
    auto holds = [&](const Container& c) {
        const AVOutputFormat* muxer = av_guess_format(c.muxer, nullptr, nullptr);
        return muxer != nullptr && avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) == 1 &&
               holdsCodec(c.muxer, codec->id);
    };
    if (!holds(*container)) {
        std::vector<std::string> others;
        for (const Container& c : kContainers) {
            if (holds(c)) others.emplace_back(c.extension);
        }
        throw MediaError(path + ": a " + container->extension + " file cannot hold " + asked + " video" +
                         (others.empty() ? "" : "; write " + joined(others)));
    }
    s.codec = describeCodec(*codec, asked);

    s.stream = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    const VideoCodec* chosen = videoCodecNamed(asked);
    AVPixelFormat pixelFormat = codec->id == AV_CODEC_ID_GIF ? AV_PIX_FMT_RGB8
                                : chosen != nullptr && codec->id != AV_CODEC_ID_MPEG4 ? chosen->pixels
                                                                                      : AV_PIX_FMT_YUV420P;
    if (settings.pixelFormat) {
        pixelFormat = av_get_pix_fmt(settings.pixelFormat->c_str());
        if (pixelFormat == AV_PIX_FMT_NONE || !takesPixelFormat(*codec, pixelFormat)) {
            throw MediaError(path + ": the " + s.codec + " encoder takes no pixel format '" + *settings.pixelFormat +
                             "'; it takes " + joined(formatsOf(*codec)));
        }
    }
    // A chroma-subsampled picture needs a size its chroma can halve (each
    // field's, when interlaced: a height of 4 rows a step for 4:2:0): the
    // last column or row is repeated to make it so.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat);
    const bool fields = settings.interlacing != Interlacing::progressive;
    const int stepX = 1 << desc->log2_chroma_w, stepY = (1 << desc->log2_chroma_h) * (fields ? 2 : 1);
    s.width = width;
    s.height = height;
    s.codedWidth = (width + stepX - 1) / stepX * stepX;
    s.codedHeight = (height + stepY - 1) / stepY * stepY;
    if (s.codedWidth != width || s.codedHeight != height) {
        s.notes.push_back(std::to_string(width) + " x " + std::to_string(height) + " is encoded as " +
                          std::to_string(s.codedWidth) + " x " + std::to_string(s.codedHeight) + " (" +
                          av_get_pix_fmt_name(pixelFormat) +
                          (fields && stepY > 1 && height % stepY != 0 && height % (stepY / 2) == 0
                               ? " needs each field's height even: a frame's a multiple of " + std::to_string(stepY)
                               : std::string(" needs an even size")) +
                          "), the last column or row repeated");
    }
    s.encoder->width = s.codedWidth;
    s.encoder->height = s.codedHeight;
    s.encoder->pix_fmt = pixelFormat;
    if (settings.sampleAspect.num > 0 && settings.sampleAspect.den > 0 && !settings.sampleAspect.square()) {
        if (codec->id == AV_CODEC_ID_GIF) {
            s.notes.push_back("a GIF picture has square pixels: it shows " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels " + std::to_string(settings.sampleAspect.num) +
                              ":" + std::to_string(settings.sampleAspect.den) + " wide as square ones");
        } else {
            s.encoder->sample_aspect_ratio = AVRational{settings.sampleAspect.num, settings.sampleAspect.den};
        }
    }
    const AVRational rate = av_d2q(frameRate > 0 ? frameRate : 25.0, 100000);
    s.encoder->time_base = av_inv_q(rate);
    s.encoder->framerate = rate;
    s.encoder->gop_size = std::max(1, static_cast<int>(rate.num / std::max(1, rate.den)));

    // The colours the pictures are in, and the matrix they are stored by.
    const ColourTags colours = settings.colours.value_or(defaultColours(width, height));
    const int primaries = av_color_primaries_from_name(colours.primaries.c_str());
    const int transfer = av_color_transfer_from_name(colours.transfer.c_str());
    const int matrix = av_color_space_from_name(colours.matrix.c_str());
    if (primaries < 0 || transfer < 0 || matrix < 0) {
        throw MediaError(path + ": unknown colours: " + describeColours(colours) + ", matrix " + colours.matrix);
    }
    const int swsMatrix = matrix == AVCOL_SPC_BT709                                   ? SWS_CS_ITU709
                          : matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL ? SWS_CS_BT2020
                          : matrix == AVCOL_SPC_FCC                                   ? SWS_CS_FCC
                          : matrix == AVCOL_SPC_SMPTE240M                             ? SWS_CS_SMPTE240M
                                                                                      : SWS_CS_ITU601;
    if (codec->id != AV_CODEC_ID_GIF) {
        s.encoder->color_range = AVCOL_RANGE_MPEG;
        s.encoder->colorspace = static_cast<AVColorSpace>(matrix);
        s.encoder->color_primaries = static_cast<AVColorPrimaries>(primaries);
        s.encoder->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    } else if (colours.wide()) {
        throw MediaError(path + ": a GIF picture cannot show " + describeColours(colours) +
                         "; write .mp4, .mov, .mkv or .webm");
    }
    s.interlacing = settings.interlacing;
    if (settings.interlacing != Interlacing::progressive) {
        if (codec->id != AV_CODEC_ID_H264 && codec->id != AV_CODEC_ID_MPEG4) {
            throw MediaError(path + ": " + s.codec + " cannot be coded interlaced; write H.264 (.mp4, .mov, .mkv)");
        }
        s.encoder->field_order = settings.interlacing == Interlacing::topFirst ? AV_FIELD_TT : AV_FIELD_BB;
        s.encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }

    const bool x264 = std::string(codec->name) == "libx264";
    const bool vp9 = codec->id == AV_CODEC_ID_VP9;
    const std::string encoderName = codec->name;
    const bool crfTaken = x264 || vp9 || encoderName == "libx265" || encoderName == "libsvtav1" ||
                          encoderName == "libaom-av1";
    if (settings.preset && !x264) {
        throw MediaError(path + ": the encoder preset needs the libx264 encoder, and this video is " + s.codec);
    }
    if (settings.crf && !crfTaken) {
        throw MediaError(path + ": the CRF is for H.264, HEVC, VP9 and AV1 (libsvtav1, libaom-av1), and this "
                         "video is " + s.codec);
    }
    if (settings.spliceDelay && !x264) throw MediaError(path + ": copying needs the libx264 encoder");
    if (codec->id == AV_CODEC_ID_H264) {
        const std::string preset = settings.preset.value_or(kDefaultH264Preset);
        char crf[32];
        std::snprintf(crf, sizeof crf, "%g", settings.crf.value_or(kDefaultH264Crf));
        const int presetSet = av_opt_set(s.encoder->priv_data, "preset", preset.c_str(), 0);
        const int crfSet = av_opt_set(s.encoder->priv_data, "crf", crf, 0);
        if (x264) {
            s.check(presetSet, "cannot set the encoder preset");
            s.check(crfSet, "cannot set the CRF");
            s.encoderOptions = {{"preset", preset}, {"crf", crf}};
            if (settings.spliceDelay) {
                if (settings.interlacing != Interlacing::progressive) {
                    throw MediaError(path + ": interlaced video is not copied");
                }
                // No B pictures: decoding follows showing; parameter sets
                // before each IDR picture, as the copied stretches have them.
                s.encoder->max_b_frames = 0;
                s.check(av_opt_set(s.encoder->priv_data, "x264-params", "bframes=0:repeat-headers=1", 0),
                        "cannot set the encoder for copying");
                s.encoderOptions.emplace_back("x264-params", "bframes=0:repeat-headers=1");
                s.spliceDelay = settings.spliceDelay;
                s.videoCodec = codec;
            }
            // Pictures flagged interlaced carry their field order in the
            // stream (pic_struct 3 top first, 4 bottom first), which is all
            // an MP4 or MOV player goes by.
            std::string params;
            if (settings.interlacing != Interlacing::progressive) {
                params = settings.interlacing == Interlacing::topFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1";
            }
            // Frames larger than 1080p are coded with the threads working on
            // slices of one frame and a short look-ahead, so that the
            // encoder holds a few frames whatever the number of cores (its
            // frame threads would each hold frames of their own: 3 GB and
            // more at 3840 x 2160 on 15 cores).
            if (static_cast<int64_t>(width) * height > kLargestFrameThreaded) {
                params += params.empty() ? "sliced-threads=1" : ":sliced-threads=1";
                s.check(av_opt_set(s.encoder->priv_data, "rc-lookahead", kLargeFrameLookahead, 0),
                        "cannot set the encoder's look-ahead");
            }
            if (!params.empty()) {
                s.check(av_opt_set(s.encoder->priv_data, "x264-params", params.c_str(), 0),
                        settings.interlacing != Interlacing::progressive ? "cannot set interlaced coding"
                                                                         : "cannot set sliced threads");
            }
        }
    } else if (vp9) {
        char crf[32];
        std::snprintf(crf, sizeof crf, "%g", settings.crf.value_or(31));
        s.encoder->bit_rate = 0;
        s.check(av_opt_set(s.encoder->priv_data, "crf", crf, 0), "cannot set the CRF");
        av_opt_set(s.encoder->priv_data, "deadline", "good", 0);
        av_opt_set(s.encoder->priv_data, "cpu-used", "4", 0);
        av_opt_set(s.encoder->priv_data, "row-mt", "1", 0);
    } else if (encoderName == "libx265") {
        char crf[32];
        std::snprintf(crf, sizeof crf, "%g", settings.crf.value_or(20));
        s.check(av_opt_set(s.encoder->priv_data, "crf", crf, 0), "cannot set the CRF");
        av_opt_set(s.encoder->priv_data, "x265-params", "log-level=error", 0);
    } else if (encoderName == "libsvtav1" || encoderName == "libaom-av1") {
        char crf[32];
        std::snprintf(crf, sizeof crf, "%g", settings.crf.value_or(30));
        s.encoder->bit_rate = 0;
        s.check(av_opt_set(s.encoder->priv_data, "crf", crf, 0), "cannot set the CRF");
        if (encoderName == "libsvtav1") av_opt_set(s.encoder->priv_data, "preset", "8", 0);
        if (encoderName == "libaom-av1") {
            av_opt_set(s.encoder->priv_data, "cpu-used", "8", 0);
            av_opt_set(s.encoder->priv_data, "row-mt", "1", 0);
        }
    } else if (encoderName == "librav1e") {
        av_opt_set(s.encoder->priv_data, "speed", "10", 0);
    } else if (codec->id == AV_CODEC_ID_PRORES || codec->id == AV_CODEC_ID_DNXHD) {
        std::string profile = chosen != nullptr && chosen->profile != nullptr ? chosen->profile : "";
        // DNxHR by its pixels: 10-bit 4:2:2 is HQX, 4:4:4 is 444.
        if (codec->id == AV_CODEC_ID_DNXHD && pixelFormat == AV_PIX_FMT_YUV422P10LE) profile = "dnxhr_hqx";
        if (codec->id == AV_CODEC_ID_DNXHD && pixelFormat == AV_PIX_FMT_YUV444P10LE) profile = "dnxhr_444";
        if (!profile.empty()) s.check(av_opt_set(s.encoder->priv_data, "profile", profile.c_str(), 0), "cannot set the profile");
    } else if (codec->id == AV_CODEC_ID_FFV1) {
        av_opt_set(s.encoder->priv_data, "level", "3", 0);
        av_opt_set(s.encoder->priv_data, "slicecrc", "1", 0);
        s.encoder->gop_size = 1;
    } else if (hardware(encoderName)) {
        av_opt_set(s.encoder->priv_data, "preset", "medium", 0);
    } else if (codec->id != AV_CODEC_ID_GIF) {
        s.encoder->bit_rate = static_cast<int64_t>(width) * height * 8;
    }
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int opened = avcodec_open2(s.encoder, codec, nullptr);
    if (opened < 0 && hardware(encoderName)) {
        throw MediaError(path + ": the " + encoderName + " encoder cannot be used on this machine (" +
                         ffmpegError(opened) + "): it needs " +
                         (encoderName.find("nvenc") != std::string::npos ? "an NVIDIA graphics card and its driver"
                                                                         : "an Intel graphics device with Quick Sync") +
                         "; choose a software encoder (--codec h264, hevc, ...)");
    }
    s.check(opened, "cannot open the encoder");
    s.check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder), "cannot set up the stream");
    s.stream->sample_aspect_ratio = s.encoder->sample_aspect_ratio;
    s.stream->codecpar->codec_tag = codecTagOf(container->muxer, codec->id);
    // ProRes is tagged by its profile: 422 HQ apch, 4444 ap4h.
    if (codec->id == AV_CODEC_ID_PRORES && std::string(container->muxer) == "mov") {
        const bool full = av_pix_fmt_desc_get(pixelFormat)->log2_chroma_w == 0;
        s.stream->codecpar->codec_tag = full ? MKTAG('a', 'p', '4', 'h') : MKTAG('a', 'p', 'c', 'h');
    }
    // The mov muxer takes the tag given only below its normal strictness;
    // otherwise it picks its own for H.264 by size and rate.
    if (std::string(container->muxer) == "mov") s.format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    s.stream->time_base = s.encoder->time_base;
    s.stream->avg_frame_rate = rate;
    s.stream->r_frame_rate = rate;

    s.pixelFormat = s.encoder->pix_fmt;
    s.packet = av_packet_alloc();
    s.scaler = sws_getContext(s.codedWidth, s.codedHeight, AV_PIX_FMT_RGB24, s.codedWidth, s.codedHeight,
                              s.encoder->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) throw MediaError(path + ": cannot convert to " + av_get_pix_fmt_name(pixelFormat));
    if (codec->id != AV_CODEC_ID_GIF) {
        sws_setColorspaceDetails(s.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(swsMatrix), 0, 0, 1 << 16, 1 << 16);
    }
    s.audioCodecAsked = settings.audioCodec;
    s.audioBitrate = settings.audioBitrate;
    s.copySound = settings.copySound;
    if (settings.audio) s.openSound(*settings.audio, *container);

    if (!(s.format->oformat->flags & AVFMT_NOFILE)) {
        s.check(avio_open(&s.format->pb, localFile(path).c_str(), AVIO_FLAG_WRITE), "cannot create the file");
    }
    s.check(avformat_write_header(s.format, nullptr), "cannot write the file header");
}

VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::codecDescription() const { return state_->codec; }

int VideoWriter::codedWidth() const { return state_->codedWidth; }

int VideoWriter::codedHeight() const { return state_->codedHeight; }

const std::vector<std::string>& VideoWriter::notes() const { return state_->notes; }

std::string VideoWriter::soundDescription() const {
    const AVCodecContext* sound = state_->audioEncoder;
    if (sound == nullptr) return {};
    std::string name = sound->codec_id == AV_CODEC_ID_AAC         ? "AAC"
                       : sound->codec_id == AV_CODEC_ID_OPUS      ? "Opus"
                       : sound->codec_id == AV_CODEC_ID_FLAC      ? "FLAC"
                       : sound->codec_id == AV_CODEC_ID_MP3       ? "MP3"
                       : sound->codec_id == AV_CODEC_ID_VORBIS    ? "Vorbis"
                       : sound->codec_id == AV_CODEC_ID_PCM_S16LE ? "16-bit PCM"
                       : sound->codec_id == AV_CODEC_ID_PCM_S24LE ? "24-bit PCM"
                                                                  : avcodec_get_name(sound->codec_id);
    char channels[128] = {};
    av_channel_layout_describe(&sound->ch_layout, channels, sizeof channels);
    return name + " " + channels + " sound at " + std::to_string(sound->sample_rate) + " Hz";
}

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
    const FramePtr source = rgbPicture(frame, s.codedWidth, s.codedHeight, s.path);
    FramePtr target = allocatePicture(s.pixelFormat, s.codedWidth, s.codedHeight, s.path);
    sws_scale(s.scaler, source->data, source->linesize, 0, s.codedHeight, target->data, target->linesize);
    if (s.interlacing != Interlacing::progressive) {
        target->interlaced_frame = 1;
        target->top_field_first = s.interlacing == Interlacing::topFirst ? 1 : 0;
    }
    Picture picture;
    picture.frame_ = target.release();
    return picture;
}

void VideoWriter::encode(Picture picture) {
    State& s = *state_;
    if (s.restart) s.restartEncoder();
    s.framesSinceStart = true;
    picture.frame_->pts = s.nextPts++;
    s.encodeWith(s.encoder, s.stream, picture.frame_);
    s.soundUpTo(static_cast<double>(s.nextPts) * av_q2d(s.encoder->time_base));
}

void VideoWriter::copy(const CopyStretch& stretch) {
    State& s = *state_;
    if (!s.spliceDelay) throw MediaError(s.path + ": the video was not set up for copying");
    if (stretch.count <= 0) return;
    if (s.framesSinceStart) {  // the frames before end their group
        s.encodeWith(s.encoder, s.stream, nullptr);
        s.framesSinceStart = false;
        s.restart = true;
    }
    s.copyStretch(stretch);
    s.restart = true;
}

void VideoWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    if (!s.restart) s.encodeWith(s.encoder, s.stream, nullptr);
    if (s.audioEncoder != nullptr) {
        s.soundUpTo(-1);
        if (s.splicer) s.splicer->finish();
        else s.encodeWith(s.audioEncoder, s.audioStream, nullptr);
    }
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
    int why = file == nullptr ? errno : 0;
    const bool written = file != nullptr &&
                         std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
                             static_cast<size_t>(packet->size);
    if (file != nullptr && !written) why = errno;
    // A full disk often shows only when the buffered bytes reach it.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (file != nullptr && written && !closed) why = errno;
    cleanUp();
    if (!written || !closed) {
        throw MediaError(path + ": cannot write the file" + (why != 0 ? std::string(": ") + std::strerror(why) : ""));
    }
}

}  // namespace kvrmedia
