// kvr render, join and list run as a user runs them: outputs read back
// with FFmpeg, presets byte by byte, and every error with its message and
// exit status.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_rows.h"
#include "tests/tools/tool_run.h"
#include "tools/media/media.h"

namespace {

namespace fs = std::filesystem;
using kvrmedia::RgbFrame;
using kvrtest::kvr;
using kvrtest::kvrOnTerminal;
using kvrtest::scratch;
using kvrtest::ToolRun;

// Runs render, join, list and concat as separate processes and judges them by exit status, printed
// text and the files left behind. The helpers read those files back and build the expected
// pictures from the same test patterns; meanDifference() reduces two pictures to one number for
// the limits kLossless and kVideo, while frames that must be identical are compared byte for byte.
// Tests that write do so in a scratch() directory and often count its entries, so a leftover
// temporary file fails them. Status 2 stands for a refused command line, 1 for a job that failed,
// 130 for an interrupt.
std::vector<uint8_t> bytesOf(const fs::path& path) {
    const std::string text = kvrtest::readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads four bytes, lowest first: 28 00 00 00 gives 40. Each byte is widened before the shift, so
// the top one cannot land in an int's sign bit. There is no bounds check, so offset + 3 has to lie
// inside the block.
uint32_t wordAt(const std::vector<uint8_t>& block, size_t offset) {
    return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 | uint32_t{block[offset + 2]} << 16 |
           uint32_t{block[offset + 3]} << 24;
}

// Mean absolute difference per byte inside a two-pixel border: at the
// picture's edges the renderer's fill rule and the bilinear fetch (which
// has nothing beyond the last row and column) decide, not the clip.
double meanDifference(const RgbFrame& a, const RgbFrame& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // The expectations above record a mismatch but do not stop the function. Leaving here avoids
    // reading outside the smaller picture, and 1e9 is far above either limit.
    if (a.width != b.width || a.height != b.height) return 1e9;
    double sum = 0;
    size_t count = 0;
    // Rows and columns 2 to size - 3 are compared: 60 x 44 pixels of a 64 x 48 picture, or 7920
    // bytes. A side shorter than 5 pixels would leave nothing to count and nothing to divide by.
    for (int y = 2; y + 2 < a.height; ++y) {
        for (int x = 2; x + 2 < a.width; ++x) {
            // A pixel that is off by 3, 0 and 3 adds 6 over three bytes, a mean of 2.
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
            count += 3;
        }
    }
    return sum / static_cast<double>(count);
}

// The reference is made in the test process at the wanted size; index counts from 0, while the
// numbers in output file names start at 1.
RgbFrame patternFrame(const std::string& pattern, int64_t index, int width, int height) {
    return kvrmedia::openClip(pattern)->frame(index, width, height);
}

// A picture file is read as a clip of one frame. Another count is recorded as a failure, and an
// empty frame comes back when there is none, so the caller can go on without indexing an empty
// list.
RgbFrame readPicture(const fs::path& path) {
    const std::vector<RgbFrame> frames = kvrmedia::readAllFrames(path.string());
    EXPECT_EQ(frames.size(), 1u) << path;
    return frames.empty() ? RgbFrame() : frames[0];
}

RgbFrame solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    RgbFrame frame(width, height);
    // The bytes are packed red, green, blue with no padding between rows, so pixel i starts at 3 *
    // i.
    for (int i = 0; i < width * height; ++i) {
        frame.rgb[3 * i] = r;
        frame.rgb[3 * i + 1] = g;
        frame.rgb[3 * i + 2] = b;
    }
    return frame;
}

// Counts direct entries, directories included, without descending. A temporary directory left
// behind therefore shows up as one too many.
size_t filesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A reproduced clip: the plug-in's truncating colour conversions lose up to
// a level each way, and bilinear texturing softens the test patterns' hard
// edges by up to a pixel.
constexpr double kLossless = 4.0;
// H.264 at its high-quality setting on small, sharp test patterns.
constexpr double kVideo = 8.0;

// ---- errors ---------------------------------------------------------------

TEST(RenderErrors, UsageErrorsSayWhatIsAllowed) {
    const fs::path dir = scratch("usage");
    const std::string out = (dir / "x.mp4").string();
    struct Case {
        std::vector<std::string> args;
        // Pieces that must all occur in the error text; the rest of the wording is free.
        std::vector<std::string> says;
    };
    std::string everyName;  // "KVR9, KVR8, ...": the catalogue's deliverables
    for (const std::string& name : kvrtest::catalogueNames()) everyName += (everyName.empty() ? "" : ", ") + name;
    // The limits depend on the deliverable and on other options. A range of 5:6 over 10 fields
    // fails because 5 + 6 = 11. With interlaced output 1:2 fails on its odd FIRST and 2:3 on its
    // odd COUNT, since a frame is made of two fields. One progressive frame is a single field and
    // too short for a transition.
    const std::vector<Case> cases = {
        {{"render", "-o", out, "-d", "KVR5"}, {"unknown deliverable 'KVR5'", everyName}},
        {{"render", "-o", out, "--scene", "18"}, {"KVR9 has scenes 1 to 17, not 18"}},
        {{"render", "-o", out, "--scene", "Nothing like it"}, {"has no scene named 'Nothing like it'"}},
        {{"render", "-o", out, "-d", "kvr8", "--direction", "reverse"}, {"KVR8 has no direction"}},
        {{"render", "-o", out, "-d", "KVR8", "--object-colour", "red"}, {"KVR8 has no object colour"}},
        {{"render", "-o", out, "-d", "KVR10", "--background", "red"}, {"KVR10 has no background"}},
        {{"render", "-o", out, "-d", "KVR6", "--background-tile", "t.png"}, {"KVR6 has no background"}},
        {{"render", "-o", out, "--scene2", "2"}, {"KVR9 has no second scene"}},
        {{"render", "-o", out, "-d", "KVR6", "--quality", "16"}, {"KVR6 offers off, 4, 8"}},
        {{"render", "-o", out, "--mirror", "sideways"}, {"none, horizontal, vertical, both"}},
        {{"render", "-o", out, "--light", "bright"}, {"off, flat, highlight"}},
        {{"render", "-o", out, "--light-position", "up"}, {"top-left", "bottom-right"}},
        {{"render", "-o", out, "--light-colour", "mauve"}, {"#rrggbb"}},
        {{"render", "-o", out, "--intensity", "101"}, {"0 to 100"}},
        {{"render", "-o", out, "--size", "3841x2160"}, {"3840x2160"}},
        {{"render", "-o", out, "--size", "720x2161"}, {"3840x2160"}},
        {{"render", "-o", out, "--size", "big"}, {"720x576"}},
        {{"render", "-o", out, "--fields", "tff", "--size", "64x47"}, {"even frame height"}},
        {{"render", "-o", out, "--fields", "odd"}, {"progressive, tff, bff"}},
        {{"render", "-o", out, "--frames", "1"}, {"at least two fields"}},
        {{"render", "-o", out, "--preview", "0/2"}, {"N/D"}},
        {{"render", "-o", out, "--bogus"}, {"unknown option '--bogus'"}},
        {{"render"}, {"-o"}},
        {{"render", "-o", (dir / "f_%s.png").string()}, {"one %d or %0Nd"}},
        {{"render", "-o", (dir / "f.png").string()}, {"needs a number"}},
        {{"render", "-o", out, "pattern:zebra"}, {"unknown pattern 'zebra'"}},
        {{"join", "pattern:bars", "-o", out}, {"two clips"}},
        {{"join", "pattern:bars", "pattern:rings", "-o", out, "--clip-seconds", "1", "--duration", "2"},
         {"longer than pattern:bars"}},
        {{"list", "KVR5"}, {"unknown deliverable 'KVR5'"}},
        {{"render", "-o", out, "--crf", "52"}, {"--crf: '52' is not a rate factor from 0 (lossless) to 51"}},
        {{"render", "-o", out, "--crf", "high"}, {"--crf: 'high' is not a rate factor"}},
        {{"join", "pattern:bars", "pattern:rings", "-o", out, "--encoder-preset", "quick"},
         {"--encoder-preset: 'quick' is not one of ultrafast, superfast, veryfast, faster, fast, medium, slow"}},
        {{"render", "-o", dir.string() + "/", "--crf", "20"}, {"--crf sets the video encoder; PNG frames"}},
        {{"render", "-o", out, "--frames", "10", "--field-range", "5:6"},
         {"--field-range 5:6: the transition has 10 fields, 0 to 9; FIRST + COUNT may be at most 10"}},
        {{"render", "-o", out, "--field-range", "3:0"}, {"is not FIRST:COUNT"}},
        {{"render", "-o", out, "--field-range", "-1:4"}, {"is not FIRST:COUNT"}},
        {{"render", "-o", out, "--fields", "bff", "--frames", "4", "--field-range", "1:2"},
         {"FIRST and COUNT must be even"}},
        {{"render", "-o", out, "--fields", "tff", "--frames", "4", "--field-range", "2:3"},
         {"FIRST and COUNT must be even"}},
        {{"join", "pattern:bars", "pattern:rings", "-o", out, "--field-range", "0:2"}, {"unknown option '--field-range'"}},
        {{"concat"}, {"give the pieces to join"}},
        {{"concat", "a.mp4"}, {"-o"}},
        {{"concat", "a.mp4", "-o", (dir / "f_%02d.png").string()}, {"PNG frames need no joining"}},
        {{"concat", "a.mp4", "--bogus", "-o", out}, {"unknown option '--bogus'"}},
    };
    for (const Case& c : cases) {
        const ToolRun run = kvr(c.args);
        // The whole command line is put together only to label a failure.
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        // Status 2 is kept for a command line that is refused, so a run that got as far as failing
        // with 1 does not pass.
        EXPECT_EQ(run.status, 2) << line << "\n" << run.err;
        for (const std::string& part : c.says) EXPECT_TRUE(run.has(part)) << line << "\nwanted: " << part << "\n" << run.err;
    }
    EXPECT_EQ(filesIn(dir), 0u) << "a refused command writes nothing";
}

TEST(RenderErrors, MissingInputNamesTheFileAndTheReason) {
    const fs::path dir = scratch("missing");
    const std::string missing = (dir / "no_such_clip.mov").string();
    // The command line is well formed and only the file is missing, so the status is 1, not 2.
    const ToolRun run = kvr({"render", missing, "pattern:rings", "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.has("cannot read " + missing)) << run.err;
    EXPECT_TRUE(run.has("No such file or directory")) << run.err;

    // A name is a local file, never a protocol for FFmpeg to follow.
    const ToolRun url = kvr({"render", "http://127.0.0.1:9/clip.mp4", "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(url.status, 1);
    EXPECT_TRUE(url.has("cannot read http://127.0.0.1:9/clip.mp4: cannot open: No such file or directory")) << url.err;

    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before kvr starts.
    std::ofstream(dir / "garbage.mp4") << "this is not a video";
    const ToolRun garbage = kvr({"join", (dir / "garbage.mp4").string(), "pattern:rings", "-o", (dir / "y.mp4").string()});
    EXPECT_EQ(garbage.status, 1) << garbage.err;
    EXPECT_TRUE(garbage.has("garbage.mp4")) << garbage.err;
    // Neither x.mp4 nor y.mp4 may exist: a run that cannot read its input leaves no partial
    // output.
    EXPECT_EQ(filesIn(dir), 1u) << "only the garbage file itself";
}

TEST(RenderErrors, UnwritableOutputIsReportedBeforeRendering) {
    const fs::path dir = scratch("unwritable");
    // An ordinary file that the cases below use where a directory is needed, so creating anything
    // under it fails whatever the user's rights.
    std::ofstream(dir / "plain_file") << "x";
    struct Case {
        std::string output;
        const char* says;
    };
    // One case for each form of output: a video in a directory that does not exist, numbered
    // pictures below an ordinary file, and a directory, marked by its trailing slash, that cannot
    // be created.
    const Case cases[] = {
        {"/nonexistent_kvr_dir/x.mp4", "cannot write /nonexistent_kvr_dir/x.mp4"},
        {(dir / "plain_file" / "out_%04d.png").string(), "cannot write into"},
        {(dir / "plain_file").string() + "/missing/", "cannot make the directory"},
    };
    for (const Case& c : cases) {
        const ToolRun run = kvr({"render", "-o", c.output, "--size", "32x24", "--frames", "2"});
        EXPECT_EQ(run.status, 1) << c.output << "\n" << run.err;
        EXPECT_TRUE(run.has(c.says)) << c.output << "\n" << run.err;
    }
    // The video could be written here and only the contact sheet cannot. The run still has to fail
    // and leave no ok.mp4.
    const ToolRun sheet = kvr({"render", "-o", (dir / "ok.mp4").string(), "--contact-sheet",
                               "/nonexistent_kvr_dir/s.png", "--size", "32x24", "--frames", "2"});
    EXPECT_NE(sheet.status, 0);
    EXPECT_EQ(filesIn(dir), 1u) << "nothing left beside the plain file";
}

// A data root without the scene library: set-up fails, the journal entry
// comes out in words with the file and the root, and nothing is written.
TEST(RenderErrors, SceneThatCannotBeLoadedIsNamedWithTheDataRoot) {
    const fs::path dir = scratch("no_scene");
    const fs::path root = dir / "empty_root";
    fs::create_directories(root);
    // Kept apart from the empty root, so that the count at the end sees nothing but outputs.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The second argument gives the program its environment entry, pointing HXHOME at a root with
    // no scenes.
    const ToolRun run = kvr({"render", "-o", (out / "x.mp4").string(), "--scene", "4", "--size", "32x24",
                             "--frames", "2", "--contact-sheet", (out / "s.png").string()},
                            {"HXHOME=" + root.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.has("KVR9 failed to set up")) << run.err;
    EXPECT_TRUE(run.has("log code 904")) << run.err;
    // Scene 4 of KVR9 is looked up as kvr9_04.sce below the root. The full path has to be printed,
    // so a user can see which root was searched.
    EXPECT_TRUE(run.has("scene file " + root.string() + "/programs/kvr/scenes/kvr9_04.sce could not be loaded"))
        << run.err;
    EXPECT_TRUE(run.has("(from $HXHOME)")) << run.err;
    EXPECT_EQ(filesIn(out), 0u) << "no output, no temporary file";

    // No first scene is given, so scene 1 is the default, and its file, kvr6_01.sce, is the one
    // reported although --scene2 is set as well.
    const ToolRun second = kvr({"render", "-d", "KVR7", "--scene2", "3", "-o", (out / "y.mp4").string(),
                                "--size", "32x24", "--frames", "2"},
                               {"HXHOME=" + root.string()});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.has("kvr6_01.sce could not be loaded")) << second.err;
}

// Stopped with Ctrl-C while rendering: the temporary file goes too, and
// the exit status is a shell's for Ctrl-C, 130.
TEST(RenderErrors, InterruptedRenderLeavesNothing) {
    const fs::path dir = scratch("interrupted");
    const std::string out = (dir / "long.mp4").string();
    // Started with fork and exec directly so that the test holds the process id to signal and can
    // read the raw wait status.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the child: its output is thrown away and the process becomes kvr. _exit(127) is
        // reached only if exec fails, and ends the child without running the test program's own
        // exit handlers. With 100000 frames the render is meant to be still busy when the signal
        // comes.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(KVR_TOOL_PATH, KVR_TOOL_PATH, "render", "-o", out.c_str(), "--size", "640x480", "--frames",
                "100000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The temporary file exists once the output is open.
    for (int i = 0; i < 600 && filesIn(dir) == 0; ++i) ::usleep(50000);
    // The loop above waits at most 600 x 50 ms = 30 s. One entry is the temporary file; the
    // further 300 ms let rendering get going before the signal.
    ASSERT_EQ(filesIn(dir), 1u);
    ::usleep(300000);
    ::kill(pid, SIGINT);
    // waitpid() returns only after the child has ended, so the directory is looked at once the
    // program's own clean-up is over.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // WIFEXITED is needed as well as the number: the program has to handle SIGINT (signal 2),
    // clean up and exit by itself with 128 + 2. A process simply killed by the signal does not
    // pass.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 130) << "status " << raw;
    EXPECT_EQ(filesIn(dir), 0u);
}

// ---- presets ----------------------------------------------------------------

TEST(Presets, OptionsLandAtTheirOffsetsAndRoundTrip) {
    const fs::path dir = scratch("presets");
    struct Case {
        const char* deliverable;
        std::vector<std::string> options;
        size_t size;
        std::vector<std::pair<size_t, uint32_t>> words;  // offset, value
    };
    // Scenes are stored from 0, so scene 3 becomes 2 and scene 10 becomes 9. "#ff0000" is
    // converted to 0x4c55ffff, while a colour given as 0x7a8080ff is stored as it stands. The same
    // setting can sit at different offsets: the light colour is at 0x18 for KVR9 and at 0x1c for
    // KVR6. Words whose option is not given show defaults, such as intensity 90 for KVR10.
    const Case cases[] = {
        {"KVR9",
         {"--scene", "3", "--mirror", "both", "--direction", "reverse", "--light", "flat", "--light-position",
          "top-left", "--light-colour", "#ff0000", "--intensity", "40", "--object-colour", "white",
          "--background", "black"},
         164,
         {{0x00, 2}, {0x04, 3}, {0x08, 1}, {0x0c, 1}, {0x10, 40}, {0x14, 4}, {0x18, 0x4c55ffffu},
          {0x1c, 0xff8080ffu}, {0x28, 0}, {0x2c, 0x008080ffu}}},
        {"KVR7",
         {"--scene", "2", "--scene2", "10", "--mirror2", "vertical", "--light-position", "bottom-right"},
         164,
         {{0x00, 1}, {0x24, 9}, {0x20, 2}, {0x14, 8}, {0x0c, 2}}},
        {"KVR10", {"--direction", "reverse", "--light", "off"}, 160, {{0x08, 1}, {0x0c, 0}, {0x10, 90}}},
        {"KVR6",
         {"--scene", "10", "--light-colour", "0x7a8080ff", "--object-colour", "#000000", "--light-position", "right"},
         40,
         {{0x00, 9}, {0x1c, 0x7a8080ffu}, {0x20, 0x008080ffu}, {0x14, 7}, {0x24, 50}}},
    };
    for (const Case& c : cases) {
        const fs::path first = dir / (std::string(c.deliverable) + "_1.kvp");
        // There is no -o: saving a preset is enough of a job by itself.
        std::vector<std::string> args = {"render", "-d", c.deliverable, "--save-preset", first.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = kvr(args);
        ASSERT_EQ(run.status, 0) << c.deliverable << "\n" << run.err;
        const std::vector<uint8_t> block = bytesOf(first);
        // Has to stop the test on failure, because wordAt() below reads at fixed offsets without
        // checking them.
        ASSERT_EQ(block.size(), c.size) << c.deliverable;
        for (const auto& [offset, value] : c.words) {
            EXPECT_EQ(wordAt(block, offset), value) << c.deliverable << " offset " << offset;
        }
        // Loading and saving again gives the same bytes; an option on top
        // changes its own word only.
        const fs::path second = dir / (std::string(c.deliverable) + "_2.kvp");
        // Loaded and saved with no other option, so a default that overrode a loaded word would
        // show up as a changed byte.
        ASSERT_EQ(kvr({"render", "-d", c.deliverable, "--preset", first.string(), "--save-preset", second.string()}).status, 0);
        EXPECT_EQ(bytesOf(second), block) << c.deliverable;
        const fs::path third = dir / (std::string(c.deliverable) + "_3.kvp");
        ASSERT_EQ(kvr({"render", "-d", c.deliverable, "--preset", first.string(), "--intensity", "7",
                       "--save-preset", third.string()}).status, 0);
        // Starts from the block as first saved and changes just the intensity word: 7 at 0x10 is
        // the bytes 07 00 00 00. All other bytes have to survive the load.
        std::vector<uint8_t> expected = block;
        expected[0x10] = 7;
        expected[0x11] = expected[0x12] = expected[0x13] = 0;
        EXPECT_EQ(bytesOf(third), expected) << c.deliverable;
    }
}

TEST(Presets, AFileOfAnotherSizeIsRefused) {
    const fs::path dir = scratch("preset_size");
    const fs::path kvr6 = dir / "kvr6.kvp";
    ASSERT_EQ(kvr({"render", "-d", "KVR6", "--save-preset", kvr6.string()}).status, 0);
    ASSERT_EQ(fs::file_size(kvr6), 40u);
    // No -d is given, so the preset is taken as one for KVR9, whose block is 164 bytes, and the 40
    // bytes of KVR6 do not fit.
    const ToolRun run = kvr({"render", "--preset", kvr6.string(), "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("has 40 bytes; a KVR9 preset is its 164-byte settings block")) << run.err;
    const ToolRun missing = kvr({"render", "--preset", (dir / "none.kvp").string(), "-o", (dir / "x.mp4").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.has("cannot read the preset")) << missing.err;
    // Only kvr6.kvp is there; neither refused run made x.mp4.
    EXPECT_EQ(filesIn(dir), 1u);
}

// ---- list ---------------------------------------------------------------------

TEST(List, ScenesAndTheOptionsEachDeliverableTakes) {
    const ToolRun all = kvr({"list"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The two spaces end the name, so a listed KVR10 could not pass for a KVR1.
    for (const std::string& name : kvrtest::catalogueNames()) EXPECT_TRUE(all.has(name + "  ")) << name;
    for (const char* part : {"kvr9_17.sce", "kvr1_14.sce", "kvrx_11.sce", "--scene, --scene2", "bottom-right"}) {
        EXPECT_TRUE(all.has(part)) << part;
    }
    struct Case {
        const char* name;
        bool direction, objectColour, background;
        const char* quality;
    };
    // The bracket right after the 8 for KVR6 shows that its list stops there, whereas the other
    // two go on to 16.
    for (const Case& c : {Case{"KVR8", false, false, true, "off, 4, 8, 16"},
                          Case{"KVR10", true, true, false, "off, 4, 8, 16"},
                          Case{"KVR6", true, true, false, "off, 4, 8 (default"}}) {
        const ToolRun one = kvr({"list", c.name});
        ASSERT_EQ(one.status, 0);
        EXPECT_EQ(one.has("--direction"), c.direction) << c.name;
        EXPECT_EQ(one.has("--object-colour"), c.objectColour) << c.name;
        // COLOUR is part of the search text so that --background-tile or --background-clip is not
        // taken for --background.
        EXPECT_EQ(one.has("--background COLOUR"), c.background) << c.name;
        EXPECT_TRUE(one.has(c.quality)) << c.name << one.out;
        // Asking for one deliverable must not print the entry of another.
        EXPECT_FALSE(one.has("KVR9  ")) << c.name;
    }
}

// ---- rendering ------------------------------------------------------------------

TEST(Render, PngFramesStartOnClipAAndEndOnClipB) {
    const fs::path dir = scratch("png");
    // No clips are named, so the default patterns are used: bars as clip A and rings as clip B.
    const ToolRun run = kvr({"render", "-o", dir.string(), "--size", "64x48", "--frames", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("wrote " + dir.string() + "/out_0001.png .. " + dir.string() + "/out_0005.png")) << run.out;
    // A progress bar redraws its line with a carriage return, so one such character gives it away
    // in captured output.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
    ASSERT_EQ(filesIn(dir), 5u) << "five frames and no temporary directory";
    const RgbFrame first = readPicture(dir / "out_0001.png");
    const RgbFrame last = readPicture(dir / "out_0005.png");
    ASSERT_EQ(first.width, 64);
    ASSERT_EQ(first.height, 48);
    EXPECT_LT(meanDifference(first, patternFrame("pattern:bars", 0, 64, 48)), kLossless);
    // Clip B runs along with the transition from its own frame 0, so the fifth and last picture
    // shows its frame 4.
    EXPECT_LT(meanDifference(last, patternFrame("pattern:rings", 4, 64, 48)), kLossless);
    // Guards against a run that merely repeats clip A: the third picture has to differ by more
    // than the tolerance.
    EXPECT_GT(meanDifference(readPicture(dir / "out_0003.png"), first), kLossless) << "the middle moves";
}

TEST(Render, VideoAndContactSheetReadBack) {
    const fs::path dir = scratch("video");
    const fs::path video = dir / "t.mp4", sheet = dir / "sheet.png";
    // 0.4 s at 20 frames a second makes the 8 frames expected below.
    const ToolRun run = kvr({"render", "pattern:checker", "pattern:gradient", "-o", video.string(), "--size", "96x64",
                             "--seconds", "0.4", "--fps", "20", "--contact-sheet", sheet.string(),
                             "--sheet-count", "4", "--quality", "off"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("(H.264, 8 frames of 96 x 64)")) << run.out;
    const std::vector<RgbFrame> frames = kvrmedia::readAllFrames(video.string());
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].width, 96);
    EXPECT_EQ(frames[0].height, 64);
    EXPECT_LT(meanDifference(frames[0], patternFrame("pattern:checker", 0, 96, 64)), kVideo);
    // The last frame, number 7, is compared with the same frame of clip B, under the wider limit
    // for H.264.
    EXPECT_LT(meanDifference(frames[7], patternFrame("pattern:gradient", 7, 96, 64)), kVideo);

    const RgbFrame contact = readPicture(sheet);
    // Four thumbnails of 96 pixels, each followed by a gap of 8, after a left margin of 8: 8 + 4 x
    // 104 = 424. The height of one row is 8 + 64 + 8 = 80.
    EXPECT_EQ(contact.width, 8 + 4 * (96 + 8));
    EXPECT_EQ(contact.height, 8 + 64 + 8);
    RgbFrame firstThumb(96, 64);
    // Cuts out the first thumbnail row by row, since a row of the sheet is longer than a row of
    // the thumbnail. It starts at (8, 8), past the margins.
    for (int y = 0; y < 64; ++y) std::copy_n(contact.at(8, 8 + y), 96 * 3, firstThumb.at(0, y));
    // The sheet is a PNG, so it is held to the tighter limit even though the video beside it is
    // not.
    EXPECT_LT(meanDifference(firstThumb, patternFrame("pattern:checker", 0, 96, 64)), kLossless);
    EXPECT_EQ(filesIn(dir), 2u);
}

// A quick preview is a smaller picture, as a host's preview is.
TEST(Render, PreviewRendersAtItsScale) {
    const fs::path dir = scratch("preview");
    const ToolRun run = kvr({"render", "-o", dir.string(), "--size", "64x48", "--frames", "2", "--preview", "1/2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbFrame first = readPicture(dir / "out_0001.png");
    // Half of 64 x 48. The preview scales the written picture itself, not only the work done
    // inside.
    EXPECT_EQ(first.width, 32);
    EXPECT_EQ(first.height, 24);
}

// On a terminal the progress bar counts fields and shows their rate.
TEST(Render, ProgressBarOnATerminal) {
    const fs::path dir = scratch("progress");
    // The program gets a terminal here, since it draws no bar into a plain capture. What it shows
    // there is read from out.
    const ToolRun run = kvrOnTerminal({"render", "-o", dir.string(), "--size", "32x24", "--frames", "4"});
    const std::string& screen = run.out;
    ASSERT_EQ(run.status, 0) << screen;
    // The carriage return before the name shows that the bar is redrawn in place on one line.
    EXPECT_NE(screen.find("\rKVR9 ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 4/4 fields"), std::string::npos) << screen;
    EXPECT_NE(screen.find("fields/s"), std::string::npos) << screen;
}

// One interlaced frame is two fields: field 0 at the start of the
// transition (clip A) and field 1 at its end (clip B). Top field first
// puts field 0 on the even lines, bottom field first on the odd lines.
TEST(Render, InterlacedFieldsAreWovenInTheirOrder) {
    const fs::path dir = scratch("interlaced");
    // Red and blue swap 220 and 30 between the two clips, a distance of 190, so a tolerance of 3
    // leaves no doubt which clip a line comes from.
    kvrmedia::writePng((dir / "red.png").string(), solid(32, 24, 220, 30, 30));
    kvrmedia::writePng((dir / "blue.png").string(), solid(32, 24, 30, 30, 220));
    struct Case {
        const char* order;
        bool evenLinesFromA;
    };
    for (const Case& c : {Case{"tff", true}, Case{"bff", false}}) {
        const fs::path out = dir / c.order;
        fs::create_directories(out);
        // No --size is given; the frame takes the height of the input pictures, 24 lines. One
        // interlaced frame is allowed because it holds the two fields a transition needs.
        const ToolRun run = kvr({"render", (dir / "red.png").string(), (dir / "blue.png").string(), "-o",
                                 (out / "f_%02d.png").string(), "--fields", c.order, "--frames", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        const RgbFrame frame = readPicture(out / "f_01.png");
        ASSERT_EQ(frame.height, 24);
        for (int y = 0; y < 22; ++y) {  // the last line of each field is the edge
            const bool fromA = (y % 2 == 0) == c.evenLinesFromA;
            // Column 5 lies well inside the picture, away from the side edges.
            const uint8_t* p = frame.at(5, y);
            EXPECT_NEAR(p[0], fromA ? 220 : 30, 3) << c.order << " line " << y;
            EXPECT_NEAR(p[2], fromA ? 30 : 220, 3) << c.order << " line " << y;
        }
    }
    const fs::path two = dir / "two";
    fs::create_directories(two);
    // Three interlaced frames are six fields, and the fields are woven in pairs, so three files of
    // full height come out.
    ASSERT_EQ(kvr({"render", "-o", two.string(), "--fields", "bff", "--frames", "3", "--size", "32x24"}).status, 0);
    EXPECT_EQ(filesIn(two), 3u);
    EXPECT_EQ(readPicture(two / "out_0002.png").height, 24);
}

// A, then the transition over A's last and B's first frames, then B: the
// frames around each cut are the clips' own.
TEST(Join, LengthAndContentAtTheCuts) {
    const fs::path dir = scratch("join");
    // 0.6 s at 10 frames a second gives 6 frames per clip. The transition uses 3 of each, which
    // leaves 3 of A before it and 3 of B after it.
    const ToolRun run = kvr({"join", "pattern:bars", "pattern:checker", "-o", dir.string(), "--size", "48x32",
                             "--fps", "10", "--clip-seconds", "0.6", "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("3 frames of A, 3 of transition, 3 of B")) << run.out;
    ASSERT_EQ(filesIn(dir), 9u);  // 6 + 6 - 3
    // Takes the number in the file name, which starts at 1.
    auto frame = [&](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "out_%04d.png", n);
        return readPicture(dir / name);
    };
    // Outside the transition the clips' frames are passed on untouched, so they must match
    // exactly. B goes on with its frame 3 at picture 7, because its frames 0 to 2 were used up in
    // the transition.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame(i + 1).rgb, patternFrame("pattern:bars", i, 48, 32).rgb) << "A's frame " << i;
        EXPECT_EQ(frame(7 + i).rgb, patternFrame("pattern:checker", 3 + i, 48, 32).rgb) << "B's frame " << 3 + i;
    }
    // Picture 4 is the first of the transition, over A's frame 3, and picture 6 the last, over B's
    // frame 2. Both went through the renderer, so they only have to be close.
    EXPECT_LT(meanDifference(frame(4), patternFrame("pattern:bars", 3, 48, 32)), kLossless);
    EXPECT_LT(meanDifference(frame(6), patternFrame("pattern:checker", 2, 48, 32)), kLossless);
}

// A Matroska file does not say how many frames it has: they are counted.
TEST(Join, ClipFilesAreCountedToTheirEnd) {
    const fs::path dir = scratch("join_files");
    const std::string a = (dir / "a.mkv").string();
    ASSERT_EQ(kvr({"render", "-o", a, "--size", "48x32", "--frames", "5", "--fps", "10"}).status, 0);
    const fs::path out = dir / "joined.mp4";
    // Neither size nor rate is given. The file has 5 frames, and 0.3 s at its 10 frames a second
    // gives B 3. With 2 shared, that is 3 of A, 2 of transition and 1 of B, or 6 in all.
    const ToolRun run = kvr({"join", a, "pattern:checker", "-o", out.string(), "--frames", "2", "--clip-seconds", "0.3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has("3 frames of A, 2 of transition, 1 of B")) << run.out;
    const std::vector<RgbFrame> frames = kvrmedia::readAllFrames(out.string());
    EXPECT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames.at(0).width, 48) << "the size of A";
}

TEST(Render, BackgroundsFromATilePictureAndAThirdClip) {
    const fs::path dir = scratch("backgrounds");
    RgbFrame tile(8, 8);
    // Sets the red of each pixel in steps of 4; the last is 63 x 4 = 252, which still fits a byte.
    for (int i = 0; i < 64; ++i) tile.rgb[3 * i] = static_cast<uint8_t>(i * 4);
    kvrmedia::writePng((dir / "tile.png").string(), tile);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--background-tile", (dir / "tile.png").string(), "--alternate-tiles"},
          std::vector<std::string>{"--background-clip", "pattern:checker"}}) {
        const fs::path out = dir / "out";
        // Both runs use the same directory, so the pictures of the first have to go before those
        // of the second are counted.
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"render", "-o", out.string(), "--size", "32x24", "--frames", "3"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = kvr(args);
        EXPECT_EQ(run.status, 0) << options[0] << "\n" << run.err;
        EXPECT_EQ(filesIn(out), 3u) << options[0];
    }
    // The tile picture is opened as a file of the job, so its absence gives status 1, not the 2 of
    // a usage error.
    const ToolRun missing = kvr({"render", "-o", (dir / "x.mp4").string(), "--background-tile",
                                 (dir / "none.png").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.has("cannot read the tile picture")) << missing.err;
}

// ---- pieces of one transition -------------------------------------------------

// Every PNG file of a directory, by name.
std::map<std::string, RgbFrame> picturesIn(const fs::path& dir) {
    // The map is ordered by name, so two directories can be compared whatever order the file
    // system lists them in. Each entry is read as a picture, so a stray file of another kind fails
    // the test.
    std::map<std::string, RgbFrame> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        pictures[entry.path().filename().string()] = readPicture(entry.path());
    }
    return pictures;
}

// Takes the first list by value and appends to that copy, so shared option lists can be used again
// for the next run.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Ranges of fields rendered apart are the same pictures, under the same
// names, as those fields of a whole run: the plug-in is set up for the
// whole transition and asked for the range's fields only. Interlaced,
// with a background clip that wraps around, and two scenes at once.
TEST(FieldRange, RangesAreTheWholeRunsPictures) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<const char*> ranges;  // together the whole transition
    };
    // The ranges of a case cover the transition once: 0:5, 5:1 and 6:6 are fields 0 to 4, 5, and 6
    // to 11 of 12. The interlaced case has 6 frames, hence 12 fields, and even numbers in its
    // ranges. Two cases start in the middle, so a piece cannot lean on an earlier one having been
    // rendered.
    const Case cases[] = {
        {"KVR9", {"--size", "64x48", "--frames", "12", "--scene", "4", "--quality", "8"}, {"0:5", "5:1", "6:6"}},
        {"KVR7 interlaced over a background clip",
         {"-d", "KVR7", "--scene2", "3", "--size", "64x48", "--frames", "6", "--fields", "tff", "--background-clip",
          "pattern:checker"},
         {"4:4", "0:4", "8:4"}},
        {"KVR10 reversed", {"-d", "KVR10", "--direction", "reverse", "--size", "48x32", "--frames", "7"}, {"3:4", "0:3"}},
    };
    for (const Case& c : cases) {
        const fs::path whole = scratch("range_whole"), pieces = scratch("range_pieces");
        const ToolRun run = kvr(with({"render", "-o", whole.string()}, c.options));
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
        for (const char* range : c.ranges) {
            // The pieces of a case go to one directory and get the same options as the whole run,
            // including the full --frames, because the range counts within the whole transition.
            const ToolRun piece = kvr(with({"render", "-o", pieces.string(), "--field-range", range}, c.options));
            ASSERT_EQ(piece.status, 0) << c.what << " " << range << "\n" << piece.err;
        }
        const std::map<std::string, RgbFrame> expected = picturesIn(whole), got = picturesIn(pieces);
        // Equal counts here and each expected name found below make the two sets of names the
        // same.
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        for (const auto& [name, picture] : expected) {
            ASSERT_TRUE(got.count(name)) << c.what << ": no " << name;
            // Compared exactly, with no tolerance: a piece is the same computation as the whole
            // run, not an approximation of it.
            EXPECT_EQ(got.at(name).rgb, picture.rgb) << c.what << ": " << name;
        }
    }
    // A range says which fields it rendered; its frames keep their numbers.
    const fs::path dir = scratch("range_names");
    // 6:3 is fields 6, 7 and 8 counted from 0, so the files are numbers 7 to 9.
    const ToolRun run = kvr({"render", "-o", dir.string(), "--size", "32x24", "--frames", "10", "--field-range", "6:3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.has(dir.string() + "/out_0007.png .. " + dir.string() + "/out_0009.png")) << run.out;
    EXPECT_TRUE(run.has("fields 6 to 8 of 10")) << run.out;
}

// The encoder gets the CRF and the preset (x264 writes its settings into
// the stream); without them it runs as before, preset medium at CRF 16.
TEST(EncoderSettings, CrfAndPresetReachTheEncoder) {
    const fs::path dir = scratch("encoder");
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> settings;  // in x264's words
    };
    // The first case names neither option and so shows the defaults. In the others the search
    // words follow the preset, for instance subme=0 for ultrafast and subme=10 for veryslow.
    const Case cases[] = {
        {{"render", "-o", (dir / "default.mp4").string()}, {"crf=16.0", "subme=7", "me=hex"}},
        {{"render", "-o", (dir / "fast.mp4").string(), "--crf", "30", "--encoder-preset", "ultrafast"},
         {"crf=30.0", "subme=0", "me=dia", "cabac=0"}},
        {{"join", "pattern:bars", "pattern:rings", "--clip-seconds", "0.2", "-o", (dir / "join.mkv").string(), "--crf",
          "22.5", "--encoder-preset", "veryslow"},
         {"crf=22.5", "subme=10", "me=umh"}},
    };
    for (const Case& c : cases) {
        const ToolRun run = kvr(with(c.args, {"--size", "48x32", "--frames", "4"}));
        ASSERT_EQ(run.status, 0) << c.args[2] << "\n" << run.err;
        // Finds the output path by its place in the argument list: index 2 for render, and 6 for
        // join, after two clips and --clip-seconds with its value. Reordering the arguments of a
        // case means changing these numbers.
        const std::string bytes = kvrtest::readFile(c.args[0] == "render" ? c.args[2] : c.args[6]);
        for (const char* setting : c.settings) {
            // The spaces on both sides make it a whole setting, so "me=hex" is not found at the
            // end of another name and "subme=1" would not match "subme=10".
            EXPECT_NE(bytes.find(std::string(" ") + setting + " "), std::string::npos) << c.args.back() << ": " << setting;
        }
    }
    // The quality shows in the size: the same frames at CRF 0 and at 51.
    const fs::path lossless = dir / "lossless.mp4", smallest = dir / "smallest.mp4";
    ASSERT_EQ(kvr({"render", "-o", lossless.string(), "--size", "96x64", "--frames", "6", "--crf", "0"}).status, 0);
    ASSERT_EQ(kvr({"render", "-o", smallest.string(), "--size", "96x64", "--frames", "6", "--crf", "51"}).status, 0);
    // A wide factor of 4 is asked for, so the check depends on the rate factor being used and not
    // on exact file sizes.
    EXPECT_GT(fs::file_size(lossless), 4 * fs::file_size(smallest));
}

double number(const std::smatch& match, size_t group) { return std::stod(match[group].str()); }

// Whether `rate` (printed to 0.1) can be `fields` over a time printed as
// `seconds` (to 0.001).
bool rateFits(double rate, double fields, double seconds) {
    // Both numbers were rounded, so the range is widened on both sides. For 6 fields in 0.120 s
    // the true time lies between 0.1195 and 0.1205 s, which allows 49.74 to 50.26 fields a second.
    // A time printed as 0.000 has no upper limit, because the divisor would not be positive.
    return rate >= fields / (seconds + 0.0005) - 0.05 && (seconds <= 0.0005 || rate <= fields / (seconds - 0.0005) + 0.05);
}

// --timings ends with one line per stage and the rates, as documented.
TEST(Timings, OneLinePerStageAndTheRates) {
    const fs::path dir = scratch("timings");
    // The range has 6 of the 10 fields, so a rate worked out from the whole transition would not
    // fit below.
    const ToolRun run = kvr({"render", "-o", (dir / "t.mp4").string(), "--size", "160x120", "--frames", "10",
                             "--field-range", "2:6", "--timings"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, double> stages;
    const std::regex stage(R"(timing: (wall|decode|convert|render|encode|wait) (\d+\.\d{3}) s\n)");
    // Walks over every stage line in the error output. The map keeps one value per name, so the
    // count of 6 below is reached only if each stage is there.
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), stage); it != std::sregex_iterator(); ++it) {
        stages[(*it)[1].str()] = number(*it, 2);
    }
    EXPECT_EQ(stages.size(), 6u) << run.err;
    std::smatch rates;
    const std::regex ratesLine(R"(timing: fields (\d+) in (\d+\.\d{3}) s \((\d+\.\d) fields/s\), plug-in (\d+\.\d) fields/s\n)");
    // Has to stop the test on failure, since the groups of this match are read in the lines that
    // follow.
    ASSERT_TRUE(std::regex_search(run.err, rates, ratesLine)) << run.err;
    EXPECT_EQ(rates[1].str(), "6") << "the fields of the range";
    // An exact comparison of doubles works here because both come from text: the same printed
    // digits parse to the same value.
    EXPECT_EQ(number(rates, 2), stages["wall"]);
    EXPECT_TRUE(rateFits(number(rates, 3), 6, stages["wall"])) << run.err;
    EXPECT_GT(stages["render"], 0.0);
    EXPECT_LE(stages["render"], stages["wall"]) << "the plug-in runs on the one render thread";
    // The second rate counts only the time spent in the plug-in, so it is checked against the
    // render stage and not against the wall time.
    EXPECT_TRUE(rateFits(number(rates, 4), 6, stages["render"])) << run.err;

    const ToolRun plain = kvr({"render", "-o", (dir / "u.mp4").string(), "--size", "32x24", "--frames", "2"});
    ASSERT_EQ(plain.status, 0);
    // Without the option no timing line may appear at all.
    EXPECT_FALSE(plain.has("timing:")) << plain.err;
}

// Pieces whose streams cannot follow one another are refused, naming the
// piece and what differs; nothing is written.
TEST(Concat, PiecesThatDifferAreRefused) {
    const fs::path dir = scratch("concat_differ");
    // Shared by all pieces, so a piece differs from the first only by the options of its case.
    const std::vector<std::string> common = {"--frames", "6", "--field-range", "0:3"};
    const std::string first = (dir / "first.mp4").string();
    ASSERT_EQ(kvr(with({"render", "-o", first, "--size", "48x32"}, common)).status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* says;
    };
    // Each case differs in one respect from the first piece, which was made at 48x32, 25 frames a
    // second and the default encoder settings. A changed CRF shows only in the encoder's settings,
    // while the ultrafast preset already changes the codec profile or level, so the two give
    // different messages.
    const Case cases[] = {
        {"wider.mp4", {"--size", "64x32"}, "its size is 64x32, not 48x32"},
        {"faster.mp4", {"--size", "48x32", "--fps", "50"}, "its frame rate is 50/1, not 25/1"},
        {"other_crf.mp4", {"--size", "48x32", "--crf", "30"}, "it was encoded with other settings"},
        {"baseline.mp4", {"--size", "48x32", "--encoder-preset", "ultrafast"}, "its codec profile or level differs"},
    };
    for (const Case& c : cases) {
        const std::string piece = (dir / c.name).string();
        ASSERT_EQ(kvr(with(with({"render", "-o", piece}, c.options), common)).status, 0) << c.name;
        // The first piece sets the standard, and the message names the later piece as the one that
        // cannot follow it.
        const ToolRun run = kvr({"concat", first, piece, "-o", (dir / "joined.mp4").string()});
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
        EXPECT_TRUE(run.has(piece + " cannot follow " + first + ": " + c.says)) << run.err;
        // Removed at once, so that the final count can show that joined.mp4 was never left behind.
        fs::remove(piece);
    }
    const ToolRun missing = kvr({"concat", first, (dir / "none.mp4").string(), "-o", (dir / "joined.mp4").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.has("none.mp4: cannot open: No such file or directory")) << missing.err;
    // Writing over a piece while reading it is refused from the command line alone, hence status
    // 2, and the piece itself is kept.
    const ToolRun itself = kvr({"concat", first, "-o", first});
    EXPECT_EQ(itself.status, 2);
    EXPECT_TRUE(itself.has("is one of the pieces")) << itself.err;
    EXPECT_EQ(filesIn(dir), 1u) << "only the first piece";
}

#ifdef KVR_PARALLEL_PATH
// One transition split into ranges of fields, rendered as local jobs of
// GNU parallel (as a job runner would spread them over machines), then
// joined: the pieces decode to the very frames of a whole run. Lossless
// H.264 (--crf 0) makes the decoded pixels comparable byte for byte; PNG
// ranges land in one directory beside each other.
TEST(FieldRange, ParallelJobsThenConcatGiveTheWholeRun) {
    const fs::path dir = scratch("parallel");
    const std::vector<std::string> options = {"--size", "96x64", "--frames", "24", "--scene", "5"};
    const std::string whole = (dir / "whole.mp4").string();
    ASSERT_EQ(kvr(with({"render", "-o", whole, "--crf", "0"}, options)).status, 0);
    const fs::path wholeFrames = dir / "whole_frames", pieceFrames = dir / "piece_frames";
    fs::create_directories(wholeFrames);
    fs::create_directories(pieceFrames);
    // A second whole run as PNG files, the reference for the picture jobs at the end; the video
    // above is the one for the joined pieces.
    ASSERT_EQ(kvr(with({"render", "-o", wholeFrames.string()}, options)).status, 0);

    // GNU parallel replaces {} in the command by each argument after ":::" in turn. The values 0,
    // 8 and 16 give the ranges 0:8, 8:8 and 16:8, together the 24 fields. Three jobs run at once,
    // and the first failure stops the rest and makes the whole call fail.
    const auto jobs = [&](const std::vector<std::string>& output) {
        std::vector<std::string> args = {"--will-cite", "--halt", "now,fail=1", "--jobs", "3", KVR_TOOL_PATH, "render"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--field-range", "{}:8"});
        args.insert(args.end(), output.begin(), output.end());
        args.insert(args.end(), {":::", "0", "8", "16"});
        return kvrtest::runProgram(KVR_PARALLEL_PATH, args);
    };
    // The {} in the file name is replaced as well, so the pieces are named after their first field
    // and do not overwrite each other.
    const ToolRun videos = jobs({"--crf", "0", "-o", (dir / "piece_{}.mp4").string()});
    ASSERT_EQ(videos.status, 0) << videos.out << videos.err;
    const std::string joined = (dir / "joined.mp4").string();
    // Given in the order of their fields, because the order on the command line is the order in
    // the joined video.
    const ToolRun concat = kvr({"concat", (dir / "piece_0.mp4").string(), (dir / "piece_8.mp4").string(),
                                (dir / "piece_16.mp4").string(), "-o", joined});
    ASSERT_EQ(concat.status, 0) << concat.err;
    EXPECT_TRUE(concat.has("24 frames of 96 x 64 from 3 pieces")) << concat.out;
    const std::vector<RgbFrame> expected = kvrmedia::readAllFrames(whole), got = kvrmedia::readAllFrames(joined);
    // Both counts are settled before the loop indexes the two lists side by side.
    ASSERT_EQ(got.size(), 24u);
    ASSERT_EQ(expected.size(), 24u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rgb, expected[i].rgb) << "frame " << i;

    // The three jobs write to one directory at the same time. This works out because each picture
    // keeps the number it has in the whole run, so no two jobs use the same name.
    const ToolRun pictures = jobs({"-o", pieceFrames.string()});
    ASSERT_EQ(pictures.status, 0) << pictures.out << pictures.err;
    const std::map<std::string, RgbFrame> wholePictures = picturesIn(wholeFrames), piecePictures = picturesIn(pieceFrames);
    // With 24 pictures here and each name of the whole run found below, nothing is missing and no
    // temporary entry is left.
    ASSERT_EQ(piecePictures.size(), 24u);
    for (const auto& [name, picture] : wholePictures) {
        ASSERT_TRUE(piecePictures.count(name)) << name;
        EXPECT_EQ(piecePictures.at(name).rgb, picture.rgb) << name;
    }
}
#endif

}  // namespace
