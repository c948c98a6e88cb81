#include "tools/media/codec_table.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace kvrmedia {

namespace {

// Containers, by FFmpeg's muxer; MOV and MP4 tag every codec, Matroska
// and WebM name theirs in their own words.
constexpr Placement kH264In[] = {{"mp4", "avc1"}, {"mov", "avc1"}, {"matroska", ""}};
// hvc1, not FFmpeg's own hev1: what Apple's players and editors take.
constexpr Placement kHevcIn[] = {{"mp4", "hvc1"}, {"mov", "hvc1"}, {"matroska", ""}};
constexpr Placement kVp9In[] = {{"mp4", "vp09"}, {"matroska", ""}, {"webm", ""}};
constexpr Placement kAv1In[] = {{"mp4", "av01"}, {"matroska", ""}, {"webm", ""}};
constexpr Placement kProresIn[] = {{"mov", "apcn"}, {"matroska", ""}};
// Matroska holds DNxHR only unofficially (as a Windows codec).
constexpr Placement kDnxhrIn[] = {{"mov", "AVdh"}};
constexpr Placement kFfv1In[] = {{"matroska", ""}};
constexpr Placement kMpeg4In[] = {{"mp4", "mp4v"}, {"mov", "mp4v"}, {"matroska", ""}};
constexpr Placement kGifIn[] = {{"gif", ""}, {"mov", "gif "}};

// 422 HQ first: the usual delivery and editing form; the 4:4:4 profiles
// last, so that prores4444 is the tail of the list.
constexpr CodecProfile kProresProfiles[] = {
    {"422hq", "hq", "yuv422p10le", "apch"},
    {"422", "standard", "yuv422p10le", "apcn"},
    {"422lt", "lt", "yuv422p10le", "apcs"},
    {"proxy", "proxy", "yuv422p10le", "apco"},
    {"4444", "4444", "yuv444p10le yuva444p10le", "ap4h"},
    {"4444xq", "4444xq", "yuv444p10le yuva444p10le", "ap4x"},
};
// prores4444: ProRes with its 4:4:4 profiles alone.
constexpr std::span<const CodecProfile> kProres4444Profiles = std::span<const CodecProfile>(kProresProfiles).last(2);
constexpr CodecProfile kDnxhrProfiles[] = {
    {"hq", "dnxhr_hq", "yuv422p", nullptr},      {"sq", "dnxhr_sq", "yuv422p", nullptr},
    {"lb", "dnxhr_lb", "yuv422p", nullptr},      {"hqx", "dnxhr_hqx", "yuv422p10le", nullptr},
    {"444", "dnxhr_444", "yuv444p10le", nullptr},
};

constexpr const char* kDeepYuv = "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le";

using R = RateControl;
// name, description, FFmpeg's codec, encoders, containers, pixel formats, profiles, rate control,
// default and highest CRF, x264's presets, interlaced
constexpr VideoCodec kVideoCodecs[] = {
    {"h264", "H.264", "h264", "libx264", kH264In, kDeepYuv, {}, R::crf, 16, 51, true, true},
    {"hevc", "HEVC", "hevc", "libx265", kHevcIn, kDeepYuv, {}, R::crf, 18, 51, true, false},
    {"vp9", "VP9", "vp9", "libvpx-vp9", kVp9In, kDeepYuv, {}, R::crf, 31, 63, false, false},
    {"av1", "AV1", "av1", "libsvtav1 libaom-av1 librav1e", kAv1In, "yuv420p yuv420p10le", {}, R::crf, 30, 63,
     false, false},
    {"prores", "ProRes", "prores", "prores_ks", kProresIn, "yuv422p10le", kProresProfiles, R::none, 0, 0, false,
     false},
    {"prores4444", "ProRes 4444", "prores", "prores_ks", kProresIn, "yuv444p10le", kProres4444Profiles, R::none, 0,
     0, false, false},
    {"dnxhr", "DNxHR", "dnxhd", "dnxhd", kDnxhrIn, "yuv422p", kDnxhrProfiles, R::none, 0, 0, false, false},
    {"ffv1", "FFV1 (lossless)", "ffv1", "ffv1", kFfv1In, "yuv444p yuv420p yuv422p yuv420p10le yuv422p10le yuv444p10le",
     {}, R::none, 0, 0, false, false},
    {"mpeg4", "MPEG-4 part 2", "mpeg4", "mpeg4", kMpeg4In, "yuv420p", {}, R::bitrate, 0, 0, false, true},
    {"gif", "GIF", "gif", "gif", kGifIn, "rgb8", {}, R::none, 0, 0, false, false},
};

constexpr HardwareEncoder kHardware[] = {
    {"h264_vaapi", "h264", "vaapi", "a VAAPI device (/dev/dri/renderD128)"},
    {"hevc_vaapi", "hevc", "vaapi", "a VAAPI device (/dev/dri/renderD128)"},
    {"vp9_vaapi", "vp9", "vaapi", "a VAAPI device (/dev/dri/renderD128)"},
    {"av1_vaapi", "av1", "vaapi", "a VAAPI device (/dev/dri/renderD128)"},
    {"h264_nvenc", "h264", "cuda", "an NVIDIA graphics card with its driver (CUDA)"},
    {"hevc_nvenc", "hevc", "cuda", "an NVIDIA graphics card with its driver (CUDA)"},
    {"av1_nvenc", "av1", "cuda", "an NVIDIA graphics card with its driver (CUDA)"},
    {"h264_qsv", "h264", "qsv", "an Intel graphics device with Quick Sync (QSV)"},
    {"hevc_qsv", "hevc", "qsv", "an Intel graphics device with Quick Sync (QSV)"},
    {"vp9_qsv", "vp9", "qsv", "an Intel graphics device with Quick Sync (QSV)"},
    {"av1_qsv", "av1", "qsv", "an Intel graphics device with Quick Sync (QSV)"},
};

constexpr Placement kAacIn[] = {{"mp4", "mp4a"}, {"mov", "mp4a"}, {"matroska", ""}};
constexpr Placement kOpusIn[] = {{"webm", ""}, {"matroska", ""}, {"mp4", "Opus"}};
// MP3 in MP4 is an MPEG-4 audio object (mp4a); QuickTime names it .mp3.
constexpr Placement kMp3In[] = {{"mp4", "mp4a"}, {"mov", ".mp3"}, {"matroska", ""}};
constexpr Placement kVorbisIn[] = {{"webm", ""}, {"matroska", ""}};
// FLAC in MP4 is still experimental in FFmpeg; MOV has no tag for it.
constexpr Placement kFlacIn[] = {{"matroska", ""}};
constexpr Placement kPcm16In[] = {{"mov", "sowt"}, {"matroska", ""}};
constexpr Placement kPcm24In[] = {{"mov", "in24"}, {"matroska", ""}};

// name, description, encoders, containers, takes a bit rate
constexpr AudioCodec kAudioCodecs[] = {
    {"aac", "AAC", "aac", kAacIn, true},
    {"opus", "Opus", "libopus opus", kOpusIn, true},
    {"vorbis", "Vorbis", "libvorbis", kVorbisIn, true},
    {"mp3", "MP3", "libmp3lame", kMp3In, true},
    {"flac", "FLAC", "flac", kFlacIn, false},
    {"pcm", "PCM 16-bit", "pcm_s16le", kPcm16In, false},
    {"pcm24", "PCM 24-bit", "pcm_s24le", kPcm24In, false},
};

template <typename Row>
std::string wordsOf(std::span<const Row> rows) {
    std::string text;
    for (const Row& r : rows) text += (text.empty() ? "" : ", ") + std::string(r.name);
    return text;
}

}  // namespace

std::span<const VideoCodec> videoCodecs() { return kVideoCodecs; }

const VideoCodec* videoCodecNamed(const std::string& name) {
    for (const VideoCodec& c : kVideoCodecs) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

const CodecProfile* profileOf(const VideoCodec& codec, const std::optional<std::string>& word) {
    if (codec.profiles.empty()) return nullptr;
    if (!word) return &codec.profiles.front();
    for (const CodecProfile& p : codec.profiles) {
        if (*word == p.word) return &p;
    }
    return nullptr;
}

std::string profileWords(const VideoCodec& codec) {
    std::string text;
    for (const CodecProfile& p : codec.profiles) text += (text.empty() ? "" : ", ") + std::string(p.word);
    return text;
}

std::span<const HardwareEncoder> hardwareEncoders() { return kHardware; }

const HardwareEncoder* hardwareEncoderNamed(const std::string& name) {
    for (const HardwareEncoder& h : kHardware) {
        if (name == h.name) return &h;
    }
    return nullptr;
}

bool isVideoCodecWord(const std::string& word) {
    return videoCodecNamed(word) != nullptr || hardwareEncoderNamed(word) != nullptr;
}

std::string videoCodecWords() { return wordsOf(videoCodecs()); }

std::span<const AudioCodec> audioCodecs() { return kAudioCodecs; }

const AudioCodec* audioCodecNamed(const std::string& name) {
    for (const AudioCodec& c : kAudioCodecs) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::vector<const AudioCodec*> defaultAudioCodecs(const std::string& muxer) {
    if (muxer == "gif") return {};
    if (muxer == "webm") return {audioCodecNamed("opus"), audioCodecNamed("vorbis")};
    return {audioCodecNamed("aac")};
}

std::string audioCodecWords() { return wordsOf(audioCodecs()); }

const Placement* placementIn(std::span<const Placement> containers, const std::string& muxer) {
    for (const Placement& p : containers) {
        if (muxer == p.muxer) return &p;
    }
    return nullptr;
}

EncoderBudget encoderBudget(int width, int height, int cores, int lookahead) {
    // An encoder holds about three pictures' worth of 8-bit RGB bytes for
    // each frame it codes at once (its frame, references, analysis) and
    // about one for each frame it looks ahead: 512 MiB of them in all,
    // i.e. about 21 frames' worth at 3840 x 2160 and 86 at 1920 x 1080.
    // Where that leaves too few frames in flight to keep the cores busy,
    // the threads share each frame by slices instead, which costs no
    // further pictures.
    constexpr int64_t kBudget = int64_t{512} << 20;
    const int64_t frame = std::max<int64_t>(int64_t{1} * width * height * 3, 1);
    const int64_t units = kBudget / frame;
    const int64_t usable = std::max(1, cores > 0 ? cores : usableCores());
    EncoderBudget budget;
    budget.lookahead = static_cast<int>(std::clamp<int64_t>(units / 4, std::min(6, lookahead), std::max(0, lookahead)));
    const int64_t frames = (units - budget.lookahead) / 4;
    budget.frames = static_cast<int>(std::clamp<int64_t>(frames, 1, usable * 3 / 2 + 1));
    if (frames < 4 && usable > 1) {
        budget.sliced = true;
        budget.threads = static_cast<int>(std::min<int64_t>(usable, 8));
    } else {
        budget.threads = static_cast<int>(std::clamp<int64_t>(frames, 1, usable * 3 / 2 + 1));
    }
    return budget;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace kvrmedia
