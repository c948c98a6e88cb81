// Reading clips and writing videos and pictures for the kvr program, on
// top of FFmpeg's libraries. Frames here are packed 8-bit RGB.
#ifndef KVR_TOOLS_MEDIA_MEDIA_H
#define KVR_TOOLS_MEDIA_MEDIA_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct AVFrame;

namespace kvrmedia {

// A failure a user can act on: which file, and what went wrong.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top to bottom

    RgbFrame() = default;
    RgbFrame(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
    uint8_t* at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

// A frame rate as a fraction, e.g. 30000/1001.
struct Rate {
    int num = 25;
    int den = 1;
    double value() const { return static_cast<double>(num) / den; }
};

// A pixel's shape: its width over its height as a fraction, e.g. 4/3 for
// HDV's 1440 x 1080 shown at 16:9.
struct Ratio {
    int num = 1;
    int den = 1;
    double value() const { return static_cast<double>(num) / den; }
    bool square() const { return num == den; }
};

// What a picture's colours are, by FFmpeg's names of them (e.g. "bt2020",
// "arib-std-b67" for HLG, "smpte2084" for PQ, "bt2020nc"); empty where a
// file does not say.
struct ColourTags {
    std::string primaries, transfer, matrix;
    // BT.2020 primaries or a high dynamic range transfer (PQ, HLG): what
    // BT.709 and BT.601 tags would misname.
    bool wide() const {
        return primaries == "bt2020" || transfer == "smpte2084" || transfer == "arib-std-b67";
    }
    // The same picture values mean the same colours (the matrix only says
    // how they were stored).
    bool sameColours(const ColourTags& other) const {
        return primaries == other.primaries && transfer == other.transfer;
    }
};
// E.g. "HLG (arib-std-b67), bt2020 primaries"; "untagged" for none.
std::string describeColours(const ColourTags& tags);
// The tags a video of this size gets unless told otherwise: BT.709 for HD
// and above, BT.601 below (PAL's or NTSC's by the height).
ColourTags defaultColours(int width, int height);

// How interlaced frames are flagged.
enum class Interlacing { progressive, topFirst, bottomFirst };

// A clip: frames numbered from 0, each delivered at a requested size.
class Clip {
public:
    virtual ~Clip() = default;
    virtual int width() const = 0;         // natural size
    virtual int height() const = 0;
    virtual double frameRate() const = 0;  // 0 when the clip has none (a still)
    virtual int64_t frameCount() const = 0;  // -1 when unknown
    // Frame `index` scaled to width x height. Past the end of a video the
    // last frame is held.
    virtual RgbFrame frame(int64_t index, int width, int height) = 0;

    // The nominal rate as a fraction (a variable-rate clip's base rate);
    // by default frameRate() turned into one.
    virtual Rate nominalRate() const;
    // Width of a pixel over its height (1 for square pixels), as a number
    // and as the fraction the clip gives.
    virtual double sampleAspect() const { return sampleAspectRatio().value(); }
    virtual Ratio sampleAspectRatio() const { return Ratio{}; }
    // The order of the fields the clip's frames are woven from, as its
    // file tells (progressive when it does not).
    virtual Interlacing interlacing() const { return Interlacing::progressive; }
    // What the clip's file says of its colours.
    virtual ColourTags colourTags() const { return {}; }
    // From now on frames come converted to the colours `to` (tone-mapped
    // from high to standard dynamic range where need be) by libavfilter's
    // zscale and tonemap; false when this FFmpeg lacks them or the clip
    // cannot be converted.
    virtual bool convertColoursTo(const ColourTags& to) {
        (void)to;
        return false;
    }
    // Seconds from the first frame's start to the last frame's end, as far
    // as the frames go that can be read; below 0 when endless or a still.
    virtual double duration() { return -1.0; }
    // The frame on show `seconds` after the clip's start (the last one
    // that starts at or before it), scaled to width x height; the first
    // frame before the start, the last one after the end. By default
    // frame(index) at frameRate().
    virtual RgbFrame frameAt(double seconds, int width, int height);
    // Frames the container lists that could not be read (a cut-off or
    // damaged file), as far as known; 0 for a whole file.
    virtual int64_t missingFrames() { return 0; }
    // Frames decoded so far, those decoded again after a seek included:
    // what reading the clip has cost (0 for a clip that draws its frames).
    virtual int64_t framesDecoded() const { return 0; }
};

// Opens "pattern:<name>" or any file FFmpeg can read (video or still).
std::unique_ptr<Clip> openClip(const std::string& name);

// A still picture of one colour (RGB), 720 x 576 and of no frame rate, as
// a picture file is.
std::unique_ptr<Clip> openColourClip(const uint8_t rgb[3]);

// Names of the built-in moving test patterns.
std::vector<std::string> patternNames();

// The x264 encoder's trade between speed and size: its preset names, from
// the fastest to the slowest.
const std::vector<std::string>& h264PresetNames();

// The sound of clips joined one after another: each clip's part, and
// between each two a cross-fade over the last seconds of the one and the
// first of the next. A clip without sound (a pattern, a colour) gives
// silence for its part.
struct AudioPart {
    std::string source;   // what FFmpeg opens
    std::string name;     // for messages
    double start = 0;     // seconds into the clip; below 0: silence first
    double length = 0;    // seconds
    int track = 0;        // which of the clip's sound tracks, from 1; 0: FFmpeg's choice
};
// A cross-fade's curve, by the name of FFmpeg's acrossfade (tri, qsin,
// exp, log, ...), for the sound going out and the sound coming in.
struct AudioFade {
    double seconds = 1;   // at most either part's length
    std::string curve = "qsin";
};
struct AudioPlan {
    std::vector<AudioPart> parts;
    std::vector<AudioFade> fades;  // one fewer than parts: fades[i] from part i to part i + 1
};

// The sample rate the sound of a plan is mixed at: the first clip's with
// sound; 0 when none has sound.
int mixSampleRate(const AudioPlan& plan);

// A file whose video can go into an output as it is, without decoding:
// its pictures' numbers (from the stream's start, at its constant rate)
// that start a closed group of pictures (an IDR picture), and how far the
// decoding order runs ahead of the showing order.
struct CopySource {
    std::string source;              // what FFmpeg opens
    std::string name;                // for messages
    std::vector<int64_t> keyFrames;  // ascending
    int64_t frames = 0;              // pictures in the file
    int delay = 0;                   // in frames
};
// Pictures first .. first + count - 1 of a source, copied: `first` starts
// a group of pictures, and first + count starts one or is the end.
struct CopyStretch {
    std::shared_ptr<const CopySource> source;
    int64_t first = 0, count = 0;
};

// How a video is encoded; unset values keep the defaults: the codec the
// container's name calls for (H.264 preset medium, CRF 16 for MP4, MOV and
// Matroska; VP9 for WebM; GIF), 4:2:0 pixels, no sound.
struct EncoderSettings {
    std::optional<double> crf;          // constant rate factor, 0 (lossless) to 51 (63 for VP9 and AV1)
    std::optional<std::string> preset;  // one of h264PresetNames()
    std::optional<std::string> codec;   // one of videoCodecNames(), or a hardware encoder (codec_table.h)
    std::optional<std::string> profile; // one of the codec's profile words (ProRes 4444, DNxHR hqx, ...)
    std::optional<std::string> pixelFormat;  // FFmpeg's name, e.g. yuv420p10le
    Interlacing interlacing = Interlacing::progressive;
    Ratio sampleAspect;                 // the pixels' shape the file is tagged with
    std::optional<ColourTags> colours;  // tags and matrix; unset: defaultColours()
    std::optional<AudioPlan> audio;
    std::optional<std::string> audioCodec;  // a sound codec of codec_table.h; unset: the container's
    std::optional<int64_t> audioBitrate;    // bits a second, for lossy sound; unset: 96000 a channel
    // Set when stretches of other files are to be copied in between
    // encoded frames (VideoWriter::copy): the most any of them has their
    // decoding order ahead of their showing order, in frames. H.264 is then
    // coded without B pictures, each run of encoded frames as a group of its
    // own with its parameter sets in the stream.
    std::optional<int> spliceDelay;
    // The sound may be copied where it is one clip's alone and that clip's
    // is already AAC of the output's set-up; only the stretches around
    // the fades are then encoded.
    bool copySound = false;
};

// Whether the video of `source` can be copied into a video of `settings`
// at `width` x `height` and `rate`: H.264 in closed groups of pictures at
// exactly that rate, constant, with that size, pixel format (yuv420p
// unless the settings say), pixel shape and colours, progressive, not
// turned, its timestamps one frame apart. Otherwise nothing, and why.
std::optional<CopySource> copySourceOf(const std::string& source, const std::string& name, int width, int height,
                                       Rate rate, const EncoderSettings& settings, std::string* why);
inline constexpr const char* kDefaultH264Preset = "medium";
inline constexpr double kDefaultH264Crf = 16;

// The video containers written, by the file name's extension (lower case,
// with the dot), and the codecs --codec chooses from.
const std::vector<std::string>& videoExtensions();
const std::vector<std::string>& videoCodecNames();
// True when the name ends in one of videoExtensions() (any case).
bool isVideoName(const std::string& path);
// True when the video `path` names, in `codec` (else its container's
// own), can be coded interlaced: H.264 and MPEG-4 part 2.
bool codesInterlaced(const std::string& path, const std::optional<std::string>& codec);

// Writes frames to a video file in the container its name gives (see
// videoExtensions()), with the codec that container calls for unless
// EncoderSettings::codec chooses another; without libx264 H.264 falls back
// to MPEG-4 part 2, reported by codecDescription(). A size that the pixel
// format's chroma cannot halve is padded by a column or row (the last one
// repeated), reported by notes(). Colours are tagged BT.709 for HD sizes
// and above, BT.601 below, limited range. Errors are MediaErrors.
class VideoWriter {
public:
    VideoWriter(const std::string& path, int width, int height, double frameRate,
                const EncoderSettings& settings = {});
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    // A frame in the encoder's pixels, made by convert() and consumed by
    // encode().
    class Picture {
    public:
        Picture() = default;
        ~Picture();
        Picture(Picture&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
        Picture& operator=(Picture&& other) noexcept;

    private:
        friend class VideoWriter;
        AVFrame* frame_ = nullptr;
    };

    // convert() then encode(). The two may run on two threads, each one at
    // a time, so that a frame is converted while the one before it is
    // encoded; pictures are encoded in the order given.
    void write(const RgbFrame& frame);
    Picture convert(const RgbFrame& frame);
    void encode(Picture picture);
    // Copies a stretch of a source's pictures after the frames before, as
    // they are (EncoderSettings::spliceDelay must have been set); the next
    // frame encoded starts a group of pictures of its own.
    void copy(const CopyStretch& stretch);
    void finish();  // flushes the encoders and writes the trailer
    const std::string& codecDescription() const;
    // The size of the file's pictures: the frames' padded for the chroma.
    int codedWidth() const;
    int codedHeight() const;
    // Remarks for the user: padding, sound left out, ...
    const std::vector<std::string>& notes() const;
    // The sound's codec, e.g. "AAC sound at 48000 Hz", or empty for none.
    std::string soundDescription() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Joins videos one after another into `output` by copying the packets of
// their video streams, without decoding or encoding: the pieces of one
// transition rendered apart. Every piece's video must have the stream
// parameters of the first (codec and its set-up, size, pixel format,
// frame rate, ...); a MediaError names the first piece that
// differs and how. Timestamps run on from one piece to the next. Other
// streams are left out. The output format follows the name, else MP4.
struct ConcatPiece {
    std::string source;  // what FFmpeg opens
    std::string name;    // for messages
};
struct ConcatSummary {
    std::string codec;  // FFmpeg's name of it, e.g. "h264"
    int width = 0, height = 0;
    int64_t packets = 0;
};
ConcatSummary concatenateVideos(const std::vector<ConcatPiece>& pieces, const std::string& output);

// The colours the output of clips `a` then `b` is written in, and B made
// to come in them: A's colours when A's are wide (BT.2020, HLG, PQ), B
// converted unless it has the same; else the defaults for `width` x
// `height` (returned unset), a wide B converted to them. A MediaError
// naming both clips and their colours when B cannot be converted: the
// output is never tagged with colours its pictures are not in.
std::optional<ColourTags> settleColours(Clip& a, const std::string& aName, Clip& b, const std::string& bName,
                                        int width, int height);

// Writes one PNG file.
void writePng(const std::string& path, const RgbFrame& frame);

// Reads every frame of a video or picture file at its own size (for tests
// and checks).
std::vector<RgbFrame> readAllFrames(const std::string& path);

// Scales a frame with a good filter (area when shrinking, bicubic otherwise).
RgbFrame scaleFrame(const RgbFrame& frame, int width, int height);

}  // namespace kvrmedia

#endif
