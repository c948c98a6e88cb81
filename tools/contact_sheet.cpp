// `kvr scene sheet`: a contact sheet of one scene, a row of fields from the
// first to the last, written as PNG, to see a design's motion at a glance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"
#include "tools/media/media.h"
#include "tools/subcommand.h"

namespace {

const char* const kHelp =
    "usage: kvr scene sheet [options] DELIVERABLE SCENE -o SHEET.png\n"
    "\n"
    "Plays scene number SCENE (from 1) of DELIVERABLE at 720 x 576 with two test\n"
    "patterns as clips and writes a row of fields, first to last, as one PNG.\n"
    "Scenes come from $HXHOME (default: the build's sample library).\n"
    "\n"
    "options:\n"
    "  --fields N      fields on the sheet (default 6, at least 2)\n"
    "  --width W       width of each picture on the sheet (default 240)\n"
    "  --a NAME        clip A (default pattern:bars; any clip kvr can open)\n"
    "  --b NAME        clip B (default pattern:checker)\n"
    "  --quality Q     quality choice value (default 0, no edge smoothing)\n"
    "  -o FILE         the PNG to write\n"
    "  --help          this text\n";

constexpr int kWidth = 720, kHeight = 576;
// Both clips are made this long and the transition runs this long, so fields are numbered 0 to 49
// in each.
constexpr uint32_t kFieldCount = 50;

// Rounds before clamping, so 254.6 gives 255 and -3.2 gives 0. The bounds are long because lround
// returns long and std::clamp takes one type for all three.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Full-range JFIF YCbCr to RGB, the inverse of the host's rgbToYcbcr.
kvrmedia::RgbFrame toRgb(const kvrhost::YcbcrImage& image) {
    kvrmedia::RgbFrame frame(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            kvrhost::Ycbcr c = image.colourAt(x, y);
            // Chroma is stored around 128, so 128 in both leaves a grey of level y. With y 100, cb
            // 128 and cr 228 the pixel becomes 240, 29, 100: red rises by 140.2 and green drops by
            // 71.4.
            double cb = c.cb - 128.0, cr = c.cr - 128.0;
            uint8_t* p = frame.at(x, y);
            p[0] = clampByte(c.y + 1.402 * cr);
            p[1] = clampByte(c.y - 0.344136 * cb - 0.714136 * cr);
            p[2] = clampByte(c.y + 1.772 * cb);
        }
    }
    return frame;
}

// Makes all the fields up front at the full frame size, so at four bytes a pixel a clip takes
// about 83 MB.
kvrhost::Clip clipFrom(const std::string& name) {
    std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(name);
    kvrhost::Clip out;
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        kvrmedia::RgbFrame f = clip->frame(i, kWidth, kHeight);
        kvrhost::YcbcrImage image = kvrhost::makeImage(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = f.at(x, y);
                kvrhost::Ycbcr c = kvrhost::rgbToYcbcr(p[0], p[1], p[2]);
                uint8_t* q = image.at(x, y);
                // Host pixels run Cr, Cb, Y from byte 1 on; byte 0 stays as makeImage left it.
                q[1] = c.cr;
                q[2] = c.cb;
                q[3] = c.y;
            }
        }
        out.fields.push_back(std::move(image));
    }
    return out;
}

int runSheet(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string output, clipA = "pattern:bars", clipB = "pattern:checker";
    int fields = 6, width = 240, quality = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again. At the end of the list it prints the complaint itself and returns null;
        // the caller only has to leave with status 2.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kvr scene sheet: %s needs a value\n", a.c_str());
                return nullptr;
            }
            return &args[++i];
        };
        const std::string* v = nullptr;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-o") {
            if (!(v = value())) return 2;
            output = *v;
        } else if (a == "--fields" || a == "--width" || a == "--quality") {
            if (!(v = value())) return 2;
            int n = std::atoi(v->c_str());
            (a == "--fields" ? fields : a == "--width" ? width : quality) = n;
        } else if (a == "--a" || a == "--b") {
            if (!(v = value())) return 2;
            (a == "--a" ? clipA : clipB) = *v;
        } else {
            positional.push_back(a);
        }
    }
    // At least two fields, because the choice of fields below divides by fields - 1.
    if (positional.size() != 2 || output.empty() || fields < 2 || width < 16 || width > kWidth) {
        std::fputs(kHelp, stderr);
        return 2;
    }
#ifdef KVR_DEFAULT_HXHOME
    setenv("HXHOME", KVR_DEFAULT_HXHOME, 0);  // the build's library unless HXHOME is set
#endif
    try {
        auto plugin = kvrhost::Plugin::load(positional[0]);
        int scene = std::atoi(positional[1].c_str());
        if (scene < 1) throw std::runtime_error("scene numbers start at 1");
        kvrhost::reset();
        kvrhost::setClip(0, clipFrom(clipA));
        kvrhost::setClip(1, clipFrom(clipB));
        plugin->getOperatorInfo();
        using kvr::Setting;
        // The command counts scenes from 1 and the setting from 0: scene 3 is written as 2, to
        // both index words.
        kvrhost::writeSettingWord(*plugin, Setting::sceneIndex, static_cast<uint32_t>(scene - 1));
        kvrhost::writeSettingWord(*plugin, Setting::sceneIndex2, static_cast<uint32_t>(scene - 1));
        kvrhost::writeSettingWord(*plugin, Setting::reverse, 1);  // one-clip operators: clip A on the objects
        // The quality choice can be null, and --quality then has no effect.
        if (plugin->qualityChoice()) plugin->qualityChoice()->qualityValue = static_cast<uint32_t>(quality);
        kvrhost::setJournalEcho(stderr);
        kvrhost::RunOptions options;
        options.fieldCount = kFieldCount;
        // Spreads the picks evenly in whole numbers, with the first and the last field among them:
        // six give 0, 9, 19, 29, 39 and 49.
        for (int k = 0; k < fields; ++k)
            options.fieldOrder.push_back(static_cast<uint32_t>(k * (kFieldCount - 1) / (fields - 1)));
        kvrhost::TransitionResult r = kvrhost::runTransition(*plugin, options);
        if (!r.ok()) throw std::runtime_error("the transition did not render (see the journal above)");
        // The default width of 240 gives a height of 192, and six pictures with their gaps make a
        // sheet of 1468 x 200.
        const int height = width * kHeight / kWidth, gap = 4;
        kvrmedia::RgbFrame sheet(fields * width + (fields + 1) * gap, height + 2 * gap);
        std::fill(sheet.rgb.begin(), sheet.rgb.end(), 40);
        for (int k = 0; k < fields; ++k) {
            // The result is indexed by field number, not by place in the row, so k goes through
            // fieldOrder.
            kvrmedia::RgbFrame small = kvrmedia::scaleFrame(toRgb(*r.fields[options.fieldOrder[k]]), width, height);
            // Row by row, since a line of the sheet is longer than a picture's. At the default
            // width picture k starts at x = 4 + 244 k.
            for (int y = 0; y < height; ++y)
                std::memcpy(sheet.at(gap + k * (width + gap), gap + y), small.at(0, y), 3 * static_cast<size_t>(width));
        }
        kvrmedia::writePng(output, sheet);
        kvrhost::reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvr scene sheet: %s\n", e.what());
        return 1;
    }
    return 0;
}

const bool registered = kvrtool::registerSubcommand(
    {"scene sheet", "write a contact sheet of one scene's motion as PNG", runSheet});

}  // namespace
