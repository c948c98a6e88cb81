#include "tools/job/options.h"
#include "tools/job/picture_size.h"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "deliverables/catalogue.h"
#include "host/settings_layouts.h"
#include "tools/job/command_errors.h"
#include "tools/job/output.h"

namespace kvrtool {

namespace {

struct OptionSpec {
    const char* name;   // "--scene"
    const char* alias;  // "-s" or null
    bool takesValue;
    bool render, join;  // which commands take it
    std::function<void(CommandLine&, const std::string&)> set;
};

using S = std::optional<std::string>;

std::vector<OptionSpec> optionTable() {
    auto word = [](S SettingWords::*field) {
        return [field](CommandLine& c, const std::string& v) { c.words.*field = v; };
    };
    auto text = [](S CommandLine::*field) {
        return [field](CommandLine& c, const std::string& v) { c.*field = v; };
    };
    return {
        {"--deliverable", "-d", true, true, true, [](CommandLine& c, const std::string& v) { c.deliverable = v; }},
        {"--output", "-o", true, true, true, [](CommandLine& c, const std::string& v) { c.output = v; }},
        {"--size", nullptr, true, true, true, text(&CommandLine::size)},
        {"--fps", nullptr, true, true, true, text(&CommandLine::fps)},
        {"--fields", nullptr, true, true, true, text(&CommandLine::fields)},
        {"--frames", nullptr, true, true, true, text(&CommandLine::frames)},
        {"--seconds", nullptr, true, true, true, text(&CommandLine::seconds)},  // join: refused with a word
        {"--duration", nullptr, true, false, true, text(&CommandLine::duration)},
        {"--clip-seconds", nullptr, true, false, true, text(&CommandLine::clipSeconds)},
        {"--preview", nullptr, true, true, true, text(&CommandLine::preview)},
        {"--scene", nullptr, true, true, true, word(&SettingWords::scene)},
        {"--scene2", nullptr, true, true, true, word(&SettingWords::scene2)},
        {"--mirror", nullptr, true, true, true, word(&SettingWords::mirror)},
        {"--mirror2", nullptr, true, true, true, word(&SettingWords::mirror2)},
        {"--direction", nullptr, true, true, true, word(&SettingWords::direction)},
        {"--light", nullptr, true, true, true, word(&SettingWords::light)},
        {"--light-position", nullptr, true, true, true, word(&SettingWords::lightPosition)},
        {"--light-colour", "--light-color", true, true, true, word(&SettingWords::lightColour)},
        {"--intensity", nullptr, true, true, true, word(&SettingWords::intensity)},
        {"--object-colour", "--object-color", true, true, true, word(&SettingWords::objectColour)},
        {"--background", nullptr, true, true, true, word(&SettingWords::background)},
        {"--background-tile", nullptr, true, true, true, word(&SettingWords::backgroundTile)},
        {"--background-clip", nullptr, true, true, true, word(&SettingWords::backgroundClip)},
        {"--alternate-tiles", nullptr, false, true, true, [](CommandLine& c, const std::string&) { c.alternateTiles = true; }},
        {"--quality", nullptr, true, true, true, word(&SettingWords::quality)},
        {"--preset", nullptr, true, true, true, [](CommandLine& c, const std::string& v) { c.preset = v; }},
        {"--save-preset", nullptr, true, true, true, [](CommandLine& c, const std::string& v) { c.savePreset = v; }},
        {"--contact-sheet", nullptr, true, true, true, [](CommandLine& c, const std::string& v) { c.sheet = v; }},
        {"--sheet-count", nullptr, true, true, true, text(&CommandLine::sheetCount)},
        {"--crf", nullptr, true, true, true, text(&CommandLine::crf)},
        {"--encoder-preset", nullptr, true, true, true, text(&CommandLine::encoderPreset)},
        {"--field-range", nullptr, true, true, true, text(&CommandLine::fieldRange)},  // join: refused with a word
        {"--timings", nullptr, false, true, true, [](CommandLine& c, const std::string&) { c.timings = true; }},
        {"--overwrite", "-y", false, true, true, [](CommandLine& c, const std::string&) { c.overwrite = true; }},
        {"--strict", nullptr, false, true, true, [](CommandLine& c, const std::string&) { c.strict = true; }},
        {"--codec", nullptr, true, true, true, text(&CommandLine::codec)},
        {"--pix-fmt", nullptr, true, true, true, text(&CommandLine::pixelFormat)},
        {"--fit", nullptr, true, true, true, text(&CommandLine::fit)},
        {"--sar", nullptr, true, true, true, text(&CommandLine::sar)},
        {"--a-start", nullptr, true, true, true, text(&CommandLine::aStart)},
        {"--b-start", nullptr, true, true, true, text(&CommandLine::bStart)},
        {"--offset", nullptr, true, false, true, text(&CommandLine::offset)},
        {"--no-audio", nullptr, false, false, true, [](CommandLine& c, const std::string&) { c.noAudio = true; }},
        {"--audio-fade", nullptr, true, false, true, text(&CommandLine::audioFade)},
        {"--help", "-h", false, true, true, [](CommandLine& c, const std::string&) { c.help = true; }},
    };
}

std::optional<long long> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::optional<double> decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args, CommandKind kind) {
    const std::vector<OptionSpec> table = optionTable();
    CommandLine line;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : table) {
            const bool taken = kind == CommandKind::render ? s.render : s.join;
            if (taken && (name == s.name || (s.alias != nullptr && name == s.alias))) spec = &s;
        }
        if (spec == nullptr) throw UsageError("unknown option '" + name + "'");
        std::string value;
        if (spec->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError(std::string(spec->name) + " needs a value");
            }
        } else if (inlineValue) {
            throw UsageError(std::string(spec->name) + " takes no value");
        }
        spec->set(line, value);
    }
    return line;
}

std::string commonOptionsHelp() {
    // Every deliverable of the catalogue, the default marked.
    std::string deliverables;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        if (!deliverables.empty()) deliverables += ", ";
        deliverables += p->name;
        if (CommandLine{}.deliverable == p->name) deliverables += " (default)";
    }
    return std::string("Output:\n"
           "  -o, --output PATH        a video: .mp4, .mov, .mkv (H.264), .webm (VP9), .gif;\n"
           "                           or PNG frames: a directory (DIR/ is created;\n"
           "                           DIR/out_0001.png ...) or a name with %04d\n"
           "  -y, --overwrite          replace an existing output (never an input clip)\n"
           "  --codec h264|vp9|mpeg4|gif  the video codec instead of the container's own\n"
           "  --pix-fmt NAME           the encoder's pixels, e.g. yuv420p (default),\n"
           "                           yuv422p, yuv444p, yuv420p10le for 10-bit\n"
           "  --contact-sheet FILE     also write a PNG of evenly spaced fields side by side\n"
           "  --sheet-count N          pictures on the contact sheet (default 6)\n"
           "  --crf N                  H.264 quality: 0 (lossless) to 51 (smallest); default 16\n"
           "  --encoder-preset NAME    H.264 speed: ultrafast, superfast, veryfast, faster,\n"
           "                           fast, medium (default), slow, slower, veryslow, placebo\n"
           "                           (--crf and --encoder-preset need libx264 and a video)\n"
           "Picture:\n"
           "  --size WxH               frame size (default clip A's, scaled down to fit\n"
           "                           3840x2160; patterns are 720x576); at most 3840x2160\n"
           "  --sar N:D                the pixels' shape, width to height (default clip\n"
           "                           A's, e.g. 4:3 for HDV; square with --size); without\n"
           "                           --size the width follows, keeping A's display shape\n"
           "  --fps R                  frame rate: 25, 29.97 (= 30000/1001), 30000/1001\n"
           "                           (default clip A's, else 25); clips are taken by\n"
           "                           their timestamps, frames dropped or repeated\n"
           "  --fit pad|crop|stretch   a clip of another shape: scaled to fit with bars in\n"
           "                           the --background colour or black (pad, default),\n"
           "                           scaled to cover and cut (crop), or stretched\n"
           "  --a-start S, --b-start S where clips A and B start, in seconds (default 0)\n"
           "  --fields progressive|tff|bff\n"
           "                           interlaced: two fields a frame, top (tff) or bottom\n"
           "                           (bff) field first, woven into frames\n"
           "  --preview N/D            quick render at N/D of the size (no edge smoothing)\n"
           "Settings (kvr list shows what each deliverable offers):\n")
           + "  -d, --deliverable NAME   " + deliverables + "\n"
           + std::string("  --scene N|NAME           scene by number (1 ...) or name\n"
           "  --mirror none|horizontal|vertical|both\n"
           "  --scene2 N|NAME, --mirror2 ...   the second scene (KVR7, KVRBonus)\n"
           "  --direction forward|reverse      (KVR9, KVR10, KVR6)\n"
           "  --light off|flat|highlight\n"
           "  --light-position centre|top|top-right|right|bottom-right|bottom|\n"
           "                   bottom-left|left|top-left\n"
           "  --light-colour COLOUR    #rrggbb or a name (white, red, ...)\n"
           "  --intensity 0..100       light intensity in percent\n"
           "  --object-colour COLOUR   colour of untextured surfaces (not KVR8)\n"
           "  --background COLOUR      solid background (not KVR10, KVR6)\n"
           "  --background-tile FILE   a picture tiled over the background\n"
           "  --alternate-tiles        every other row of tiles shifted by half a tile\n"
           "  --background-clip FILE   a third clip as the background\n"
           "  --quality off|4|8|16     edge smoothing samples, or the choice index\n"
           "                           (default 4; KVR6 offers off, 4 and 8)\n"
           "  --preset FILE            start from a preset file of the deliverable\n"
           "  --save-preset FILE       write the settings as a preset file\n"
           "  --strict                 fail (exit status 1) when a scene or object file\n"
           "                           cannot be used as it is, not only warn; a scene\n"
           "                           that would show nothing always fails\n");
}

FrameSize parseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const std::optional<long long> w = x == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, x));
    const std::optional<long long> h = x == std::string::npos ? std::nullopt : wholeNumber(text.substr(x + 1));
    if (!w || !h || *w < 2 || *h < 2) {
        throw UsageError("--size: '" + text + "' is not a size such as 720x576 (at least 2x2)");
    }
    if (*w > kMaxWidth || *h > kMaxHeight) {
        throw UsageError("--size: " + text + " is larger than the plug-ins' largest frame, 3840x2160");
    }
    return FrameSize{static_cast<int>(*w), static_cast<int>(*h)};
}

kvrmedia::Rate parseFrameRate(const char* option, const std::string& text) {
    auto refuse = [&] {
        return UsageError(std::string(option) + ": '" + text +
                          "' is not a frame rate such as 25, 29.97 or 30000/1001 (above 0, up to 1000)");
    };
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::optional<long long> n = wholeNumber(text.substr(0, slash));
        const std::optional<long long> d = wholeNumber(text.substr(slash + 1));
        if (!n || !d || *n < 1 || *d < 1 || *n > 1000000 || *d > 1000000 || *n > *d * 1000) throw refuse();
        return kvrmedia::Rate{static_cast<int>(*n), static_cast<int>(*d)};
    }
    const std::optional<double> v = decimal(text);
    if (!v || *v <= 0 || *v > 1000) throw refuse();
    // 29.97, 23.976, 59.94 ... stand for the NTSC rates N * 1000/1001.
    const double ntsc = *v * 1.001;
    if (std::fabs(*v - std::round(*v)) > 1e-9 && std::fabs(ntsc - std::round(ntsc)) < 0.005) {
        return kvrmedia::Rate{static_cast<int>(std::round(ntsc)) * 1000, 1001};
    }
    // Other decimals to the nearest thousandth of a frame a second.
    const long long thousandths = std::llround(*v * 1000);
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

kvrmedia::Ratio parseSampleAspect(const std::string& text) {
    const size_t mark = text.find_first_of(":/");
    const std::optional<long long> n = wholeNumber(text.substr(0, mark));
    const std::optional<long long> d = mark == std::string::npos ? 1LL : wholeNumber(text.substr(mark + 1));
    if (!n || !d || *n < 1 || *d < 1 || *n > 255 || *d > 255 || *n > 4 * *d || *d > 4 * *n) {
        throw UsageError("--sar: '" + text + "' is not a pixel shape such as 1:1, 4:3 or 32:27 "
                         "(whole numbers from 1 to 255, from 1:4 to 4:1)");
    }
    long long a = *n, b = *d;
    while (b != 0) {
        const long long t = a % b;
        a = b;
        b = t;
    }
    return kvrmedia::Ratio{static_cast<int>(*n / a), static_cast<int>(*d / a)};
}

FitMode parseFit(const std::string& text) {
    if (text == "pad") return FitMode::pad;
    if (text == "crop") return FitMode::crop;
    if (text == "stretch") return FitMode::stretch;
    throw UsageError("--fit: '" + text + "' is not one of pad, crop, stretch");
}

uint32_t parseCount(const char* option, const std::string& text, uint32_t minimum) {
    const std::optional<long long> v = wholeNumber(text);
    if (!v || *v < minimum || *v > 1000000) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a whole number from " +
                         std::to_string(minimum) + " to 1000000");
    }
    return static_cast<uint32_t>(*v);
}

double parseSeconds(const char* option, const std::string& text) {
    const std::optional<double> v = decimal(text);
    if (!v || *v <= 0 || *v > 36000) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a length in seconds (above 0)");
    }
    return *v;
}

double parseStart(const char* option, const std::string& text) {
    const std::optional<double> v = decimal(text);
    if (!v || *v < 0 || *v > 360000) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a time in seconds (0 or more)");
    }
    return *v;
}

FieldOrder parseFieldOrder(const std::string& text) {
    if (text == "progressive") return FieldOrder::progressive;
    if (text == "tff") return FieldOrder::topFirst;
    if (text == "bff") return FieldOrder::bottomFirst;
    throw UsageError("--fields: '" + text + "' is not one of progressive, tff, bff");
}

std::pair<int16_t, int16_t> parseScale(const std::string& text) {
    const size_t slash = text.find('/');
    const std::optional<long long> n = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, slash));
    const std::optional<long long> d = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(slash + 1));
    if (!n || !d || *n < 1 || *d < 1 || *n > 32767 || *d > 32767 || *n > *d) {
        throw UsageError("--preview: '" + text + "' is not a scale N/D such as 1/2 (1 <= N <= D <= 32767)");
    }
    return {static_cast<int16_t>(*n), static_cast<int16_t>(*d)};
}

double parseCrf(const std::string& text) {
    const std::optional<double> v = decimal(text);
    if (!v || *v < 0 || *v > 51) {
        throw UsageError("--crf: '" + text + "' is not a rate factor from 0 (lossless) to 51");
    }
    return *v;
}

std::string parseEncoderPreset(const std::string& text) {
    std::string known;
    for (const std::string& name : kvrmedia::h264PresetNames()) {
        if (text == name) return name;
        known += (known.empty() ? "" : ", ") + name;
    }
    throw UsageError("--encoder-preset: '" + text + "' is not one of " + known);
}

kvrmedia::EncoderSettings encoderSettings(const CommandLine& line) {
    kvrmedia::EncoderSettings settings;
    if (line.crf) settings.crf = parseCrf(*line.crf);
    if (line.encoderPreset) settings.preset = parseEncoderPreset(*line.encoderPreset);
    if ((line.crf || line.encoderPreset) && !line.output.empty() && isPictureSequence(line.output)) {
        throw UsageError(std::string(line.crf ? "--crf" : "--encoder-preset") +
                         " sets the video encoder; PNG frames (-o " + line.output + ") have none");
    }
    return settings;
}

FieldRange parseFieldRange(const std::string& text, uint32_t fieldCount, FieldOrder order) {
    const size_t colon = text.find(':');
    const std::optional<long long> first = colon == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, colon));
    const std::optional<long long> count = colon == std::string::npos ? std::nullopt : wholeNumber(text.substr(colon + 1));
    if (!first || !count || *count < 1) {
        throw UsageError("--field-range: '" + text + "' is not FIRST:COUNT, e.g. 0:25 (fields from 0, COUNT at least 1)");
    }
    if (*first + *count > fieldCount) {
        throw UsageError("--field-range " + text + ": the transition has " + std::to_string(fieldCount) +
                         " fields, 0 to " + std::to_string(fieldCount - 1) + "; FIRST + COUNT may be at most " +
                         std::to_string(fieldCount));
    }
    if (order != FieldOrder::progressive && (*first % 2 != 0 || *count % 2 != 0)) {
        throw UsageError("--field-range " + text + ": interlaced frames are two fields each; FIRST and COUNT "
                         "must be even, so that the range is whole frames");
    }
    return FieldRange{static_cast<uint32_t>(*first), static_cast<uint32_t>(*count)};
}

// A name is a local file: the "file:" protocol keeps FFmpeg from taking
// "http:", "concat:" and the like in it as a protocol to follow.
std::string mediaSource(const std::string& name) {
    return name.rfind("pattern:", 0) == 0 ? name : "file:" + name;
}

std::string mediaReason(const std::string& message, const std::string& name) {
    for (const std::string& prefix : {mediaSource(name) + ": ", name + ": "}) {
        if (message.rfind(prefix, 0) == 0) return message.substr(prefix.size());
    }
    return message;
}

ClipInput openInput(const std::string& name) {
    ClipInput input;
    input.name = name;
    const bool pattern = name.rfind("pattern:", 0) == 0;
    // A picture's size is read from its header before anything decodes it.
    if (!pattern) checkPictureSize(name, "the clip " + name, kMaxClipPictureWidth, kMaxClipPictureHeight);
    try {
        input.clip = std::shared_ptr<kvrmedia::Clip>(kvrmedia::openClip(mediaSource(name)));
    } catch (const kvrmedia::MediaError& error) {
        if (pattern) throw UsageError(error.what());
        throw Failure("cannot read " + name + ": " + mediaReason(error.what(), name));
    }
    return input;
}

JobBasics settleBasics(const CommandLine& line, const ClipInput* a) {
    JobBasics b;
    b.offer = findOffer(line.deliverable);
    if (b.offer == nullptr) {
        throw UsageError("unknown deliverable '" + line.deliverable + "' (known: " + offerNames() + ")");
    }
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
        b.sampleAspect = sar.value_or(kvrmedia::Ratio{});
    } else {
        b.width = a ? a->clip->width() : 720;
        b.height = a ? a->clip->height() : 576;
        // A's pixels unless --sar chooses others; then the width follows,
        // so that the picture keeps A's shape on screen.
        const kvrmedia::Ratio own = a ? a->clip->sampleAspectRatio() : kvrmedia::Ratio{};
        b.sampleAspect = sar.value_or(own);
        if (sar && (sar->num != own.num || sar->den != own.den)) {
            b.width = std::max(2, static_cast<int>(std::lround(b.width * own.value() / sar->value() / 2)) * 2);
        }
        if (b.width > kMaxWidth || b.height > kMaxHeight) {
            // The largest frame of the same shape, in even numbers.
            const double scale = std::min(double(kMaxWidth) / b.width, double(kMaxHeight) / b.height);
            const int width = std::max(2, static_cast<int>(b.width * scale) / 2 * 2);
            const int height = std::max(2, static_cast<int>(b.height * scale) / 2 * 2);
            b.note = "note: " + (a ? a->name : std::string("clip A")) + " is " + std::to_string(b.width) + "x" +
                     std::to_string(b.height) + ", larger than the plug-ins' largest frame (3840x2160); "
                     "rendering at " + std::to_string(width) + "x" + std::to_string(height) +
                     " (--size chooses another)";
            b.width = width;
            b.height = height;
        }
    }
    if (line.preview) {
        const auto [num, den] = parseScale(*line.preview);
        b.flags |= 1u;
        b.scaleNum = num;
        b.scaleDen = den;
        // A quick render is a smaller picture, as a host's preview is.
        b.width = std::max(2, b.width * num / den);
        b.height = std::max(2, b.height * num / den);
    }
    if (line.alternateTiles) {
        if (!line.words.backgroundTile) {
            throw UsageError("--alternate-tiles shifts the rows of a tiled background: give --background-tile too");
        }
        b.flags |= 2u;
    }
    // An interlaced A gives its field order unless --fields says otherwise.
    if (!line.fields && a && a->clip->interlacing() != kvrmedia::Interlacing::progressive) {
        const bool top = a->clip->interlacing() == kvrmedia::Interlacing::topFirst;
        const std::string said = "note: " + a->name + " is interlaced, " +
                                 (top ? "top field first" : "bottom field first");
        const bool video = !line.output.empty() && !isPictureSequence(line.output);
        std::string note;
        if (video && !kvrmedia::codesInterlaced(line.output, line.codec)) {
            note = said + ", and the video " + line.output + " cannot be: whole frames are rendered "
                   "(.mp4, .mov and .mkv in H.264 keep the fields)";
        } else if (b.height % 2 != 0) {
            note = said + ", and the frame height " + std::to_string(b.height) + " is odd: whole frames are rendered";
        } else {
            b.order = top ? FieldOrder::topFirst : FieldOrder::bottomFirst;
            note = said + ": so is the output (--fields progressive renders whole frames)";
        }
        b.note += (b.note.empty() ? "" : "\n") + note;
    }
    if (b.order != FieldOrder::progressive && b.height % 2 != 0) {
        throw UsageError("--fields " + *line.fields + " needs an even frame height, not " + std::to_string(b.height));
    }
    if (line.fps) {
        b.exactRate = parseFrameRate("--fps", *line.fps);
    } else if (a && a->clip->frameRate() > 0) {
        b.exactRate = a->clip->nominalRate();
    }
    b.rate = b.exactRate.value();
    if (line.fit) b.fit = parseFit(*line.fit);
    // The bars are the background's colour: --background, else the
    // deliverable's own default, so that both are one colour in a frame.
    std::optional<uint32_t> background = b.settings.backgroundColour;
    if (!background && b.offer->background) {
        for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor(b.offer->name())->fields) {
            if (f.setting == kvr::Setting::backgroundColour && f.reset) background = f.defaultValue;
        }
    }
    if (background) {
        const uint32_t packed = *background;  // Cr in byte 1, Cb in 2, Y in 3
        kvrhost::ycbcrToRgb(static_cast<uint8_t>(packed >> 24), static_cast<uint8_t>(packed >> 16),
                   static_cast<uint8_t>(packed >> 8), b.barColour);
    }
    if (line.sheetCount) b.sheetCount = parseCount("--sheet-count", *line.sheetCount, 1);
    if (!line.sheet.empty()) {
        std::string lower = line.sheet;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".png") != 0) {
            throw UsageError("--contact-sheet " + line.sheet + ": the contact sheet is a PNG picture; give a name "
                             "ending in .png");
        }
    }
    return b;
}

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
        retime(*job.background, basics, 0);  // by its timestamps, fitted, as A and B
    }
    return job;
}

JobClips openJobClips(const CommandLine& line, const std::string& a, const std::string& b, double aStart,
                      double bStart) {
    JobClips clips{openInput(a), openInput(b), {}};
    clips.basics = settleBasics(line, &clips.a);
    retime(clips.a, clips.basics, aStart);
    retime(clips.b, clips.basics, bStart);
    try {
        clips.basics.colours = kvrmedia::settleColours(*clips.a.clip, a, *clips.b.clip, b, clips.basics.width,
                                                       clips.basics.height);
    } catch (const kvrmedia::MediaError& error) {
        throw Failure(error.what());
    }
    if (clips.basics.colours && !line.output.empty() && isPictureSequence(line.output)) {
        clips.basics.note += std::string(clips.basics.note.empty() ? "" : "\n") + "note: PNG frames carry no colour "
                             "tags; these are in " + kvrmedia::describeColours(*clips.basics.colours) +
                             ", not the standard colours a PNG is taken to be in";
    }
    return clips;
}

void setLength(TransitionJob& job, const std::optional<std::string>& frames, const char* secondsOption,
               const std::optional<std::string>& seconds, double rate) {
    if (frames) {
        job.frames = parseCount("--frames", *frames, 1);
    } else {
        const double length = seconds ? parseSeconds(secondsOption, *seconds) : 1.0;
        job.frames = static_cast<uint32_t>(std::max(1.0, std::round(length * rate)));
    }
    requireTwoFields(job);
}

void requireTwoFields(const TransitionJob& job) {
    if (job.fieldCount() < 2) throw UsageError("a transition needs at least two fields: give two frames or more");
}

}  // namespace kvrtool
