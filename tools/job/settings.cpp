#include "tools/job/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/data_file.h"
#include "deliverables/setting_slots.h"
#include "host/host.h"
#include "host/settings_layouts.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"
#include "tools/job/run_root.h"

namespace kvrtool {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string joinWords(const std::vector<NamedValue>& words) {
    std::string text;
    for (const NamedValue& w : words) text += (text.empty() ? "" : ", ") + std::string(w.word);
    return text;
}

// A whole decimal number, or nothing.
std::optional<long> parseInteger(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

int32_t lookUp(const char* option, const std::string& text, const std::vector<NamedValue>& words) {
    for (const NamedValue& w : words) {
        if (lower(text) == w.word) return w.value;
    }
    throw UsageError(std::string(option) + ": '" + text + "' is not one of " + joinWords(words));
}

struct NamedColour {
    const char* name;
    uint8_t r, g, b;
};

constexpr NamedColour kColours[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0},       {"grey", 122, 122, 122},
    {"gray", 122, 122, 122},  {"red", 255, 0, 0},       {"green", 0, 160, 0},
    {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},
    {"magenta", 255, 0, 255}, {"orange", 255, 140, 0},  {"purple", 128, 0, 160}};

uint32_t packColour(uint8_t r, uint8_t g, uint8_t b) {
    return kvrhost::packColour(kvrhost::rgbToYcbcr(r, g, b));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// `count` hex digits from `text` at `at`, or -1.
long hexValue(const std::string& text, size_t at, size_t count) {
    long value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// A scene by its 1-based number, by the name of a user scene (whose slot
// is chosen later: `user` is set) or by its name in the host's string set.
int32_t sceneIndexOf(const char* option, const Offer& offer, const std::string& text,
                     std::optional<UserScene>& user) {
    const int count = offer.sceneCount();
    if (std::optional<long> number = parseInteger(text)) {
        if (*number >= 1 && *number <= count) return static_cast<int32_t>(*number - 1);
        throw UsageError(std::string(option) + ": " + offer.name() + " has scenes 1 to " +
                         std::to_string(count) + ", not " + text + " ('kvr list " + offer.name() +
                         "' names them)");
    }
    if ((user = findUserScene(text))) return 0;
    for (int i = 0; i < count; ++i) {
        if (lower(sceneName(offer, i)) == lower(text)) return i;
    }
    throw UsageError(std::string(option) + ": " + offer.name() + " has no scene named '" + text +
                     "' and the user's library none of that name (give 1 to " + std::to_string(count) +
                     " or a name; 'kvr list " + offer.name() + "' names them)");
}

void refuse(const Offer& offer, const char* option, const char* what) {
    throw UsageError(std::string(option) + ": " + offer.name() + " has no " + what);
}

const kvr::SettingsLayout& layoutOf(const Offer& offer, uint32_t size) {
    const kvr::SettingsLayout& layout = offer.params->settings;
    if (layout.size != size) {
        throw Failure(std::string(offer.name()) + " has a settings block of " +
                      std::to_string(size) + " bytes, which this program does not know");
    }
    return layout;
}

}  // namespace

const std::vector<NamedValue>& mirrorWords() {
    static const std::vector<NamedValue> words = {
        {"none", 0, "as designed"},
        {"horizontal", 1, "left and right swapped"},
        {"vertical", 2, "top and bottom swapped"},
        {"both", 3, "turned by half a turn"}};
    return words;
}

const std::vector<NamedValue>& lightModeWords() {
    static const std::vector<NamedValue> words = {
        {"off", 0, "no light term: textures as they are"},
        {"flat", 1, "one light value per polygon"},
        {"highlight", 2, "light per pixel, with a highlight"}};
    return words;
}

// The presets are camera-space positions; the camera looks along +z, so
// larger x is further left on screen and larger y further up.
const std::vector<NamedValue>& lightPositionWords() {
    static const std::vector<NamedValue> words = {
        {"centre", 0, "in front of the middle"},  {"bottom", 1, "below the middle"},
        {"bottom-left", 2, "lower left corner"},  {"left", 3, "left edge"},
        {"top-left", 4, "upper left corner"},     {"top", 5, "above the middle"},
        {"top-right", 6, "upper right corner"},   {"right", 7, "right edge"},
        {"bottom-right", 8, "lower right corner"}};
    return words;
}

std::vector<NamedValue> directionWords(const Offer& offer) {
    if (offer.params->binding == kvr::SourceBinding::otherClipBackground) {
        return {{"forward", 0, "clip B arrives on the objects over clip A"},
                {"reverse", 1, "clip A leaves on the objects, uncovering clip B"}};
    }
    return {{"forward", 0, "clip A on the first surfaces, the scene runs forward"},
            {"reverse", 1, "the clips swap surfaces and the scene runs backward"}};
}

std::vector<NamedValue> qualityWords(const Offer& offer) {
    std::vector<NamedValue> words = {{"off", 0, "no edge smoothing"},
                                     {"4", 1, "edges with 4 x 4 samples"},
                                     {"8", 2, "edges with 8 x 8 samples"},
                                     {"16", 3, "edges with 16 x 16 samples"}};
    words.resize(static_cast<size_t>(std::min<int>(offer.qualityCount, 4)));
    return words;
}

std::vector<std::string> colourNames() {
    std::vector<std::string> names;
    for (const NamedColour& c : kColours) names.emplace_back(c.name);
    return names;
}

uint32_t parseColour(const std::string& option, const std::string& text) {
    const std::string t = lower(text);
    if (t.size() == 7 && t[0] == '#') {
        const long r = hexValue(t, 1, 2), g = hexValue(t, 3, 2), b = hexValue(t, 5, 2);
        if (r >= 0 && g >= 0 && b >= 0) {
            return packColour(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
        }
    }
    if (t.size() == 10 && t.rfind("0x", 0) == 0) {
        const long high = hexValue(t, 2, 4), low = hexValue(t, 6, 4);
        if (high >= 0 && low >= 0) return (static_cast<uint32_t>(high) << 16) | static_cast<uint32_t>(low);
    }
    for (const NamedColour& c : kColours) {
        if (t == c.name) return packColour(c.r, c.g, c.b);
    }
    std::string names;
    for (const NamedColour& c : kColours) names += (names.empty() ? "" : ", ") + std::string(c.name);
    throw UsageError(option + ": '" + text + "' is not a colour (give #rrggbb, a packed 0xYYBBRRff or one of " +
                     names + ")");
}

SettingValues resolveSettings(const Offer& offer, const SettingWords& words) {
    SettingValues v;
    if (words.scene) v.sceneIndex = sceneIndexOf("--scene", offer, *words.scene, v.userScene);
    if (words.mirror) v.mirrorMode = lookUp("--mirror", *words.mirror, mirrorWords());
    if (words.scene2 || words.mirror2) {
        if (!offer.twoScenes) refuse(offer, words.scene2 ? "--scene2" : "--mirror2", "second scene");
        if (words.scene2) v.sceneIndex2 = sceneIndexOf("--scene2", offer, *words.scene2, v.userScene2);
        if (words.mirror2) v.mirrorMode2 = lookUp("--mirror2", *words.mirror2, mirrorWords());
    }
    placeUserScenes(offer, v);
    if (words.direction) {
        if (!offer.direction) refuse(offer, "--direction", "direction choice");
        v.reverse = lookUp("--direction", *words.direction, directionWords(offer));
    }
    if (words.light) v.lightMode = lookUp("--light", *words.light, lightModeWords());
    if (words.lightPosition) {
        v.lightPreset = lookUp("--light-position", *words.lightPosition, lightPositionWords());
    }
    if (words.lightColour) v.lightColour = parseColour("--light-colour", *words.lightColour);
    if (words.intensity) {
        const std::optional<long> n = parseInteger(*words.intensity);
        if (!n || *n > 100) {
            throw UsageError("--intensity: '" + *words.intensity + "' is not a whole number from 0 to 100");
        }
        v.lightIntensity = static_cast<int32_t>(*n);
    }
    if (words.objectColour) {
        if (!offer.objectColour) refuse(offer, "--object-colour", "object colour setting");
        v.objectColour = parseColour("--object-colour", *words.objectColour);
    }
    if (words.background || words.backgroundTile || words.backgroundClip) {
        const char* option = words.background ? "--background"
                             : words.backgroundTile ? "--background-tile" : "--background-clip";
        if (!offer.background) {
            throw UsageError(std::string(option) + ": " + offer.name() +
                             " has no background setting (the other clip is its background)");
        }
        if (words.backgroundTile && words.backgroundClip) {
            throw UsageError("--background-tile and --background-clip exclude each other");
        }
        if (words.background) {
            v.backgroundColour = parseColour("--background", *words.background);
            v.backgroundKind = 0;
        }
        if (words.backgroundTile) {
            if (words.backgroundTile->empty()) throw UsageError("--background-tile needs a file");
            v.tileFile = *words.backgroundTile;
            v.backgroundKind = 1;
        }
        if (words.backgroundClip) {
            if (words.backgroundClip->empty()) throw UsageError("--background-clip needs a file");
            v.backgroundClipFile = *words.backgroundClip;
            v.backgroundKind = 2;
        }
    }
    if (words.quality) {
        const std::vector<NamedValue> choices = qualityWords(offer);
        const std::string q = lower(*words.quality);
        // The choice index (0 .. count-1) or the sample count of an entry.
        const std::optional<long> index = parseInteger(q);
        if (index && *index < static_cast<long>(choices.size())) {
            v.quality = static_cast<uint32_t>(*index);
        } else {
            bool found = false;
            for (const NamedValue& w : choices) {
                if (q == w.word) {
                    v.quality = static_cast<uint32_t>(w.value);
                    found = true;
                }
            }
            if (!found) {
                throw UsageError("--quality: " + std::string(offer.name()) + " offers " +
                                 joinWords(choices) + " (or the choice index 0 to " +
                                 std::to_string(choices.size() - 1) + "), not '" + *words.quality + "'");
            }
        }
    }
    return v;
}

bool writeBlockWord(const Offer& offer, unsigned char* block, uint32_t size, kvr::Setting field,
                    uint32_t value) {
    return kvrhost::writeSettingWord(layoutOf(offer, size), block, size, field, value);
}

std::optional<uint32_t> readBlockWord(const Offer& offer, const unsigned char* block, uint32_t size,
                                      kvr::Setting field) {
    return kvrhost::readSettingWord(layoutOf(offer, size), block, size, field);
}

void writeSettings(const Offer& offer, unsigned char* block, uint32_t size, const SettingValues& v) {
    using kvr::Setting;
    struct Item {
        Setting field;
        std::optional<uint32_t> value;
    };
    auto word = [](const std::optional<int32_t>& x) -> std::optional<uint32_t> {
        if (!x) return std::nullopt;
        return static_cast<uint32_t>(*x);
    };
    const Item items[] = {{Setting::sceneIndex, word(v.sceneIndex)},
                          {Setting::sceneIndex2, word(v.sceneIndex2)},
                          {Setting::mirrorMode, word(v.mirrorMode)},
                          {Setting::mirrorMode2, word(v.mirrorMode2)},
                          {Setting::reverse, word(v.reverse)},
                          {Setting::lightMode, word(v.lightMode)},
                          {Setting::lightPreset, word(v.lightPreset)},
                          {Setting::lightIntensity, word(v.lightIntensity)},
                          {Setting::lightColour, v.lightColour},
                          {Setting::objectColour, v.objectColour},
                          {Setting::backgroundColour, v.backgroundColour},
                          {Setting::backgroundKind, word(v.backgroundKind)}};
    for (const Item& item : items) {
        if (item.value && !writeBlockWord(offer, block, size, item.field, *item.value)) {
            throw Failure(std::string(offer.name()) + "'s settings block has no field " +
                          kvr::slotInfo(item.field).name);
        }
    }
}

std::vector<uint8_t> readPreset(const std::string& path, const Offer& offer, uint32_t size) {
    const std::string expected = std::string("a ") + offer.name() + " preset is its " + std::to_string(size) +
                                 "-byte settings block";
    uint8_t* data = nullptr;
    size_t length = 0;
    // A preset is one settings block: nothing larger is read.
    const kvr::DataFileStatus status = kvr::readDataFile(path.c_str(), size, &data, &length);
    if (status == kvr::DataFileStatus::tooLarge) {
        throw Failure("the preset " + path + " has more than " + std::to_string(size) + " bytes; " + expected);
    }
    if (status != kvr::DataFileStatus::ok) {
        throw Failure("cannot read the preset " + path + ": it " + kvr::dataFileReason(status));
    }
    std::vector<uint8_t> bytes(data, data + length);
    std::free(data);
    if (bytes.size() != size) {
        throw Failure("the preset " + path + " has " + std::to_string(bytes.size()) + " bytes; " + expected);
    }
    return bytes;
}

void writePreset(const std::string& path, const unsigned char* block, uint32_t size) {
    PendingFile pending(path);
    FILE* file = std::fopen(pending.path().c_str(), "wb");
    if (file == nullptr) throw Failure("cannot write the preset " + path + ": " + std::strerror(errno));
    // A full disk shows in the write, the flush or the close: each keeps
    // its reason.
    errno = 0;
    const bool written = std::fwrite(block, 1, size, file) == size && std::fflush(file) == 0;
    int error = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && error == 0) error = errno;
    if (!written || !closed) {
        throw Failure("cannot write the preset " + path + ": " + std::strerror(error != 0 ? error : EIO));
    }
    pending.commit();
}

}  // namespace kvrtool
