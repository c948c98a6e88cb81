// Videos and PNG pictures written through libavformat and libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/media/codec_table.h"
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

// The extension in lower case with its dot: "CLIP.MP4" gives ".mp4". A dot before the last slash
// belongs to a directory, so "a.b/clip" has none and gives an empty string.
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
// The order shows: videoExtensions() and the error messages that offer other containers list them
// as they stand here.
constexpr Container kContainers[] = {
    {".mp4", "mp4", "h264"},    {".mov", "mov", "h264"}, {".mkv", "matroska", "h264"},
    {".webm", "webm", "vp9"},   {".gif", "gif", "gif"},
};

// SVT-AV1 tells of its set-up on standard error unless its log level says
// otherwise (1: errors only); a user's own setting stays. Set before main,
// while the program has one thread, as the environment is no place for
// threads to write.
const bool kSvtQuiet = setenv("SVT_LOG", "1", 0) == 0;

// MKTAG puts the first character in the lowest byte, so "avc1" becomes 0x31637661. A null tag, or
// one that is not four characters long, gives 0, which leaves the choice of tag to the muxer.
unsigned fourCc(const char* tag) {
    if (tag == nullptr || std::strlen(tag) != 4) return 0;
    return MKTAG(tag[0], tag[1], tag[2], tag[3]);
}

// Splits at spaces. The closing zero is handled inside the loop so that the last word is kept as
// well, and runs of spaces give no empty words. The list must not be null.
std::vector<std::string> wordsIn(const char* list) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = list; ; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    return words;
}

// Points into the constant table, so the result stays valid; null when the extension is not one of
// the table's.
const Container* containerOf(const std::string& path) {
    const std::string extension = extensionOf(path);
    for (const Container& c : kContainers) {
        if (extension == c.extension) return &c;
    }
    return nullptr;
}

// The first encoder of the row that this FFmpeg has.
const AVCodec* encoderOf(const VideoCodec& row) {
    // The row lists its encoders by preference, so the first one found wins. Null means that this
    // FFmpeg was built with none of them.
    for (const std::string& name : wordsIn(row.encoders)) {
        if (const AVCodec* found = avcodec_find_encoder_by_name(name.c_str())) return found;
    }
    return nullptr;
}

bool takesPixelFormat(const AVCodec& codec, AVPixelFormat format) {
    // An encoder without a list does not say what it takes, so it is not ruled out here; opening
    // it is then the test.
    if (codec.pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format) return true;
    }
    return false;
}

// The pixel formats a codec's row (or its profile) lists that the encoder
// takes, the default first.
std::vector<std::string> formatsOf(const VideoCodec& row, const CodecProfile* profile, const AVCodec& codec) {
    std::vector<std::string> names;
    // A profile's own list replaces the row's. Names this FFmpeg does not know are dropped along
    // with those the encoder refuses, so the result may be empty, and the caller has to test for
    // that.
    for (const std::string& name : wordsIn(profile != nullptr ? profile->pixelFormats : row.pixelFormats)) {
        const AVPixelFormat format = av_get_pix_fmt(name.c_str());
        if (format != AV_PIX_FMT_NONE && takesPixelFormat(codec, format)) names.push_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// A MediaError when `codec` is no sound codec of the table, or one the
// container cannot hold (naming the containers that can).
void checkSoundFits(const std::string& path, const std::string& codec, const std::string& muxer) {
    const AudioCodec* row = audioCodecNamed(codec);
    if (row == nullptr) throw MediaError(path + ": no sound codec '" + codec + "'; choose " + audioCodecWords());
    if (placementIn(row->containers, muxer) != nullptr) return;
    std::vector<std::string> others;
    for (const Container& c : kContainers) {
        if (placementIn(row->containers, c.muxer) != nullptr) others.emplace_back(c.extension);
    }
    throw MediaError(path + ": a " + extensionOf(path) + " file cannot hold " + row->description + " sound; write " +
                     joined(others));
}

}  // namespace

const std::vector<std::string>& videoExtensions() {
    // Built on the first call and kept until the program ends, so the reference may be held on to.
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

bool isVideoName(const std::string& path) { return containerOf(path) != nullptr; }

// Answered from the codec table alone, by the codec named or else the container's own. It does not
// ask whether this FFmpeg has an encoder for it.
bool codesInterlaced(const std::string& path, const std::optional<std::string>& codec) {
    const Container* container = containerOf(path);
    const VideoCodec* row = videoCodecNamed(codec.value_or(container != nullptr ? container->codec : ""));
    return row != nullptr && row->interlaced;
}

// Everything a VideoWriter owns. Pictures, copied stretches and sound all end in the one muxer
// `format`, and nextPts is the clock that holds them together: the sound is brought up to it after
// each picture or stretch.
struct VideoWriter::State {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    // Belongs to `format`, as audioStream does, and is freed with it.
    AVStream* stream = nullptr;
    // One packet reused by the video encoder, the sound encoder and copyStretch(). That works
    // because each use has handed its packet to the muxer before the next one begins.
    AVPacket* packet = nullptr;
    // A hardware encoder's device and its pictures (null for software).
    AVBufferRef* device = nullptr;
    // Set for VAAPI alone. encode() goes by this pointer when it decides whether a picture has to
    // be uploaded.
    AVBufferRef* deviceFrames = nullptr;
    // What converting needs, apart from what encoding touches: the scaler
    // and the picture's form, fixed once the encoder is open.
    SwsContext* scaler = nullptr;
    int width = 0, height = 0;              // the frames given
    int codedWidth = 0, codedHeight = 0;    // ... padded for the chroma
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    // Kept for convert(), which marks the field order on each picture, and for the x264
    // parameters.
    Interlacing interlacing = Interlacing::progressive;
    // The number of the next picture, in ticks of the encoder's time base (one a frame). Encoded
    // and copied pictures both count.
    int64_t nextPts = 0;
    bool finished = false;
    // Splicing: copied stretches between runs of encoded frames.
    std::optional<int> spliceDelay;
    // Set only when the writer is made for splicing, which is also the only case in which
    // restartEncoder() runs.
    const AVCodec* videoCodec = nullptr;
    std::vector<std::pair<std::string, std::string>> encoderOptions;  // set again on each new encoder
    bool framesSinceStart = false;  // the encoder has frames of this run
    bool restart = false;           // the next frame starts a new encoder
    // Words for the user, not a name to look an encoder up by.
    std::string codec;
    std::vector<std::string> notes;

    // The sound, when there is any.
    AVCodecContext* audioEncoder = nullptr;
    AVStream* audioStream = nullptr;
    std::unique_ptr<AudioMix> mix;
    // Whether copying the sound was asked for; openSound() makes a splicer only if some stretch
    // can really be copied.
    bool copySound = false;
    std::unique_ptr<SoundSplicer> splicer;  // where the sound is copied in stretches
    std::string soundCodec;  // the sound table's words for it
    // Samples taken from the mix so far, which is also the pts of its next frame.
    int64_t audioSamples = 0;
    bool audioEnded = false;

    // The splicer's callback points back into this State, so the splicer goes first, while the
    // streams and the encoder are still there. The encoder holds references of its own to the
    // device's buffers, which lets these be dropped in any order. No trailer is written here: that
    // is left to finish().
    ~State() {
        splicer.reset();
        mix.reset();
        if (scaler != nullptr) sws_freeContext(scaler);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        av_buffer_unref(&deviceFrames);
        av_buffer_unref(&device);
        avcodec_free_context(&audioEncoder);
        if (format != nullptr) {
            // The muxer's context does not close the output by itself, so that is done before it
            // is freed.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void check(int rc, const char* what) const {
        if (rc < 0) throw MediaError(path + ": " + what + ": " + ffmpegError(rc));
    }

    // Sends one frame (or null to flush) and writes every packet that results.
    void encodeWith(AVCodecContext* codec, AVStream* to, AVFrame* input) {
        // All packets are drawn out after each frame sent, so the encoder is never too full to
        // take the next one. Sending null puts it into draining: it then gives up what it holds
        // and takes no more frames.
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
            // The muxer may have replaced the stream's time base when the header was written, so
            // stamps are converted for each packet rather than taken to be equal.
            av_packet_rescale_ts(packet, codec->time_base, to->time_base);
            packet->stream_index = to->index;
            // The muxer takes the packet's data over and leaves the packet blank, ready for the
            // next round without an unref. It may hold the data back to interleave picture and
            // sound by time.
            check(av_interleaved_write_frame(format, packet), "writing failed");
        }
    }

    // Encodes the sound up to `seconds` (all of it when negative).
    void soundUpTo(double seconds) {
        // Without sound there is no mix, so callers need not ask first.
        if (!mix || audioEnded) return;
        // Goes on until the sound reaches the time given. At 25 pictures a second and 48000 Hz,
        // the first picture ends at 0.04 s, or 1920 samples; with frames of 1024 samples two are
        // taken, and the sound stands at 2048.
        while (seconds < 0 || static_cast<double>(audioSamples) / audioEncoder->sample_rate < seconds) {
            FramePtr frame = mix->next();
            if (!frame) {
                // Remembered so that a mix that has ended is not asked again while pictures go on.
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
        // Made because an encoder that has been drained takes no more frames. The settings are
        // read from the old encoder, which therefore has to live until the new one is open.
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
        next->thread_count = encoder->thread_count;
        next->thread_type = encoder->thread_type;
        // These live in the encoder's private data, which the field-by-field copy above does not
        // reach. They must be set before the encoder is opened.
        for (const auto& [key, value] : encoderOptions) av_opt_set(next->priv_data, key.c_str(), value.c_str(), 0);
        const int rc = avcodec_open2(next, videoCodec, nullptr);
        if (rc < 0) {
            // The new context is dropped and the old one stays in place, so the destructor still
            // finds a valid State.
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
        // stretch.first has to be one of the source's IDR pictures, and the stretch has to end
        // before another one or at the end of the file. The source must also have the output's
        // frame rate, as the encoder's rate is used to number its pictures.
        const CopySource& source = *stretch.source;
        AVFormatContext* input = nullptr;
        AVBSFContext* filter = nullptr;
        AVPacket* in = av_packet_alloc();
        // Frees the packet, the filter and the file on each way out, the many throws below
        // included. It holds the addresses of the pointers because the file and the filter are set
        // only later.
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
        // The filter needs the source's parameters and time base before it is initialised: the
        // parameter sets it puts in front of IDR pictures come from there.
        check(avcodec_parameters_copy(filter->par_in, from.codecpar), what.c_str());
        filter->time_base_in = from.time_base;
        check(av_bsf_init(filter), what.c_str());
        const AVRational rate = encoder->framerate;
        // Ticks of the source's clock in one frame, the same measure copySourceOf() numbers
        // pictures by, so the numbers in the stretch mean the same pictures here.
        const double frameTicks = av_q2d(av_inv_q(rate)) / av_q2d(from.time_base);
        const int64_t start = from.start_time != AV_NOPTS_VALUE ? from.start_time : 0;
        const int64_t target = start + static_cast<int64_t>(std::floor(static_cast<double>(stretch.first) * frameTicks));
        // A stretch from picture 0 is read from the start of the file and needs no seek. Otherwise
        // the seek may land on an earlier key frame, and the loop below passes over what comes
        // before the wanted one.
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
            // Counted from the source's first picture: with 512 ticks a frame, a pts 25600 after
            // the start is picture 50.
            const int64_t number = std::llround(static_cast<double>(in->pts - start) / frameTicks);
            const bool key = (in->flags & AV_PKT_FLAG_KEY) != 0;
            // Nothing is copied until the key picture that opens the stretch turns up. If it never
            // does, `copied` stays 0 and the count check after the loop throws.
            if (!started && !(key && number == stretch.first)) {
                av_packet_unref(in);
                continue;
            }
            // The key picture just past the stretch ends it. For a stretch of 25 from picture 50,
            // that is picture 75. A stretch that runs to the end of the file ends when reading
            // does.
            if (started && key && number == end) {
                av_packet_unref(in);
                break;
            }
            started = true;
            // In closed groups no such picture comes between the two key pictures, so one that
            // does means the file is not what the scan found.
            if (number < stretch.first || number >= end) {
                av_packet_unref(in);
                throw MediaError(source.name + ": a picture outside the stretch being copied (" +
                                 std::to_string(number) + ")");
            }
            check(av_bsf_send_packet(filter, in), what.c_str());
            while (av_bsf_receive_packet(filter, packet) == 0) {
                // Moved from the source's place to the output's: with nextPts at 10 and a stretch
                // from picture 50, picture 52 gets pts 12.
                packet->pts = nextPts + (number - stretch.first);
                // Decoding times count packets, not pictures shown, so they rise by one each time
                // even where pictures are reordered. With a delay of 2 and nextPts at 10 they run
                // 8, 9, 10, following on from the 7 of the encoded picture before, since
                // encodeWith() takes off the same delay.
                packet->dts = nextPts - *spliceDelay + copied;
                packet->duration = 1;
                // Flags other than the key flag are not carried over from the source.
                packet->flags = key ? AV_PKT_FLAG_KEY : 0;
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;
                check(av_interleaved_write_frame(format, packet), "writing failed");
            }
            ++copied;
        }
        // Catches a source that ends early or a stretch that was never found. Going on would leave
        // nextPts, and the sound with it, out of step with the plan.
        if (copied != stretch.count) {
            throw MediaError(source.name + ": " + std::to_string(copied) + " pictures could be copied of the " +
                             std::to_string(stretch.count) + " from picture " + std::to_string(stretch.first));
        }
        nextPts += copied;
        soundUpTo(static_cast<double>(nextPts) * av_q2d(encoder->time_base));
    }

    // Opens the device a hardware encoder needs, or says plainly that
    // this machine has none.
    void openDevice(const HardwareEncoder& hardware, const VideoCodec& row) {
        const AVHWDeviceType type = av_hwdevice_find_type_by_name(hardware.device);
        // A device kind this FFmpeg does not know gets an error code too, so that both failures
        // end in the one message below.
        const int rc = type == AV_HWDEVICE_TYPE_NONE ? AVERROR(ENOSYS)
                                                     : av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
        if (rc < 0) {
            throw MediaError(path + ": the " + hardware.name + " encoder needs " + hardware.deviceName +
                             ", and none could be opened on this machine (" + ffmpegError(rc) +
                             "); write --codec " + row.name + " to encode in software");
        }
    }

    // VAAPI encodes pictures in the device's memory: they are uploaded
    // there from `software` pictures. The other devices take pictures in
    // ordinary memory.
    void attachDevice(const HardwareEncoder& hardware, AVPixelFormat software) {
        // The encoder gets a reference of its own, which it releases itself. This has to be done
        // before the encoder is opened, and after the coded size is known, since the pool of
        // pictures is made at that size.
        encoder->hw_device_ctx = av_buffer_ref(device);
        if (std::string(hardware.device) != "vaapi") return;
        deviceFrames = av_hwframe_ctx_alloc(device);
        if (deviceFrames == nullptr) throw MediaError(path + ": cannot set up the device's pictures");
        auto* frames = reinterpret_cast<AVHWFramesContext*>(deviceFrames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = software;
        frames->width = codedWidth;
        frames->height = codedHeight;
        frames->initial_pool_size = 20;
        check(av_hwframe_ctx_init(deviceFrames), "cannot set up the device's pictures");
        // Takes the place of the software format set before. State::pixelFormat keeps the software
        // one, which convert() fills and encode() uploads.
        encoder->pix_fmt = AV_PIX_FMT_VAAPI;
        encoder->hw_frames_ctx = av_buffer_ref(deviceFrames);
    }

    // The codec's rate control (CRF, preset, profile) and its threads and
    // look-ahead, bounded by the picture's size.
    void setRateAndThreads(const VideoCodec& row, const CodecProfile* profile, const AVCodec& codec, bool hardware,
                           const EncoderSettings& settings) {
        // Choices go by the encoder's name rather than the codec's, since several encoders of one
        // codec name their options differently.
        const std::string name = codec.name;
        // Presets are a matter of the software encoders; a hardware encoder is refused one even
        // where its codec's row has them.
        const bool presets = row.presets && !hardware;
        if (settings.preset && !presets) {
            throw MediaError(path + ": the encoder preset needs the libx264 or libx265 encoder, and this video is " +
                             this->codec);
        }
        // Settings that would have no effect are refused with a message rather than passed over.
        if (settings.crf && (row.rate != RateControl::crf || hardware)) {
            throw MediaError(path + ": the CRF needs H.264, HEVC, VP9 or AV1 in software, and this video is " +
                             this->codec);
        }
        if (settings.crf && *settings.crf > row.crfMost) {
            char most[32];
            std::snprintf(most, sizeof most, "%g", row.crfMost);
            throw MediaError(path + ": the CRF of " + row.description + " goes from 0 to " + most);
        }
        // Splicing leans on libx264's own parameters further down, and on an encoder that can be
        // set up again in the same way.
        if (settings.spliceDelay && (hardware || name != "libx264")) {
            throw MediaError(path + ": copying needs the libx264 encoder");
        }
        if (hardware) return;  // the device's own rate control and threads
        const double crfValue = settings.crf.value_or(row.crfDefault);
        char crf[32];
        // %g drops needless zeros, so 23 is written "23" and 22.5 stays "22.5".
        std::snprintf(crf, sizeof crf, "%g", crfValue);
        const std::string preset = settings.preset.value_or(kDefaultH264Preset);
        // x264's look-ahead by preset, from ultrafast to placebo; x265 looks
        // ahead half as far at most.
        constexpr int kLookahead[] = {0, 0, 10, 20, 30, 40, 50, 60, 60, 60};
        const auto& presetNames = h264PresetNames();
        // The position in h264PresetNames() picks the look-ahead, so the two lists must keep the
        // same order and length: "veryfast" is at 2 and gives 10. A preset that is not in the list
        // gives 40, as "medium" does.
        const size_t at = std::find(presetNames.begin(), presetNames.end(), preset) - presetNames.begin();
        const int lookahead = at < std::size(kLookahead) ? kLookahead[at] : 40;
        // Taken for the coded size, padding included, as that is what the encoder holds in memory.
        const EncoderBudget budget = encoderBudget(codedWidth, codedHeight, 0, lookahead);
        const std::string threads = std::to_string(budget.threads);
        const std::string ahead = std::to_string(budget.lookahead);
        // FFmpeg's own encoders (ProRes, DNxHR, FFV1, ...) share each frame
        // by slices where they can: a frame-threaded one holds a whole coding
        // context for each thread (some 400 MB for DNxHR at 4K), so it gets
        // only as many as frames fit.
        if (codec.capabilities & AV_CODEC_CAP_SLICE_THREADS) {
            encoder->thread_type = FF_THREAD_SLICE;
            encoder->thread_count = budget.threads;
        } else if (codec.capabilities & AV_CODEC_CAP_FRAME_THREADS) {
            encoder->thread_count = budget.frames;
        } else if (codec.id != AV_CODEC_ID_GIF) {
            encoder->thread_count = budget.threads;
        }
        void* options = encoder->priv_data;
        if (name == "libx264") {
            check(av_opt_set(options, "preset", preset.c_str(), 0), "cannot set the encoder preset");
            check(av_opt_set(options, "crf", crf, 0), "cannot set the CRF");
            check(av_opt_set(options, "rc-lookahead", ahead.c_str(), 0), "cannot set the look-ahead");
            // Pictures flagged interlaced carry their field order in the
            // stream (pic_struct 3 top first, 4 bottom first), which is all
            // an MP4 or MOV player goes by.
            std::string params = budget.sliced ? "sliced-threads=1" : "";
            if (interlacing != Interlacing::progressive) {
                params += std::string(params.empty() ? "" : ":") +
                          (interlacing == Interlacing::topFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1");
            }
            // Kept for restartEncoder(). An option that is set here and not added to this list
            // would be missing from the encoders after a copied stretch.
            encoderOptions = {{"preset", preset}, {"crf", crf}, {"rc-lookahead", ahead}};
            if (settings.spliceDelay) {
                if (interlacing != Interlacing::progressive) throw MediaError(path + ": interlaced video is not copied");
                // No B pictures: decoding follows showing; parameter sets
                // before each IDR picture, as the copied stretches have them.
                encoder->max_b_frames = 0;
                params += std::string(params.empty() ? "" : ":") + "bframes=0:repeat-headers=1";
                // From here on encodeWith() takes the delay off decoding times, and copy() is
                // allowed.
                spliceDelay = settings.spliceDelay;
                videoCodec = &codec;
            }
            if (!params.empty()) {
                check(av_opt_set(options, "x264-params", params.c_str(), 0), "cannot set the coding");
                encoderOptions.emplace_back("x264-params", params);
            }
        } else if (name == "libx265") {
            check(av_opt_set(options, "preset", preset.c_str(), 0), "cannot set the encoder preset");
            check(av_opt_set(options, "crf", crf, 0), "cannot set the CRF");
            // (x265's own pool takes the cores; its frame threads hold the
            // pictures.)
            const std::string frameThreads = std::to_string(budget.sliced ? 1 : std::min(budget.frames, 4));
            // The look-ahead is held between 5 and 20 pictures: a budget of 40 gives 20, one of 0
            // gives 5 and one of 12 stays 12.
            const std::string params = "log-level=error:frame-threads=" + frameThreads +
                                       ":rc-lookahead=" + std::to_string(std::min(20, std::max(budget.lookahead, 5)));
            check(av_opt_set(options, "x265-params", params.c_str(), 0), "cannot set the encoder's threads");
        } else if (name == "libvpx-vp9") {
            // With a bit rate of 0 libvpx aims at the quality alone; any other would act as a
            // limit on it.
            encoder->bit_rate = 0;
            check(av_opt_set(options, "crf", crf, 0), "cannot set the CRF");
            // These options tune speed and memory, so their result is not checked: an encoder that
            // lacks one still encodes.
            av_opt_set(options, "deadline", "good", 0);
            av_opt_set(options, "cpu-used", "4", 0);
            av_opt_set(options, "row-mt", "1", 0);
            av_opt_set(options, "lag-in-frames", std::to_string(std::min(25, budget.lookahead)).c_str(), 0);
        } else if (name == "libsvtav1") {
            check(av_opt_set(options, "crf", crf, 0), "cannot set the CRF");
            // SVT-AV1's memory grows with its processors far more than with
            // its look-ahead.
            const std::string params = "lp=" + std::to_string(std::max(1, budget.frames / 2)) + ":lookahead=" + ahead;
            av_opt_set(options, "svtav1-params", params.c_str(), 0);
        } else if (name == "libaom-av1") {
            // As for VP9: the quality rules only when no bit rate is set.
            encoder->bit_rate = 0;
            check(av_opt_set(options, "crf", crf, 0), "cannot set the CRF");
            av_opt_set(options, "cpu-used", "6", 0);
            av_opt_set(options, "row-mt", "1", 0);
            av_opt_set(options, "lag-in-frames", std::to_string(std::min(35, budget.lookahead)).c_str(), 0);
        } else if (name == "librav1e") {
            // rav1e's quantizer runs from 0 to 255: the CRF's 0 to 63 scaled.
            check(av_opt_set(options, "qp", std::to_string(std::lround(crfValue * 255 / 63)).c_str(), 0),
                  "cannot set the quantizer");
        } else if (name == "ffv1") {
            // The archive form: version 3, a checksum on every slice, every
            // frame a key frame.
            av_opt_set_int(options, "slicecrc", 1, 0);
            encoder->level = 3;
            // A group of one picture makes each of them a key frame; it replaces the length of
            // about a second set earlier.
            encoder->gop_size = 1;
        }
        if (profile != nullptr) check(av_opt_set(options, "profile", profile->value, 0), "cannot set the profile");
        // Eight bits for each pixel, in a second: 1920 x 1080 gives 16,588,800 bits a second. The
        // frame rate does not enter into it.
        if (row.rate == RateControl::bitrate) encoder->bit_rate = static_cast<int64_t>(codedWidth) * codedHeight * 8;
    }

    // Sets up the sound's encoder, stream and mix, and the splicer if stretches can be copied.
    // Where it returns early audioEncoder or mix stays null, and the rest of the writer takes that
    // as a video without sound. It has to run before the header is written, since the header fixes
    // the streams.
    void openSound(const AudioPlan& plan, const Container& container, const EncoderSettings& settings) {
        int rate = mixSampleRate(plan);
        if (rate <= 0) return;  // neither clip has sound
        if (std::string(container.muxer) == "gif") {
            notes.push_back("the sound is left out: GIF pictures have none");
            return;
        }
        // The codec asked for (the container's checked to take it), else
        // the container's own.
        std::vector<const AudioCodec*> rows = defaultAudioCodecs(container.muxer);
        // This row is used below without a test for null: checkSoundFits() has already refused
        // names that are not in the table.
        if (settings.audioCodec) rows = {audioCodecNamed(*settings.audioCodec)};
        const AVCodec* codec = nullptr;
        const AudioCodec* chosen = nullptr;
        for (const AudioCodec* row : rows) {
            for (const std::string& name : wordsIn(row->encoders)) {
                // The test for null keeps the first encoder found and passes over the names after
                // it.
                if (codec == nullptr) codec = avcodec_find_encoder_by_name(name.c_str());
            }
            if (codec != nullptr) {
                chosen = row;
                soundCodec = row->description;
                break;
            }
        }
        // Someone who named a codec gets an error; one who did not gets a silent video and a note.
        if (codec == nullptr && settings.audioCodec) {
            throw MediaError(path + ": this FFmpeg has no " + rows.front()->description + " encoder");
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
            // Only layouts of the same number of channels are added, and the wanted one itself is
            // left out, as it already stands first.
            if (standard->nb_channels == wanted.nb_channels && av_channel_layout_compare(standard, &wanted) != 0) {
                candidates.push_back(*standard);
            }
        }
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        candidates.push_back(stereo);
        int rc = AVERROR(EINVAL);
        // Opening is the test of whether the encoder takes a layout. Each round frees the context
        // of the failed one before it, and the loop stops at the first that opens.
        for (const AVChannelLayout& layout : candidates) {
            avcodec_free_context(&audioEncoder);
            audioEncoder = avcodec_alloc_context3(codec);
            // The first format an encoder lists is taken; the mix is then made to deliver that
            // format.
            audioEncoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
            // A rate the encoder takes: the mix's, else its first.
            if (codec->supported_samplerates != nullptr) {
                int best = 0;
                for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
                    if (*r == rate) best = rate;
                }
                // `rate` itself is changed, so the time base, the mix and the notes below all go
                // by the rate the encoder really runs at.
                if (best == 0) best = codec->supported_samplerates[0];
                rate = best;
            }
            audioEncoder->sample_rate = rate;
            av_channel_layout_copy(&audioEncoder->ch_layout, &layout);
            // 192 kb/s for stereo, as much again for each further pair,
            // unless told otherwise; none for lossless and PCM sound.
            if (chosen->lossy) {
                // Mono gets 192 kb/s as stereo does; six channels get 6 * 96000 = 576 kb/s.
                audioEncoder->bit_rate = settings.audioBitrate.value_or(96000 * std::max(2, layout.nb_channels));
            }
            // One tick a sample, which is why soundUpTo() can use its count of samples as the pts.
            audioEncoder->time_base = AVRational{1, rate};
            if (format->oformat->flags & AVFMT_GLOBALHEADER) audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            rc = avcodec_open2(audioEncoder, codec, nullptr);
            if (rc >= 0) break;
        }
        // When no layout worked, the error told is the one of the last try, stereo.
        check(rc, "cannot open the sound's encoder");
        // The number of channels is compared, not their order, so the same speakers in another
        // order give no note.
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
        // Set after the parameters are copied, as the copy would overwrite it.
        audioStream->codecpar->codec_tag = fourCc(placementIn(chosen->containers, container.muxer)->tag);
        audioStream->time_base = audioEncoder->time_base;
        const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
        // planSoundCopy() moves the starts of copied parts so that their packets fall on the
        // output's frames. The mix has to read this changed plan, or the encoded windows would not
        // line up with the copied packets beside them.
        AudioPlan own = plan;
        if (copySound) {
            int64_t shift = 0;
            std::vector<std::string> refused;
            std::vector<SoundCopyRange> ranges = planSoundCopy(own, *audioEncoder, &shift, &refused);
            // Why some sound is encoded again is told only when other sound is copied; if none is,
            // the video is simply made in the usual way.
            if (!ranges.empty()) notes.insert(notes.end(), refused.begin(), refused.end());
            if (!ranges.empty()) {
                std::string which;
                for (size_t k = 0; k < ranges.size(); ++k) {
                    // Two names give "A and B", three give "A, B and C".
                    which += (k == 0 ? "" : k + 1 == ranges.size() ? " and " : ", ") + ranges[k].name;
                }
                char moved[160] = {};
                if (shift > 0) {
                    // 512 samples at 48000 Hz are told as 10.7 ms.
                    std::snprintf(moved, sizeof moved, ", moved by at most %.1f ms to fall on its AAC frames",
                                  1000.0 * static_cast<double>(shift) / rate);
                }
                notes.push_back("the sound of " + which + " is copied away from the fades" + moved +
                                "; the rest is encoded");
                // The splicer stamps its packets in samples, so they are converted to the stream's
                // time base here, as encodeWith() does for sound that is not spliced.
                splicer = std::make_unique<SoundSplicer>(std::move(ranges), *audioEncoder, [this](AVPacket* p) {
                    av_packet_rescale_ts(p, audioEncoder->time_base, audioStream->time_base);
                    p->stream_index = audioStream->index;
                    check(av_interleaved_write_frame(format, p), "writing failed");
                });
            }
        }
        // An encoder that takes frames of any length is given 0; the others get frames of exactly
        // their own size, which they insist on for all but the last.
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

// The order matters: container, codec and profile are settled first, then the device, pixel format
// and coded size, then the encoder is opened with everything set. After that come the stream, the
// scaler and the sound, and last the file itself. A setting that is refused therefore throws
// before anything is written to the path.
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
    const HardwareEncoder* hardware = hardwareEncoderNamed(asked);
    const VideoCodec* row = videoCodecNamed(hardware != nullptr ? hardware->codec : asked);
    if (row == nullptr) throw MediaError(path + ": no video codec '" + asked + "'; choose " + videoCodecWords());
    const AVCodec* codec = hardware != nullptr ? avcodec_find_encoder_by_name(hardware->name) : encoderOf(*row);
    bool fellBack = false;
    // Falls back to MPEG-4 only when no codec was asked for and the container's own would be
    // H.264. A codec that was named is never swapped for another.
    if (codec == nullptr && !settings.codec && std::string(row->name) == "h264") {
        row = videoCodecNamed("mpeg4");
        codec = encoderOf(*row);
        fellBack = true;
    }
    if (codec == nullptr) throw MediaError(path + ": this FFmpeg has no " + asked + " encoder");
    // Three things have to agree: this FFmpeg has the muxer, the codec table places the codec in
    // the container, and the muxer itself says it takes the codec.
    auto holds = [&](const Container& c) {
        const AVOutputFormat* muxer = av_guess_format(c.muxer, nullptr, nullptr);
        return muxer != nullptr && placementIn(row->containers, c.muxer) != nullptr &&
               avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) == 1;
    };
    if (!holds(*container)) {
        std::vector<std::string> others;
        for (const Container& c : kContainers) {
            if (holds(c)) others.emplace_back(c.extension);
        }
        throw MediaError(path + ": a " + container->extension + " file cannot hold " + asked + " video" +
                         (others.empty() ? "" : "; write " + joined(others)));
    }
    s.codec = fellBack ? std::string("MPEG-4 part 2 (no H.264 encoder installed)") : row->description;
    // The encoder's name is added where the codec alone does not tell which one is at work.
    if (hardware != nullptr || wordsIn(row->encoders).size() > 1) s.codec += std::string(" (") + codec->name + ")";
    // openSound() looks the codec up again and uses its row and its place in the container
    // untested, so this has to come first.
    if (settings.audioCodec) checkSoundFits(path, *settings.audioCodec, container->muxer);

    const CodecProfile* profile = profileOf(*row, settings.profile);
    // Without a profile, pixels asked for choose the first profile that
    // codes them (DNxHR: yuv422p10le is HQX, yuv444p10le 444).
    if (!settings.profile && settings.pixelFormat) {
        for (const CodecProfile& p : row->profiles) {
            const std::vector<std::string> takes = wordsIn(p.pixelFormats);
            if (std::find(takes.begin(), takes.end(), *settings.pixelFormat) != takes.end()) {
                // Overrides what profileOf() gave for no name. If no profile lists the pixel
                // format, that earlier choice stands, and the check against `formats` below
                // refuses the format.
                profile = &p;
                break;
            }
        }
    }
    if (settings.profile && profile == nullptr) {
        throw MediaError(path + ": " + row->description +
                         (row->profiles.empty() ? " has no profiles to choose from"
                                                : " has no profile '" + *settings.profile + "'; choose " +
                                                      profileWords(*row)));
    }
    // A hardware encoder opens its device first: without one, nothing
    // further is worth setting up.
    if (hardware != nullptr) s.openDevice(*hardware, *row);

    s.stream = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    // The pictures converted to: the row's (its profile's) first pixel
    // format the encoder takes, or the one asked for among them.
    std::vector<std::string> formats;
    if (hardware == nullptr) {
        formats = formatsOf(*row, profile, *codec);
    } else {
        // What is uploaded to or read by a hardware encoder is 8-bit 4:2:0; a pixel format asked
        // for must be this same one.
        formats = {std::string(hardware->device) == "cuda" ? "yuv420p" : "nv12"};
    }
    if (formats.empty()) throw MediaError(path + ": the " + codec->name + " encoder takes none of " + row->pixelFormats);
    AVPixelFormat pixelFormat = av_get_pix_fmt(formats.front().c_str());
    if (settings.pixelFormat) {
        // Looked for among the formats already filtered, so one that FFmpeg knows but this encoder
        // or profile does not take is refused here with a list of those it does.
        if (std::find(formats.begin(), formats.end(), *settings.pixelFormat) == formats.end()) {
            throw MediaError(path + ": the " + s.codec + " encoder takes no pixel format '" + *settings.pixelFormat +
                             "'" + (profile != nullptr ? std::string(" in profile ") + profile->word : "") +
                             "; it takes " + joined(formats));
        }
        pixelFormat = av_get_pix_fmt(settings.pixelFormat->c_str());
    }
    // A chroma-subsampled picture needs a size its chroma can halve (each
    // field's, when interlaced: a height of 4 rows a step for 4:2:0): the
    // last column or row is repeated to make it so.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat);
    const bool fields = settings.interlacing != Interlacing::progressive;
    // For 4:2:0 both steps are 2, and the height's is 4 when interlaced; for 4:4:4 progressive
    // they are 1 and nothing is padded.
    const int stepX = 1 << desc->log2_chroma_w, stepY = (1 << desc->log2_chroma_h) * (fields ? 2 : 1);
    s.width = width;
    s.height = height;
    // Rounds up to the next multiple: a width of 1919 with a step of 2 gives 1920. An interlaced
    // height of 1082 with a step of 4 gives 1084, while 1080 stays as it is.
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
    // Comes after the coded size is set, since the device's pictures are made to it, and before
    // the encoder is opened. For VAAPI it replaces the pix_fmt just given, so the code below uses
    // the local pixelFormat.
    if (s.device != nullptr) s.attachDevice(*hardware, pixelFormat);
    if (settings.sampleAspect.num > 0 && settings.sampleAspect.den > 0 && !settings.sampleAspect.square()) {
        if (codec->id == AV_CODEC_ID_GIF) {
            s.notes.push_back("a GIF picture has square pixels: it shows " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels " + std::to_string(settings.sampleAspect.num) +
                              ":" + std::to_string(settings.sampleAspect.den) + " wide as square ones");
        } else {
            s.encoder->sample_aspect_ratio = AVRational{settings.sampleAspect.num, settings.sampleAspect.den};
        }
    }
    // A rate that is zero or negative becomes 25. The fraction's terms are held to 100000, which
    // is room enough for 30000/1001.
    const AVRational rate = av_d2q(frameRate > 0 ? frameRate : 25.0, 100000);
    // One tick is one picture, which is what lets nextPts count pictures.
    s.encoder->time_base = av_inv_q(rate);
    s.encoder->framerate = rate;
    // A key picture about once a second: 25/1 gives 25 and 30000/1001 gives 29. Rates below 1 are
    // raised to a group of one.
    s.encoder->gop_size = std::max(1, static_cast<int>(rate.num / std::max(1, rate.den)));

    // The colours the pictures are in, and the matrix they are stored by.
    const ColourTags colours = settings.colours.value_or(defaultColours(width, height));
    const int primaries = av_color_primaries_from_name(colours.primaries.c_str());
    const int transfer = av_color_transfer_from_name(colours.transfer.c_str());
    const int matrix = av_color_space_from_name(colours.matrix.c_str());
    // The lookups give a negative number for a name they do not know.
    if (primaries < 0 || transfer < 0 || matrix < 0) {
        throw MediaError(path + ": unknown colours: " + describeColours(colours) + ", matrix " + colours.matrix);
    }
    // The scaler has its own numbers for matrices. One that is not listed here is converted as
    // BT.601.
    const int swsMatrix = matrix == AVCOL_SPC_BT709                                   ? SWS_CS_ITU709
                          : matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL ? SWS_CS_BT2020
                          : matrix == AVCOL_SPC_FCC                                   ? SWS_CS_FCC
                          : matrix == AVCOL_SPC_SMPTE240M                             ? SWS_CS_SMPTE240M
                                                                                      : SWS_CS_ITU601;
    if (codec->id != AV_CODEC_ID_GIF) {
        // Studio range, to match the scaler below, which is told to write it. Changing one without
        // the other would shift black and white in players.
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
        if (!row->interlaced || hardware != nullptr) {
            throw MediaError(path + ": " + s.codec + " cannot be coded interlaced; write H.264 (.mp4, .mov, .mkv)");
        }
        // The flags ask for interlaced coding; the field order alone only labels the stream.
        s.encoder->field_order = settings.interlacing == Interlacing::topFirst ? AV_FIELD_TT : AV_FIELD_BB;
        s.encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    s.setRateAndThreads(*row, profile, *codec, hardware != nullptr, settings);
    // Has to be set before the encoder is opened: containers that keep the parameter sets in their
    // header need the encoder to hand them over apart from the packets.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    s.check(avcodec_open2(s.encoder, codec, nullptr), "cannot open the encoder");
    // Follows the opening, because the encoder's extradata does not exist before it.
    s.check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder), "cannot set up the stream");
    s.stream->sample_aspect_ratio = s.encoder->sample_aspect_ratio;
    const char* tag = placementIn(row->containers, container->muxer)->tag;
    // A profile's tag goes before the container's, for codecs whose profiles are told apart by it.
    if (profile != nullptr && profile->tag != nullptr) tag = profile->tag;
    s.stream->codecpar->codec_tag = fourCc(tag);
    // The mov muxer takes the tag given only below its normal strictness;
    // otherwise it picks its own for H.264 by size and rate.
    if (std::string(container->muxer) == "mov") s.format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // A wish rather than a fixed value: the muxer may choose another time base when it writes the
    // header.
    s.stream->time_base = s.encoder->time_base;
    s.stream->avg_frame_rate = rate;
    s.stream->r_frame_rate = rate;

    s.pixelFormat = pixelFormat;
    s.packet = av_packet_alloc();
    // Both sizes are the coded one, so nothing is scaled: the scaler only turns RGB into the
    // encoder's pixel format. convert() pads the picture before it gets here.
    s.scaler = sws_getContext(s.codedWidth, s.codedHeight, AV_PIX_FMT_RGB24, s.codedWidth, s.codedHeight,
                              pixelFormat, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) throw MediaError(path + ": cannot convert to " + av_get_pix_fmt_name(pixelFormat));
    if (codec->id != AV_CODEC_ID_GIF) {
        // Full-range RGB in (1), studio range out (0), by the matrix the stream is tagged with. 1
        // << 16 is 1.0 in the scaler's fixed point, so contrast and saturation stay as they are.
        sws_setColorspaceDetails(s.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(swsMatrix), 0, 0, 1 << 16, 1 << 16);
    }
    s.copySound = settings.copySound;
    if (settings.audio) s.openSound(*settings.audio, *container, settings);

    // Some muxers open their output by themselves and say so with this flag. For the others the
    // file is made here, once all settings have been accepted, so a refused one does not empty a
    // file that was there before.
    if (!(s.format->oformat->flags & AVFMT_NOFILE)) {
        s.check(avio_open(&s.format->pb, localFile(path).c_str(), AVIO_FLAG_WRITE), "cannot create the file");
    }
    // After this no stream can be added, and packets may be written.
    s.check(avformat_write_header(s.format, nullptr), "cannot write the file header");
}

VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::codecDescription() const { return state_->codec; }

int VideoWriter::codedWidth() const { return state_->codedWidth; }

int VideoWriter::codedHeight() const { return state_->codedHeight; }

const std::vector<std::string>& VideoWriter::notes() const { return state_->notes; }

// Empty when the video has no sound. The channels and rate are the encoder's, which may differ
// from the clips'.
std::string VideoWriter::soundDescription() const {
    const AVCodecContext* sound = state_->audioEncoder;
    if (sound == nullptr) return {};
    const std::string& name = state_->soundCodec;
    char channels[128] = {};
    av_channel_layout_describe(&sound->ch_layout, channels, sizeof channels);
    return name + " " + channels + " sound at " + std::to_string(sound->sample_rate) + " Hz";
}

VideoWriter::Picture::~Picture() { av_frame_free(&frame_); }

// Frees the frame held before taking the other's, and leaves the other empty so that a frame has
// one owner. Assigning a picture to itself changes nothing.
VideoWriter::Picture& VideoWriter::Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = other.frame_;
        other.frame_ = nullptr;
    }
    return *this;
}

void VideoWriter::write(const RgbFrame& frame) { encode(convert(frame)); }

// Uses the scaler and the picture's form but neither the encoder nor nextPts, so pictures can be
// converted ahead of encoding. The calls share one scaler and must not overlap. The time stamp is
// given later, by encode().
VideoWriter::Picture VideoWriter::convert(const RgbFrame& frame) {
    State& s = *state_;
    if (frame.width != s.width || frame.height != s.height) {
        throw MediaError(s.path + ": a frame of another size cannot be added to the video");
    }
    const FramePtr source = rgbPicture(frame, s.codedWidth, s.codedHeight, s.path);
    FramePtr target = allocatePicture(s.pixelFormat, s.codedWidth, s.codedHeight, s.path);
    // Reads the padded copy, as the rows and columns repeated for the chroma must be there to be
    // converted.
    sws_scale(s.scaler, source->data, source->linesize, 0, s.codedHeight, target->data, target->linesize);
    if (s.interlacing != Interlacing::progressive) {
        target->interlaced_frame = 1;
        target->top_field_first = s.interlacing == Interlacing::topFirst ? 1 : 0;
    }
    Picture picture;
    // The picture takes the frame over and frees it in its destructor.
    picture.frame_ = target.release();
    return picture;
}

// Pictures are numbered in the order of these calls, whatever order they were converted in. The
// picture must hold a frame, so one that has been moved from cannot be passed.
void VideoWriter::encode(Picture picture) {
    State& s = *state_;
    // Put off until a picture really comes, so that stretches copied one after another, or a copy
    // at the very end, open no encoder for nothing.
    if (s.restart) s.restartEncoder();
    s.framesSinceStart = true;
    picture.frame_->pts = s.nextPts++;
    if (s.deviceFrames != nullptr) {
        FramePtr uploaded(av_frame_alloc());
        if (!uploaded) throw MediaError(s.path + ": out of memory");
        s.check(av_hwframe_get_buffer(s.deviceFrames, uploaded.get(), 0), "cannot get a picture of the device");
        s.check(av_hwframe_transfer_data(uploaded.get(), picture.frame_, 0), "cannot upload a picture to the device");
        // The upload moves the pixels alone; the pts and the field marks have to be copied as
        // well.
        s.check(av_frame_copy_props(uploaded.get(), picture.frame_), "cannot upload a picture to the device");
        s.encodeWith(s.encoder, s.stream, uploaded.get());
    } else {
        s.encodeWith(s.encoder, s.stream, picture.frame_);
    }
    // nextPts has already moved on, so the sound is brought up to the end of this picture rather
    // than its start.
    s.soundUpTo(static_cast<double>(s.nextPts) * av_q2d(s.encoder->time_base));
}

void VideoWriter::copy(const CopyStretch& stretch) {
    State& s = *state_;
    if (!s.spliceDelay) throw MediaError(s.path + ": the video was not set up for copying");
    if (stretch.count <= 0) return;
    // The encoder may still hold pictures that come before the stretch, and they must reach the
    // file first. Skipped when it has had none since the last copy: an encoder drained twice would
    // report an error.
    if (s.framesSinceStart) {  // the frames before end their group
        s.encodeWith(s.encoder, s.stream, nullptr);
        s.framesSinceStart = false;
        s.restart = true;
    }
    s.copyStretch(stretch);
    // Set here also when nothing was encoded before the stretch, so that finish() does not flush
    // and the next picture gets a fresh encoder.
    s.restart = true;
}

void VideoWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    // Set before the work is done, so that a second call does nothing even if the first one threw.
    s.finished = true;
    // After a copy the encoder has either been drained already or never been given a picture, so
    // there is nothing to flush.
    if (!s.restart) s.encodeWith(s.encoder, s.stream, nullptr);
    if (s.audioEncoder != nullptr) {
        // A negative time takes all the sound that is left, even beyond the last picture. Only
        // then are the packets still held by the splicer or the encoder drawn out.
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
    // A still picture has no rate, but an encoder will not open without a time base; the value
    // does not matter here.
    encoder->time_base = AVRational{1, 25};
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto cleanUp = [&] {
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&encoder);
    };
    // From here each step runs only if the one before succeeded, so that a failure anywhere
    // reaches the one place below that frees everything and throws.
    int rc = avcodec_open2(encoder, codec, nullptr);
    if (rc >= 0) {
        picture->format = AV_PIX_FMT_RGB24;
        picture->width = frame.width;
        picture->height = frame.height;
        rc = av_frame_get_buffer(picture, 0);
    }
    if (rc >= 0) {
        for (int y = 0; y < frame.height; ++y) {
            // Copied row by row because FFmpeg may pad its rows: linesize can be more than width *
            // 3.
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
    // errno is saved right after each call that may fail, as closing the file and freeing the rest
    // could change it before the message is made.
    int why = file == nullptr ? errno : 0;
    const bool written = file != nullptr &&
                         std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
                             static_cast<size_t>(packet->size);
    // A short write still goes on to the close below, so the file is closed once in either case.
    if (file != nullptr && !written) why = errno;
    // A full disk often shows only when the buffered bytes reach it.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    // An error on closing is told only if the write went well; otherwise the first cause is kept.
    if (file != nullptr && written && !closed) why = errno;
    cleanUp();
    if (!written || !closed) {
        throw MediaError(path + ": cannot write the file" + (why != 0 ? std::string(": ") + std::strerror(why) : ""));
    }
}

}  // namespace kvrmedia
