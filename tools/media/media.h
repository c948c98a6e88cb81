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

    // Bytes allocated beyond the last pixel: FFmpeg's scalers read a
    // little past the end of a picture.
    static constexpr size_t kPadding = 64;

    RgbFrame() = default;
    RgbFrame(int w, int h) : width(w), height(h) {
        const size_t size = static_cast<size_t>(w) * h * 3;
        rgb.reserve(size + kPadding);
        rgb.resize(size, 0);
    }
    uint8_t* at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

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
};

// Opens "pattern:<name>" or any file FFmpeg can read (video or still).
std::unique_ptr<Clip> openClip(const std::string& name);

// Names of the built-in moving test patterns.
std::vector<std::string> patternNames();

// The x264 encoder's trade between speed and size: its preset names, from
// the fastest to the slowest.
const std::vector<std::string>& h264PresetNames();

// How the H.264 encoder (libx264) is set; unset values keep the defaults,
// preset medium and CRF 16.
struct EncoderSettings {
    std::optional<double> crf;          // constant rate factor, 0 (lossless) to 51
    std::optional<std::string> preset;  // one of h264PresetNames()
};
inline constexpr const char* kDefaultH264Preset = "medium";
inline constexpr double kDefaultH264Crf = 16;

// Writes frames to a video file. H.264 in MP4 where an encoder exists,
// otherwise MPEG-4 part 2; the choice is reported by codecDescription().
// Settings other than the defaults need libx264; without it they are a
// MediaError.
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
    void finish();  // flushes the encoder and writes the trailer
    const std::string& codecDescription() const;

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

// Writes one PNG file.
void writePng(const std::string& path, const RgbFrame& frame);

// Reads every frame of a video or picture file at its own size (for tests
// and checks).
std::vector<RgbFrame> readAllFrames(const std::string& path);

// The number of frames of a video or picture file, decoded through to the
// end when the container does not say.
int64_t countFrames(const std::string& path);

// Scales a frame with a good filter (area when shrinking, bicubic otherwise).
RgbFrame scaleFrame(const RgbFrame& frame, int width, int height);

}  // namespace kvrmedia

#endif
