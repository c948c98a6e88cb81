// The options of every kvr command as one table (with the help made from
// it); the command line of `kvr render` and `kvr join` read into one
// record, then checked and turned into a transition job.
#ifndef KVR_TOOLS_JOB_OPTIONS_H
#define KVR_TOOLS_JOB_OPTIONS_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/job/option_table.h"
#include "tools/job/settings.h"
#include "tools/job/transition_job.h"

namespace kvrtool {

struct CommandLine {
    std::string deliverable = "KVR9";
    std::string output;
    std::optional<std::string> size, fps, fields, preview, frames, seconds, duration, clipSeconds;
    SettingWords words;
    bool alternateTiles = false;
    std::string preset, savePreset, sheet;
    std::optional<std::string> sheetCount;
    std::optional<std::string> crf, encoderPreset;  // the video encoder's
    std::optional<std::string> fieldRange;          // render only
    bool timings = false;
    bool overwrite = false;                         // -y: an existing output may be replaced
    bool strict = false;                            // a scene file that cannot be used fails the run
    std::optional<std::string> codec, pixelFormat;  // the video encoder's
    std::optional<std::string> audioCodec, audioBitrate;  // join: the sound encoder's
    std::optional<std::string> fit;                 // pad, crop or stretch
    std::optional<std::string> sar;                 // the output's pixel shape
    std::optional<std::string> aStart, bStart;      // in-points, seconds
    std::optional<std::string> offset;              // join: where in A the transition starts
    std::optional<std::string> aEnd, bEnd;          // join: out-points
    std::optional<std::string> editList;            // join: the clips from a file
    bool noAudio = false;                           // join: no sound
    bool reencode = false;                          // join: copy nothing
    std::optional<std::string> audioFade;           // join: the fade's curve
    std::optional<std::string> audioOffset, audioDuration;  // join: where the sound's fade is
    std::optional<std::string> audioTrack;          // join: each clip's sound track
    std::optional<std::string> progress;            // key=value progress: a file or -
    std::optional<std::string> profile;             // the video codec's profile
    std::vector<std::string> inputs;  // the positional arguments
    bool help = false;
};

// The commands of kvr; each one's options are rows of the one table.
enum class CommandKind { render, join, sceneSheet, concat, sceneBuild, sceneDump, list, gallery, panel, info, studio };
constexpr uint32_t commandBit(CommandKind kind) { return 1u << static_cast<unsigned>(kind); }

// How the program names each command ("scene build"), in the order of
// CommandKind.
struct CommandName {
    CommandKind kind;
    const char* name;
};
std::span<const CommandName> commandNames();

// The table: every option of every command, with its help.
std::span<const OptionRow> jobOptions();

// Reads the arguments of `kind` by the table (UsageError as parseOptions).
ParsedOptions parseCommandOptions(const std::vector<std::string>& args, CommandKind kind);

// Reads the arguments by the table (UsageError for an option the command
// does not take, a missing value or a value its row refuses).
CommandLine parseCommandLine(const std::vector<std::string>& args, CommandKind kind);
// The line from options read by the table.
CommandLine commandLineFrom(const ParsedOptions& parsed);

// The help of a command's options, section by section, from the table.
std::string jobOptionsHelp(CommandKind kind);

// Parsed values, each checked (UsageError with the option and the rule).
struct FrameSize {
    int width = 0, height = 0;
};
FrameSize parseSize(const std::string& text);
// A frame rate: "25", "29.97" (taken as 30000/1001, as 23.976 and 59.94
// are), "30000/1001".
kvrmedia::Rate parseFrameRate(const char* option, const std::string& text);
uint32_t parseCount(const char* option, const std::string& text, uint32_t minimum);
// Times as tools/job/timecode.h reads them (4.5, 4.5s, 00:00:04.5,
// 00:00:04:12 with frames at `rate`): a length above 0 ...
double parseSeconds(const char* option, const std::string& text, double rate = 0);
// ... or a time from 0 on (an in-point, an offset).
double parseStart(const char* option, const std::string& text, double rate = 0);
FieldOrder parseFieldOrder(const std::string& text);
// "N/D" with both in 1 .. 32767.
std::pair<int16_t, int16_t> parseScale(const std::string& text);
// --crf: a number from 0 to 51.
double parseCrf(const std::string& text);
// --encoder-preset: one of x264's preset names.
std::string parseEncoderPreset(const std::string& text);
// The encoder settings the options give; a UsageError when they are given
// for an output that is not a video.
kvrmedia::EncoderSettings encoderSettings(const CommandLine& line);

// --sar: a pixel's width over its height, "N:D", "N/D" or a whole number,
// both from 1 to 255 and the shape from 1:4 to 4:1.
kvrmedia::Ratio parseSampleAspect(const std::string& text);

// How a clip of another shape fills the frame: scaled to fit with bars
// (pad), scaled to cover with the rest cut off (crop), or stretched.
enum class FitMode { pad, crop, stretch };
FitMode parseFit(const std::string& text);

// --field-range FIRST:COUNT, checked against a transition of `fieldCount`
// fields in `order`: COUNT at least 1, the range inside the transition,
// and whole frames (FIRST and COUNT even) when interlaced.
struct FieldRange {
    uint32_t first = 0, count = 0;
};
FieldRange parseFieldRange(const std::string& text, uint32_t fieldCount, FieldOrder order);

// A clip by name ("pattern:bars", "color:black" or a file); Failure naming
// it when it cannot be read.
ClipInput openInput(const std::string& name);
// What FFmpeg is given for a name: patterns as they are, anything else as
// a local file.
std::string mediaSource(const std::string& name);
// "color:NAME" (or "colour:"): a picture of one colour, as --background
// takes colours (a name, #rrggbb).
bool isColourClip(const std::string& name);
// acrossfade's curve for an --audio-fade word.
std::string fadeCurve(const std::string& word);
// --audio-track: one track (from 1) for each of `clips` clips (0: FFmpeg's choice).
std::vector<int> parseAudioTracks(const std::optional<std::string>& text, size_t clips);
// A media error's words without the name it starts with.
std::string mediaReason(const std::string& message, const std::string& name);

// What both commands settle before rendering: the deliverable, its checked
// settings, preset, frame size (from --size or clip A; reduced by
// --preview), rate and field order. `a` gives the default size and rate.
struct JobBasics {
    const Offer* offer = nullptr;
    SettingValues settings;
    std::optional<std::vector<uint8_t>> preset;
    int width = 0, height = 0;
    kvrmedia::Ratio sampleAspect;  // of the frame's pixels: --sar, else A's (square with --size)
    std::optional<kvrmedia::ColourTags> colours;  // A's wide colours (HLG, PQ, BT.2020), else unset
    double rate = 25;
    kvrmedia::Rate exactRate;      // the same, as a fraction
    FitMode fit = FitMode::pad;
    uint8_t barColour[3] = {0, 0, 0};  // RGB of the bars --fit pad adds
    std::string note;              // about the size chosen, or empty
    FieldOrder order = FieldOrder::progressive;
    uint32_t flags = 0;
    int16_t scaleNum = 1, scaleDen = 1;
    uint32_t sheetCount = 6;
};
// `a` may be null when no clip is opened yet (the default size is then
// that of the built-in patterns).
JobBasics settleBasics(const CommandLine& line, const ClipInput* a);

// A clip read from `start` seconds on at the job's rate and fitted to its
// frame; replaces input.clip.
void retime(ClipInput& input, const JobBasics& basics, double start);

// Clips A and B of a job, opened by name, with the basics settled from the
// line and A (B when A is a colour), both clips retimed from their
// in-points (times as parseStart() reads them, at the job's rate).
struct JobClips {
    ClipInput a;
    ClipInput b;
    JobBasics basics;
};
JobClips openJobClips(const CommandLine& line, const std::string& a, const std::string& b,
                      const std::optional<std::string>& aStart = std::nullopt,
                      const std::optional<std::string>& bStart = std::nullopt);

// Fills a job from the basics (clips, length and preset target are the
// caller's).
TransitionJob jobFrom(const JobBasics& basics, const CommandLine& line);

// The transition's length into `job`: `frames` (--frames) when given,
// else `seconds` (the option `secondsOption`, 1 by default) at `rate`,
// rounded and at least one frame. A transition of fewer than two fields
// is a usage error.
void setLength(TransitionJob& job, const std::optional<std::string>& frames, const char* secondsOption,
               const std::optional<std::string>& seconds, double rate);

// A usage error for a job of fewer than two fields.
void requireTwoFields(const TransitionJob& job);

}  // namespace kvrtool

#endif
