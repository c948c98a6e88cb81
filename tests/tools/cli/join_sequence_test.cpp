// kvr join beyond two clips, as an editor's user meets it: sequences of
// clips, edit lists, timecodes, colours as clips, the sound's fade curves,
// J and L cuts and sound tracks, and key=value progress for scripts; on
// clips made here by the ffmpeg program, outputs checked with ffprobe.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/ffmpeg_clips.h"
#include "tests/tools/tool_run.h"
#include "tools/media/media.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::decodeErrors;
using kvrtest::kvr;
using kvrtest::scratch;
using kvrtest::ToolRun;
using kvrtest::makeClip;

// A moving picture with a tone of `hertz` (none for 0), `seconds` long.
fs::path toneClip(const fs::path& dir, const std::string& name, const std::string& seconds, int hertz) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=96x54:rate=25"};
    if (hertz > 0) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hertz) + ":sample_rate=48000"});
    }
    args.insert(args.end(), {"-t", seconds, "-pix_fmt", "yuv420p"});
    if (hertz > 0) args.insert(args.end(), {"-c:a", "aac"});
    return makeClip(dir, name, args);
}

using Stream = kvrtest::ProbedStream;

std::vector<Stream> probe(const fs::path& file) {
    return kvrtest::probeStreams(file, "stream=codec_type,width,height,duration,nb_read_frames,sample_rate",
                                 {"-count_frames"});
}

const Stream& streamOf(const std::vector<Stream>& streams, const std::string& type) {
    for (const Stream& s : streams) {
        if (s.at("codec_type") == type) return s;
    }
    static const Stream none{{"codec_type", "none"}, {"nb_read_frames", "0"}, {"duration", "0"}};
    ADD_FAILURE() << "no " << type << " stream";
    return none;
}

// The sound as mono floats at 48 kHz.
std::vector<float> soundOf(const fs::path& file, const fs::path& dir) {
    const fs::path raw = dir / "sound.f32";
    const ToolRun run = kvrtest::runProgram(KVR_FFMPEG_PATH, {"-v", "error", "-y", "-i", file.string(), "-ac", "1",
                                                              "-ar", "48000", "-f", "f32le", raw.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = kvrtest::readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// The sound's level over 20 ms around `seconds`.
double levelAt(const std::vector<float>& s, double seconds) {
    const size_t from = static_cast<size_t>(std::max(0.0, seconds - 0.01) * 48000);
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < from + 960 && i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

std::array<double, 3> meanColourOf(const fs::path& png) {
    const kvrmedia::RgbFrame f = kvrmedia::readAllFrames(png.string()).at(0);
    std::array<double, 3> sum{0, 0, 0};
    for (size_t i = 0; i < f.rgb.size(); ++i) sum[i % 3] += f.rgb[i];
    for (double& v : sum) v /= static_cast<double>(f.rgb.size() / 3);
    return sum;
}

// Four clips with a transition between each two: the lengths add up less
// the transitions, the sound runs as long as the picture, and everything
// decodes; a transition too long for the clip between two is refused.
TEST(Sequence, ClipsOneAfterAnotherWithATransitionBetweenEach) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("sequence");
    const fs::path a = toneClip(dir, "a.mp4", "2", 440);
    const fs::path b = toneClip(dir, "b.mp4", "1", 0);
    const fs::path c = toneClip(dir, "c.mp4", "1.6", 660);
    const fs::path out = dir / "four.mp4";
    const ToolRun run = kvr({"join", a.string(), b.string(), c.string(), a.string(), "--frames", "8", "-o",
                             out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("4 clips, 3 transitions (8, 8 and 8 frames)")) << run.out;
    const std::vector<Stream> streams = probe(out);
    const int frames = (50 + 25 + 40 + 50) - 3 * 8;
    EXPECT_EQ(std::stoi(streamOf(streams, "video").at("nb_read_frames")), frames);
    EXPECT_NEAR(std::stod(streamOf(streams, "audio").at("duration")), frames / 25.0, 1.0 / 25);
    EXPECT_EQ(decodeErrors(out), "");
    // B's silence between A's tone and C's.
    const std::vector<float> s = soundOf(out, dir);
    // B plays from 1.68 s (its own from 2 s to 2.36 s), C from 2.36 s.
    EXPECT_GT(levelAt(s, 0.5), 0.05);
    EXPECT_LT(levelAt(s, 2.15), 0.005) << "B plays silence";
    EXPECT_GT(levelAt(s, 3.0), 0.05) << "C's tone";

    const ToolRun tooLong = kvr({"join", a.string(), b.string(), c.string(), "--frames", "15", "-o",
                                 (dir / "no.mp4").string()});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_TRUE(tooLong.has("the transitions before and after clip 2")) << tooLong.err;
    EXPECT_FALSE(fs::exists(dir / "no.mp4"));
}

// An edit list: quoted names, in- and out-points as timecodes, each
// transition's own deliverable and length, a clip's sound track; a line
// that is not right is named.
TEST(Sequence, EditListsAndTimecodes) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("edit list");
    toneClip(dir, "clip one.mp4", "3", 440);
    toneClip(dir, "two.mp4", "2", 0);
    const fs::path list = dir / "cuts.txt";
    std::ofstream(list) << "# clip  in  out  transition\n"
                           "\"clip one.mp4\"  00:00:00:05  2.5s  -d KVR6 --duration 00:00:00:10\n"
                           "\n"
                           "two.mp4  -  00:00:01.6  --frames 6 --audio-fade linear\n"
                           "color:black  -  1\n";
    const fs::path out = dir / "film.mkv";
    ToolRun run = kvr({"join", "--edit-list", list.string(), "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("3 clips, 2 transitions (10 and 6 frames)")) << run.out;
    // 0.2 .. 2.5 s of one (57 frames), 40 of two, 25 of black, less 16.
    const std::vector<Stream> streams = probe(out);
    EXPECT_EQ(std::stoi(streamOf(streams, "video").at("nb_read_frames")), 57 + 40 + 25 - 16);
    EXPECT_EQ(streamOf(streams, "video").at("width"), "96") << "a colour takes the clips' size";
    EXPECT_EQ(decodeErrors(out), "");

    struct Bad {
        const char* text;
        const char* says;
    };
    const Bad bad[] = {
        {"two.mp4 0\ntwo.mp4 0 1\n", "line 1: give the clip, its in-point and its out-point"},
        {"two.mp4 0 1 --size 64x36\ntwo.mp4 0 1\n", "line 1: --size cannot be given for one clip"},
        {"two.mp4 0 00:00:01:30\ntwo.mp4 0 1\n", "the frame part 30 is not below the frame rate"},
        {"two.mp4 0 1:75\ntwo.mp4 0 1\n", "is not a time such as 4.5"},
        {"\"two.mp4 0 1\n", "line 1: a quote is not closed"},
        {"two.mp4 0 1\n", "names 1 clips; a join needs two or more"},
    };
    for (const Bad& b : bad) {
        std::ofstream(list) << b.text;
        run = kvr({"join", "--edit-list", list.string(), "-o", (dir / "bad.mp4").string()});
        EXPECT_EQ(run.status, 2) << b.text;
        EXPECT_TRUE(run.has(b.says)) << b.text << ": " << run.err;
    }
    run = kvr({"join", "--edit-list", list.string(), (dir / "two.mp4").string(), "-o", (dir / "bad.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(fs::exists(dir / "bad.mp4"));
}

// The files an edit list's options name are found as its clips are: from
// the list's folder, wherever kvr runs (here the test's own folder), as
// --opt FILE and --opt=FILE.
TEST(Sequence, AnEditListsFilesAreTakenFromItsFolder) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("list folder") / "cuts";
    fs::create_directories(dir);
    toneClip(dir, "one.mp4", "2", 0);
    toneClip(dir, "two.mp4", "2", 0);
    makeClip(dir, "tile.png", {"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1"});
    ASSERT_EQ(kvr({"render", "-d", "KVR9", "--save-preset", (dir / "look.kvr9").string()}).status, 0);
    const fs::path list = dir / "list.txt";
    std::ofstream(list) << "one.mp4 - - -d KVR9 --preset look.kvr9 --background-tile=tile.png --frames 5\n"
                           "two.mp4 - - --preset=look.kvr9 --frames 5\n"
                           "one.mp4 - -\n";
    ToolRun run = kvr({"join", "--edit-list", list.string(), "-o", (dir / "out.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(decodeErrors(dir / "out.mp4"), "");
    std::ofstream(list) << "one.mp4 - - --background-tile gone.png\ntwo.mp4 - -\n";
    run = kvr({"join", "--edit-list", list.string(), "-o", (dir / "gone.mp4").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("cannot read the tile picture " + (dir / "gone.png").string())) << run.err;
}

// Interlaced H.264 of a height whose fields 4:2:0 cannot halve (90: fields
// of 45 rows) is padded to the next multiple of 4, with a note, and plays.
TEST(Sequence, InterlacedOddHeightsArePadded) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("fields");
    const fs::path a = toneClip(dir, "a.mp4", "2", 0);
    const fs::path out = dir / "out.mp4";
    const ToolRun run = kvr({"join", a.string(), a.string(), "--frames", "10", "--fields", "tff", "--size", "160x90",
                             "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("160 x 90 is encoded as 160 x 92")) << run.err;
    const std::vector<Stream> streams = probe(out);
    const Stream& video = streamOf(streams, "video");
    EXPECT_EQ(video.at("height"), "92");
    EXPECT_EQ(std::stoi(video.at("nb_read_frames")), 90);
    EXPECT_EQ(decodeErrors(out), "");
}

// color:NAME is a clip: a fade from black into a clip and out to white,
// at the clip's size; a colour that is not one is refused with the names.
TEST(Sequence, AColourIsAClip) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("colour");
    const fs::path a = toneClip(dir, "a.mp4", "1", 440);
    const ToolRun run = kvr({"join", "color:black", a.string(), "color:#ffffff", "--frames", "5", "--clip-seconds",
                             "0.4", "-o", (dir / "out/").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // 10 + 25 + 10 frames less two transitions of 5.
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) pictures += entry.path().extension() == ".png";
    EXPECT_EQ(pictures, 35);
    const auto first = meanColourOf(dir / "out" / "out_0001.png");
    const auto last = meanColourOf(dir / "out" / "out_0035.png");
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(first[c], 2) << "black";
        EXPECT_GT(last[c], 253) << "white";
    }
    EXPECT_EQ(kvrmedia::readAllFrames((dir / "out" / "out_0001.png").string()).at(0).width, 96);
    const ToolRun bad = kvr({"join", "color:nocolour", a.string(), "-o", (dir / "bad.mp4").string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.has("nocolour")) << bad.err;
}

// The fade's curves (at the middle of a fade of A's tone into silence:
// equal-power at -3 dB, linear at -6 dB), J and L cuts moving the fade
// against the picture's transition, and each clip's sound track.
TEST(Sequence, SoundFadesCutsAndTracks) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("sound options");
    const fs::path a = toneClip(dir, "a.mp4", "2", 440);
    const fs::path b = toneClip(dir, "b.mp4", "2", 0);
    struct Case {
        std::vector<std::string> options;
        double at, ratio;  // the level at `at` seconds over the tone's
    };
    // The picture's transition is 1.6 .. 2.0 s (10 frames).
    const Case cases[] = {
        {{"--audio-fade", "equal-power"}, 1.8, std::sqrt(0.5)},
        {{"--audio-fade", "linear"}, 1.8, 0.5},
        {{"--audio-fade", "triangular"}, 1.8, 0.5},
        {{"--audio-offset", "-0.4"}, 1.4, std::sqrt(0.5)},  // J cut: the fade 1.2 .. 1.6 s
        {{"--audio-offset", "-0.4"}, 1.7, 0.0},
        {{"--audio-offset", "0.2", "--audio-duration", "0.2"}, 1.7, 1.0},  // L cut: A's tone on to 1.8 s
        {{"--audio-offset", "0.2", "--audio-duration", "0.2"}, 1.9, std::sqrt(0.5)},
        {{"--audio-offset", "0.2", "--audio-duration", "0.2"}, 2.1, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"join", a.string(), b.string(), "--frames", "10", "-o",
                                         (dir / "out.mp4").string(), "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = kvr(args);
        ASSERT_EQ(run.status, 0) << c.options[0] << ": " << run.err;
        const std::vector<float> s = soundOf(dir / "out.mp4", dir);
        const double tone = levelAt(s, 0.5);
        EXPECT_NEAR(levelAt(s, c.at) / tone, c.ratio, 0.08) << c.options[0] << " " << c.options[1] << " at " << c.at;
    }
    // Two sound tracks: the tone, then silence; --audio-track 2 takes the silence.
    const fs::path two = makeClip(dir, "two.mkv", {"-i", a.string(), "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
                                                   "-map", "0:v", "-map", "0:a", "-map", "1:a", "-t", "2", "-c:v",
                                                   "copy", "-c:a", "flac"});
    ToolRun run = kvr({"join", two.string(), b.string(), "--audio-track", "2,1", "-o", (dir / "t.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_FALSE(run.has("sound tracks; track")) << "no note when the track is chosen";
    EXPECT_LT(levelAt(soundOf(dir / "t.mp4", dir), 0.5), 0.01);
    run = kvr({"join", two.string(), b.string(), "--audio-track", "3", "-o", (dir / "t3.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("has 2 sound tracks, not a track 3")) << run.err;
    run = kvr({"join", a.string(), b.string(), "--audio-offset", "-5", "-o", (dir / "t4.mp4").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("is outside the output")) << run.err;
}

// --progress FILE|-: blocks of key=value lines as FFmpeg writes them, the
// last one progress=end at the whole length.
TEST(Progress, KeyValueBlocksForScripts) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("progress");
    const fs::path a = toneClip(dir, "a.mp4", "1", 440);
    const fs::path report = dir / "progress.txt";
    ToolRun run = kvr({"render", a.string(), a.string(), "--frames", "12", "--fields", "tff", "--size", "96x64", "-o",
                       (dir / "r.mp4").string(), "--progress", report.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lastBlock = [](const std::string& text) {
        std::map<std::string, std::string> keys;
        const size_t end = text.rfind("progress=");
        const size_t start = text.rfind("frame=", end);
        std::istringstream lines(text.substr(start == std::string::npos ? 0 : start));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return keys;
    };
    std::map<std::string, std::string> keys = lastBlock(kvrtest::readFile(report));
    EXPECT_EQ(keys["progress"], "end");
    EXPECT_EQ(keys["frame"], "12") << "frames, not fields";
    EXPECT_EQ(keys["total_frames"], "12");
    EXPECT_EQ(keys["out_time_us"], "480000");
    EXPECT_EQ(keys["out_time"], "00:00:00.480000");

    run = kvr({"join", a.string(), a.string(), "--frames", "5", "-o", (dir / "j.mp4").string(), "--progress", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    keys = lastBlock(run.out);
    EXPECT_EQ(keys["progress"], "end");
    EXPECT_EQ(keys["frame"], "45");
    run = kvr({"join", a.string(), a.string(), "-o", (dir / "k.mp4").string(), "--progress", a.string()});
    EXPECT_EQ(run.status, 2) << "never over a clip";
}

// Each decoded picture of a file's video as an MD5 of its pixels.
std::vector<std::string> pictureDigests(const fs::path& file) {
    const ToolRun run = kvrtest::runProgram(KVR_FFMPEG_PATH, {"-v", "error", "-i", file.string(), "-map", "0:v",
                                                              "-f", "framemd5", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> digests;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        digests.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return digests;
}

// Render only what changes: the stretches of H.264 clips between key
// frames are copied as they are (the same pictures, bit for bit, when
// decoded), the transition and the frames up to the nearest key frames
// are encoded; the seams play on without a gap in the timestamps or the
// sound. A clip of another rate is encoded again, with a note.
TEST(Copy, UntouchedStretchesAreCopiedAndTheSeamsPlayOn) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("copy");
    auto keyed = [&](const char* name, const char* source, const char* rate) {
        return makeClip(dir, name, {"-f", "lavfi", "-i", std::string(source) + "=size=160x90:rate=" + rate, "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-pix_fmt",
                                    "yuv420p", "-c:v", "libx264", "-g", "25", "-c:a", "aac"});
    };
    const fs::path a = keyed("a.mp4", "testsrc2", "25");
    const fs::path b = keyed("b.mp4", "testsrc", "25");
    for (const char* container : {"out.mp4", "out.mkv", "out.mov"}) {
        const fs::path out = dir / container;
        const ToolRun run = kvr({"join", a.string(), b.string(), "--frames", "10", "-o", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // A: 0 .. 74 copied (key frames 0, 25, 50; the transition from 90);
        // B: its frames 25 .. 99 copied, at 115 .. 189 of the output.
        EXPECT_TRUE(run.has("copied 150 of the 190 frames as they were; encoded 40")) << container << run.out;
        const std::vector<std::string> joined = pictureDigests(out), ofA = pictureDigests(a), ofB = pictureDigests(b);
        ASSERT_EQ(joined.size(), 190u) << container;
        ASSERT_EQ(ofA.size(), 100u);
        ASSERT_EQ(ofB.size(), 100u);
        for (int i = 0; i < 75; ++i) ASSERT_EQ(joined[i], ofA[i]) << container << " frame " << i;
        for (int i = 25; i < 100; ++i) ASSERT_EQ(joined[90 + i], ofB[i]) << container << " B's frame " << i;
        EXPECT_NE(joined[75], ofA[75]) << "encoded again";
        EXPECT_EQ(decodeErrors(out), "") << container;
        // Timestamps one frame apart throughout, the sound as long.
        const ToolRun times = kvrtest::runProgram(KVR_FFPROBE_PATH, {"-v", "error", "-select_streams", "v",
                                                  "-show_entries", "frame=best_effort_timestamp_time", "-of",
                                                  "csv=p=0", out.string()});
        std::istringstream lines(times.out);
        std::string line;
        std::vector<double> at;
        while (std::getline(lines, line)) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) at.push_back(std::stod(line));
        }
        ASSERT_EQ(at.size(), 190u) << container;
        for (size_t i = 1; i < at.size(); ++i) ASSERT_NEAR(at[i] - at[i - 1], 0.04, 0.002) << container << " at " << i;
        const std::vector<float> sound = soundOf(out, dir);
        EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, 7.6, 0.05) << container;
        EXPECT_GT(levelAt(sound, 3.0), 0.05) << container << ": the sound through the copied stretch";
    }
    // --re-encode encodes every frame; a clip of another rate is not copied.
    ToolRun run = kvr({"join", a.string(), b.string(), "--frames", "10", "--re-encode", "-o", (dir / "all.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(run.has("copied")) << run.out;
    EXPECT_NE(pictureDigests(dir / "all.mp4")[0], pictureDigests(a)[0]);
    const fs::path other = keyed("other.mp4", "testsrc", "30");
    run = kvr({"join", a.string(), other.string(), "--frames", "10", "-o", (dir / "mixed.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("other.mp4 is encoded again, not copied: its frame rate is not the output's")) << run.err;
    EXPECT_TRUE(run.has("copied 75 of the")) << run.out;
    EXPECT_EQ(decodeErrors(dir / "mixed.mp4"), "");
}

// The largest difference between out[o] and source[o - shift] over
// output samples from .. to - 1.
double largestDifference(const std::vector<float>& out, const std::vector<float>& source, int64_t shift, int64_t from,
                         int64_t to) {
    double most = 0;
    for (int64_t o = from; o < to; ++o) {
        const int64_t at = o - shift;
        if (o < 0 || at < 0 || static_cast<size_t>(o) >= out.size() || static_cast<size_t>(at) >= source.size()) return 1e9;
        most = std::max(most, std::fabs(static_cast<double>(out[static_cast<size_t>(o)]) - source[static_cast<size_t>(at)]));
    }
    return most;
}

// Where `source` sits in `out` around output sample `near` (the clip's
// sound may be moved by less than an AAC frame): the shift, from `expected`
// - 1024 to `expected` + 1024, that matches a block there; -1 for none.
int64_t shiftOf(const std::vector<float>& out, const std::vector<float>& source, int64_t expected, int64_t near) {
    for (int64_t s = expected - 1024; s <= expected + 1024; ++s) {
        if (largestDifference(out, source, s, near, near + 2048) < 1e-4) return s;
    }
    return -1;
}

// The sound copied too: where a clip's AAC is the output's, its packets go
// in as they are away from the fades, and decode to the clip's own samples
// there; the windows encoded around the fades meet them without a glitch,
// no sample lost or doubled. A clip of other sound is encoded again.
TEST(Copy, TheSoundIsCopiedAwayFromTheFades) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("copysound");
    auto clip = [&](const char* name, int hertz, int rate) {
        return makeClip(dir, name, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=" + std::to_string(hertz) + ":sample_rate=" + std::to_string(rate),
                                    "-t", "8", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25", "-c:a", "aac"});
    };
    const fs::path a = clip("a.mp4", 440, 48000), b = clip("b.mp4", 660, 48000);
    const fs::path out = dir / "out.mp4";
    ToolRun run = kvr({"join", a.string(), b.string(), "--frames", "25", "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("a.mp4 and " + b.string() + " is copied away from the fades")) << run.err;
    EXPECT_EQ(decodeErrors(out), "");
    const std::vector<float> joined = soundOf(out, dir), ofA = soundOf(a, dir), ofB = soundOf(b, dir);
    // 15 s: A's 8 and B's 8 less the 1 s fade, within an AAC frame.
    EXPECT_LE(std::llabs(static_cast<long long>(joined.size()) - 15 * 48000), 1024) << joined.size();
    // A from the start, B from 7 s: the copied stretches are the clips'
    // own samples, and next to the fades (the encoded windows and the
    // seams with them) only coding noise tells them apart.
    const int64_t shiftA = shiftOf(joined, ofA, 0, 3 * 48000);
    const int64_t shiftB = shiftOf(joined, ofB, 7 * 48000, 11 * 48000);
    ASSERT_GE(shiftA, 0);
    ASSERT_GE(shiftB, 0);
    EXPECT_LT(largestDifference(joined, ofA, shiftA, 12000, 7 * 48000 - 12000), 1e-4);
    EXPECT_LT(largestDifference(joined, ofB, shiftB, 8 * 48000 + 12000, 15 * 48000 - 12000), 1e-4);
    EXPECT_LT(largestDifference(joined, ofA, shiftA, 1024, 7 * 48000), 0.01) << "A's end and its seam";
    EXPECT_LT(largestDifference(joined, ofB, shiftB, 8 * 48000, 15 * 48000 - 1024), 0.01) << "B's start and its seam";
    // Encoded whole with --re-encode: the same length, other samples.
    run = kvr({"join", a.string(), b.string(), "--frames", "25", "--re-encode", "-o", (dir / "all.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(run.has("is copied away")) << run.err;
    const std::vector<float> again = soundOf(dir / "all.mp4", dir);
    EXPECT_EQ(again.size(), joined.size());
    EXPECT_GT(largestDifference(again, ofA, 0, 3 * 48000, 4 * 48000), 0) << "encoded, not copied";
    // B's sound at 44.1 kHz is mixed and encoded; A's is still copied.
    const fs::path other = clip("other.mp4", 660, 44100);
    run = kvr({"join", a.string(), other.string(), "--frames", "25", "-o", (dir / "mixed.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("the sound of " + a.string() + " is copied away")) << run.err;
    EXPECT_TRUE(run.has(other.string() + " is encoded again, not copied: it is at 44100 Hz, not the output's 48000"))
        << run.err;
    EXPECT_EQ(decodeErrors(dir / "mixed.mp4"), "");
    const std::vector<float> mixed = soundOf(dir / "mixed.mp4", dir);
    EXPECT_LE(std::llabs(static_cast<long long>(mixed.size()) - 15 * 48000), 1024);
    EXPECT_LT(largestDifference(mixed, ofA, 0, 12000, 7 * 48000 - 12000), 1e-4);
}

// ffprobe's word for one entry of a file's first stream of a kind.
std::string probed(const fs::path& file, const char* stream, const char* entry) {
    const ToolRun run = kvrtest::runProgram(KVR_FFPROBE_PATH, {"-v", "error", "-select_streams", stream,
                                                               "-show_entries", std::string("stream=") + entry, "-of",
                                                               "csv=p=0", file.string()});
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Every codec a post-production user asks for, in the containers that take
// it, with each software encoder this FFmpeg has: the right codec, tag and
// pixels, a full decode without errors; a container that cannot hold one
// says which can; a hardware encoder without its device says what it needs.
TEST(Codecs, EveryOfferedCodecWritesWhatPlayersRead) {
    REQUIRE_FFMPEG();
    const fs::path dir = scratch("codecs");
    const fs::path a = makeClip(dir, "a.mp4", {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=25", "-f", "lavfi",
                                               "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-pix_fmt",
                                               "yuv420p", "-c:a", "aac"});
    struct Case {
        const char* codec;
        const char* output;
        const char *name, *tag, *pixels;  // as ffprobe says; tag "" where the container has none
    };
    const Case cases[] = {
        {"hevc", "o.mp4", "hevc", "hvc1", "yuv420p"},        {"hevc", "o.mkv", "hevc", "", "yuv420p"},
        {"av1", "o.mp4", "av1", "av01", "yuv420p"},          {"av1", "o.webm", "av1", "", "yuv420p"},
        {"vp9", "o.mp4", "vp9", "vp09", "yuv420p"},          {"prores", "o.mov", "prores", "apch", "yuv422p10le"},
        {"prores4444", "o.mov", "prores", "ap4h", "yuv444p12le"}, {"prores", "o.mkv", "prores", "", "yuv422p10le"},
        {"dnxhr", "o.mov", "dnxhd", "AVdh", "yuv422p"},      {"ffv1", "o.mkv", "ffv1", "", "yuv444p"},
    };
    const std::vector<std::string> env = kvrtest::x265LeakAllowed(dir);
    for (const Case& c : cases) {
        const fs::path out = dir / (std::string(c.codec) + "_" + c.output);
        const ToolRun run =
            kvr({"join", a.string(), a.string(), "--frames", "5", "--codec", c.codec, "-o", out.string()}, env);
        if (run.has("this FFmpeg has no")) continue;  // not built into this FFmpeg
        ASSERT_EQ(run.status, 0) << c.codec << " " << c.output << ": " << run.err;
        EXPECT_EQ(probed(out, "v", "codec_name"), c.name) << c.codec << " " << c.output;
        if (*c.tag != '\0') {
            EXPECT_EQ(probed(out, "v", "codec_tag_string"), c.tag) << c.codec << " " << c.output;
        }
        EXPECT_EQ(probed(out, "v", "pix_fmt"), c.pixels) << c.codec << " " << c.output;
        EXPECT_EQ(decodeErrors(out), "") << c.codec << " " << c.output;
    }
    struct Sound {
        const char* codec;
        const char* output;
        const char* name;  // ffprobe's; null: refused
        bool lossy;        // coded at a bit rate
    };
    const Sound sounds[] = {
        {"flac", "s.mkv", "flac", false},    {"pcm", "s.mov", "pcm_s16le", false}, {"pcm24", "s.mkv", "pcm_s24le", false},
        {"mp3", "s.mp4", "mp3", true},       {"mp3", "s.mov", "mp3", true},        {"opus", "s.mp4", "opus", true},
        {"flac", "s.mp4", nullptr, false},   {"pcm", "s.mp4", nullptr, false},
    };
    for (const Sound& c : sounds) {
        const fs::path out = dir / (std::string(c.codec) + "_" + c.output);
        std::vector<std::string> args = {"join", a.string(), a.string(), "--frames", "5", "--audio-codec", c.codec,
                                         "-o", out.string()};
        if (c.lossy) args.insert(args.end(), {"--audio-bitrate", "128k"});
        const ToolRun run = kvr(args);
        if (run.has("this FFmpeg has no")) continue;
        if (c.name == nullptr) {
            EXPECT_EQ(run.status, 1) << c.codec << " " << c.output;
            EXPECT_TRUE(run.has("file cannot hold")) << run.err;
            EXPECT_TRUE(run.has("sound; write .")) << run.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(run.status, 0) << c.codec << " " << c.output << ": " << run.err;
        EXPECT_EQ(probed(out, "a", "codec_name"), c.name) << c.codec << " " << c.output;
        EXPECT_EQ(decodeErrors(out), "") << c.codec << " " << c.output;
    }
    const ToolRun prores = kvr({"join", a.string(), a.string(), "--codec", "prores", "-o", (dir / "p.mp4").string()});
    EXPECT_EQ(prores.status, 1);
    EXPECT_TRUE(prores.has("a .mp4 file cannot hold prores video; write .mov, .mkv")) << prores.err;
    for (const char* device : {"h264_nvenc", "h264_qsv"}) {
        const fs::path out = dir / (std::string(device) + ".mp4");
        const ToolRun run = kvr({"join", a.string(), a.string(), "--frames", "5", "--codec", device, "-o", out.string()});
        if (run.status == 0) {
            EXPECT_EQ(decodeErrors(out), "") << device;  // the machine has the device
        } else if (!run.has("this FFmpeg has no")) {
            EXPECT_TRUE(run.has("none could be opened on this machine")) << device << ": " << run.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    const ToolRun bitrate = kvr({"join", a.string(), a.string(), "--audio-bitrate", "lots", "-o", (dir / "b.mp4").string()});
    EXPECT_EQ(bitrate.status, 2);
}

}  // namespace
