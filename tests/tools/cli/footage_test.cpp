// kvr on clips as cameras and editors make them (odd sizes, 29.97 and 25
// frames a second, variable rate, sound, other shapes, cut-off files),
// made here by the ffmpeg program; outputs checked with ffprobe.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "tests/tools/ffmpeg_clips.h"
#include "tests/tools/tool_run.h"
#include "tools/media/media.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::decodeErrors;
using kvrmedia::RgbFrame;
using kvrtest::kvr;
using kvrtest::kvrOnTerminal;
using kvrtest::scratch;
using kvrtest::ToolRun;
using kvrtest::makeClip;

// A test source clip of a size, rate and length, optionally with a tone.
fs::path testClip(const fs::path& dir, const std::string& name, const std::string& size, const std::string& rate,
                  const std::string& seconds, int toneRate = 0, const std::vector<std::string>& extra = {}) {
    // The options are kept in ffmpeg's order: inputs first, then what applies to the output. size
    // and rate go into the filter text as they are, so a rate may be a fraction such as
    // 30000/1001.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate};
    if (toneRate > 0) {
        // The tone is a second input with its own sample rate. With the default of 0 it is left
        // out and the clip has no sound stream, which the sound test needs for its silent clip.
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(toneRate)});
    }
    // Placed after the inputs, -t cuts the output; the lavfi sources themselves never end. At 25
    // frames a second "0.2" gives 5 frames.
    args.insert(args.end(), {"-t", seconds, "-pix_fmt", "yuv420p"});
    args.insert(args.end(), extra.begin(), extra.end());
    return makeClip(dir, name, args);
}

using Stream = kvrtest::ProbedStream;

// ffprobe's view of every stream of a file.
std::vector<Stream> probe(const fs::path& file) {
    return kvrtest::probeStreams(
        file,
        "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,sample_rate,duration,nb_frames,"
        "field_order,color_space,color_primaries,color_transfer,codec_tag_string,sample_aspect_ratio,"
        "display_aspect_ratio,channels,channel_layout");
}

// The first stream of that type, or null when there is none. The pointer goes into the caller's
// vector, so the vector has to outlive it: the result of probe() is kept in a variable first and
// not passed in directly.
const Stream* streamOf(const std::vector<Stream>& streams, const std::string& type) {
    for (const Stream& s : streams) {
        if (s.at("codec_type") == type) return &s;
    }
    return nullptr;
}

// For fields that hold a plain number, such as a duration in seconds. std::stod throws on "N/A",
// and it would read a rate of "30000/1001" as 30000.
double number(const Stream& s, const std::string& key) { return std::stod(s.at(key)); }

// Names beginning with a dot anywhere below dir, files and directories alike. kvr's output has
// such a name while it is being written, so the list tells both that a run has begun to write and
// whether it left something behind.
std::vector<std::string> hiddenFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') names.push_back(name);
    }
    return names;
}

// Mean red, green and blue over the whole frame, each on the 0 to 255 scale of the samples. Two
// pixels with a red of 255 and 0 give 127.5. A frame without pixels would divide zero by zero, so
// callers pass decoded frames.
std::array<double, 3> meanColour(const RgbFrame& frame) {
    std::array<double, 3> sum{0, 0, 0};
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += frame.at(x, y)[c];
        }
    }
    for (double& v : sum) v /= static_cast<double>(frame.width) * frame.height;
    return sum;
}

// Widths that are not a multiple of 16 (a phone's 1080, 1000, 1064, 1096):
// every command reads them whole, at their size and scaled. The
// AddressSanitizer build of this test checks every buffer FFmpeg writes.
TEST(Footage, WidthsThatAreNoMultipleOfSixteen) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("widths");
    // Each of the four leaves a remainder of 8 when divided by 16 (1080 = 67 x 16 + 8), so a
    // decoder that works in blocks of 16 writes past the visible width.
    for (const char* width : {"1000", "1064", "1096", "1080"}) {
        // 0.12 s at 25 frames a second is 3 frames, the number checked at the end of the loop. The
        // height of 18 is no multiple of 16 either.
        const fs::path clip = testClip(dir, std::string("w") + width + ".mp4", std::string(width) + "x18", "25", "0.12");
        const std::string name = std::string("r") + width;
        ToolRun run = kvr({"render", clip.string(), clip.string(), "--frames", "2", "-o", (dir / (name + ".mp4")).string()});
        ASSERT_EQ(run.status, 0) << width << ": " << run.err;
        const std::vector<Stream> out = probe(dir / (name + ".mp4"));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].at("width"), width);
        // The scaled path: 72x16 makes kvr resize the same frames. The slash at the end of the
        // output name asks for a folder of PNG frames instead of a video.
        run = kvr({"join", clip.string(), clip.string(), "--frames", "2", "--size", "72x16", "-o",
                   (dir / (name + "_join/")).string()});
        ASSERT_EQ(run.status, 0) << width << ": " << run.err;
        EXPECT_EQ(kvrmedia::readAllFrames(clip.string()).size(), 3u);
    }
}

// 10-bit and interlaced sources are read; a 10-bit source can be written
// 10-bit.
TEST(Footage, TenBitAndInterlacedSources) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("sources");
    const fs::path deep = makeClip(dir, "deep.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-t", "0.2",
                                                     "-pix_fmt", "yuv420p10le", "-c:v", "libx264"});
    // ildct and ilme switch the encoder to interlaced coding and -top 1 puts the top field first,
    // so B is interlaced while A is a 10-bit progressive clip.
    const fs::path woven = makeClip(dir, "woven.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-t", "0.2",
                                                       "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-top", "1"});
    const fs::path out = dir / "out.mov";
    const ToolRun run = kvr({"render", deep.string(), woven.string(), "--frames", "4", "--fields", "tff", "--pix-fmt",
                             "yuv422p10le", "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Stream v = probe(out).at(0);
    EXPECT_EQ(v.at("pix_fmt"), "yuv422p10le");
    EXPECT_EQ(v.at("field_order"), "tt");
    const RgbFrame first = kvrmedia::readAllFrames(out.string()).at(0);
    // The mean red and green together must pass 100 of a possible 510. A frame that came out black
    // would give about 0.
    EXPECT_GT(meanColour(first)[0] + meanColour(first)[1], 100) << "a picture, not black";
}

// `in` copied to `out` with a display matrix that turns it by `degrees`
// counter-clockwise, as a phone tags its portrait video.
bool withRotation(const fs::path& in, const fs::path& out, double degrees) {
    AVFormatContext* input = nullptr;
    // Nothing else is open yet, so this failure can return at once; later ones go through `ok` to
    // the clean-up at the end.
    if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
    avformat_find_stream_info(input, nullptr);
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, nullptr, out.c_str());
    AVStream* stream = avformat_new_stream(output, nullptr);
    avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar);
    // The tag belongs to the input's container. Zero lets the output's muxer choose its own; a
    // copied tag could be refused when the header is written.
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[0]->time_base;
    // The matrix is nine 32-bit integers, owned by the stream and freed with the output context.
    // It is attached before the header is written, when the stream's description has to be
    // complete.
    uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    int32_t values[9];
    av_display_rotation_set(values, degrees);
    std::memcpy(matrix, values, sizeof values);
    bool ok = avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == 0) {
            // The muxer may have replaced the time base asked for when it wrote the header, so the
            // timestamps are converted to what the stream says now.
            av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
            packet->stream_index = 0;
            ok = av_interleaved_write_frame(output, packet) >= 0;
        }
        // Needed for packets of other streams, which are skipped; for a written one the muxer has
        // already taken the reference and this does nothing.
        av_packet_unref(packet);
    }
    // An MP4 file gets its index with the trailer, so without this call the copy could not be
    // played. After an error it is left out and the function returns false.
    ok = ok && av_write_trailer(output) >= 0;
    av_packet_free(&packet);
    // The file is closed before the context that holds its handle is freed. These calls also run
    // after a failure, and avio_closep accepts a null handle.
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

// A phone's portrait video, stored landscape and tagged to be turned, is
// shown upright, as FFmpeg's own player shows it.
TEST(Footage, TurnedPhoneVideoIsShownUpright) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("turned");
    const fs::path stored = testClip(dir, "stored.mp4", "64x36", "25", "0.2");
    // The stored picture is 64x36. Turned by 90 or -90 degrees it is 36x64 upright; by 180 it
    // stays 64x36, where only the pixels can show that the turn was made.
    for (const int degrees : {90, -90, 180}) {
        const fs::path phone = dir / ("phone" + std::to_string(degrees + 180) + ".mp4");
        ASSERT_TRUE(withRotation(stored, phone, degrees));
        const fs::path reference = dir / ("upright" + std::to_string(degrees + 180) + ".png");
        // ffmpeg applies the display matrix by itself when it decodes, so the first frame it
        // writes is the upright picture to compare with.
        makeClip(dir, reference.filename().string(), {"-i", phone.string(), "-frames:v", "1"});
        const RgbFrame upright = kvrmedia::readAllFrames(reference.string()).at(0);
        const fs::path out = dir / ("out" + std::to_string(degrees + 180) + "/");
        const ToolRun run = kvr({"render", phone.string(), phone.string(), "--frames", "2", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const RgbFrame frame = kvrmedia::readAllFrames((out / "out_0001.png").string()).at(0);
        ASSERT_EQ(frame.width, upright.width) << degrees;
        ASSERT_EQ(frame.height, upright.height) << degrees;
        double difference = 0;
        // The mean distance per sample, not equality, as the two pictures reach PNG by different
        // ways. Less than 12 of 255 passes. The sizes were asserted above because one index runs
        // through both pictures.
        for (size_t i = 0; i < frame.rgb.size(); ++i) difference += std::abs(frame.rgb[i] - upright.rgb[i]);
        EXPECT_LT(difference / static_cast<double>(frame.rgb.size()), 12) << degrees << " degrees";
    }
}

// Runs kvr and sends it `signal` as soon as its temporary output shows.
void crashWhileWriting(const fs::path& dir, const std::vector<std::string>& args, int signal) {
    // argv owns the text and cargv only points into it, so argv must not change once the pointers
    // are taken. The list ends with a null pointer, as exec expects.
    std::vector<std::string> argv = {KVR_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KVR_TOOL_PATH, &actions, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal must hit while the output is being written, so the folder is looked at every 5 ms
    // until a hidden name shows. The 60 s limit keeps a kvr that ended early or never wrote from
    // hanging the test.
    while (hiddenFiles(dir).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(hiddenFiles(dir).empty()) << "the temporary output never showed";
    ::kill(pid, signal);
    // Waiting reaps the child and makes sure that it is gone before the caller looks for
    // leftovers.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // The process must be reported as killed by the same signal. A handler that removed the
    // temporary output and then called exit would fail here; it has to let the signal end the
    // program.
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "status " << raw;
}

// A program that dies of an abort (as a corrupted heap makes it) or a
// segmentation fault leaves no hidden temporary file or directory.
TEST(Footage, ACrashLeavesNoTemporaryFile) {
    const fs::path dir = scratch("crash");
    // Each signal is tried on a video and on a folder of frames. 400 frames make a run long enough
    // to be caught at work.
    for (int signal : {SIGABRT, SIGSEGV}) {
        crashWhileWriting(dir, {"render", "--frames", "400", "--size", "320x240", "-o", (dir / "x.mp4").string()},
                          signal);
        // The message is built only when the check fails, so [0] is not reached with an empty
        // list.
        EXPECT_TRUE(hiddenFiles(dir).empty()) << hiddenFiles(dir)[0];
        crashWhileWriting(dir, {"render", "--frames", "400", "--size", "320x240", "-o", (dir / "frames/").string()},
                          signal);
        EXPECT_TRUE(hiddenFiles(dir).empty()) << hiddenFiles(dir)[0];
    }
    // The final name must be missing too: an output that was cut short may not pass for a finished
    // one.
    EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

// An input is never written over; an existing output only with -y; the
// container and codec follow the name; a directory is made.
TEST(Outputs, NamesDecideAndNothingIsWrittenOver) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("outputs");
    const fs::path a = testClip(dir, "a.mp4", "64x36", "25", "0.4");
    const std::string before = kvrtest::readFile(a);
    ToolRun run = kvr({"join", a.string(), "pattern:rings", "--frames", "2", "-o", a.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("is the input")) << run.err;
    // The added "." gives a path that differs as text but names the same file, so comparing the
    // two names as strings would not be enough.
    run = kvr({"render", a.string(), "--frames", "2", "-y", "-o", (dir / "." / "a.mp4").string()});
    EXPECT_EQ(run.status, 2) << "not even with -y, nor by another spelling of its name";
    EXPECT_EQ(kvrtest::readFile(a), before);

    const std::string out = (dir / "out.mp4").string();
    // Frame counts tell the runs apart: the first writes 2 frames, the refused one would have
    // written 3, and after it ffprobe must still find 2. Only the run with -y makes it 3.
    ASSERT_EQ(kvr({"render", "--frames", "2", "--size", "32x18", "-o", out}).status, 0);
    run = kvr({"render", "--frames", "3", "--size", "32x18", "-o", out});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("exists; give -y")) << run.err;
    EXPECT_EQ(probe(out).at(0).at("nb_frames"), "2");
    ASSERT_EQ(kvr({"render", "--frames", "3", "--size", "32x18", "-o", out, "-y"}).status, 0);
    EXPECT_EQ(probe(out).at(0).at("nb_frames"), "3");

    // Neither new nor new/frames exists, so both levels have to be made. The second identical run
    // then finds frame files and is refused like an existing video.
    run = kvr({"render", "--frames", "2", "--size", "32x18", "-o", (dir / "new" / "frames/").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "new" / "frames" / "out_0002.png"));
    run = kvr({"render", "--frames", "2", "--size", "32x18", "-o", (dir / "new" / "frames/").string()});
    EXPECT_EQ(run.status, 2) << "the frames are there already";

    run = kvr({"render", "--frames", "2", "-o", (dir / "x.avi").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has(".mp4, .mov, .mkv, .webm, .gif")) << run.err;

    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Text as ffprobe gives it. An empty pixelFormat or space means that it is not checked.
        std::string codec, pixelFormat, width, height, space;
    };
    // The colour space follows the output's size: 36 lines give smpte170m, 576 lines bt470bg and
    // 720 lines bt709. A 65x37 picture becomes 66x38, because yuv420p stores one colour sample for
    // two by two pixels and needs even sides.
    const Case cases[] = {
        {"c.mov", {}, "h264", "yuv420p", "64", "36", "smpte170m"},
        {"c.mkv", {"--codec", "mpeg4"}, "mpeg4", "yuv420p", "64", "36", "smpte170m"},
        {"c.webm", {}, "vp9", "yuv420p", "64", "36", "smpte170m"},
        {"c.gif", {}, "gif", "", "64", "36", ""},
        {"odd.mp4", {"--size", "65x37"}, "h264", "yuv420p", "66", "38", "smpte170m"},
        {"pal.mp4", {"--size", "72x576"}, "h264", "yuv420p", "72", "576", "bt470bg"},
        {"hd.mp4", {"--size", "1280x720", "--preview", "1/1"}, "h264", "yuv420p", "1280", "720", "bt709"},
        {"deep.mkv", {"--pix-fmt", "yuv420p10le"}, "h264", "yuv420p10le", "64", "36", "smpte170m"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "--frames", "2", "--size", "64x36", "-o", (dir / c.name).string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run = kvr(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find(".kvr-"), std::string::npos) << "no temporary name: " << run.err;
        EXPECT_EQ(run.out.find(".kvr-"), std::string::npos) << run.out;
        const std::vector<Stream> streams = probe(dir / c.name);
        ASSERT_EQ(streams.size(), 1u) << c.name;
        EXPECT_EQ(streams[0].at("codec_name"), c.codec) << c.name;
        if (!c.pixelFormat.empty()) {
            EXPECT_EQ(streams[0].at("pix_fmt"), c.pixelFormat) << c.name;
        }
        EXPECT_EQ(streams[0].at("width"), c.width) << c.name;
        EXPECT_EQ(streams[0].at("height"), c.height) << c.name;
        if (!c.space.empty()) {
            EXPECT_EQ(streams[0].at("color_space"), c.space) << c.name;
            // The bt470bg and smpte170m rows expect one transfer value, as the two BT.601 variants
            // differ in primaries and not in curve; only bt709 repeats its own name.
            EXPECT_EQ(streams[0].at("color_transfer"), c.space == "bt709" ? "bt709" : "smpte170m") << c.name;
        }
    }
    run = kvr({"render", "--frames", "2", "--pix-fmt", "rgb48", "-o", (dir / "bad.mp4").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("yuv420p10le")) << "the formats it takes are named: " << run.err;
}

// Every codec in every container kvr writes is tagged as players look for
// it and decodes without an error, 10-bit H.264 in MOV at the sizes and
// rates the mov muxer would take for AVC-Intra included; a pair a
// container cannot hold is refused before anything is written.
TEST(Outputs, EveryCodecAndContainerPairIsTaggedAndDecodes) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("codec_tags");
    struct Pair {
        const char* extension;
        const char* codec;
        const char* tag;  // null: the pair is refused
    };
    // "gif " has its blank because a tag is four characters long.
    const Pair pairs[] = {
        {"mp4", "h264", "avc1"},  {"mp4", "mpeg4", "mp4v"},  {"mp4", "vp9", "vp09"}, {"mp4", "gif", nullptr},
        {"mov", "h264", "avc1"},  {"mov", "mpeg4", "mp4v"},  {"mov", "gif", "gif "}, {"mov", "vp9", nullptr},
        {"mkv", "h264", "[0][0][0][0]"}, {"mkv", "mpeg4", "[0][0][0][0]"}, {"mkv", "vp9", "[0][0][0][0]"},
        {"mkv", "gif", nullptr},  {"webm", "vp9", "[0][0][0][0]"}, {"webm", "h264", nullptr},
        {"webm", "mpeg4", nullptr}, {"gif", "gif", "[0][0][0][0]"}, {"gif", "h264", nullptr},
    };
    for (const Pair& p : pairs) {
        // Codec and extension together make the name, so every pair has its own file and the check
        // that a refused one is missing cannot meet an earlier output.
        const fs::path out = dir / (std::string(p.codec) + "." + p.extension);
        const ToolRun run = kvr({"render", "--frames", "3", "--size", "64x36", "--codec", p.codec, "-o", out.string()});
        if (p.tag == nullptr) {
            EXPECT_EQ(run.status, 1) << out;
            EXPECT_TRUE(run.has("cannot hold " + std::string(p.codec) + " video; write .")) << run.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(run.status, 0) << out << ": " << run.err;
        EXPECT_EQ(probe(out).at(0).at("codec_tag_string"), p.tag) << out;
        EXPECT_EQ(decodeErrors(out), "") << out;
    }
    struct Deep {
        const char *size, *rate, *pixelFormat;
    };
    const Deep deep[] = {{"960x720", "50", "yuv420p10le"}, {"1440x1080", "25", "yuv420p10le"},
                         {"960x720", "24", "yuv420p10le"}, {"1920x1080", "25", "yuv422p10le"}};
    for (const Deep& d : deep) {
        const fs::path out = dir / (std::string("deep_") + d.size + "_" + d.rate + ".mov");
        const ToolRun run = kvr({"render", "--frames", "2", "--size", d.size, "--fps", d.rate, "--preview", "1/1",
                                 "--pix-fmt", d.pixelFormat, "--encoder-preset", "ultrafast", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << out << ": " << run.err;
        EXPECT_EQ(probe(out).at(0).at("codec_tag_string"), "avc1") << out;
        EXPECT_EQ(decodeErrors(out), "") << out;
    }
    const fs::path toned = testClip(dir, "toned.mp4", "64x36", "25", "0.4", 48000, {"-c:a", "aac"});
    const fs::path joined = dir / "joined.mov";
    const ToolRun run = kvr({"join", toned.string(), toned.string(), "--frames", "2", "-o", joined.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Stream> streams = probe(joined);
    ASSERT_TRUE(streamOf(streams, "audio"));
    EXPECT_EQ(streamOf(streams, "audio")->at("codec_tag_string"), "mp4a");
    EXPECT_EQ(decodeErrors(joined), "");
}

// Frames are taken by their timestamps at the output's rate: a 25 fps B
// after a 29.97 fps A keeps its speed, a variable-rate A gives its
// nominal rate, and --fps takes the forms editors write.
TEST(Join, FrameRatesFollowTheTimestamps) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("rates");
    const fs::path ntsc = testClip(dir, "ntsc.mp4", "64x36", "30000/1001", "1");
    const fs::path pal = testClip(dir, "pal.mp4", "64x36", "25", "1");
    // 60 frames at 30 a second with numbers 10 to 29 dropped. -fps_mode vfr keeps the gap in the
    // timestamps instead of filling it, so 40 frames still span 2 s.
    const fs::path vfr = makeClip(dir, "vfr.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=30", "-t", "2", "-vf",
                                                   "select='not(between(n,10,29))'", "-fps_mode", "vfr", "-pix_fmt",
                                                   "yuv420p"});
    struct Case {
        fs::path a, b;
        std::vector<std::string> options;
        const char* rate;
        int frames;
    };
    // Frames of A plus frames of B at the output's rate, less the 5 shared by the transition. One
    // second of pal at 29.97 takes 30 frames, so ntsc then pal gives 30 + 30 - 5 = 55; the other
    // way round it is 25 + 25 - 5 = 45. The gap in vfr is filled at 30 a second, hence 60 and not
    // 40.
    const Case cases[] = {
        {ntsc, pal, {}, "30000/1001", 30 + 30 - 5},
        {pal, ntsc, {}, "25/1", 25 + 25 - 5},
        {ntsc, pal, {"--fps", "29.97"}, "30000/1001", 55},
        {ntsc, pal, {"--fps", "50/2"}, "25/1", 45},
        {vfr, pal, {}, "30/1", 60 + 30 - 5},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path out = dir / ("out" + std::to_string(n++) + ".mp4");
        std::vector<std::string> args = {"join", c.a.string(), c.b.string(), "--frames", "5", "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = kvr(args);
        ASSERT_EQ(run.status, 0) << out << run.err;
        const Stream v = probe(out).at(0);
        EXPECT_EQ(v.at("r_frame_rate"), c.rate) << out;
        EXPECT_EQ(std::stoi(v.at("nb_frames")), c.frames) << out;
    }
}

// The decoded sound of a file, as mono samples at its own rate.
std::vector<float> soundOf(const fs::path& file, const fs::path& dir) {
    // Raw little-endian floats without a header, so the bytes can be copied straight into the
    // vector. The file is overwritten by each call with the same dir.
    const fs::path raw = dir / "sound.f32";
    const ToolRun run = kvrtest::runProgram(KVR_FFMPEG_PATH, {"-v", "error", "-y", "-i", file.string(), "-ac", "1",
                                                              "-f", "f32le", raw.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = kvrtest::readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Root mean square of count samples from `from` on. Samples past the end add nothing, yet the
// divisor stays count, so a sound that stops early counts as silence there. count must not be 0.
double rms(const std::vector<float>& s, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// The sound goes along: A's, an equal-power cross-fade, then B's (a clip
// without sound gives silence); --no-audio leaves it out.
TEST(Join, SoundIsKeptAndCrossFaded) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("sound");
    const fs::path a = testClip(dir, "a.mp4", "64x36", "25", "1", 44100, {"-c:a", "aac"});
    const fs::path silent = testClip(dir, "silent.mp4", "64x36", "25", "1");
    const fs::path out = dir / "out.mp4";
    // Both clips have 25 frames and share 10: 25 + 25 - 10 = 40 frames, or 1.6 s, which fixes the
    // times used below.
    ToolRun run = kvr({"join", a.string(), silent.string(), "--frames", "10", "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Stream> streams = probe(out);
    ASSERT_EQ(streams.size(), 2u);
    const Stream* video = streamOf(streams, "video");
    const Stream* audio = streamOf(streams, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(audio->at("sample_rate"), "44100") << "A's rate";
    EXPECT_EQ(std::stoi(video->at("nb_frames")), 40);
    // One frame's length of difference, 0.04 s, is allowed, since AAC codes its sound in whole
    // blocks that need not end with the video.
    EXPECT_NEAR(number(*audio, "duration"), number(*video, "duration"), 1.0 / 25);

    // A's tone; the fade from 0.6 s to 1 s, at its middle at cos 45 degrees
    // (-3 dB, where a linear fade is at -6 dB); then B's silence.
    const std::vector<float> s = soundOf(out, dir);
    // Positions are seconds times 44100: 0.1 s is sample 4410, 0.8 s is 35280 and 1.2 s is 52920.
    // The first window ends well before the fade and the last begins 0.2 s after it.
    const double tone = rms(s, 4410, 4410);          // 0.1 .. 0.2 s
    const double middle = rms(s, 35280 - 441, 882);  // 0.8 s +- 10 ms
    const double end = rms(s, 52920, 4410);          // 1.2 .. 1.3 s
    EXPECT_GT(tone, 0.05);
    // The square root of 0.5 is 0.707; with 0.08 either way the ratio may be 0.627 to 0.787, which
    // leaves out the 0.5 of a linear fade.
    EXPECT_NEAR(middle / tone, std::sqrt(0.5), 0.08);
    EXPECT_LT(end, 0.01 * tone);

    // With A silent the output must still have a sound stream for B's half. In the run after it
    // both clips have sound, so the missing stream is the work of --no-audio.
    run = kvr({"join", silent.string(), a.string(), "--frames", "10", "-o", (dir / "b_only.mkv").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(probe(dir / "b_only.mkv").size(), 2u) << "B's sound after A's silence";
    run = kvr({"join", a.string(), a.string(), "--frames", "10", "--no-audio", "-o", (dir / "none.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(probe(dir / "none.mp4").size(), 1u);
}

// The highest sample of a file's sound, every channel decoded as it is.
double peakOf(const fs::path& file, const fs::path& dir) {
    // Unlike soundOf there is no -ac, so ffmpeg does not mix the channels and the samples of all
    // of them come interleaved, which is all a maximum needs.
    const fs::path raw = dir / "peak.f32";
    const ToolRun run = kvrtest::runProgram(KVR_FFMPEG_PATH, {"-v", "error", "-y", "-i", file.string(), "-map", "0:a",
                                                              "-f", "f32le", raw.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = kvrtest::readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    double peak = 0;
    for (const float v : samples) peak = std::max(peak, double(std::fabs(v)));
    return peak;
}

// A's channels are kept (5.1 stays 5.1, a stereo B brought up to it, in
// MP4's AAC and WebM's Opus alike); where they must be mixed down, the
// mix-down is libswresample's standard one scaled not to clip: a 5.1 tone
// at 0.7 in every channel comes out at 0.7 in stereo (-3.1 dBFS, as
// `ffmpeg -ac 2` gives), not at 1.7.
TEST(Join, SurroundSoundKeepsItsChannelsOrIsMixedDownWithoutClipping) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("surround");
    // aevalsrc wants one expression per channel, separated by "|"; for two channels the text is
    // the tone, "|" and the tone again. channels has to match layout. The same phase everywhere
    // makes the channels add up fully in a mix-down, the worst case for clipping.
    auto toned = [&](const char* name, const char* level, const char* layout, int channels) {
        std::string tone = std::string(level) + "*sin(2*PI*440*t)";
        std::string all = tone;
        for (int c = 1; c < channels; ++c) all += "|" + tone;
        return makeClip(dir, name, {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-f", "lavfi", "-i",
                                    "aevalsrc=" + all + ":s=48000:c=" + layout, "-t", "1", "-pix_fmt", "yuv420p",
                                    "-c:a", "pcm_s16le"});
    };
    // 16-bit PCM holds these levels without a lossy codec's changes. In the rows that mix down,
    // the stereo A is quiet and the surround B loud, so the peak found there comes from B.
    const fs::path surround = toned("surround.mkv", "0.7", "5.1", 6);
    const fs::path stereo = toned("stereo.mkv", "0.1", "stereo", 2);
    struct Case {
        fs::path a, b;
        const char* output;
        const char *channels, *layout;
    };
    const Case cases[] = {
        {surround, surround, "kept.mp4", "6", "5.1"},   {surround, stereo, "up.mkv", "6", "5.1"},
        {surround, surround, "kept.webm", "6", "5.1"},  {stereo, surround, "down.mp4", "2", "stereo"},
        {stereo, surround, "down.webm", "2", "stereo"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / c.output;
        const ToolRun run = kvr({"join", c.a.string(), c.b.string(), "--frames", "5", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        EXPECT_TRUE(run.has(std::string(" ") + c.layout + " sound at 48000 Hz")) << run.out;
        const std::vector<Stream> streams = probe(out);
        const Stream* audio = streamOf(streams, "audio");
        ASSERT_TRUE(audio) << c.output;
        EXPECT_EQ(audio->at("channels"), c.channels) << c.output;
        EXPECT_EQ(audio->at("channel_layout"), c.layout) << c.output;
        // In the usual mix-down the centre and one surround channel are added to each side at
        // 0.707. From 0.7 in every channel that makes 0.7 x 2.414 = 1.69; divided by 2.414 it is
        // 0.7 again. The bounds of 0.6 and 0.8 leave room for the lossy codecs.
        if (std::string(c.layout) == "stereo") {
            const double peak = peakOf(out, dir);
            EXPECT_GT(peak, 0.6) << c.output;
            EXPECT_LT(peak, 0.8) << c.output << ": " << 20 * std::log10(peak) << " dBFS";
        }
        EXPECT_EQ(decodeErrors(out), "") << c.output;
    }
}

// --offset places the transition in A, --a-start and --b-start the clips'
// in-points: A red then green, B blue then yellow, one second each.
TEST(Join, OffsetAndInPoints) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("placement");
    auto twoColours = [&](const char* name, const char* first, const char* second) {
        // Each colour lasts 25 frames, joined by the concat filter into one stream of 2 s. lime is
        // FFmpeg's name for green at its full 255; its green is darker.
        return makeClip(dir, name, {"-f", "lavfi", "-i",
                                    std::string("color=c=") + first + ":s=32x18:r=25:d=1[a];color=c=" + second +
                                        ":s=32x18:r=25:d=1[b];[a][b]concat=n=2:v=1:a=0[out0]",
                                    "-pix_fmt", "yuv420p"});
    };
    const fs::path a = twoColours("a.mp4", "red", "lime");
    const fs::path b = twoColours("b.mp4", "blue", "yellow");
    // From second 1 on A is green and B yellow. The offset of 0.4 s leaves 10 frames of A before
    // the transition; B has 25 frames from its in-point, of which 5 go into the transition and 20
    // remain.
    const ToolRun run = kvr({"join", a.string(), b.string(), "--a-start", "1", "--b-start", "1", "--offset", "0.4",
                             "--frames", "5", "-o", (dir / "out/").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("10 frames of A, 5 of transition, 20 of B")) << run.out;
    // n counts from 1, as the files do: 1 to 10 are A, 11 to 15 the transition and 16 to 35 B. The
    // loops below look at the first and the last frame of each clip alone.
    auto colour = [&](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "out_%04d.png", n);
        return meanColour(kvrmedia::readAllFrames((dir / "out" / name).string()).at(0));
    };
    for (int n : {1, 10}) {
        EXPECT_LT(colour(n)[0], 40) << n << ": green, not red";
        EXPECT_GT(colour(n)[1], 200) << n;
    }
    for (int n : {16, 35}) {
        EXPECT_GT(colour(n)[0], 200) << n << ": yellow, not blue";
        EXPECT_LT(colour(n)[2], 40) << n;
    }
}

// A clip of another shape is fitted by its display shape (its pixels'
// aspect included): bars, cut off or stretched.
TEST(Render, FitPadsCropsOrStretches) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("fit");
    const fs::path wide = makeClip(dir, "wide.mp4", {"-f", "lavfi", "-i", "color=c=white:s=64x32:r=25:d=0.2",
                                                     "-pix_fmt", "yuv420p"});
    // 32 x 32 pixels twice as wide as high: 2:1 on screen, as `wide`.
    const fs::path anamorphic = makeClip(dir, "anamorphic.mp4", {"-f", "lavfi", "-i",
                                                                 "color=c=white:s=32x32:r=25:d=0.2", "-vf", "setsar=2",
                                                                 "-pix_fmt", "yuv420p"});
    struct Case {
        fs::path clip;
        const char* fit;
        bool bars;
    };
    // A 2:1 clip padded into 32x32 is 32x16, with 8 rows of bar above and below, so row 2 is bar
    // and row 16 is clip. The anamorphic clip has the same 2:1 on screen and must give the same
    // bars; crop and stretch fill the frame.
    const Case cases[] = {{wide, "pad", true}, {anamorphic, "pad", true}, {wide, "crop", false}, {wide, "stretch", false}};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path out = dir / ("f" + std::to_string(n++));
        const ToolRun run = kvr({"render", c.clip.string(), c.clip.string(), "--fit", c.fit, "--size", "32x32",
                                 "--frames", "2", "-o", out.string() + "/"});
        ASSERT_EQ(run.status, 0) << run.err;
        const RgbFrame frame = kvrmedia::readAllFrames((out / "out_0001.png").string()).at(0);
        EXPECT_EQ(frame.at(16, 2)[0] < 30, c.bars) << c.fit << " " << c.clip << ": the top row";
        EXPECT_GT(frame.at(16, 16)[0], 200) << "the middle is the clip";
        EXPECT_GT(frame.at(1, 16)[0], 200) << "full width";
    }
    // Without --fit the clip is padded too, which the red row shows. White has a high red as well,
    // so the low green is what tells the bar from the clip.
    const ToolRun red = kvr({"render", wide.string(), wide.string(), "--size", "32x32", "--frames", "2",
                             "--background", "red", "-o", (dir / "red/").string()});
    ASSERT_EQ(red.status, 0) << red.err;
    const RgbFrame frame = kvrmedia::readAllFrames((dir / "red" / "out_0001.png").string()).at(0);
    EXPECT_GT(frame.at(16, 2)[0], 200);
    EXPECT_LT(frame.at(16, 2)[1], 40) << "bars in the background colour";
}

// Anamorphic footage keeps its shape on screen: the output has A's storage
// size and pixel shape, clips are fitted by what the screen shows (a clip
// of A's display shape fills the frame, a 4:3 one gets bars at the
// sides), and --sar square pixels widen the frame to the same shape.
TEST(Join, AnamorphicFootageKeepsItsDisplayShape) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("anamorphic");
    auto white = [&](const char* name, const char* size, const std::vector<std::string>& shape) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("color=c=white:s=") + size + ":r=25:d=0.6"};
        args.insert(args.end(), shape.begin(), shape.end());
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
        return makeClip(dir, name, args);
    };
    // 48 samples at 4/3 are 64 wide to 36 high, which is 16:9. For the next clip 16:9 on 72x48
    // samples makes one pixel (16/9) / (72/48) = 32/27.
    const fs::path hdv = white("hdv.mp4", "48x36", {"-vf", "setsar=4/3"});  // 16:9 on screen
    const fs::path ntsc = white("ntsc.mp4", "72x48", {"-aspect", "16:9"});  // pixels 32:27
    const fs::path wide = white("wide.mp4", "64x36", {});
    const fs::path narrow = white("narrow.mp4", "48x36", {});  // 4:3 with square pixels
    struct Case {
        fs::path a, b;
        const char* output;
        std::vector<std::string> options;
        const char *width, *height, *sar, *dar;
        bool barsInB;  // B's frames are narrower than the screen's shape
    };
    // The narrow clip is 48 wide on a screen 64 wide, so it takes 36 of the 48 samples and leaves
    // 6 as a bar on each side; column 1 lies in it. With --sar 1:1 the 48 samples at 4:3 become
    // 64.
    const Case cases[] = {
        {hdv, wide, "hdv.mov", {}, "48", "36", "4:3", "16:9", false},
        {ntsc, wide, "ntsc.mkv", {}, "72", "48", "32:27", "16:9", false},
        {hdv, narrow, "pillars.mp4", {}, "48", "36", "4:3", "16:9", true},
        {hdv, wide, "square.mp4", {"--sar", "1:1"}, "64", "36", "1:1", "16:9", false},
        {wide, hdv, "square_a.mp4", {}, "64", "36", "1:1", "16:9", false},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / c.output;
        std::vector<std::string> args = {"join", c.a.string(), c.b.string(), "--frames", "3", "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = kvr(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        const Stream v = probe(out).at(0);
        EXPECT_EQ(v.at("width"), c.width) << c.output;
        EXPECT_EQ(v.at("height"), c.height) << c.output;
        // ffprobe gives no shape for square pixels that are not tagged.
        EXPECT_EQ(v.at("sample_aspect_ratio") == "N/A" ? "1:1" : v.at("sample_aspect_ratio"), c.sar) << c.output;
        if (std::string(c.sar) != "1:1") {
            EXPECT_EQ(v.at("display_aspect_ratio"), c.dar) << c.output;
        }
        const std::vector<RgbFrame> frames = kvrmedia::readAllFrames(out.string());
        ASSERT_GE(frames.size(), 20u) << c.output;
        // Each clip has 15 frames and 3 are shared, 27 in all. Frame 0 is A, which has to fill the
        // screen in every row, and the last one is B alone, which may have bars.
        for (const size_t n : {size_t{0}, frames.size() - 1}) {
            const RgbFrame& f = frames[n];
            EXPECT_GT(f.at(f.width / 2, 1)[0], 200) << c.output << " frame " << n << ": no bars above";
            const bool bars = n > 0 && c.barsInB;
            EXPECT_EQ(f.at(1, f.height / 2)[0] < 30, bars) << c.output << " frame " << n << ": the left edge";
        }
    }
    const ToolRun run = kvr({"join", hdv.string(), wide.string(), "--sar", "5", "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("--sar: '5' is not a pixel shape")) << run.err;
}

// High dynamic range clips (HLG, PQ), as phones record: A's colours are
// carried into the output when B has them too, B is brought to the
// output's colours otherwise (tone-mapped down to standard range), and
// what cannot be converted is refused with both clips named; the output
// is never tagged BT.709 or BT.601 over other colours.
TEST(Join, HighDynamicRangeColoursAreCarriedOrConverted) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("hdr");
    auto tagged = [&](const char* name, const char* colour, const char* transfer) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("color=") + colour + ":s=64x36:r=25:d=0.6",
                                         "-pix_fmt", "yuv420p10le", "-c:v", "libx264"};
        // A null transfer leaves the clip without these tags; otherwise primaries, transfer and
        // matrix are given together. The same grey code value stands for different light in HLG
        // and in PQ.
        if (transfer != nullptr) {
            args.insert(args.end(), {"-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"});
        }
        return makeClip(dir, name, args);
    };
    const fs::path hlg = tagged("hlg.mp4", "0x808080", "arib-std-b67");
    const fs::path pq = tagged("pq.mp4", "0x808080", "smpte2084");
    const fs::path red = tagged("red.mp4", "red", nullptr);
    struct Case {
        fs::path a, b;
        const char* output;
        const char *space, *primaries, *transfer;
    };
    // The output follows A in every row. In the last one A has no tags, and its 36 lines get
    // smpte170m for all three values, while the PQ clip is brought to them.
    const Case cases[] = {
        {hlg, hlg, "carried.mp4", "bt2020nc", "bt2020", "arib-std-b67"},
        {hlg, red, "red_in_hlg.mkv", "bt2020nc", "bt2020", "arib-std-b67"},
        {hlg, pq, "pq_in_hlg.mov", "bt2020nc", "bt2020", "arib-std-b67"},
        {red, pq, "pq_in_sdr.mp4", "smpte170m", "smpte170m", "smpte170m"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / c.output;
        const ToolRun run = kvr({"join", c.a.string(), c.b.string(), "--frames", "3", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        const Stream v = probe(out).at(0);
        EXPECT_EQ(v.at("color_space"), c.space) << c.output;
        EXPECT_EQ(v.at("color_primaries"), c.primaries) << c.output;
        EXPECT_EQ(v.at("color_transfer"), c.transfer) << c.output;
        EXPECT_EQ(decodeErrors(out), "") << c.output;
    }
    // B's last frame: BT.709 red in BT.2020 primaries is no longer pure
    // red; PQ grey at 92 nits tone-mapped is lighter than its signal.
    const RgbFrame redInHlg = kvrmedia::readAllFrames((dir / "red_in_hlg.mkv").string()).back();
    // Unconverted red has almost no green, so a green above 30 shows that the primaries were
    // converted. The last frame is taken, since there B stands alone after the 3 of the
    // transition.
    EXPECT_GT(redInHlg.at(32, 18)[1], 30) << "B converted, not only tagged";
    const RgbFrame pqInSdr = kvrmedia::readAllFrames((dir / "pq_in_sdr.mp4").string()).back();
    EXPECT_GT(pqInSdr.at(32, 18)[0], 128 + 15) << "tone-mapped";

    // The built-in pattern is untagged, and beside an HLG clip it is refused with status 1,
    // whereas the untagged file above was converted.
    ToolRun run = kvr({"join", hlg.string(), "pattern:bars", "--frames", "3", "-o", (dir / "bars.mp4").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has(hlg.string() + " is HLG (arib-std-b67), bt2020 primaries, pattern:bars is untagged")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "bars.mp4"));
    run = kvr({"join", hlg.string(), hlg.string(), "--frames", "3", "-o", (dir / "hlg.gif").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("a GIF picture cannot show HLG")) << run.err;
    run = kvr({"join", hlg.string(), hlg.string(), "--frames", "3", "-o", (dir / "frames/").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("PNG frames carry no colour tags")) << run.err;
}

// Interlaced output is flagged so that players deinterlace it, in the
// H.264 stream itself (all an MP4 or MOV player goes by) as in Matroska.
TEST(Render, InterlacedOutputCarriesItsFieldOrder) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("field_order");
    for (const char* container : {"mp4", "mov", "mkv"}) {
        for (const auto& [fields, order] : {std::pair{"tff", "tt"}, std::pair{"bff", "bb"}}) {
            const fs::path out = dir / (std::string(fields) + "." + container);
            const ToolRun run = kvr({"render", "--fields", fields, "--frames", "4", "--size", "64x36", "-o", out.string()});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(probe(out).at(0).at("field_order"), order) << out;
        }
    }
}

// An interlaced clip A gives the output its field order, with a note,
// unless --fields says otherwise or the output cannot be interlaced.
TEST(Join, AnInterlacedClipGivesItsFieldOrder) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("field_order_of_a");
    auto interlaced = [&](const char* name, const char* order) {
        return makeClip(dir, name, {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-t", "0.6", "-pix_fmt",
                                    "yuv420p", "-c:v", "libx264", "-x264-params", std::string(order) + "=1:pic-struct=1"});
    };
    const fs::path bottom = interlaced("bottom.mp4", "bff");
    const fs::path top = interlaced("top.mp4", "tff");
    // Checks the clip itself first: if ffmpeg had not made it bottom field first, the cases below
    // would say nothing about kvr.
    ASSERT_EQ(probe(bottom).at(0).at("field_order"), "bb");
    const fs::path progressive = testClip(dir, "progressive.mp4", "64x36", "25", "0.6");
    struct Case {
        fs::path a, b;
        const char* output;
        std::vector<std::string> options;
        const char* order;  // ffprobe's
        // Null means that no word of interlacing may appear.
        const char* note;
    };
    // A alone decides: progressive then bottom stays progressive without a note. --fields
    // overrides A, also without a note, and the WebM row is written all the same but has to say
    // something about it.
    const Case cases[] = {
        {bottom, progressive, "bottom_first.mov", {}, "bb", "is interlaced, bottom field first: so is the output"},
        {top, bottom, "top_first.mp4", {}, "tt", "is interlaced, top field first: so is the output"},
        {bottom, top, "told.mkv", {"--fields", "tff"}, "tt", nullptr},
        {bottom, top, "whole.mp4", {"--fields", "progressive"}, "progressive", nullptr},
        {progressive, bottom, "b_only.mp4", {}, "progressive", nullptr},
        {bottom, top, "vp9.webm", {}, nullptr, "and the video"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / c.output;
        std::vector<std::string> args = {"join", c.a.string(), c.b.string(), "--frames", "3", "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = kvr(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        if (c.order != nullptr) {
            EXPECT_EQ(probe(out).at(0).at("field_order"), c.order) << c.output;
        }
        // Compares two truth values, so an unexpected note fails as well as a missing one.
        EXPECT_EQ(run.has("is interlaced"), c.note != nullptr) << c.output << ": " << run.err;
        if (c.note != nullptr) {
            EXPECT_TRUE(run.has(c.note)) << c.output << ": " << run.err;
        }
        // 0.6 s is 15 frames a clip: 15 + 15 - 3 = 27. Fields counted as frames would give about
        // twice that.
        EXPECT_EQ(kvrmedia::readAllFrames(out.string()).size(), 27u) << c.output << ": whole frames, fields or not";
        EXPECT_EQ(decodeErrors(out), "") << c.output;
    }
}

// A file cut off short gives the frames that decode, with a note.
TEST(Join, ACutOffFileGivesWhatDecodes) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("cut_off");
    // faststart moves the MP4 index to the front of the file. Otherwise it would lie at the end,
    // be lost with the second half, and leave nothing that could be decoded.
    const fs::path whole = testClip(dir, "whole.mp4", "64x36", "25", "2", 0, {"-movflags", "+faststart"});
    const std::string bytes = kvrtest::readFile(whole);
    // The stream is a temporary, closed at the end of this statement, so the half file is written
    // out before kvr opens it.
    std::ofstream(dir / "cut.mp4", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    const ToolRun run = kvr({"join", (dir / "cut.mp4").string(), whole.string(), "--frames", "2", "-o",
                             (dir / "out.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("cut.mp4 is cut off or damaged")) << run.err;
    EXPECT_TRUE(run.has("could not be read")) << run.err;
    const int frames = std::stoi(probe(dir / "out.mp4").at(0).at("nb_frames"));
    // B's 50 frames are whole and 2 are shared, so the output has 48 plus the frames of A. At
    // least 50 means that A gave 2 or more; a whole A would give 98.
    EXPECT_GE(frames, 50);
    EXPECT_LT(frames, 50 + 50 - 2) << "not as if the file were whole";
}

// The smaller things: --version, help COMMAND, --alternate-tiles alone,
// a picture larger than 4K.
TEST(Footage, VersionHelpAndLargePictures) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("small");
    ToolRun run = kvr({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("kvr ", 0), 0u) << run.out;
    run = kvr({"help", "render"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kvr({"render", "--help"}).out);
    run = kvr({"render", "--alternate-tiles", "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("--background-tile")) << run.err;

    const fs::path big = makeClip(dir, "big.png", {"-f", "lavfi", "-i", "color=c=white:s=4000x64", "-frames:v", "1"});
    run = kvr({"render", big.string(), "--frames", "2", "--preview", "1/1", "-o", (dir / "big.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The width of 4000 is scaled by 0.96 to the limit of 3840. The height of 64 would be 61.44
    // and comes out as 60, an even number.
    EXPECT_TRUE(run.has("rendering at 3840x60")) << run.err;
    EXPECT_EQ(probe(dir / "big.mp4").at(0).at("width"), "3840");
}

// What a terminal shows after `bytes`: carriage returns go back to the
// line's start and what follows writes over what was there.
std::vector<std::string> terminalLines(const std::string& bytes) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            // Overwrites one character at a time, and column never passes the line's length.
            // "abc", a carriage return and "X" give "Xbc": what a shorter text does not cover
            // stays visible, which a test for leftovers needs. Escape sequences are not
            // interpreted; their bytes are kept as text.
            std::string& line = lines.back();
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    return lines;
}

// The smaller things a user meets: join takes --timings (one rate, the
// same in the summary and the timings) but not --field-range; a
// numbered PNG name in a missing folder makes it; the bars are the
// default background's colour; the bar ends "done" and nothing else; a
// contact sheet is named .png; a padded size is summarised as the file's;
// a second sound track is mentioned.
TEST(Footage, TheSmallThings) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("small_things");
    const fs::path wide = makeClip(dir, "wide.mp4", {"-f", "lavfi", "-i", "color=c=white:s=64x32:r=25:d=0.4",
                                                     "-pix_fmt", "yuv420p"});
    ToolRun run = kvr({"join", wide.string(), wide.string(), "--frames", "4", "--timings", "-o",
                       (dir / "timed.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // " fields at " is 11 characters long, so the rate starts at `at` + 11 and runs to the next
    // blank; the same digits must then appear in the timings.
    const size_t at = run.out.find(" fields at ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string rate = run.out.substr(at + 11, run.out.find(' ', at + 11) - at - 11);
    EXPECT_TRUE(run.has("timing: fields 4 in ")) << run.err;
    EXPECT_TRUE(run.has("(" + rate + " fields/s)")) << "one rate: " << run.out << run.err;

    run = kvr({"join", wide.string(), wide.string(), "--field-range", "0:2", "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("unknown option '--field-range'")) << "pieces of a transition are kvr render's: " << run.err;

    run = kvr({"render", wide.string(), wide.string(), "--size", "32x32", "--frames", "10", "-o",
               (dir / "new" / "t_%04d.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Row 2 of the padded 2:1 clip is bar, while the corner of frame 5 of 10 shows the background.
    // All three channels must agree exactly; PNG stores them without loss.
    const RgbFrame first = kvrmedia::readAllFrames((dir / "new" / "t_0001.png").string()).at(0);
    const RgbFrame middle = kvrmedia::readAllFrames((dir / "new" / "t_0005.png").string()).at(0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(first.at(16, 2)[c], middle.at(0, 0)[c]) << "bars and background are one colour";
    }

    run = kvrOnTerminal({"render", "--size", "32x24", "--frames", "30", "-o", (dir / "bar.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.out;
    bool done = false;
    for (const std::string& line : terminalLines(run.out)) {
        if (line.find("] 30/30 fields") == std::string::npos) continue;
        done = true;
        // "  done" is 6 characters, so the search for anything but blanks starts right behind it.
        // Leftovers of a longer text drawn earlier on the same line would be found there.
        const size_t end = line.find("  done");
        ASSERT_NE(end, std::string::npos) << line;
        EXPECT_EQ(line.find_first_not_of(' ', end + 6), std::string::npos) << "nothing after done: " << line;
    }
    EXPECT_TRUE(done) << run.out;

    run = kvr({"render", "--frames", "2", "--contact-sheet", (dir / "sheet.jpg").string(), "-o",
               (dir / "s.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("the contact sheet is a PNG picture")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "sheet.jpg"));

    run = kvr({"render", "--frames", "2", "--size", "101x57", "-o", (dir / "odd.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("2 frames of 102 x 58 (101 x 57 padded)")) << run.out;
    EXPECT_EQ(probe(dir / "odd.mp4").at(0).at("width"), "102");

    // The maps put two tones behind the video as separate sound tracks; without them ffmpeg would
    // take only one.
    const fs::path two = makeClip(dir, "two_tracks.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-f",
                                                          "lavfi", "-i", "sine=frequency=440", "-f", "lavfi", "-i",
                                                          "sine=frequency=880", "-map", "0:v", "-map", "1:a",
                                                          "-map", "2:a", "-t", "0.6", "-pix_fmt", "yuv420p"});
    run = kvr({"join", two.string(), wide.string(), "--frames", "3", "-o", (dir / "tracks.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("two_tracks.mkv has 2 sound tracks; track 1")) << run.err;
}

// One bar over the whole join, in frames, with the time left.
TEST(Join, OneProgressBarOverTheWholeJob) {
    const fs::path dir = scratch("join_progress");
    // 0.4 s a clip is 10 frames at 25 a second, so the whole is 10 + 10 - 4 = 16. The bar
    // therefore counts to 16 and not to 4, the length of the transition alone.
    const ToolRun run = kvrOnTerminal({"join", "pattern:bars", "pattern:rings", "-o", (dir / "j.mp4").string(), "--size",
                                       "32x24", "--frames", "4", "--clip-seconds", "0.4"});
    const std::string& screen = run.out;
    ASSERT_EQ(run.status, 0) << screen;
    EXPECT_NE(screen.find("] 1/16 frames"), std::string::npos) << "from A's first frame on: " << screen;
    EXPECT_NE(screen.find("] 16/16 frames"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" left"), std::string::npos) << screen;
}

}  // namespace

namespace {

// A scene's sheet shows exactly what kvr render shows with the same
// settings (clip A first, in the render's direction); its errors are the
// render's.
TEST(SceneSheet, ShowsWhatRenderShows) {
    const fs::path dir = scratch("scene_sheet");
    struct Case {
        // The deliverable, the scene by number or name, then options that both commands take. The
        // first two must be there: the code below reads [0] and [1] and copies from the third on.
        std::vector<std::string> settings;
    };
    const Case cases[] = {{{"KVR9", "2"}}, {{"KVR9", "card flip left", "--quality", "off"}},
                          {{"KVR10", "1", "--direction", "reverse"}}, {{"KVR6", "1"}}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::to_string(n++);
        std::vector<std::string> sheet = {"scene", "sheet"};
        sheet.insert(sheet.end(), c.settings.begin(), c.settings.end());
        sheet.insert(sheet.end(), {"--size", "96x72", "--frames", "10", "-o", (dir / (name + "s.png")).string()});
        ToolRun run = kvr(sheet);
        ASSERT_EQ(run.status, 0) << run.err;
        // The same request in the render's words: scene sheet takes deliverable and scene by
        // position, render by -d and --scene. Size and frame count have to be equal, or the sheets
        // could not match.
        std::vector<std::string> render = {"render", "-d", c.settings[0], "--scene", c.settings[1], "--size", "96x72",
                                           "--frames", "10", "--contact-sheet", (dir / (name + "r.png")).string(),
                                           "-o", (dir / (name + "frames/")).string()};
        render.insert(render.end(), c.settings.begin() + 2, c.settings.end());
        run = kvr(render);
        ASSERT_EQ(run.status, 0) << run.err;
        const RgbFrame s = kvrmedia::readAllFrames((dir / (name + "s.png")).string()).at(0);
        const RgbFrame r = kvrmedia::readAllFrames((dir / (name + "r.png")).string()).at(0);
        EXPECT_EQ(s.width, r.width);
        EXPECT_TRUE(s.rgb == r.rgb) << c.settings[0] << " " << c.settings[1];
    }
    ToolRun run = kvr({"scene", "sheet", "KVR9", "99", "-o", (dir / "x.png").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("KVR9 has scenes 1 to")) << run.err;
    // HXHOME points kvr at a folder without scene files. A scene number out of range was refused
    // with status 2; a valid one whose file cannot be loaded ends with status 1.
    const fs::path empty = scratch("scene_sheet_home");
    run = kvr({"scene", "sheet", "KVR9", "2", "--size", "32x24", "-o", (dir / "x.png").string()},
              {"HXHOME=" + empty.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("scene file " + empty.string())) << run.err;
    EXPECT_TRUE(run.has("could not be loaded")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

}  // namespace

namespace {

// One overview picture a deliverable: every scene a row of its fields
// under its number and name, each row what kvr render's contact sheet of
// that scene shows.
TEST(Gallery, EveryScenePlaysAsRenderPlaysIt) {
    const fs::path dir = scratch("gallery");
    ToolRun run = kvr({"gallery", (dir / "pictures").string(), "KVR10", "--size", "64x48", "--frames", "6"});
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbFrame gallery = kvrmedia::readAllFrames((dir / "pictures" / "KVR10.png").string()).at(0);
    run = kvr({"render", "-d", "KVR10", "--scene", "3", "--size", "64x48", "--frames", "6", "--contact-sheet",
               (dir / "sheet.png").string(), "-o", (dir / "frames/").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbFrame sheet = kvrmedia::readAllFrames((dir / "sheet.png").string()).at(0);
    // A title 21 pixels high with 8 above and below, then rows each under a
    // 14-pixel label.
    const int rowHeight = 14 + sheet.height;
    // Fatal, because the reads below rely on this layout: 37 rows of title, then eleven rows of
    // label and pictures.
    ASSERT_EQ(gallery.height, 8 + 21 + 8 + 11 * rowHeight) << "eleven scenes";
    const int top = 8 + 21 + 8 + 2 * rowHeight + 14;  // the third scene's pictures
    // The width check comes first and guards the comparison: memcmp reads sheet.width x 3 bytes of
    // a row in both pictures. The gallery may be wider; what lies right of the sheet is not
    // compared.
    bool same = gallery.width >= sheet.width;
    for (int y = 0; same && y < sheet.height; ++y) {
        same = std::memcmp(gallery.at(0, top + y), sheet.at(0, y), static_cast<size_t>(sheet.width) * 3) == 0;
    }
    EXPECT_TRUE(same) << "scene 3's row is its contact sheet";
    // The row 7 above the pictures is the middle of the 14-pixel label. One dot brighter than 150
    // among columns 8 to 59 is enough.
    bool label = false;  // light dots of the label above it
    for (int x = 8; x < 60 && !label; ++x) label = gallery.at(x, top - 7)[0] > 150;
    EXPECT_TRUE(label);

    run = kvr({"gallery", (dir / "pictures").string(), "KVR10", "--size", "64x48", "--frames", "6"});
    EXPECT_EQ(run.status, 2) << "an existing picture is kept without -y";
    run = kvr({"list", "--sheet", (dir / "list").string(), "KVR6", "--size", "32x24", "--frames", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "list" / "KVR6.png"));
    EXPECT_FALSE(fs::exists(dir / "list" / "KVR9.png")) << "only the deliverable asked for";

    // The gallery, the list's sheet and the scene sheet read a row's shape
    // alike: no picture wider than the widest frame, none written.
    const std::string wide = (dir / "wide").string();
    // Three commands and both spellings of the option, "--width 3841" and "--width=3841", one
    // pixel more than is taken.
    const std::vector<std::vector<std::string>> tooWide = {
        {"gallery", wide, "KVR6", "--width", "3841"},
        {"list", "--sheet", wide, "KVR6", "--width=3841"},
        {"scene", "sheet", "KVR6", "1", "--width", "3841", "-o", wide + ".png"},
    };
    for (const std::vector<std::string>& args : tooWide) {
        run = kvr(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_TRUE(run.has("--width: at most 3840")) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "wide"));
    EXPECT_FALSE(fs::exists(wide + ".png"));
}

}  // namespace
