// Every codec of the codec table that this FFmpeg can encode, written by
// kvr render and kvr join in the containers that take it, on clips made
// here by the ffmpeg program: ffprobe finds the codec, tag, pixel format,
// profile and sound the table promises, and the file decodes without an
// error. Pairs the table refuses are refused before anything is written.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/ffmpeg_clips.h"
#include "tests/tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::decodeErrors;
using kvrtest::kvr;
using kvrtest::ToolRun;

using Stream = kvrtest::ProbedStream;

// ffprobe's view of the first video and the first sound stream.
std::map<std::string, Stream> probe(const fs::path& file) {
    std::map<std::string, Stream> first;
    for (const Stream& s : kvrtest::probeStreams(
             file, "stream=codec_type,codec_name,codec_tag_string,pix_fmt,profile,sample_rate,channel_layout")) {
        // ffprobe lists streams in index order and try_emplace leaves an existing key alone, so
        // the first stream of each type stays and later ones are dropped. A stream without
        // codec_type goes under the empty key instead of making at() throw.
        first.try_emplace(s.count("codec_type") != 0 ? s.at("codec_type") : "", s);
    }
    return first;
}

// True as soon as one name of the list, split at single spaces, is an encoder of the libavcodec
// this test program is linked with; an empty list gives false. For "libsvtav1 libaom-av1 librav1e"
// the pieces start at 0, 10 and 21, so a table row can accept any of several encoders for one
// codec.
bool hasEncoder(const char* names) {
    std::string list = names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(' ', at);
        // The last name has no space after it. Taking the list's length as its end puts the next
        // start past the list and ends the loop; npos plus one would wrap to 0 and start over.
        if (end == std::string::npos) end = list.size();
        if (avcodec_find_encoder_by_name(list.substr(at, end - at).c_str()) != nullptr) return true;
        at = end + 1;
    }
    return false;
}

TEST(Codecs, EachEncoderInEachContainerIsTaggedAndDecodes) {
    REQUIRE_FFMPEG();
    const fs::path dir = kvrtest::scratch("codecs");
    // A clip with a stereo tone at 44.1 kHz, as cameras and editors write.
    const fs::path clip = dir / "toned.mkv";
    // 0.6 s at 25 frames a second is 15 frames. The sine source is mono, so -ac 2 makes the stereo
    // that the sound rows expect back, and FLAC stores 44.1 kHz without loss.
    const ToolRun made = kvrtest::runProgram(
        KVR_FFMPEG_PATH, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=256x144:rate=25", "-f", "lavfi",
                          "-i", "sine=frequency=440:sample_rate=44100", "-t", "0.6", "-ac", "2", "-pix_fmt", "yuv420p",
                          "-c:v", "libx264", "-c:a", "flac", clip.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    struct Case {
        const char* encoders;  // the case runs when this FFmpeg has one of these
        // Starts with "join" for a row that goes through kvr join; otherwise it holds only options
        // for kvr render. It must not be empty, as the loop looks at its first element.
        std::vector<std::string> args;
        const char* file;
        const char* codec;
        // As ffprobe spells it: [0][0][0][0] is a tag of four zero bytes, seen here in rows
        // written to Matroska or WebM, which name a codec by an ID string of their own.
        const char* tag;
        const char* pixelFormat;
        const char* profile;  // ffprobe's words; null: not checked
        const char* sound;    // null: no sound stream
        const char* rate;
        const char* layout;
    };
    // A row reads: encoders, options, file, then what ffprobe must report. In the sound rows the
    // clip's 44100 Hz comes back for PCM, FLAC, Vorbis, MP3 and AAC, while the Opus row expects
    // 48000, as Opus does not code at 44.1 kHz.
    const std::vector<Case> cases = {
        {"libx265", {"--codec", "hevc"}, "hevc.mp4", "hevc", "hvc1", "yuv420p", "Main", nullptr, "", ""},
        {"libx265", {"--codec", "hevc", "--pix-fmt", "yuv422p10le"}, "hevc.mkv", "hevc", "[0][0][0][0]",
         "yuv422p10le", "Rext", nullptr, "", ""},
        {"libsvtav1 libaom-av1 librav1e", {"--codec", "av1"}, "av1.mp4", "av1", "av01", "yuv420p", "Main", nullptr, "",
         ""},
        {"libsvtav1 libaom-av1 librav1e", {"--codec", "av1"}, "av1.webm", "av1", "[0][0][0][0]", "yuv420p", nullptr,
         nullptr, "", ""},
        {"libvpx-vp9", {"--codec", "vp9", "--pix-fmt", "yuv420p10le"}, "vp9.mp4", "vp9", "vp09", "yuv420p10le",
         "Profile 2", nullptr, "", ""},
        {"prores_ks", {"--codec", "prores"}, "prores.mov", "prores", "apch", "yuv422p10le", "HQ", nullptr, "", ""},
        {"prores_ks", {"--codec", "prores", "--profile", "422"}, "prores_422.mov", "prores", "apcn", "yuv422p10le",
         "Standard", nullptr, "", ""},
        {"prores_ks", {"--codec", "prores", "--profile", "4444"}, "prores4444.mov", "prores", "ap4h", "yuv444p12le",
         "4444", nullptr, "", ""},
        {"prores_ks", {"--codec", "prores", "--profile", "422hq"}, "prores_hq.mkv", "prores", "apch", "yuv422p10le",
         "HQ", nullptr, "", ""},
        {"dnxhd", {"--codec", "dnxhr"}, "dnxhr.mov", "dnxhd", "AVdh", "yuv422p", "DNXHR HQ", nullptr, "", ""},
        {"dnxhd", {"--codec", "dnxhr", "--profile", "hqx"}, "dnxhr_hqx.mov", "dnxhd", "AVdh", "yuv422p10le",
         "DNXHR HQX", nullptr, "", ""},
        {"dnxhd", {"--codec", "dnxhr", "--pix-fmt", "yuv422p10le"}, "dnxhr_10.mov", "dnxhd", "AVdh", "yuv422p10le",
         "DNXHR HQX", nullptr, "", ""},
        {"dnxhd", {"--codec", "dnxhr", "--profile", "444"}, "dnxhr_444.mov", "dnxhd", "AVdh", "yuv444p10le",
         "DNXHR 444", nullptr, "", ""},
        {"ffv1", {"--codec", "ffv1"}, "ffv1.mkv", "ffv1", "FFV1", "yuv444p", nullptr, nullptr, "", ""},
        {"ffv1", {"--codec", "ffv1", "--pix-fmt", "yuv422p10le"}, "ffv1_10.mkv", "ffv1", "FFV1", "yuv422p10le", nullptr,
         nullptr, "", ""},
        // Sound, through kvr join: the clip's rate and channels kept.
        {"prores_ks", {"join", "--codec", "prores", "--audio-codec", "pcm24"}, "prores_pcm.mov", "prores", "apch",
         "yuv422p10le", nullptr, "pcm_s24le", "44100", "stereo"},
        {"libx264", {"join", "--audio-codec", "pcm"}, "h264_pcm.mov", "h264", "avc1", "yuv420p", nullptr, "pcm_s16le",
         "44100", "stereo"},
        {"ffv1", {"join", "--codec", "ffv1", "--audio-codec", "flac"}, "ffv1_flac.mkv", "ffv1", "FFV1",
         "yuv444p", nullptr, "flac", "44100", "stereo"},
        {"dnxhd", {"join", "--codec", "dnxhr", "--audio-codec", "pcm"}, "dnxhr_pcm.mov", "dnxhd", "AVdh", "yuv422p",
         nullptr, "pcm_s16le", "44100", "stereo"},
        {"libx265", {"join", "--codec", "hevc", "--audio-codec", "opus", "--audio-bitrate", "128k"}, "hevc_opus.mp4",
         "hevc", "hvc1", "yuv420p", nullptr, "opus", "48000", "stereo"},
        {"libvpx-vp9", {"join", "--audio-codec", "vorbis", "--audio-bitrate", "160k"}, "vp9_vorbis.webm", "vp9",
         "[0][0][0][0]", "yuv420p", nullptr, "vorbis", "44100", "stereo"},
        {"libmp3lame", {"join", "--audio-codec", "mp3", "--audio-bitrate", "192k"}, "h264_mp3.mov", "h264", "avc1",
         "yuv420p", nullptr, "mp3", "44100", "stereo"},
        {"libx264", {"join", "--audio-bitrate", "256k"}, "h264_aac.mp4", "h264", "avc1", "yuv420p", nullptr, "aac",
         "44100", "stereo"},
    };
    const std::vector<std::string> env = kvrtest::x265LeakAllowed(dir);
    // Counts the rows that were really run, so that a machine on which every row is skipped fails
    // at the end instead of passing without a check.
    int ran = 0;
    for (const Case& c : cases) {
        if (!hasEncoder(c.encoders)) {
            std::printf("no %s encoder here: %s is not tested\n", c.encoders, c.file);
            continue;
        }
        ++ran;
        const fs::path out = dir / c.file;
        const bool join = c.args.front() == "join";
        // join gets the toned clip as both A and B; render gets no clip at all, only the size, and
        // its rows expect no sound stream.
        std::vector<std::string> args = join ? std::vector<std::string>{"join", clip.string(), clip.string()}
                                             : std::vector<std::string>{"render", "--size", "256x144"};
        // "join" already stands at the front, so a join row is copied from its second word on.
        // {"join", "--audio-codec", "pcm"} becomes: join, clip, clip, --audio-codec pcm, --frames
        // 4, -o and the file.
        args.insert(args.end(), c.args.begin() + (join ? 1 : 0), c.args.end());
        args.insert(args.end(), {"--frames", "4", "-o", out.string()});
        const ToolRun run = kvr(args, env);
        ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_FALSE(run.has("[info]")) << c.file << ": the encoder's own chatter: " << run.err;
        std::map<std::string, Stream> streams = probe(out);
        // operator[] adds an empty entry when there is no video stream, so the comparisons below
        // fail with the file's name rather than throw.
        Stream& video = streams["video"];
        EXPECT_EQ(video["codec_name"], c.codec) << c.file;
        EXPECT_EQ(video["codec_tag_string"], c.tag) << c.file;
        EXPECT_EQ(video["pix_fmt"], c.pixelFormat) << c.file;
        if (c.profile != nullptr) {
            EXPECT_EQ(video["profile"], c.profile) << c.file;
        }
        if (c.sound == nullptr) {
            // count() and not operator[], which would itself add the sound stream that must be
            // absent.
            EXPECT_EQ(streams.count("audio"), 0u) << c.file;
        } else {
            Stream& sound = streams["audio"];
            EXPECT_EQ(sound["codec_name"], c.sound) << c.file;
            EXPECT_EQ(sound["sample_rate"], c.rate) << c.file;
            EXPECT_EQ(sound["channel_layout"], c.layout) << c.file;
        }
        EXPECT_EQ(decodeErrors(out), "") << c.file;
    }
    EXPECT_GT(ran, 0);

    // Refused before anything is written, with what to do instead.
    struct Refusal {
        // The whole command with its subcommand, unlike the rows above; the loop adds only frames,
        // size and output.
        std::vector<std::string> args;
        // Two rows may share a name, as p.mov does, since no refused run may leave a file behind.
        const char* file;
        // A piece of the message. Some stop in the middle of a list, as "choose 422hq, 422," does,
        // so the entries further on are not checked.
        const char* says;
    };
    const std::vector<Refusal> refusals = {
        {{"render", "--codec", "prores"}, "prores.mp4", "a .mp4 file cannot hold prores video; write .mov, .mkv"},
        {{"render", "--codec", "av1"}, "av1.mov", "a .mov file cannot hold av1 video; write .mp4, .mkv, .webm"},
        {{"render", "--codec", "prores", "--profile", "9000"}, "p.mov", "ProRes has no profile '9000'; choose 422hq, 422,"},
        {{"render", "--codec", "hevc", "--profile", "4444"}, "p.mp4", "HEVC has no profiles to choose from"},
        {{"render", "--codec", "prores", "--pix-fmt", "yuv420p"}, "p.mov",
         "takes no pixel format 'yuv420p' in profile 422hq; it takes yuv422p10le"},
        {{"render", "--codec", "ffv1", "--crf", "10"}, "f.mkv", "the CRF needs H.264, HEVC, VP9 or AV1"},
        {{"render", "--codec", "dnxhr", "--encoder-preset", "fast"}, "d.mov", "the encoder preset needs"},
        {{"render", "--codec", "h265"}, "h.mp4", "--codec: 'h265' is not one of h264, hevc, vp9, av1, prores"},
        {{"join", clip.string(), clip.string(), "--audio-codec", "flac"}, "j.mp4",
         "a .mp4 file cannot hold FLAC sound; write .mkv"},
        {{"join", clip.string(), clip.string(), "--audio-codec", "pcm", "--audio-bitrate", "128k"}, "j.mov",
         "--audio-bitrate: PCM 16-bit sound is not coded at a bit rate"},
        {{"join", clip.string(), clip.string(), "--audio-codec", "ac3"}, "j.mkv",
         "--audio-codec: 'ac3' is not one of aac, opus"},
        {{"join", clip.string(), clip.string(), "--audio-bitrate", "lots"}, "j.mkv",
         "--audio-bitrate: 'lots' is not a bit rate"},
    };
    for (const Refusal& r : refusals) {
        const fs::path out = dir / r.file;
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--frames", "2", "--size", "256x144", "-o", out.string()});
        const ToolRun run = kvr(args, env);
        EXPECT_NE(run.status, 0) << r.file;
        EXPECT_TRUE(run.has(r.says)) << r.file << ": " << run.err;
        EXPECT_FALSE(fs::exists(out)) << r.file;
    }
    fs::remove_all(dir);
}

// A hardware encoder without its device: a plain message naming the device
// and the software codec to use instead, and no file.
TEST(Codecs, HardwareEncoderWithoutItsDeviceSaysSo) {
    const fs::path dir = kvrtest::scratch("hardware");
    struct Case {
        const char* encoder;
        const char* device;  // a path whose presence means the device may be there
        const char* says;
    };
    const Case cases[] = {
        {"h264_vaapi", "/dev/dri", "the h264_vaapi encoder needs a VAAPI device"},
        {"hevc_nvenc", "/dev/nvidiactl", "the hevc_nvenc encoder needs an NVIDIA graphics card"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        // A row needs the encoder compiled into libavcodec and its device absent: without the
        // encoder there is no device to ask for, and with the device the encoding might succeed.
        if (avcodec_find_encoder_by_name(c.encoder) == nullptr || fs::exists(c.device)) continue;
        ++ran;
        const fs::path out = dir / (std::string(c.encoder) + ".mp4");
        const ToolRun run = kvr({"render", "--codec", c.encoder, "--frames", "2", "--size", "256x144", "-o", out.string()});
        EXPECT_EQ(run.status, 1) << c.encoder;
        EXPECT_TRUE(run.has(c.says)) << run.err;
        // Beyond the encoder's own text from the table, the message has to say that opening a
        // device was tried and that software encoding is the way out.
        EXPECT_TRUE(run.has("none could be opened on this machine")) << run.err;
        EXPECT_TRUE(run.has("to encode in software")) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // With no row tried nothing was checked, and the test reports itself as skipped rather than
    // passed.
    if (ran == 0) GTEST_SKIP() << "this machine has the devices, or FFmpeg lacks these encoders";
    fs::remove_all(dir);
}

}  // namespace

namespace {

// x264's threads and look-ahead follow the frame, not the cores: at 4K the
// threads share each frame by slices and look 6 frames ahead (so that a
// render stays well under 1.5 GB on any machine), while at 720p x264 works
// as it always has, on whole frames, a second (25 frames) ahead. x264
// writes its settings into the stream.
TEST(Codecs, X264MemoryFollowsTheFrameSize) {
    const fs::path dir = kvrtest::scratch("x264_budget");
    struct Case {
        const char* size;
        // Literal text of x264's settings, name and value together, so that sliced_threads=0 and
        // sliced_threads=1 cannot be taken for each other.
        const char* sliced;
        const char* lookahead;
    };
    const Case cases[] = {{"3840x2160", "sliced_threads=1", "rc_lookahead=6"},
                          {"1280x720", "sliced_threads=0", "rc_lookahead=25"}};
    for (const Case& c : cases) {
        const fs::path out = dir / (std::string(c.size) + ".mp4");
        // Two frames are enough, as x264 writes its settings at the start of the stream.
        const ToolRun run = kvr({"render", "--size", c.size, "--quality", "off", "--frames", "2", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // x264 stores its settings as plain text in a user data message ahead of the first
        // picture, so a search in the file's raw bytes finds them without decoding or taking the
        // container apart.
        const std::string bytes = kvrtest::readFile(out);
        EXPECT_NE(bytes.find(c.sliced), std::string::npos) << c.size;
        EXPECT_NE(bytes.find(c.lookahead), std::string::npos) << c.size;
        // Looked for at both sizes: threads and look-ahead change with the frame, the CRF of 16
        // does not.
        EXPECT_NE(bytes.find("crf=16.0"), std::string::npos) << c.size << ": the quality stays";
    }
    fs::remove_all(dir);
}

}  // namespace
