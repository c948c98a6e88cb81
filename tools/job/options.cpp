/*
 * Holds the option table of the kvr commands and turns the words of a command line into the
 * checked values a transition job is made of. A line is parsed by the rows its command takes and
 * copied into a CommandLine, whose words the parse functions then convert, each naming its option
 * when it refuses one. openJobClips opens both clips, has settleBasics fix size, field order, rate
 * and colours from the options and the clip that leads, and only then retimes the clips, since
 * start times may be counted in frames of that rate. jobFrom and setLength carry the result into a
 * TransitionJob. The help is built from the same table, with the catalogue's and the codec table's
 * words put in.
 */
#include "tools/job/options.h"
#include "tools/job/picture_size.h"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "deliverables/catalogue.h"
#include "deliverables/settings_vocabulary.h"
#include "host/settings_layouts.h"
#include "tools/job/command_errors.h"
#include "tools/job/output.h"
#include "tools/job/timecode.h"
#include "tools/media/codec_table.h"

namespace kvrtool {

namespace {

using V = ValueKind;

// Help sections of the job commands.
enum Group : uint32_t { length, output, picture, settings, report, sound, sheetOwn, concatOwn, own, general };

// One bit a command, so that a row can serve several and one name can have different rows:
// --fields is an order word for render and join but a count for scene sheet, gallery and list. Two
// rows of one name must not share a command, or parsing would take the later one.
constexpr uint32_t kRender = commandBit(CommandKind::render);
constexpr uint32_t kJoin = commandBit(CommandKind::join);
constexpr uint32_t kSheet = commandBit(CommandKind::sceneSheet);
constexpr uint32_t kConcat = commandBit(CommandKind::concat);
constexpr uint32_t kBuild = commandBit(CommandKind::sceneBuild);
constexpr uint32_t kDump = commandBit(CommandKind::sceneDump);
constexpr uint32_t kList = commandBit(CommandKind::list);
constexpr uint32_t kGallery = commandBit(CommandKind::gallery);
constexpr uint32_t kPanel = commandBit(CommandKind::panel);
constexpr uint32_t kInfo = commandBit(CommandKind::info);
constexpr uint32_t kStudio = commandBit(CommandKind::studio);
// Sets every bit from 0 up to studio's place in the enum. A command kind added after studio would
// fall outside and have no --help until this names the new last one.
constexpr uint32_t kEvery = (1u << (static_cast<unsigned>(CommandKind::studio) + 1)) - 1;
constexpr uint32_t kTransition = kRender | kJoin;
constexpr uint32_t kPlayed = kRender | kJoin | kSheet;  // the commands that play a transition

// These three limits are repeated as plain numbers in parseCount, parseSeconds and parseStart,
// which check the text again on use; change both places together.
constexpr double kMost = 1000000;  // counts
constexpr double kLongest = 36000;  // seconds of a transition
constexpr double kLatest = 360000;  // seconds into a clip
constexpr const char* kLengthRule = "a length in seconds (above 0)";

// name, alias, value, kind, minimum, maximum, words, rule, default, help, group, commands;
// the settings' help is the settings vocabulary's (deliverables/settings_vocabulary.h)
constexpr OptionRow kOptions[] = {
    // Length
    {"--frames", nullptr, "N", V::whole, 1, kMost, nullptr, nullptr, nullptr,
     "the transition's length in frames", length, kPlayed},
    {"--seconds", nullptr, "S", V::length, 0, kLongest, nullptr, nullptr, "1",
     "... or in seconds", length, kRender | kSheet},
    {"--duration", nullptr, "S", V::length, 0, kLongest, nullptr, nullptr, "1",
     "... or in seconds", length, kJoin},
    {"--field-range", nullptr, "FIRST:COUNT", V::text, 0, 0, nullptr, nullptr, nullptr,
     "render only fields FIRST .. FIRST+COUNT-1 (from 0) of the whole transition, the same pictures as in a "
     "whole run; whole frames when interlaced. PNG frames keep their numbers in the whole transition; join "
     "video pieces with 'kvr concat'",
     length, kRender},
    {"--offset", nullptr, "S", V::time, 0, kLatest, nullptr, nullptr, nullptr,
     "where in A the transition starts (default: so that it ends with A); A is cut there. The in-points are "
     "--a-start and --b-start below",
     length, kJoin},
    {"--a-end", nullptr, "T", V::time, 0, kLatest, nullptr, nullptr, "the clip's end",
     "clip A's out-point: the transition ends there (two clips)", length, kJoin},
    {"--b-end", nullptr, "T", V::time, 0, kLatest, nullptr, nullptr, "the clip's end",
     "clip B's out-point: the output ends there (two clips)", length, kJoin},
    {"--edit-list", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     "the clips from a file, one line each: clip, in-point, out-point (- for the clip's own), then options of "
     "the transition to the next clip (settings, --preset, --duration, --audio-fade ...); see the README",
     length, kJoin},
    {"--clip-seconds", nullptr, "S", V::length, 0, kLongest, nullptr, nullptr, "2",
     "how long a pattern or a still picture plays", length, kJoin},
    // Sound
    {"--no-audio", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr, "no sound in the output", sound, kJoin},
    {"--audio-fade", nullptr, nullptr, V::choice, 0, 0,
     "power|equal-power|quarter-sine|half-sine|linear|triangular|exponential|logarithmic", nullptr, "power",
     "the cross-fade's curve, as FFmpeg's acrossfade draws it: equal-power (power; the quarter sine, qsin), "
     "half-sine (hsin), linear (triangular, tri), exponential (exp), logarithmic (log)",
     sound, kJoin},
    {"--audio-offset", nullptr, "S", V::decimal, -kLatest, kLatest, nullptr, "a time in seconds", "0",
     "the sound's fade starts S seconds after the picture's transition (before it when below 0): a J cut "
     "brings B's sound in early, an L cut keeps A's on",
     sound, kJoin},
    {"--audio-duration", nullptr, "S", V::length, 0, kLongest, nullptr, nullptr, "the transition's",
     "the sound's fade lasts S seconds", sound, kJoin},
    {"--audio-track", nullptr, "N[,N...]", V::text, 0, 0, nullptr, nullptr, "FFmpeg's choice",
     "the sound track of each clip, from 1, in the clips' order (one number: every clip's; a clip without sound "
     "gives silence)", sound, kJoin},
    {"--audio-codec", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, "aac; opus in .webm",
     "the sound's codec: {audioCodecs}", sound, kJoin},
    {"--audio-bitrate", nullptr, "RATE", V::text, 0, 0, nullptr, nullptr, "96k a channel",
     "bits a second of AAC, Opus, Vorbis or MP3 sound, e.g. 192k or 320000", sound, kJoin},
    // Output
    {"--output", "-o", "PATH", V::text, 0, 0, nullptr, nullptr, nullptr,
     "a video: .mp4, .mov, .mkv (H.264), .webm (VP9), .gif; or PNG frames: a directory (DIR/ is created; "
     "DIR/out_0001.png ...) or a name with %04d",
     output, kTransition},
    {"--overwrite", "-y", nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "replace an existing output (never an input clip)", output, kTransition},
    {"--re-encode", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "encode every frame and all the sound; by default a clip in H.264 of the output's size, rate, pixels "
     "and colours is copied as it is from key frame to key frame, and only the transitions and the frames "
     "between them and the nearest key frames are encoded; so is the sound, AAC of the output's set-up "
     "copied away from the fades",
     output, kJoin},
    {"--codec", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, nullptr,
     "the video codec instead of the container's own: {videoCodecs}; or a hardware encoder (with its device): "
     "{hardwareEncoders}",
     output, kTransition},
    {"--profile", nullptr, "WORD", V::text, 0, 0, nullptr, nullptr, "the first named", "{codecProfiles}", output,
     kTransition},
    {"--pix-fmt", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, "the codec's own; yuv420p for most",
     "the encoder's pixels, e.g. yuv422p, yuv444p, yuv420p10le for 10-bit", output, kTransition},
    {"--contact-sheet", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     "also write a PNG of evenly spaced fields side by side", output, kTransition},
    {"--sheet-count", nullptr, "N", V::whole, 1, kMost, nullptr, nullptr, "6", "pictures on the contact sheet",
     output, kTransition},
    {"--crf", nullptr, "N", V::decimal, 0, 51, nullptr, "a rate factor from 0 (lossless) to 51", nullptr,
     "H.264, HEVC, VP9 or AV1 quality from 0 (lossless) to 51 (smallest); {crfDefaults}", output, kTransition},
    {"--encoder-preset", nullptr, "NAME", V::choice, 0, 0,
     "ultrafast|superfast|veryfast|faster|fast|medium|slow|slower|veryslow|placebo", nullptr, "medium",
     "H.264 speed: ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo\n"
     "(also for HEVC; --crf and --encoder-preset need a video)",
     output, kTransition},
    // Picture
    {"--size", nullptr, "WxH", V::text, 0, 0, nullptr, nullptr,
     "clip A's, scaled down to fit 3840x2160; patterns are 720x576", "frame size, at most 3840x2160", picture,
     kPlayed},
    {"--fps", nullptr, "R", V::text, 0, 0, nullptr, nullptr, "clip A's, else 25",
     "frame rate: 25, 29.97 (= 30000/1001), 30000/1001; clips are taken by their timestamps, frames dropped "
     "or repeated",
     picture, kPlayed},
    {"--fit", nullptr, nullptr, V::choice, 0, 0, "pad|crop|stretch", nullptr, "pad",
     "a clip of another shape: scaled to fit with bars in the background's colour (pad), scaled to "
     "cover and cut (crop), or stretched",
     picture, kPlayed},
    {"--sar", nullptr, "N:D", V::text, 0, 0, nullptr, nullptr, "clip A's; square with --size",
     "the pixels' shape, width to height, e.g. 4:3 for HDV, 32:27 for NTSC 16:9; without --size the width "
     "follows, keeping A's shape on screen",
     picture, kPlayed},
    {"--a-start", nullptr, "S", V::time, 0, kLatest, nullptr, nullptr, "0",
     "where clip A starts, in seconds", picture, kTransition},
    {"--b-start", nullptr, "S", V::time, 0, kLatest, nullptr, nullptr, "0",
     "where clip B starts, in seconds", picture, kTransition},
    {"--fields", nullptr, nullptr, V::choice, 0, 0, "progressive|tff|bff", nullptr,
     "clip A's field order, else progressive",
     "interlaced: two fields a frame, top (tff) or bottom (bff) field first, woven into frames", picture,
     kTransition},
    {"--preview", nullptr, "N/D", V::text, 0, 0, nullptr, nullptr, nullptr,
     "quick render at N/D of the size (no edge smoothing)", picture, kPlayed},
    // Settings
    {"--deliverable", "-d", "NAME", V::text, 0, 0, nullptr, nullptr, "KVR9", "{deliverables}", settings,
     kTransition},
    {"--scene", nullptr, "N|NAME", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--scene"), settings, kTransition},
    {"--mirror", nullptr, "none|horizontal|vertical|both", V::text, 0, 0, nullptr, nullptr, "none",
     kvr::settingOptionHelp("--mirror"), settings, kPlayed},
    {"--scene2", nullptr, "N|NAME", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--scene2"), settings, kPlayed},
    {"--mirror2", nullptr, "none|...", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--mirror2"), settings, kPlayed},
    {"--direction", nullptr, "forward|reverse", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--direction"), settings, kPlayed},
    {"--light", nullptr, "off|flat|highlight", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--light"), settings, kPlayed},
    {"--light-position", nullptr, "WHERE", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--light-position"), settings, kPlayed},
    {"--light-colour", "--light-color", "COLOUR", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--light-colour"), settings, kPlayed},
    {"--intensity", nullptr, "0..100", V::whole, 0, 100, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--intensity"), settings, kPlayed},
    {"--object-colour", "--object-color", "COLOUR", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--object-colour"), settings, kPlayed},
    {"--background", nullptr, "COLOUR", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--background"), settings, kPlayed},
    {"--background-tile", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--background-tile"), settings, kPlayed},
    {"--alternate-tiles", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "every other row of tiles shifted by half a tile", settings, kPlayed},
    {"--background-clip", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     kvr::settingOptionHelp("--background-clip"), settings, kPlayed},
    {"--quality", nullptr, "off|4|8|16", V::text, 0, 0, nullptr, nullptr, "4",
     kvr::settingOptionHelp("--quality"), settings, kPlayed},
    {"--preset", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     "start from a preset file of the deliverable", settings, kPlayed},
    {"--save-preset", nullptr, "FILE", V::text, 0, 0, nullptr, nullptr, nullptr,
     "write the settings as a preset file", settings, kPlayed},
    {"--strict", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "fail (exit status 1) when a scene or object file cannot be used as it is, not only warn; a scene that "
     "would show nothing always fails",
     settings, kPlayed},
    // Report
    {"--timings", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "at the end, on standard error, one line each:\n"
     "  timing: wall 3.100 s      (the whole run)\n"
     "  timing: decode 1.234 s    (reading the clips)\n"
     "  timing: convert 0.456 s   (RGB <-> YCbCr, YUV)\n"
     "  timing: render 2.345 s    (inside the plug-in)\n"
     "  timing: encode 0.789 s    (encoder, files)\n"
     "  timing: wait 0.012 s      (render thread idle)\n"
     "  timing: fields 50 in 3.100 s (16.1 fields/s), plug-in 21.3 fields/s\n"
     "decode, convert and encode run beside the plug-in on threads of their own and are summed over them",
     report, kTransition},
    {"--progress", nullptr, "FILE|-", V::text, 0, 0, nullptr, nullptr, nullptr,
     "progress for scripts, as FFmpeg's -progress writes it: blocks of key=value lines (frame, total_frames, "
     "fps, out_time_us, out_time, speed) twice a second, each ending progress=continue, the last "
     "progress=end; - for standard output",
     report, kTransition},
    // The scene sheet's own
    {"--output", "-o", "FILE", V::text, 0, 0, nullptr, nullptr, nullptr, "the PNG to write", sheetOwn, kSheet},
    {"--overwrite", "-y", nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr, "replace an existing one", sheetOwn,
     kSheet},
    {"--fields", nullptr, "N", V::whole, 2, kMost, nullptr, nullptr, "6", "fields on the sheet, at least 2", sheetOwn, kSheet},
    {"--width", nullptr, "W", V::whole, 16, kMost, nullptr, nullptr, "240", "width of each picture on the sheet",
     sheetOwn, kSheet},
    {"--a", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, "pattern:bars", "clip A (any clip kvr can open)",
     sheetOwn, kSheet},
    {"--b", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, "pattern:rings", "clip B", sheetOwn, kSheet},
    {"--interlace", nullptr, "tff|bff", V::choice, 0, 0, "progressive|tff|bff", nullptr, nullptr,
     "interlaced, as render's --fields tff|bff", sheetOwn, kSheet},
    // kvr concat's own
    {"--output", "-o", "PATH", V::text, 0, 0, nullptr, nullptr, nullptr, "the joined video (.mp4, .mov, .mkv, .webm)",
     concatOwn, kConcat},
    {"--overwrite", "-y", nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr,
     "replace an existing output (never a piece)", concatOwn, kConcat},
    // kvr scene build's own
    {"--hxhome", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, "$HXHOME, else the build's",
     "data tree: scenes go to DIR/programs/kvr/scenes, objects to DIR/programs/kvr/objects", own, kBuild},
    {"--scenes", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr, "directory for scene files instead", own,
     kBuild},
    {"--objects", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr, "directory for object files instead",
     own, kBuild},
    // kvr scene dump's own
    {"--format", nullptr, nullptr, V::choice, 0, 0, "current|old", nullptr, "from the file size",
     "scene file format", own, kDump},
    {"--hxhome", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr,
     "objects are looked up in DIR/programs/kvr/objects", own, kDump},
    {"--objects", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr,
     "objects directory instead (\"\" includes none)", own, kDump},
    {"--output", "-o", "FILE", V::text, 0, 0, nullptr, nullptr, nullptr, "write to FILE instead of standard output",
     own, kDump},
    // kvr list's and kvr gallery's
    {"--sheet", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr,
     "write the overview pictures of 'kvr gallery' into DIR instead of the list; the options below go with it",
     own, kList},
    {"--sheet", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, nullptr, "the directory, in place of DIR", own,
     kGallery},
    {"--fields", nullptr, "N", V::whole, 2, kMost, nullptr, nullptr, "6", "fields a row, at least 2", own,
     kGallery | kList},
    {"--width", nullptr, "W", V::whole, 16, kMost, nullptr, nullptr, "160", "each picture's width", own,
     kGallery | kList},
    {"--size", nullptr, "WxH", V::text, 0, 0, nullptr, nullptr, "320x256", "the frame rendered", own,
     kGallery | kList},
    {"--frames", nullptr, "N", V::whole, 2, kMost, nullptr, nullptr, "10", "the transition's length", own,
     kGallery | kList},
    {"--overwrite", "-y", nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr, "replace existing pictures", own,
     kGallery | kList},
    // kvr panel's own
    {"--host-version", nullptr, "N", V::whole, -2147483647, 2147483647, nullptr, nullptr, "697",
     "version the host reports; below 697 selects the old-host layout where the plug-in checks", own, kPanel},
    {"--font-height", nullptr, "N", V::whole, 0, 1000, nullptr, nullptr, "13", "font height of the default monitor",
     own, kPanel},
    {"--add-height", nullptr, "N", V::whole, 0, 1000, nullptr, nullptr, "4", "extra height of a text line", own,
     kPanel},
    // kvr info's own
    {"--all", nullptr, nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr, "every deliverable, one after another",
     own, kInfo},
    // kvr studio's own
    {"--port", nullptr, "N", V::whole, 1, 65535, nullptr, "a port from 1 to 65535", "a free one", "the port", own,
     kStudio},
    {"--listen", nullptr, "ADDR", V::text, 0, 0, nullptr, nullptr, "127.0.0.1, this machine only",
     "the address to listen on; 0.0.0.0 opens the studio to the network", own, kStudio},
    {"--host-name", nullptr, "NAME", V::text, 0, 0, nullptr, nullptr, nullptr,
     "a further name the browser may use for the studio, such as the machine's name with --listen (repeatable)",
     own, kStudio},
    {"--max-upload", nullptr, "SIZE", V::text, 0, 0, nullptr, nullptr, "2G",
     "largest file the page may upload, with k, M or G", own, kStudio},
    {"--max-disk", nullptr, "SIZE", V::text, 0, 0, nullptr, nullptr, "8G",
     "space the uploads and exports may take together; two exports run at once, others wait", own, kStudio},
    {"--cache", nullptr, "DIR", V::text, 0, 0, nullptr, nullptr, "$XDG_CACHE_HOME/kvr-studio, else below the build",
     "where the gallery's pictures are kept", own, kStudio},
    // Every command's
    {"--help", "-h", nullptr, V::flag, 0, 0, nullptr, nullptr, nullptr, "this text", general, kEvery},
};

// The command names in words, as a user types them; those of the scene commands have two words.
constexpr CommandName kCommandNames[] = {
    {CommandKind::render, "render"},       {CommandKind::join, "join"},
    {CommandKind::sceneSheet, "scene sheet"}, {CommandKind::concat, "concat"},
    {CommandKind::sceneBuild, "scene build"}, {CommandKind::sceneDump, "scene dump"},
    {CommandKind::list, "list"},           {CommandKind::gallery, "gallery"},
    {CommandKind::panel, "panel"},         {CommandKind::info, "info"},
    {CommandKind::studio, "studio"},
};

// Takes digits alone: no sign, space or unit, and nothing for an empty text. The limit of 12
// digits keeps strtoll from overflowing and leaves the callers room to add two results or multiply
// one by 1000 in a long long.
std::optional<long long> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The whole text must be a number, so "25fps" gives nothing. A value too large for a double
// becomes infinite in strtod and is refused with "inf" and "nan".
std::optional<double> decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::span<const OptionRow> jobOptions() { return kOptions; }

std::span<const CommandName> commandNames() { return kCommandNames; }

// Leaves the options to be asked for by name. Options such as --port, --sheet or --hxhome are
// reached only this way, as commandLineFrom copies no member for them.
ParsedOptions parseCommandOptions(const std::vector<std::string>& args, CommandKind kind) {
    return parseOptions(args, kOptions, commandBit(kind));
}

// Asks for each option by its table name; a name that no row has throws logic_error, so renaming a
// row means changing it here too. An option the command does not take comes back as not given,
// which lets one function serve render, join and scene sheet. Members that stay optional keep "not
// given" apart from an empty value; for those filled with value_or(""), the two are the same.
CommandLine commandLineFrom(const ParsedOptions& p) {
    CommandLine c;
    // The one member filled from the table's default, so it names a deliverable even when -d is
    // absent.
    c.deliverable = p.valueOr("--deliverable");
    c.output = p.value("--output").value_or("");
    c.size = p.value("--size");
    c.fps = p.value("--fps");
    // Holds whatever --fields means to the command: an order word for render and join, a number
    // for scene sheet. settleBasics reads it as an order word, so by then it must hold one or
    // nothing.
    c.fields = p.value("--fields");
    c.preview = p.value("--preview");
    c.frames = p.value("--frames");
    c.seconds = p.value("--seconds");
    c.duration = p.value("--duration");
    c.clipSeconds = p.value("--clip-seconds");
    c.words.scene = p.value("--scene");
    c.words.scene2 = p.value("--scene2");
    c.words.mirror = p.value("--mirror");
    c.words.mirror2 = p.value("--mirror2");
    c.words.direction = p.value("--direction");
    c.words.light = p.value("--light");
    c.words.lightPosition = p.value("--light-position");
    c.words.lightColour = p.value("--light-colour");
    c.words.intensity = p.value("--intensity");
    c.words.objectColour = p.value("--object-colour");
    c.words.background = p.value("--background");
    c.words.backgroundTile = p.value("--background-tile");
    c.words.backgroundClip = p.value("--background-clip");
    c.words.quality = p.value("--quality");
    c.alternateTiles = p.has("--alternate-tiles");
    c.preset = p.value("--preset").value_or("");
    c.savePreset = p.value("--save-preset").value_or("");
    c.sheet = p.value("--contact-sheet").value_or("");
    c.sheetCount = p.value("--sheet-count");
    c.crf = p.value("--crf");
    c.encoderPreset = p.value("--encoder-preset");
    c.fieldRange = p.value("--field-range");
    c.timings = p.has("--timings");
    c.overwrite = p.has("--overwrite");
    c.strict = p.has("--strict");
    c.codec = p.value("--codec");
    c.audioCodec = p.value("--audio-codec");
    c.audioBitrate = p.value("--audio-bitrate");
    c.pixelFormat = p.value("--pix-fmt");
    c.fit = p.value("--fit");
    c.sar = p.value("--sar");
    c.aStart = p.value("--a-start");
    c.bStart = p.value("--b-start");
    c.offset = p.value("--offset");
    c.aEnd = p.value("--a-end");
    c.bEnd = p.value("--b-end");
    c.editList = p.value("--edit-list");
    c.noAudio = p.has("--no-audio");
    c.reencode = p.has("--re-encode");
    c.audioFade = p.value("--audio-fade");
    c.audioOffset = p.value("--audio-offset");
    c.audioDuration = p.value("--audio-duration");
    c.audioTrack = p.value("--audio-track");
    c.progress = p.value("--progress");
    c.profile = p.value("--profile");
    c.inputs = p.inputs;
    c.help = p.help;
    return c;
}

CommandLine parseCommandLine(const std::vector<std::string>& args, CommandKind kind) {
    return commandLineFrom(parseOptions(args, kOptions, commandBit(kind)));
}

// The deliverables that offer a setting, as the help names them:
// "(KVR7, KVRBonus)", or "(not KVR8)" when fewer lack it than have it;
// nothing when every deliverable offers it.
std::string offeredBy(bool Offer::*setting) {
    // Both lists are gathered in one pass, and the shorter one is shown. With five having it and
    // one lacking it the result is "(not X)"; at three against three the ones that have it are
    // listed.
    std::string having, lacking;
    size_t haveCount = 0, lackCount = 0;
    for (const Offer& offer : offers()) {
        // The member pointer picks which yes-or-no setting of the Offer is read, so one loop
        // serves each of the settings named in jobOptionsHelp.
        std::string& list = offer.*setting ? having : lacking;
        list += (list.empty() ? "" : ", ") + std::string(offer.name());
        ++(offer.*setting ? haveCount : lackCount);
    }
    if (lackCount == 0) return "";
    return lackCount < haveCount ? "(not " + lacking + ")" : "(" + having + ")";
}

// The codec table's words for the help of --codec, --profile, --crf and
// --audio-codec.
std::string hardwareWords() {
    std::string text;
    for (const kvrmedia::HardwareEncoder& h : kvrmedia::hardwareEncoders()) {
        text += (text.empty() ? "" : ", ") + std::string(h.name);
    }
    return text;
}

std::string profileHelp() {
    std::string text = "the codec's profile:";
    for (const kvrmedia::VideoCodec& c : kvrmedia::videoCodecs()) {
        // A codec without profiles has nothing to choose and is not named.
        if (c.profiles.empty()) continue;
        // The text still ends in the opening colon only before the first codec, which tells a
        // space from the "; " between codecs.
        text += std::string(text.back() == ':' ? " " : "; ") + c.description + " " + kvrmedia::profileWords(c);
    }
    return text;
}

std::string crfDefaults() {
    std::string text;
    for (const kvrmedia::VideoCodec& c : kvrmedia::videoCodecs()) {
        // Codecs whose rate is controlled in another way have no such default to show.
        if (c.rate != kvrmedia::RateControl::crf) continue;
        char value[32];
        // %g drops needless zeros: 23 prints as "23" and 23.5 as "23.5".
        std::snprintf(value, sizeof value, "%g", c.crfDefault);
        text += (text.empty() ? "by default " : ", ") + std::string(c.description) + " " + value;
    }
    return text;
}

// Gives each codec with the file endings it may go into, in the form "name (.mp4 .mkv)". The
// muxer's name serves as the ending, except matroska, whose files end in .mkv.
std::string audioHelp() {
    std::string text;
    for (const kvrmedia::AudioCodec& c : kvrmedia::audioCodecs()) {
        text += (text.empty() ? "" : ", ") + std::string(c.name) + " (";
        std::string where;
        for (const kvrmedia::Placement& p : c.containers) {
            const std::string muxer = p.muxer;
            where += (where.empty() ? "." : " .") + (muxer == "matroska" ? std::string("mkv") : muxer);
        }
        text += where + ")";
    }
    return text;
}

// " (KVR6 offers off, 4 and 8)" for each deliverable with fewer edge
// smoothing choices than the others.
std::string fewerQualities() {
    // A first pass finds the largest number of choices and a second names the deliverables below
    // it, so the result is empty when all offer equally many. Each piece starts with its own
    // space, so a help text can put the token straight after a word.
    int most = 0;
    for (const Offer& offer : offers()) most = std::max(most, offer.qualityCount);
    std::string text;
    for (const Offer& offer : offers()) {
        if (offer.qualityCount == most) continue;
        const std::vector<NamedValue> choices = qualityWords(offer);
        std::string words;
        for (size_t i = 0; i < choices.size(); ++i) {
            // Joins the words as a sentence does: three choices give "off", then ", 4", then " and
            // 8".
            words += (i == 0 ? "" : i + 1 == choices.size() ? " and " : ", ") + std::string(choices[i].word);
        }
        text += " (" + std::string(offer.name()) + " offers " + words + ")";
    }
    return text;
}

// Builds the words that the code's tables supply, picks the sections of the command, and leaves
// the layout to optionsHelp. The order of a section list is the order in the help. A row whose
// group is not in its command's list is still parsed but not shown, so a row given to a further
// command may need a section added here.
std::string jobOptionsHelp(CommandKind kind) {
    // Every deliverable of the catalogue.
    std::string deliverables;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        if (!deliverables.empty()) deliverables += ", ";
        deliverables += p->name;
    }
    // The tokens stand in the help texts of the rows, those from the settings vocabulary among
    // them; a token that no shown row contains changes nothing. The names must match letter for
    // letter, or the braces appear in the help.
    const HelpWords words[] = {{"{deliverables}", deliverables},
                               {"{twoScenes}", offeredBy(&Offer::twoScenes)},
                               {"{direction}", offeredBy(&Offer::direction)},
                               {"{objectColour}", offeredBy(&Offer::objectColour)},
                               {"{background}", offeredBy(&Offer::background)},
                               {"{fewerQualities}", fewerQualities()},
                               {"{videoCodecs}", kvrmedia::videoCodecWords()},
                               {"{hardwareEncoders}", hardwareWords()},
                               {"{codecProfiles}", profileHelp()},
                               {"{crfDefaults}", crfDefaults()},
                               {"{audioCodecs}", audioHelp()}};
    const char* const settingsHeading = "Settings (kvr list shows what each deliverable offers):";
    const HelpSection render[] = {{length, "Length:"}, {output, "Output:"},  {picture, "Picture:"},
                                  {settings, settingsHeading}, {report, "Report:"}, {general, ""}};
    const HelpSection join[] = {{length, "Length and placement:"}, {sound, "Sound:"}, {output, "Output:"},
                                {picture, "Picture:"}, {settings, settingsHeading}, {report, "Report:"},
                                {general, ""}};
    const HelpSection sheet[] = {{sheetOwn, "options:"}, {general, ""}, {length, "Length:"},
                                 {picture, "Picture:"}, {settings, settingsHeading}};
    const HelpSection concat[] = {{concatOwn, "Options:"}, {general, ""}};
    // Serves the commands that the switch does not name. They share the group `own` without
    // mixing, because optionsHelp also filters the rows by command bit.
    const HelpSection others[] = {{own, "options:"}, {general, ""}};
    std::span<const HelpSection> sections = others;
    switch (kind) {
        case CommandKind::render: sections = render; break;
        case CommandKind::join: sections = join; break;
        case CommandKind::sceneSheet: sections = sheet; break;
        case CommandKind::concat: sections = concat; break;
        default: break;
    }
    return optionsHelp(kOptions, commandBit(kind), sections, words);
}

// Splits at the first x, so "720x576" gives 720 and 576, while "x576" leaves an empty width and
// "720x576x2" a height of "576x2", both refused. Without an x neither number exists.
FrameSize parseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const std::optional<long long> w = x == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, x));
    const std::optional<long long> h = x == std::string::npos ? std::nullopt : wholeNumber(text.substr(x + 1));
    if (!w || !h || *w < 2 || *h < 2) {
        throw UsageError("--size: '" + text + "' is not a size such as 720x576 (at least 2x2)");
    }
    // Tested while the numbers are still long long, before they are narrowed to int. The limit is
    // for a size the user asked for; a clip that is too large is scaled down in settleBasics
    // instead.
    if (*w > kMaxWidth || *h > kMaxHeight) {
        throw UsageError("--size: " + text + " is larger than the plug-ins' largest frame, 3840x2160");
    }
    return FrameSize{static_cast<int>(*w), static_cast<int>(*h)};
}

// Reads a fraction exactly as given, or a decimal that is turned into one. The result is a ratio
// of whole numbers, so that a rate like 30000/1001 is kept without rounding.
kvrmedia::Rate parseFrameRate(const char* option, const std::string& text) {
    auto refuse = [&] {
        return UsageError(std::string(option) + ": '" + text +
                          "' is not a frame rate such as 25, 29.97 or 30000/1001 (above 0, up to 1000)");
    };
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::optional<long long> n = wholeNumber(text.substr(0, slash));
        const std::optional<long long> d = wholeNumber(text.substr(slash + 1));
        // With both numbers at most 1000000 they fit an int, and *d * 1000 compares the rate with
        // 1000 without dividing. The fraction is not reduced: 50/2 stays 50/2.
        if (!n || !d || *n < 1 || *d < 1 || *n > 1000000 || *d > 1000000 || *n > *d * 1000) throw refuse();
        return kvrmedia::Rate{static_cast<int>(*n), static_cast<int>(*d)};
    }
    const std::optional<double> v = decimal(text);
    if (!v || *v <= 0 || *v > 1000) throw refuse();
    // 29.97, 23.976, 59.94 ... stand for the NTSC rates N * 1000/1001.
    const double ntsc = *v * 1.001;
    // For 29.97, 29.97 * 1.001 = 29.99997 lies within 0.005 of 30, so the rate becomes 30000/1001;
    // 23.976 gives 24000/1001 in the same way. The first test keeps whole rates out: 4 * 1.001 =
    // 4.004 would otherwise pass as an NTSC rate.
    if (std::fabs(*v - std::round(*v)) > 1e-9 && std::fabs(ntsc - std::round(ntsc)) < 0.005) {
        return kvrmedia::Rate{static_cast<int>(std::round(ntsc)) * 1000, 1001};
    }
    // Other decimals to the nearest thousandth of a frame a second.
    const long long thousandths = std::llround(*v * 1000);
    // Reduces the fraction by the greatest common divisor, found on copies by Euclid's method. For
    // 12.5: 12500 and 1000, then 1000 and 500, then 500 and 0, so both are divided by 500 to give
    // 25/2. A plain 25 comes out as 25/1.
    long long num = thousandths, den = 1000;
    for (long long a = num, b = den; b != 0;) {
        const long long t = a % b;
        a = b;
        b = t;
        if (b == 0) {
            num /= a;
            den /= a;
        }
    }
    if (num < 1) throw refuse();
    return kvrmedia::Rate{static_cast<int>(num), static_cast<int>(den)};
}

// Takes "4:3" and "4/3" alike, and a single number as that number to 1, so "1" means square
// pixels.
kvrmedia::Ratio parseSampleAspect(const std::string& text) {
    const size_t mark = text.find_first_of(":/");
    const std::optional<long long> n = wholeNumber(text.substr(0, mark));
    const std::optional<long long> d = mark == std::string::npos ? 1LL : wholeNumber(text.substr(mark + 1));
    // Multiplying across keeps the limits exact: 4:1 passes because 4 > 4 * 1 is false, and 5:1 is
    // refused.
    if (!n || !d || *n < 1 || *d < 1 || *n > 255 || *d > 255 || *n > 4 * *d || *d > 4 * *n) {
        throw UsageError("--sar: '" + text + "' is not a pixel shape such as 1:1, 4:3 or 32:27 "
                         "(whole numbers from 1 to 255, from 1:4 to 4:1)");
    }
    // Brings the ratio to lowest terms, so 8:6 becomes 4:3. settleBasics compares numerator and
    // denominator one by one with those of clip A, and an unreduced ratio would look like another
    // shape.
    long long a = *n, b = *d;
    while (b != 0) {
        const long long t = a % b;
        a = b;
        b = t;
    }
    return kvrmedia::Ratio{static_cast<int>(*n / a), static_cast<int>(*d / a)};
}

// The words are those of the --fit row; a new mode needs its word in both places.
FitMode parseFit(const std::string& text) {
    if (text == "pad") return FitMode::pad;
    if (text == "crop") return FitMode::crop;
    if (text == "stretch") return FitMode::stretch;
    throw UsageError("--fit: '" + text + "' is not one of pad, crop, stretch");
}

// The option's name is passed in for the message alone. The upper limit of 1000000 is fixed, so
// the result fits its 32 bits whatever minimum the caller sets.
uint32_t parseCount(const char* option, const std::string& text, uint32_t minimum) {
    const std::optional<long long> v = wholeNumber(text);
    if (!v || *v < minimum || *v > 1000000) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a whole number from " +
                         std::to_string(minimum) + " to 1000000");
    }
    return static_cast<uint32_t>(*v);
}

// A length, which must be above 0 and at most 36000 seconds. The text may count frames, and these
// become seconds only with a frame rate: a caller that has none yet passes 0 or less, and a text
// with frames is then refused.
double parseSeconds(const char* option, const std::string& text, double rate) {
    const TimeValue value = parseTime(option, text, true, 36000);
    if (value.hasFrames && rate <= 0) throw UsageError(std::string(option) + ": give " + text + " in seconds here");
    return value.at(rate, option);
}

// As parseSeconds, but for a position in a clip: 0 is allowed, and the limit is 360000 seconds.
double parseStart(const char* option, const std::string& text, double rate) {
    const TimeValue value = parseTime(option, text, false, 360000);
    if (value.hasFrames && rate <= 0) throw UsageError(std::string(option) + ": give " + text + " in seconds here");
    return value.at(rate, option);
}

// Gives the curve's name in FFmpeg's acrossfade filter. Several words share one curve, as "linear"
// and "triangular" both give tri. The words must agree with those of the --audio-fade row, or a
// word the table accepts would be refused here.
std::string fadeCurve(const std::string& word) {
    if (word == "power" || word == "equal-power" || word == "quarter-sine") return "qsin";
    if (word == "half-sine") return "hsin";
    if (word == "linear" || word == "triangular") return "tri";
    if (word == "exponential") return "exp";
    if (word == "logarithmic") return "log";
    throw UsageError("--audio-fade: '" + word + "' is not one of power, equal-power, quarter-sine, half-sine, "
                     "linear, triangular, exponential, logarithmic");
}

// Returns one track number for each clip, counted from 1, with 0 where no track was asked for. For
// three clips "2" gives 2, 2, 2 and "1,2,1" is taken as it stands, while "1,2" is refused because
// neither rule fits.
std::vector<int> parseAudioTracks(const std::optional<std::string>& text, size_t clips) {
    if (!text) return std::vector<int>(clips, 0);
    std::vector<int> tracks;
    size_t from = 0;
    while (true) {
        const size_t comma = text->find(',', from);
        // Without a further comma the part runs to the end of the text. A trailing comma, as in
        // "1,", leaves an empty last part, which wholeNumber refuses.
        const std::string part = text->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::optional<long long> n = wholeNumber(part);
        if (!n || *n < 1 || *n > 64) {
            throw UsageError("--audio-track: '" + *text + "' is not a track number from 1 to 64 for each clip, "
                             "e.g. 2 or 1,2");
        }
        tracks.push_back(static_cast<int>(*n));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Tested before the count is compared, so that a single number stands for all the clips
    // instead of being one too few.
    if (tracks.size() == 1) return std::vector<int>(clips, tracks[0]);
    if (tracks.size() != clips) {
        throw UsageError("--audio-track " + *text + ": " + std::to_string(tracks.size()) + " tracks for " +
                         std::to_string(clips) + " clips; give one number, or one for each clip");
    }
    return tracks;
}

FieldOrder parseFieldOrder(const std::string& text) {
    if (text == "progressive") return FieldOrder::progressive;
    if (text == "tff") return FieldOrder::topFirst;
    if (text == "bff") return FieldOrder::bottomFirst;
    throw UsageError("--fields: '" + text + "' is not one of progressive, tff, bff");
}

// Only shrinks or keeps the size, since N may not exceed D; "1/2" gives 1 and 2. The upper limit
// is the largest int16_t, the type in which the job carries the scale.
std::pair<int16_t, int16_t> parseScale(const std::string& text) {
    const size_t slash = text.find('/');
    const std::optional<long long> n = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, slash));
    const std::optional<long long> d = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(slash + 1));
    if (!n || !d || *n < 1 || *d < 1 || *n > 32767 || *d > 32767 || *n > *d) {
        throw UsageError("--preview: '" + text + "' is not a scale N/D such as 1/2 (1 <= N <= D <= 32767)");
    }
    return {static_cast<int16_t>(*n), static_cast<int16_t>(*d)};
}

// A fraction such as 18.5 is accepted. The range repeats that of the --crf row, for text that has
// not been through the table.
double parseCrf(const std::string& text) {
    const std::optional<double> v = decimal(text);
    if (!v || *v < 0 || *v > 51) {
        throw UsageError("--crf: '" + text + "' is not a rate factor from 0 (lossless) to 51");
    }
    return *v;
}

// The names come from the codec library's own list. They are collected while searching, so that a
// refusal can list all of them; a match returns before the list is used.
std::string parseEncoderPreset(const std::string& text) {
    std::string known;
    for (const std::string& name : kvrmedia::h264PresetNames()) {
        if (text == name) return name;
        known += (known.empty() ? "" : ", ") + name;
    }
    throw UsageError("--encoder-preset: '" + text + "' is not one of " + known);
}

// "192k" gives 192 * 1000 = 192000 bits a second, and "320000" is taken as it is. Both ends of the
// range, 8000 and 2048000, are accepted. A lone "k" leaves no digits and is refused.
int64_t parseAudioBitrate(const std::string& text) {
    const bool thousands = !text.empty() && (text.back() == 'k' || text.back() == 'K');
    const std::optional<long long> v = wholeNumber(thousands ? text.substr(0, text.size() - 1) : text);
    const long long bits = v ? *v * (thousands ? 1000 : 1) : 0;
    if (!v || bits < 8000 || bits > 2048000) {
        throw UsageError("--audio-bitrate: '" + text + "' is not a bit rate from 8k to 2048k, e.g. 192k or 320000");
    }
    return bits;
}

// Sets only what the line gives and leaves the rest as EncoderSettings starts out. The profile and
// the video codec are not checked against each other here.
kvrmedia::EncoderSettings encoderSettings(const CommandLine& line) {
    kvrmedia::EncoderSettings settings;
    if (line.crf) settings.crf = parseCrf(*line.crf);
    if (line.encoderPreset) settings.preset = parseEncoderPreset(*line.encoderPreset);
    settings.profile = line.profile;
    if (line.audioCodec) {
        if (kvrmedia::audioCodecNamed(*line.audioCodec) == nullptr) {
            throw UsageError("--audio-codec: '" + *line.audioCodec + "' is not one of " + kvrmedia::audioCodecWords());
        }
        settings.audioCodec = line.audioCodec;
    }
    if (line.audioBitrate) {
        settings.audioBitrate = parseAudioBitrate(*line.audioBitrate);
        // A codec named on the line was found in the check above, so the lookup succeeds for it
        // again; with none named, aac stands in. The bit rate is refused for a codec that is not
        // lossy, since its sound has no rate to set.
        const kvrmedia::AudioCodec* sound = kvrmedia::audioCodecNamed(line.audioCodec.value_or("aac"));
        if (!sound->lossy) {
            throw UsageError("--audio-bitrate: " + std::string(sound->description) +
                             " sound is not coded at a bit rate; it takes none");
        }
    }
    // Names the first video option given, for the message. PNG frames have no video encoder, so
    // such an option is refused rather than silently ignored. An empty output passes, as there is
    // nothing yet to judge it by.
    const char* given = line.crf ? "--crf" : line.encoderPreset ? "--encoder-preset" : line.profile ? "--profile" : nullptr;
    if (given != nullptr && !line.output.empty() && isPictureSequence(line.output)) {
        throw UsageError(std::string(given) + " sets the video encoder; PNG frames (-o " + line.output + ") have none");
    }
    return settings;
}

// Needs the transition's length and field order settled beforehand, as the range is checked
// against both. For 50 fields "0:25" and "25:25" are the two halves, and "26:25" is refused
// because 51 is more than 50.
FieldRange parseFieldRange(const std::string& text, uint32_t fieldCount, FieldOrder order) {
    const size_t colon = text.find(':');
    const std::optional<long long> first = colon == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, colon));
    const std::optional<long long> count = colon == std::string::npos ? std::nullopt : wholeNumber(text.substr(colon + 1));
    if (!first || !count || *count < 1) {
        throw UsageError("--field-range: '" + text + "' is not FIRST:COUNT, e.g. 0:25 (fields from 0, COUNT at least 1)");
    }
    // Neither number has more than 12 digits, so the sum cannot overflow. Once it is within
    // fieldCount, both numbers fit the 32 bits they are returned in.
    if (*first + *count > fieldCount) {
        throw UsageError("--field-range " + text + ": the transition has " + std::to_string(fieldCount) +
                         " fields, 0 to " + std::to_string(fieldCount - 1) + "; FIRST + COUNT may be at most " +
                         std::to_string(fieldCount));
    }
    // Each interlaced frame is woven from fields 2n and 2n + 1. A range of 1:2 would take the
    // second field of frame 0 and the first of frame 1, and so complete neither.
    if (order != FieldOrder::progressive && (*first % 2 != 0 || *count % 2 != 0)) {
        throw UsageError("--field-range " + text + ": interlaced frames are two fields each; FIRST and COUNT "
                         "must be even, so that the range is whole frames");
    }
    return FieldRange{static_cast<uint32_t>(*first), static_cast<uint32_t>(*count)};
}

// A name is a local file: the "file:" protocol keeps FFmpeg from taking
// "http:", "concat:" and the like in it as a protocol to follow.
std::string mediaSource(const std::string& name) {
    // Patterns and colours are made by the program itself, so their names pass unchanged.
    return name.rfind("pattern:", 0) == 0 || isColourClip(name) ? name : "file:" + name;
}

// Both spellings are accepted, and openInput hands the one used on to parseColour.
bool isColourClip(const std::string& name) { return name.rfind("color:", 0) == 0 || name.rfind("colour:", 0) == 0; }

// Removes the clip's name from the front of a message, so that a caller who already names the clip
// does not say it twice: "file:a.mp4: no data" becomes "no data". The name is tried with the
// "file:" that mediaSource adds and then as the user wrote it; any other message is returned
// whole.
std::string mediaReason(const std::string& message, const std::string& name) {
    for (const std::string& prefix : {mediaSource(name) + ": ", name + ": "}) {
        if (message.rfind(prefix, 0) == 0) return message.substr(prefix.size());
    }
    return message;
}

// Opens a colour, a pattern or a media file by the form of its name, and keeps that name for later
// messages. The clip is not yet fitted to the job's size and rate; retime does that once
// settleBasics has run.
ClipInput openInput(const std::string& name) {
    ClipInput input;
    input.name = name;
    if (isColourClip(name)) {
        // color:black, color:#102030: a still picture of one colour.
        const std::string what = name.substr(name.find(':') + 1);
        // The word before the colon is passed as the option's name, so an error speaks of "color"
        // or "colour" as typed. The packed YCbCr value is converted to RGB because openColourClip
        // takes RGB bytes.
        const kvrhost::Ycbcr colour = kvrhost::unpackColour(parseColour(name.substr(0, name.find(':')), what));
        uint8_t rgb[3];
        kvrhost::ycbcrToRgb(colour.y, colour.cb, colour.cr, rgb);
        input.clip = std::shared_ptr<kvrmedia::Clip>(kvrmedia::openColourClip(rgb));
        return input;
    }
    const bool pattern = name.rfind("pattern:", 0) == 0;
    // A picture's size is read from its header before anything decodes it.
    if (!pattern) checkPictureSize(name, "the clip " + name, kMaxClipPictureWidth, kMaxClipPictureHeight);
    try {
        input.clip = std::shared_ptr<kvrmedia::Clip>(kvrmedia::openClip(mediaSource(name)));
        if (!pattern) {
            // The opened clip's own width and height are held to the same limits as the size read
            // from the file beforehand.
            checkOpenedSize("the clip " + name, input.clip->width(), input.clip->height(), kMaxClipPictureWidth,
                            kMaxClipPictureHeight);
        }
    } catch (const kvrmedia::MediaError& error) {
        // A pattern that cannot be opened is a wrong word on the command line and so a usage
        // error; a file that cannot be read is a failure of the run.
        if (pattern) throw UsageError(error.what());
        throw Failure("cannot read " + name + ": " + mediaReason(error.what(), name));
    }
    return input;
}

// Settles what both clips and the job share. `a` is the clip that leads, or null when there is
// none, and the frame is then 720x576 unless --size is given. The order of the steps matters: the
// size comes first, --preview then scales it, and only the height that results decides whether the
// frame can be interlaced. Notes for the user are gathered in b.note, not printed.
JobBasics settleBasics(const CommandLine& line, const ClipInput* a) {
    JobBasics b;
    b.offer = findOffer(line.deliverable);
    if (b.offer == nullptr) {
        throw UsageError("unknown deliverable '" + line.deliverable + "' (known: " + offerNames() + ")");
    }
    // Uses the deliverable found above, as which words are valid can differ from one to another.
    b.settings = resolveSettings(*b.offer, line.words);
    // Edge smoothing at 4 x 4 unless asked otherwise: the plug-ins' own
    // starting sample count; the host's choice would start at off.
    if (!b.settings.quality) b.settings.quality = 1;
    if (!line.preset.empty()) b.preset = readPreset(line.preset, *b.offer, b.offer->params->settings.size);
    if (line.fields) b.order = parseFieldOrder(*line.fields);
    const std::optional<kvrmedia::Ratio> sar =
        line.sar ? std::optional(parseSampleAspect(*line.sar)) : std::nullopt;
    if (line.size) {
        const FrameSize size = parseSize(*line.size);
        b.width = size.width;
        b.height = size.height;
        // An asked-for size means square pixels unless --sar says otherwise; clip A's pixel shape
        // is not carried over.
        b.sampleAspect = sar.value_or(kvrmedia::Ratio{});
    } else {
        b.width = a ? a->clip->width() : 720;
        b.height = a ? a->clip->height() : 576;
        // A's pixels unless --sar chooses others; then the width follows,
        // so that the picture keeps A's shape on screen.
        const kvrmedia::Ratio own = a ? a->clip->sampleAspectRatio() : kvrmedia::Ratio{};
        b.sampleAspect = sar.value_or(own);
        if (sar && (sar->num != own.num || sar->den != own.den)) {
            // Keeps the picture's shape on screen when the pixel shape changes. A 720x576 clip
            // with 16:15 pixels, shown with --sar 1:1, gets 720 * 16/15 = 768 as its width.
            // Halving, rounding and doubling gives the nearest even number, and never less than 2.
            b.width = std::max(2, static_cast<int>(std::lround(b.width * own.value() / sar->value() / 2)) * 2);
        }
        // Reached only without --size, since parseSize refuses a larger frame. It comes after the
        // --sar step, which can widen the frame beyond the limit.
        if (b.width > kMaxWidth || b.height > kMaxHeight) {
            // The largest frame of the same shape, in even numbers.
            const double scale = std::min(double(kMaxWidth) / b.width, double(kMaxHeight) / b.height);
            // Both sides shrink by the same factor and are cut down to even numbers. For 4096x2160
            // the factor is 3840/4096 = 0.9375, which gives 3840 and 2025, the latter cut to 2024.
            const int width = std::max(2, static_cast<int>(b.width * scale) / 2 * 2);
            const int height = std::max(2, static_cast<int>(b.height * scale) / 2 * 2);
            b.note = "note: " + (a ? a->name : std::string("clip A")) + " is " + std::to_string(b.width) + "x" +
                     std::to_string(b.height) + ", larger than the plug-ins' largest frame (3840x2160); "
                     "rendering at " + std::to_string(width) + "x" + std::to_string(height) +
                     " (--size chooses another)";
            // Assigned only after the note has been written, as the note quotes the clip's size
            // before scaling.
            b.width = width;
            b.height = height;
        }
    }
    if (line.preview) {
        const auto [num, den] = parseScale(*line.preview);
        b.flags |= kvrabi::code(kvrabi::ContextFlag::quickRender);
        b.scaleNum = num;
        b.scaleDen = den;
        // A quick render is a smaller picture, as a host's preview is.
        b.width = std::max(2, b.width * num / den);
        b.height = std::max(2, b.height * num / den);
    }
    if (line.alternateTiles) {
        // The flag means nothing without a tile, so the pair is asked for here instead of the
        // option being dropped without a word.
        if (!line.words.backgroundTile) {
            throw UsageError("--alternate-tiles shifts the rows of a tiled background: give --background-tile too");
        }
        b.flags |= kvrabi::code(kvrabi::ContextFlag::alternateTiles);
    }
    // An interlaced A gives its field order unless --fields says otherwise.
    if (!line.fields && a && a->clip->interlacing() != kvrmedia::Interlacing::progressive) {
        const bool top = a->clip->interlacing() == kvrmedia::Interlacing::topFirst;
        const std::string said = "note: " + a->name + " is interlaced, " +
                                 (top ? "top field first" : "bottom field first");
        // Only a named video file can rule out fields; PNG frames and an output not yet named go
        // on to the height check.
        const bool video = !line.output.empty() && !isPictureSequence(line.output);
        std::string note;
        if (video && !kvrmedia::codesInterlaced(line.output, line.codec)) {
            note = said + ", and the video " + line.output + " cannot be: whole frames are rendered "
                   "(.mp4, .mov and .mkv in H.264 keep the fields)";
        } else if (b.height % 2 != 0) {
            // Two fields of equal height cannot be woven into an odd number of lines. The user did
            // not ask for fields here, so whole frames and a note take the place of an error.
            note = said + ", and the frame height " + std::to_string(b.height) + " is odd: whole frames are rendered";
        } else {
            b.order = top ? FieldOrder::topFirst : FieldOrder::bottomFirst;
            note = said + ": so is the output (--fields progressive renders whole frames)";
        }
        // A note on the frame size may be there already, so this one goes on a line of its own.
        b.note += (b.note.empty() ? "" : "\n") + note;
    }
    // Refuses only an order asked for with --fields: one taken from clip A is set above at an even
    // height alone. That is why the message can quote line.fields.
    if (b.order != FieldOrder::progressive && b.height % 2 != 0) {
        throw UsageError("--fields " + *line.fields + " needs an even frame height, not " + std::to_string(b.height));
    }
    if (line.fps) {
        b.exactRate = parseFrameRate("--fps", *line.fps);
    } else if (a && a->clip->frameRate() > 0) {
        // Without --fps the leading clip's rate is used, if it has one; otherwise exactRate keeps
        // the value JobBasics starts with.
        b.exactRate = a->clip->nominalRate();
    }
    // The same rate as a plain number, for turning seconds into frames and back; set it again if
    // exactRate is ever changed later.
    b.rate = b.exactRate.value();
    if (line.fit) b.fit = parseFit(*line.fit);
    // The bars are the background's colour: --background, else the
    // deliverable's own default, so that both are one colour in a frame.
    std::optional<uint32_t> background = b.settings.backgroundColour;
    // Looks in the deliverable's settings layout for the background colour field, and uses its
    // default only where that field is one that is reset. If nothing is found, barColour stays as
    // JobBasics starts it.
    if (!background && b.offer->background) {
        for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor(b.offer->name())->fields) {
            if (f.setting == kvr::Setting::backgroundColour && f.reset) background = f.defaultValue;
        }
    }
    if (background) {
        // The setting is a packed YCbCr value, while the bars are filled in RGB.
        const kvrhost::Ycbcr colour = kvrhost::unpackColour(*background);
        kvrhost::ycbcrToRgb(colour.y, colour.cb, colour.cr, b.barColour);
    }
    if (line.sheetCount) b.sheetCount = parseCount("--sheet-count", *line.sheetCount, 1);
    if (!line.sheet.empty()) {
        std::string lower = line.sheet;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The ending is compared in lower case, so "Sheet.PNG" is accepted, and the name itself is
        // kept as typed. Checking here refuses a wrong name before any field is rendered.
        if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".png") != 0) {
            throw UsageError("--contact-sheet " + line.sheet + ": the contact sheet is a PNG picture; give a name "
                             "ending in .png");
        }
    }
    return b;
}

// Copies what is settled into a new job and opens the background clip, if one is set. The length
// is not set here; setLength does that. Rate, fit and bar colour have no member copied here: they
// reach the background clip through retime.
TransitionJob jobFrom(const JobBasics& basics, const CommandLine& line) {
    TransitionJob job;
    job.offer = basics.offer;
    job.width = basics.width;
    job.height = basics.height;
    job.order = basics.order;
    job.preset = basics.preset;
    job.presetName = line.preset;
    job.settings = basics.settings;
    job.flags = basics.flags;
    job.scaleNum = basics.scaleNum;
    job.scaleDen = basics.scaleDen;
    job.savePreset = line.savePreset;
    job.strict = line.strict;
    if (!basics.settings.backgroundClipFile.empty()) {
        job.background = openInput(basics.settings.backgroundClipFile);
        // The background clip starts at its beginning, as there is no option for its in-point.
        retime(*job.background, basics, 0);  // by its timestamps, fitted, as A and B
    }
    return job;
}

// The usual way from two names to clips ready to play: open both, settle the basics from one of
// them, then fit each to those basics. The start times arrive as text because they may be counted
// in frames, which need the settled rate.
JobClips openJobClips(const CommandLine& line, const std::string& a, const std::string& b,
                      const std::optional<std::string>& aStart, const std::optional<std::string>& bStart) {
    // Clip a is opened before b, so when neither can be read the error names a. The basics are
    // empty until the clips can be asked for their size and rate.
    JobClips clips{openInput(a), openInput(b), {}};
    // A colour takes its size and rate from the other clip.
    const bool fromB = isColourClip(a) && !isColourClip(b);
    // Clip A leads unless it alone is a colour. With two colours A leads as well, and the size and
    // rate are then those its colour clip reports.
    clips.basics = settleBasics(line, fromB ? &clips.b : &clips.a);
    // Comes after settleBasics, because retime takes the settled basics and parseStart needs their
    // rate. A clip without a start time begins at 0.
    retime(clips.a, clips.basics, aStart ? parseStart("--a-start", *aStart, clips.basics.rate) : 0.0);
    retime(clips.b, clips.basics, bStart ? parseStart("--b-start", *bStart, clips.basics.rate) : 0.0);
    if (isColourClip(a) || isColourClip(b)) return clips;  // one colour is that colour in any
    try {
        // Decides on one set of colours for both clips at the settled frame size, so it must
        // follow settleBasics. The names are passed along with the clips. The result may be empty,
        // and the note below is then left out.
        clips.basics.colours = kvrmedia::settleColours(*clips.a.clip, a, *clips.b.clip, b, clips.basics.width,
                                                       clips.basics.height);
    } catch (const kvrmedia::MediaError& error) {
        throw Failure(error.what());
    }
    // A PNG file does not say which YCbCr standard its picture came from, so the user is told when
    // the frames are in colours that a viewer would not assume. A video output gets no such note
    // here.
    if (clips.basics.colours && !line.output.empty() && isPictureSequence(line.output)) {
        clips.basics.note += std::string(clips.basics.note.empty() ? "" : "\n") + "note: PNG frames carry no colour "
                             "tags; these are in " + kvrmedia::describeColours(*clips.basics.colours) +
                             ", not the standard colours a PNG is taken to be in";
    }
    return clips;
}

// --frames wins over a length in seconds, and with neither the transition lasts one second.
// secondsOption is the name to use in messages, since render has --seconds where join has
// --duration.
void setLength(TransitionJob& job, const std::optional<std::string>& frames, const char* secondsOption,
               const std::optional<std::string>& seconds, double rate) {
    if (frames) {
        job.frames = parseCount("--frames", *frames, 1);
    } else {
        const double length = seconds ? parseSeconds(secondsOption, *seconds, rate) : 1.0;
        // Rounds to the nearest frame: one second at 30000/1001 is 29.97 and becomes 30 frames. A
        // length shorter than half a frame is raised to one frame, which may still be refused by
        // the check on fields below.
        job.frames = static_cast<uint32_t>(std::max(1.0, std::round(length * rate)));
    }
    requireTwoFields(job);
}

// A transition needs a first and a last field that differ, so a single field is refused. It counts
// fields rather than frames, and stands apart from setLength so that a job whose length was set in
// another way can be held to the same rule.
void requireTwoFields(const TransitionJob& job) {
    if (job.fieldCount() < 2) throw UsageError("a transition needs at least two fields: give two frames or more");
}

}  // namespace kvrtool
