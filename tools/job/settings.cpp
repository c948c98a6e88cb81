/*
 * Turns the words a user typed for a transition into block values, moves those values into and out
 * of a deliverable's settings block, and loads or saves that block as a preset. The settings
 * vocabulary table drives both directions: resolveSettings walks its rows to parse words into a
 * SettingValues, and optionWordsOf walks the same rows to turn a block back into words. Between
 * them, writeSettings copies the fields that are set into the block through the offer's layout. A
 * UsageError answers a word the user can correct; a Failure answers a mismatch in the program's
 * tables, a block of the wrong size or a file that cannot be read or written.
 */
#include "tools/job/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/data_file.h"
#include "deliverables/setting_slots.h"
#include "deliverables/settings_vocabulary.h"
#include "host/host.h"
#include "host/settings_layouts.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"
#include "tools/job/run_root.h"

namespace kvrtool {

namespace {

using kvr::SettingKind;
using kvr::SettingRow;

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each character passes through unsigned
    // char first; bytes of UTF-8 text would otherwise be negative where char is signed.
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
    // Nine digits at most keeps the value within 999999999, which fits a 32-bit long and an
    // int32_t, so strtol cannot overflow. Signs, blanks and longer numbers give nothing, and the
    // callers then treat the text as a word or refuse it.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

// Only the user's text is lowered, so the words in the table must be lower case themselves to
// match.
int32_t lookUp(const char* option, const std::string& text, const std::vector<NamedValue>& words) {
    for (const NamedValue& w : words) {
        if (lower(text) == w.word) return w.value;
    }
    throw UsageError(std::string(option) + ": '" + text + "' is not one of " + joinWords(words));
}

// The entries keep the pointers of the vocabulary's words and do not copy their text, so the
// result must not outlive the rows it came from.
std::vector<NamedValue> namedValues(std::span<const kvr::SettingWord> words) {
    std::vector<NamedValue> named;
    for (const kvr::SettingWord& w : words) named.push_back({w.word, w.value, w.meaning});
    return named;
}

// The row of that name; every name asked for is one of the vocabulary's.
const SettingRow& rowNamed(std::string_view name) {
    for (const SettingRow& row : kvr::kSettingsVocabulary) {
        if (name == row.name) return row;
    }
    // A missing row is a mistake in the program's own table and not in the user's input, hence
    // Failure and not UsageError.
    throw Failure("the settings vocabulary has no row " + std::string(name));
}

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
    // The caller must have checked that `text` reaches to at + count, as parseColour does by its
    // length tests. With at most four digits per call the value stays below 65536, so -1 cannot be
    // mistaken for a result. For "1f" it goes 1, then 1 * 16 + 15 = 31.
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
    // A text of digits is settled here and never tried as a name: with 20 scenes "1" gives index
    // 0, "20" gives index 19, and "0" or "21" is refused.
    if (std::optional<long> number = parseInteger(text)) {
        if (*number >= 1 && *number <= count) return static_cast<int32_t>(*number - 1);
        throw UsageError(std::string(option) + ": " + offer.name() + " has scenes 1 to " +
                         std::to_string(count) + ", not " + text + " ('kvr list " + offer.name() +
                         "' names them)");
    }
    // The user's scenes come before the installed names, so a user scene wins where both match.
    // The 0 returned is provisional: placeUserScenes settles the slot at the end of
    // resolveSettings.
    if ((user = findUserScene(text))) return 0;
    for (int i = 0; i < count; ++i) {
        // Installed names match without regard to case, and the first match wins when two names
        // differ by case alone.
        if (lower(sceneName(offer, i)) == lower(text)) return i;
    }
    throw UsageError(std::string(option) + ": " + offer.name() + " has no scene named '" + text +
                     "' and the user's library none of that name (give 1 to " + std::to_string(count) +
                     " or a name; 'kvr list " + offer.name() + "' names them)");
}

// The quality choice's index: 0 .. count-1, or the sample count of an entry.
uint32_t qualityOf(const Offer& offer, const std::string& text) {
    const std::vector<NamedValue> choices = qualityWords(offer);
    const std::string q = lower(text);
    const std::optional<long> index = parseInteger(q);
    // The index is tried before the words. With the choices off, 4, 8 and 16, "3" is an index and
    // means 16, while "4" is past the last index and so matches the word "4", whose value is 1.
    // This works as long as no sample count is smaller than the number of choices.
    if (index && *index < static_cast<long>(choices.size())) return static_cast<uint32_t>(*index);
    for (const NamedValue& w : choices) {
        if (q == w.word) return static_cast<uint32_t>(w.value);
    }
    throw UsageError("--quality: " + std::string(offer.name()) + " offers " + joinWords(choices) +
                     " (or the choice index 0 to " + std::to_string(choices.size() - 1) + "), not '" + text + "'");
}

const kvr::SettingsLayout& layoutOf(const Offer& offer, uint32_t size) {
    const kvr::SettingsLayout& layout = offer.params->settings;
    // Every block access in this code passes this check first, so the field positions of the
    // layout are not applied to a block of another size.
    if (layout.size != size) {
        throw Failure(std::string(offer.name()) + " has a settings block of " +
                      std::to_string(size) + " bytes, which this program does not know");
    }
    return layout;
}

// The member of SettingValues that holds a block field; null for the
// fields no option gives.
std::optional<int32_t> SettingValues::*signedMember(kvr::Setting field) {
    using kvr::Setting;
    // field() and setField() both go through this mapping, so a signed block field becomes
    // readable and settable by being listed here once. A field listed neither here nor in
    // colourMember is one that no option can give.
    switch (field) {
        case Setting::sceneIndex: return &SettingValues::sceneIndex;
        case Setting::sceneIndex2: return &SettingValues::sceneIndex2;
        case Setting::mirrorMode: return &SettingValues::mirrorMode;
        case Setting::mirrorMode2: return &SettingValues::mirrorMode2;
        case Setting::reverse: return &SettingValues::reverse;
        case Setting::lightMode: return &SettingValues::lightMode;
        case Setting::lightPreset: return &SettingValues::lightPreset;
        case Setting::lightIntensity: return &SettingValues::lightIntensity;
        case Setting::backgroundKind: return &SettingValues::backgroundKind;
        default: return nullptr;
    }
}
std::optional<uint32_t> SettingValues::*colourMember(kvr::Setting field) {
    using kvr::Setting;
    // Colours stay unsigned because the luma sits in the top byte of the packed word: a luma of
    // 0x80 or more would make an int32_t negative.
    switch (field) {
        case Setting::lightColour: return &SettingValues::lightColour;
        case Setting::objectColour: return &SettingValues::objectColour;
        case Setting::backgroundColour: return &SettingValues::backgroundColour;
        default: return nullptr;
    }
}

}  // namespace

// Two kinds of absence must be kept apart: a null pointer means the option has no member here,
// while a pointer to an empty optional means that the user did not give the option. The pointer
// leads into this object and is valid only as long as it lives.
const std::optional<std::string>* SettingWords::of(std::string_view option) const {
    struct Member {
        const char* option;
        std::optional<std::string> SettingWords::*member;
    };
    static constexpr Member kMembers[] = {
        {"--scene", &SettingWords::scene},
        {"--scene2", &SettingWords::scene2},
        {"--mirror", &SettingWords::mirror},
        {"--mirror2", &SettingWords::mirror2},
        {"--direction", &SettingWords::direction},
        {"--light", &SettingWords::light},
        {"--light-position", &SettingWords::lightPosition},
        {"--light-colour", &SettingWords::lightColour},
        {"--intensity", &SettingWords::intensity},
        {"--object-colour", &SettingWords::objectColour},
        {"--background", &SettingWords::background},
        {"--background-tile", &SettingWords::backgroundTile},
        {"--background-clip", &SettingWords::backgroundClip},
        {"--quality", &SettingWords::quality}};
    for (const Member& m : kMembers) {
        if (option == m.option) return &(this->*m.member);
    }
    return nullptr;
}

std::optional<uint32_t> SettingValues::field(kvr::Setting field) const {
    if (auto member = signedMember(field)) {
        const std::optional<int32_t>& v = this->*member;
        if (!v) return std::nullopt;
        // The cast keeps the bit pattern, so -1 leaves as 0xffffffff and setField turns it back
        // into -1.
        return static_cast<uint32_t>(*v);
    }
    if (auto member = colourMember(field)) return this->*member;
    return std::nullopt;
}

bool SettingValues::setField(kvr::Setting field, uint32_t value) {
    // A field found in neither mapping leaves the values unchanged and gives false.
    if (auto member = signedMember(field)) {
        this->*member = static_cast<int32_t>(value);
        return true;
    }
    if (auto member = colourMember(field)) {
        this->*member = value;
        return true;
    }
    return false;
}

const std::vector<NamedValue>& mirrorWords() {
    // Built at the first call and kept for the rest of the program, so callers may hold the
    // reference. If rowNamed throws, the list stays unbuilt and the next call tries again.
    static const std::vector<NamedValue> words = namedValues(rowNamed("mirror").words);
    return words;
}

const std::vector<NamedValue>& lightModeWords() {
    static const std::vector<NamedValue> words = namedValues(rowNamed("lightMode").words);
    return words;
}

const std::vector<NamedValue>& lightPositionWords() {
    static const std::vector<NamedValue> words = namedValues(rowNamed("lightPosition").words);
    return words;
}

std::vector<NamedValue> wordsOf(const Offer& offer, const kvr::SettingRow& row) {
    return namedValues(kvr::offeredWords(*offer.params, row));
}

std::vector<NamedValue> directionWords(const Offer& offer) {
    // The words of the direction row for the way the deliverable places its
    // clips, whether or not it offers the choice.
    for (const SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.option == nullptr || std::string_view(row.option) != "--direction") continue;
        const bool behind = offer.params->binding == kvr::SourceBinding::otherClipBackground;
        // The vocabulary may hold several --direction rows with different wording. Comparing the
        // two truth values picks the row where both or neither put the other clip behind.
        if ((row.clips == kvr::ClipPlacement::otherClipBehind) == behind) return namedValues(row.words);
    }
    return {};
}

// Differs from mirrorWords and its like in depending on the offer, so the list is made anew at
// each call.
std::vector<NamedValue> qualityWords(const Offer& offer) { return wordsOf(offer, rowNamed("quality")); }

std::vector<std::string> colourNames() {
    std::vector<std::string> names;
    for (const kvr::SettingWord& c : kvr::vocabulary::kColours) names.emplace_back(c.word);
    return names;
}

// The forms are tried in turn: #rrggbb, the packed word, then the names. The text is lowered
// first, so "#FF8000" and "0X" prefixes are accepted. A text that looks like one form but holds a
// bad digit falls through to the names and ends in the error that lists them all.
uint32_t parseColour(const std::string& option, const std::string& text) {
    const std::string t = lower(text);
    if (t.size() == 7 && t[0] == '#') {
        // The length test before this makes all six digits present. "#ff8000" gives 255, 128 and
        // 0.
        const long r = hexValue(t, 1, 2), g = hexValue(t, 3, 2), b = hexValue(t, 5, 2);
        if (r >= 0 && g >= 0 && b >= 0) {
            return packColour(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
        }
    }
    if (t.size() == 10 && t.rfind("0x", 0) == 0) {
        // Read in two halves of four digits, because eight digits at once can exceed a 32-bit
        // long. "0x80402fff" gives 0x8040 and 0x2fff, joined again by the shift. The word is taken
        // as it stands, without the conversion from RGB that the other two forms go through.
        const long high = hexValue(t, 2, 4), low = hexValue(t, 6, 4);
        if (high >= 0 && low >= 0) return (static_cast<uint32_t>(high) << 16) | static_cast<uint32_t>(low);
    }
    for (const kvr::SettingWord& c : kvr::vocabulary::kColours) {
        if (t == c.word) {
            // The table holds colours as 0xRRGGBB, and each cast keeps the low byte of the shifted
            // value: 0xff8000 >> 8 is 0xff80, which leaves 0x80 for green.
            return packColour(static_cast<uint8_t>(c.value >> 16), static_cast<uint8_t>(c.value >> 8),
                              static_cast<uint8_t>(c.value));
        }
    }
    std::string names;
    for (const kvr::SettingWord& c : kvr::vocabulary::kColours) names += (names.empty() ? "" : ", ") + std::string(c.word);
    throw UsageError(option + ": '" + text + "' is not a colour (give #rrggbb, a packed 0xYYBBRRff or one of " +
                     names + ")");
}

SettingValues resolveSettings(const Offer& offer, const SettingWords& words) {
    SettingValues v;
    // Two files for one field (a tiled background and a background clip)
    // exclude each other: checked when the first of the settings that
    // choose the field is read.
    bool filesChecked = false;
    // Runs at most once for each resolveSettings call. It looks at all file options that choose
    // the same field, so the clash is reported whichever of them comes first in the vocabulary.
    auto checkFiles = [&](kvr::Setting chosen) {
        if (filesChecked) return;
        filesChecked = true;
        const char* fileGiven = nullptr;
        for (const SettingRow& row : kvr::kSettingsVocabulary) {
            if (row.kind != SettingKind::file || row.chooses != chosen || row.option == nullptr) continue;
            const std::optional<std::string>* given = words.of(row.option);
            if (given == nullptr || !*given) continue;
            // Both names are known here, so the message can say which two options clash, such as
            // --background-tile with --background-clip.
            if (fileGiven != nullptr) throw UsageError(std::string(fileGiven) + " and " + row.option + " exclude each other");
            fileGiven = row.option;
        }
    };
    for (const SettingRow& first : kvr::kSettingsVocabulary) {
        // Each option once, at its first row.
        if (first.option == nullptr || kvr::settingOfOption(first.option) != &first) continue;
        const std::optional<std::string>* given = words.of(first.option);
        // The vocabulary has an option that SettingWords::of does not list. An option added to the
        // vocabulary needs an entry there too, or every call stops here, even when the user did
        // not give that option.
        if (given == nullptr) throw Failure(std::string("no settings word holds ") + first.option);
        if (!*given) continue;
        const char* option = first.option;
        const std::string& text = **given;
        // `first` stands for the option as such and supplies the wording when it is lacking. The
        // row that counts is the one this deliverable offers, since an option can have several
        // rows with different fields or words.
        const SettingRow* row = kvr::offeredSettingOfOption(*offer.params, option);
        if (row == nullptr) {
            throw UsageError(std::string(option) + ": " + offer.name() + " has no " + first.lacking);
        }
        // Setting::count stands for "chooses no field" in a row.
        if (row->chooses != kvr::Setting::count) checkFiles(row->chooses);
        switch (row->kind) {
            case SettingKind::scene: {
                // Each scene option has its own user scene, picked by the block field it fills, so
                // the two scenes can come from the user's library independently.
                std::optional<UserScene>& user = row->field == kvr::Setting::sceneIndex2 ? v.userScene2 : v.userScene;
                v.setField(row->field, static_cast<uint32_t>(sceneIndexOf(option, offer, text, user)));
                break;
            }
            case SettingKind::choice:
            case SettingKind::toggle:
                v.setField(row->field, static_cast<uint32_t>(lookUp(option, text, wordsOf(offer, *row))));
                break;
            case SettingKind::percent: {
                const std::optional<long> n = parseInteger(text);
                // parseInteger accepts no sign, so the lower bound of 0 needs no test.
                if (!n || *n > 100) {
                    throw UsageError(std::string(option) + ": '" + text + "' is not a whole number from 0 to 100");
                }
                v.setField(row->field, static_cast<uint32_t>(*n));
                break;
            }
            case SettingKind::colour: v.setField(row->field, parseColour(option, text)); break;
            case SettingKind::file:
                if (text.empty()) throw UsageError(std::string(option) + " needs a file");
                // Background kind 1 shows the tile picture, 2 the clip.
                (row->chosen == 1 ? v.tileFile : v.backgroundClipFile) = text;
                break;
            case SettingKind::quality: v.quality = qualityOf(offer, text); break;
            case SettingKind::bit:
            case SettingKind::userScene: break;  // the adapters' only
        }
        // Giving a setting also selects the kind it belongs to: --background-tile sets the
        // background kind to 1 without the user naming it. This comes after the value was
        // accepted. When two given options choose the same field, the later row of the vocabulary
        // decides.
        if (row->chooses != kvr::Setting::count) v.setField(row->chooses, static_cast<uint32_t>(row->chosen));
    }
    // Must come after the loop, when both scene options are resolved, because until now a user
    // scene holds only the provisional index 0.
    placeUserScenes(offer, v);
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
    // Goes over the block fields and not the options, so quality and the two file names, which are
    // not block fields, are left to the caller. Fields without a value are skipped and keep what
    // the block holds.
    for (int i = 0; i < kvr::kSettingCount; ++i) {
        const kvr::Setting field = static_cast<kvr::Setting>(i);
        const std::optional<uint32_t> value = v.field(field);
        // A Failure here leaves the fields before this one already written, so the block must not
        // be used as if it were unchanged.
        if (value && !writeBlockWord(offer, block, size, field, *value)) {
            throw Failure(std::string(offer.name()) + "'s settings block has no field " + kvr::slotInfo(field).name);
        }
    }
}

// The way back from resolveSettings. One value that no option could give makes the whole result
// empty, since a partial list of options would not reproduce the block.
std::optional<std::vector<OptionWord>> optionWordsOf(const Offer& offer, const unsigned char* block,
                                                     const unsigned char* defaults, uint32_t size) {
    std::vector<OptionWord> words;
    for (const SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.option == nullptr || row.field == kvr::Setting::count || !kvr::offersSetting(*offer.params, row)) {
            continue;
        }
        // A row that belongs to a kind is passed over unless the block holds that kind, so the
        // colour of a background that is not shown is not listed. A block without the choosing
        // field counts as kind 0.
        if (row.chooses != kvr::Setting::count &&
            readBlockWord(offer, block, size, row.chooses).value_or(0) != static_cast<uint32_t>(row.chosen)) {
            continue;
        }
        const std::optional<uint32_t> v = readBlockWord(offer, block, size, row.field);
        // Only what differs from the plug-in's defaults is said.
        if (!v || v == readBlockWord(offer, defaults, size, row.field)) continue;
        const int32_t value = static_cast<int32_t>(*v);
        std::string text;
        switch (row.kind) {
            case SettingKind::scene:
                if (!sceneOffered(offer, value)) return std::nullopt;
                // Scenes are given by number and not by name; block index 0 becomes "1", which
                // sceneIndexOf turns back into 0.
                text = std::to_string(value + 1);
                break;
            case SettingKind::choice:
            case SettingKind::toggle:
                for (const NamedValue& w : wordsOf(offer, row)) {
                    if (w.value == value) text = w.word;
                }
                // Still empty means that none of the offered words has this value.
                if (text.empty()) return std::nullopt;
                break;
            case SettingKind::percent:
                if (value < 0 || value > 100) return std::nullopt;
                text = std::to_string(value);
                break;
            case SettingKind::colour: {
                char packed[16];
                // Eight digits with leading zeros are the form parseColour takes as a packed word,
                // so the colour comes back bit for bit. An RGB form would pass through a
                // conversion and could be rounded.
                std::snprintf(packed, sizeof packed, "0x%08" PRIx32, *v);
                text = packed;
                break;
            }
            case SettingKind::bit:
            case SettingKind::userScene:
            case SettingKind::file:
            case SettingKind::quality:
                // This continues the loop over the rows, not just the switch, so no entry is added
                // for these kinds.
                continue;
        }
        words.push_back({&row, text});
    }
    return words;
}

std::vector<uint8_t> readPreset(const std::string& path, const Offer& offer, uint32_t size) {
    const std::string expected = std::string("a ") + offer.name() + " preset is its " + std::to_string(size) +
                                 "-byte settings block";
    uint8_t* data = nullptr;
    size_t length = 0;
    // A preset is one settings block: nothing larger is read.
    const kvr::DataFileStatus status = kvr::readDataFile(path.c_str(), size, &data, &length);
    // Told apart from the other read errors because the file's true length is not known here: the
    // message can only say that it has more than `size` bytes.
    if (status == kvr::DataFileStatus::tooLarge) {
        throw Failure("the preset " + path + " has more than " + std::to_string(size) + " bytes; " + expected);
    }
    if (status != kvr::DataFileStatus::ok) {
        throw Failure("cannot read the preset " + path + ": it " + kvr::dataFileReason(status));
    }
    // The reader hands over a buffer that the caller must free; the bytes are copied into the
    // vector first.
    std::vector<uint8_t> bytes(data, data + length);
    std::free(data);
    // The limit given to the reader stops longer files only, so a shorter or empty one is caught
    // here.
    if (bytes.size() != size) {
        throw Failure("the preset " + path + " has " + std::to_string(bytes.size()) + " bytes; " + expected);
    }
    return bytes;
}

void writePreset(const std::string& path, const unsigned char* block, uint32_t size) {
    // The bytes go to the pending file's own path, and `path` is used only for the messages. Every
    // error below throws before the commit.
    PendingFile pending(path);
    FILE* file = std::fopen(pending.path().c_str(), "wb");
    if (file == nullptr) throw Failure("cannot write the preset " + path + ": " + std::strerror(errno));
    // A full disk shows in the write, the flush or the close: each keeps
    // its reason.
    errno = 0;
    const bool written = std::fwrite(block, 1, size, file) == size && std::fflush(file) == 0;
    // Saved before fclose, which may overwrite errno. The first error is the one reported, and the
    // close supplies a reason only when the write and the flush succeeded.
    int error = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && error == 0) error = errno;
    if (!written || !closed) {
        // EIO stands in when a call failed without setting errno, so the message does not end in
        // the text for "no error".
        throw Failure("cannot write the preset " + path + ": " + std::strerror(error != 0 ? error : EIO));
    }
    // Comes after the close has succeeded, so a file cut short by a full disk is not committed.
    pending.commit();
}

}  // namespace kvrtool
