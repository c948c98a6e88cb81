// The codecs videos are written in, as one table: for each codec the
// encoders that make it (in order of preference), the containers it goes
// in and the four-character code it is tagged with there, the pixel
// formats it takes, its profile words and its rate control. The sound
// codecs likewise, and the hardware encoders with the device each needs.
// The writer and the option checks read these rows and nothing else.
#ifndef KVR_TOOLS_MEDIA_CODEC_TABLE_H
#define KVR_TOOLS_MEDIA_CODEC_TABLE_H

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvrmedia {

// A container a codec goes in: FFmpeg's muxer and the tag the codec gets
// there ("" where the muxer names codecs otherwise, as Matroska does).
struct Placement {
    const char* muxer;
    const char* tag;
};

// A profile a codec offers: the word the user writes, the encoder's value
// for it, the pixel formats it codes (the first the default) and its tag
// where the profile has a tag of its own (ProRes's apcn, ap4h, ...).
struct CodecProfile {
    const char* word;
    const char* value;         // the encoder's "profile" option
    const char* pixelFormats;  // space-separated, the first the default
    const char* tag;           // in MOV and MP4; null: the codec's
};

// How the size of the coded stream is chosen.
enum class RateControl {
    none,     // a fixed or lossless coding (ProRes, DNxHR, FFV1, GIF)
    crf,      // a constant rate factor, 0 to `crfMost`
    bitrate,  // a bit rate by the picture's size (MPEG-4 part 2)
};

struct VideoCodec {
    const char* name;         // what --codec takes
    const char* description;  // for messages: "H.264"
    const char* ffmpegCodec;  // FFmpeg's name of the codec: "h264"
    const char* encoders;     // space-separated, the preferred first
    std::span<const Placement> containers;
    const char* pixelFormats;  // space-separated, the first the default; profiles may narrow them
    std::span<const CodecProfile> profiles;  // the first the default; empty: none
    RateControl rate;
    double crfDefault, crfMost;
    bool presets;      // takes x264's preset names (libx264, libx265)
    bool interlaced;   // can be coded interlaced
};

// Every video codec, and the one a name calls for (null for none).
std::span<const VideoCodec> videoCodecs();
const VideoCodec* videoCodecNamed(const std::string& name);
// The profile `word` of `codec`, its default when `word` is unset; null
// when the codec has no such profile (or none at all).
const CodecProfile* profileOf(const VideoCodec& codec, const std::optional<std::string>& word);
// "422, 4444, ..." for messages and help.
std::string profileWords(const VideoCodec& codec);

// An encoder that needs a device: FFmpeg's name of it, the codec of the
// table it makes, the kind of device (FFmpeg's hwdevice type name) and
// how the device is named to users.
struct HardwareEncoder {
    const char* name;       // "h264_vaapi"
    const char* codec;      // "h264"
    const char* device;     // "vaapi", "cuda", "qsv"
    const char* deviceName; // "a VAAPI device (/dev/dri/renderD*)"
};
std::span<const HardwareEncoder> hardwareEncoders();
const HardwareEncoder* hardwareEncoderNamed(const std::string& name);

// What --codec takes: the table's codecs and the hardware encoders.
bool isVideoCodecWord(const std::string& word);
// "h264, hevc, ..." (the table's codecs).
std::string videoCodecWords();

// A sound codec: the word --audio-codec takes, its encoders, the
// containers that take it (with the tag), whether a bit rate applies.
struct AudioCodec {
    const char* name;
    const char* description;  // "AAC", "PCM 16-bit"
    const char* encoders;     // space-separated, the preferred first
    std::span<const Placement> containers;
    bool lossy;               // takes --audio-bitrate
};
std::span<const AudioCodec> audioCodecs();
const AudioCodec* audioCodecNamed(const std::string& name);
// The sound a container gets unless told otherwise: AAC, Opus in WebM
// (Vorbis without libopus); null for a container without sound (GIF).
std::vector<const AudioCodec*> defaultAudioCodecs(const std::string& muxer);
std::string audioCodecWords();

// Where `containers` lists `muxer`; null when the codec does not go there.
const Placement* placementIn(std::span<const Placement> containers, const std::string& muxer);

// Encoder threads and look-ahead bounded by the picture's size, so that an
// encoder's memory follows the frame and not the number of cores: at most
// `cores` threads (0: the machine's), fewer frames at once as frames grow
// (down to one, shared by slices); the look-ahead at most `lookahead`
// frames (the preset's), fewer as frames grow, down to 6.
struct EncoderBudget {
    int threads = 1;
    int lookahead = 0;
    bool sliced = false;  // threads share each frame by slices, not frames
    int frames = 1;       // frames coded at once, for encoders that only code whole frames in parallel
};
EncoderBudget encoderBudget(int width, int height, int cores, int lookahead);
// The cores this process may run on (its affinity), at least 1.
int usableCores();

}  // namespace kvrmedia

#endif
