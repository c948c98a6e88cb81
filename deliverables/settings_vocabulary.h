// The settings a user gives a transition, described once: the block field
// each one writes, its kvr option, its adapter parameter, its kind, its
// words and their meanings, the deliverables that offer it and its help.
// The kvr program's settings, its --help and `kvr list`, the studio's
// command line, and the frei0r and MLT adapters' parameters (with the
// Kdenlive descriptions written from them) are all made from these rows.
//
// Which deliverables offer a row is a value of each deliverable's record:
// the panel row that shows the setting there (deliverables/params.h) and
// how it places its clips.
//
// Only the code around the plug-ins reads this; the plug-ins never do.
#ifndef KVR_DELIVERABLES_SETTINGS_VOCABULARY_H
#define KVR_DELIVERABLES_SETTINGS_VOCABULARY_H

#include <cstdint>
#include <span>
#include <string_view>

#include "deliverables/params.h"

namespace kvr {

enum class SettingKind : uint8_t {
    scene,    // option: a scene's number from 1 or its name; adapter: a choice among the scenes
    choice,   // option: one of the words; adapter: a choice among their labels
    toggle,   // option: one of two words; adapter: a boolean, off the first word and on the second
    bit,      // adapter only: a boolean that sets the bit its second word's value holds
    percent,  // option: a whole number from 0 to 100; adapter: 0 to 1
    colour,   // option: #rrggbb, a colour word or a packed 0xYYBBRRff; adapter: an RGB colour
    file,     // option only: a file the job reads (the field is filled in by the job)
    quality,  // the descriptor's quality choice, not a block field: the first qualityChoiceCount words
    userScene,  // adapter only: a text naming a scene of the user's library, played in place of the
                // field's scene (kvr's scene options take such names themselves)
};

// Which of the ways of placing the clips (SourceBinding) a row is for.
enum class ClipPlacement : uint8_t {
    any,
    onObjects,       // the clips on the objects: every binding but otherClipBackground
    otherClipBehind  // otherClipBackground: one clip on the objects, the other behind them
};

// One word of a setting.
struct SettingWord {
    const char* word;     // "top-left", as the option takes it and `kvr list` shows it
    int32_t value;        // the block value; the choice index for quality; 0xRRGGBB for a colour word
    const char* meaning;  // what it does, in words
    const char* label;    // the adapters' name for the entry, or null when they do not offer it
    int32_t labelId;      // the host string the adapters show instead when it has one; 0: none
    const char* labelNote;  // put after the label: " (no light)"
};

// How `kvr list` puts a row on its lines.
enum class ListPlace : uint8_t {
    none,          // not listed under the settings (the scenes head their own list)
    words,         // "--light" and the words in a column; a row of the same words before it shares the line
    eachWord,      // a line for every word with its meaning
    alone,         // "--object-colour COLOUR" ends its line
    withNext,      // ", " and the next row on the same line
    withNextBelow  // "," and the next row on the line below
};

struct SettingRow {
    const char* name;       // "lightPosition"
    Setting field;          // the block field it writes; Setting::count: none
    SettingKind kind;
    std::span<const SettingWord> words;
    // Offered by the deliverables whose panels show this row (none: every
    // deliverable) and that place their clips so.
    PanelRow shownBy;
    ClipPlacement clips;
    const char* lacking;    // "has no ..." where a deliverable does not offer it

    // The kvr option; null: the adapters' only.
    const char* option;     // "--light-position"
    const char* optionHelp;
    const char* listValue;  // what `kvr list` shows after the option ("COLOUR"); null: the words
    ListPlace listPlace;
    const char* listNote;   // after the words: " (default 4)"
    const char* listInstead;  // `kvr list`'s line where the deliverable does not offer it; null: none

    // The adapters' parameter; null: kvr's only.
    const char* parameter;  // "light position"
    const char* parameterHelp;
    const char* parameterHelpTwoScenes;  // in a deliverable with a second scene; null: the same
    int8_t place;           // the parameter's place after "progress" (the rows are listed in kvr's order)

    // A field the setting also writes, and its value: the background kind it chooses.
    Setting chooses;
    int32_t chosen;
};

namespace vocabulary {

inline constexpr SettingWord kMirror[] = {
    {"none", 0, "as designed", nullptr, 0, ""},
    {"horizontal", 1, "left and right swapped", nullptr, 0, ""},
    {"vertical", 2, "top and bottom swapped", nullptr, 0, ""},
    {"both", 3, "turned by half a turn", nullptr, 0, ""}};

inline constexpr SettingWord kMirrorHorizontal[] = {{"off", 0, "as designed", "Off", 0, ""},
                                                    {"on", 1, "left and right swapped", "Mirrored", 0, ""}};
inline constexpr SettingWord kMirrorVertical[] = {{"off", 0, "as designed", "Off", 0, ""},
                                                  {"on", 2, "top and bottom swapped", "Mirrored", 0, ""}};

inline constexpr SettingWord kDirectionOnObjects[] = {
    {"forward", 0, "clip A on the first surfaces, the scene runs forward", "Forward", 171, ""},
    {"reverse", 1, "the clips swap surfaces and the scene runs backward", "Backward", 172, ""}};
inline constexpr SettingWord kDirectionOtherClipBehind[] = {
    {"forward", 0, "clip B arrives on the objects over clip A", "Clip B on the objects", 0, ""},
    {"reverse", 1, "clip A leaves on the objects, uncovering clip B", "Clip A on the objects", 0, ""}};

inline constexpr SettingWord kLightMode[] = {
    {"off", 0, "no light term: textures as they are", "Off", 182, " (no light)"},
    {"flat", 1, "one light value per polygon", "Flat", 183, " (one light on each polygon)"},
    {"highlight", 2, "light per pixel, with a highlight", "Per pixel", 184, " (light computed for every pixel)"}};

// The presets are camera-space positions; the camera looks along +z, so
// larger x is further left on screen and larger y further up.
inline constexpr SettingWord kLightPosition[] = {
    {"centre", 0, "in front of the middle", "In front", 0, ""},
    {"bottom", 1, "below the middle", "Below", 0, ""},
    {"bottom-left", 2, "lower left corner", "Below left", 0, ""},
    {"left", 3, "left edge", "Left", 0, ""},
    {"top-left", 4, "upper left corner", "Above left", 0, ""},
    {"top", 5, "above the middle", "Above", 0, ""},
    {"top-right", 6, "upper right corner", "Above right", 0, ""},
    {"right", 7, "right edge", "Right", 0, ""},
    {"bottom-right", 8, "lower right corner", "Below right", 0, ""}};

// The colour words, as 0xRRGGBB.
inline constexpr SettingWord kColours[] = {
    {"white", 0xffffff, "", nullptr, 0, ""},   {"black", 0x000000, "", nullptr, 0, ""},
    {"grey", 0x7a7a7a, "", nullptr, 0, ""},    {"gray", 0x7a7a7a, "", nullptr, 0, ""},
    {"red", 0xff0000, "", nullptr, 0, ""},     {"green", 0x00a000, "", nullptr, 0, ""},
    {"blue", 0x0000ff, "", nullptr, 0, ""},    {"yellow", 0xffff00, "", nullptr, 0, ""},
    {"cyan", 0x00ffff, "", nullptr, 0, ""},    {"magenta", 0xff00ff, "", nullptr, 0, ""},
    {"orange", 0xff8c00, "", nullptr, 0, ""},  {"purple", 0x8000a0, "", nullptr, 0, ""}};

// The entries of the quality choice; a deliverable offers the first
// qualityChoiceCount of them.
inline constexpr SettingWord kQuality[] = {
    {"off", 0, "no edge smoothing", "Off", 0, ""},
    {"4", 1, "edges with 4 x 4 samples", "4 x 4 samples", 0, ""},
    {"8", 2, "edges with 8 x 8 samples", "8 x 8 samples", 0, ""},
    {"16", 3, "edges with 16 x 16 samples", "16 x 16 samples", 0, ""}};

inline constexpr const char* kMirrorHelp = "the scene as designed, mirrored or turned";

}  // namespace vocabulary

// The rows in the order kvr gives and lists them; `place` orders the
// adapters' parameters. Each row:
//   name, field, kind, words, shownBy, clips, lacking,
//   option, optionHelp, listValue, listPlace, listNote, listInstead,
//   parameter, parameterHelp, parameterHelpTwoScenes, place,
//   chooses, chosen
inline constexpr SettingRow kSettingsVocabulary[] = {
    {"scene", Setting::sceneIndex, SettingKind::scene, {}, PanelRow::scene, ClipPlacement::any, "scene",
     "--scene", "scene by number (1 ...) or name, a user scene's name first", nullptr, ListPlace::none, "", nullptr,
     "scene", "Scene to play", "Scene that takes clip A away (played forwards)", 0,
     Setting::count, 0},
    {"mirror", Setting::mirrorMode, SettingKind::choice, vocabulary::kMirror, PanelRow::mirror,
     ClipPlacement::any, "mirror setting",
     "--mirror", vocabulary::kMirrorHelp, nullptr, ListPlace::words, "", nullptr,
     nullptr, nullptr, nullptr, -1, Setting::count, 0},
    {"mirrorHorizontal", Setting::mirrorMode, SettingKind::bit, vocabulary::kMirrorHorizontal, PanelRow::mirror,
     ClipPlacement::any, "mirror setting",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "mirror horizontally", "Mirror the scene left to right", "Mirror the first scene left to right", 2,
     Setting::count, 0},
    {"mirrorVertical", Setting::mirrorMode, SettingKind::bit, vocabulary::kMirrorVertical, PanelRow::mirror,
     ClipPlacement::any, "mirror setting",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "mirror vertically", "Mirror the scene top to bottom", "Mirror the first scene top to bottom", 3,
     Setting::count, 0},
    {"scene2", Setting::sceneIndex2, SettingKind::scene, {}, PanelRow::scene2, ClipPlacement::any,
     "second scene",
     "--scene2", "the second scene {twoScenes}", nullptr, ListPlace::none, "", nullptr,
     "second scene", "Scene that brings clip B in (played backwards)", nullptr, 1, Setting::count, 0},
    {"mirror2", Setting::mirrorMode2, SettingKind::choice, vocabulary::kMirror, PanelRow::mirror2,
     ClipPlacement::any, "second scene",
     "--mirror2", "the second scene's mirror {twoScenes}", nullptr, ListPlace::words, "", nullptr,
     nullptr, nullptr, nullptr, -1, Setting::count, 0},
    {"mirror2Horizontal", Setting::mirrorMode2, SettingKind::bit, vocabulary::kMirrorHorizontal,
     PanelRow::mirror2, ClipPlacement::any, "second scene",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "second mirror horizontally", "Mirror the second scene left to right", nullptr, 4, Setting::count, 0},
    {"mirror2Vertical", Setting::mirrorMode2, SettingKind::bit, vocabulary::kMirrorVertical, PanelRow::mirror2,
     ClipPlacement::any, "second scene",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "second mirror vertically", "Mirror the second scene top to bottom", nullptr, 5, Setting::count, 0},
    {"direction", Setting::reverse, SettingKind::toggle, vocabulary::kDirectionOnObjects, PanelRow::direction,
     ClipPlacement::onObjects, "direction choice",
     "--direction", "the way the transition plays {direction}", nullptr, ListPlace::eachWord, "", nullptr,
     "reverse", "Play the scene backwards, with clips A and B swapped on the objects", nullptr, 6,
     Setting::count, 0},
    {"clipOnObjects", Setting::reverse, SettingKind::toggle, vocabulary::kDirectionOtherClipBehind,
     PanelRow::direction, ClipPlacement::otherClipBehind, "direction choice",
     "--direction", "the way the transition plays {direction}", nullptr, ListPlace::eachWord, "", nullptr,
     "clip A on the objects",
     "On: clip A rides on the objects over clip B and the scene runs forwards. Off: clip B rides on the "
     "objects over clip A and the scene runs backwards",
     nullptr, 6, Setting::count, 0},
    {"lightMode", Setting::lightMode, SettingKind::choice, vocabulary::kLightMode, PanelRow::lightMode,
     ClipPlacement::any, "light setting",
     "--light", "no light, one light value per polygon, or light per pixel with a highlight", nullptr,
     ListPlace::words, "", nullptr,
     "light mode", "Lighting", nullptr, 7, Setting::count, 0},
    {"lightPosition", Setting::lightPreset, SettingKind::choice, vocabulary::kLightPosition,
     PanelRow::lightPosition, ClipPlacement::any, "light position setting",
     "--light-position",
     "where the light comes from: centre, top, top-right, right, bottom-right, bottom, bottom-left, left, "
     "top-left",
     nullptr, ListPlace::words, "", nullptr,
     "light position", "Where the light stands, as in the light position menu", nullptr, 8, Setting::count, 0},
    {"lightColour", Setting::lightColour, SettingKind::colour, vocabulary::kColours, PanelRow::lightColour,
     ClipPlacement::any, "light colour setting",
     "--light-colour", "#rrggbb or a name (white, red, ...)", "COLOUR", ListPlace::withNext, "", nullptr,
     "light colour", "Colour of the light", nullptr, 9, Setting::count, 0},
    {"lightIntensity", Setting::lightIntensity, SettingKind::percent, {}, PanelRow::lightIntensity,
     ClipPlacement::any, "light intensity setting",
     "--intensity", "light intensity in percent", "0..100", ListPlace::alone, "", nullptr,
     "light intensity", "Strength of the light: 0 to 1 is 0 to 100 percent", nullptr, 10, Setting::count, 0},
    {"objectColour", Setting::objectColour, SettingKind::colour, vocabulary::kColours, PanelRow::objectColour,
     ClipPlacement::any, "object colour setting",
     "--object-colour", "colour of untextured surfaces {objectColour}", "COLOUR", ListPlace::alone, "", nullptr,
     "object colour", "Colour of the surfaces of the objects that carry no clip", nullptr, 11, Setting::count, 0},
    {"background", Setting::backgroundColour, SettingKind::colour, vocabulary::kColours,
     PanelRow::backgroundKind, ClipPlacement::any, "background setting (the other clip is its background)",
     "--background", "solid background {background}", "COLOUR", ListPlace::withNext, "",
     "background: the clip that is not on the objects",
     "background colour", "Colour behind the objects", nullptr, 12, Setting::backgroundKind, 0},
    {"backgroundTile", Setting::count, SettingKind::file, {}, PanelRow::backgroundKind, ClipPlacement::any,
     "background setting (the other clip is its background)",
     "--background-tile", "a picture tiled over the background", "FILE [--alternate-tiles]",
     ListPlace::withNextBelow, "", nullptr,
     nullptr, nullptr, nullptr, -1, Setting::backgroundKind, 1},
    {"backgroundClip", Setting::count, SettingKind::file, {}, PanelRow::backgroundKind, ClipPlacement::any,
     "background setting (the other clip is its background)",
     "--background-clip", "a third clip as the background", "FILE", ListPlace::alone, "", nullptr,
     nullptr, nullptr, nullptr, -1, Setting::backgroundKind, 2},
    {"quality", Setting::count, SettingKind::quality, vocabulary::kQuality, PanelRow::none, ClipPlacement::any,
     "quality choice",
     "--quality", "edge smoothing samples, or the choice index{fewerQualities}", nullptr, ListPlace::words,
     " (default 4)", nullptr,
     "quality", "Smoothing of the objects' edges", nullptr, 13, Setting::count, 0},
    // The adapters' user scenes come after every other parameter (saved
    // projects keep their parameters' numbers).
    {"userScene", Setting::sceneIndex, SettingKind::userScene, {}, PanelRow::scene, ClipPlacement::any, "scene",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "user scene", "Name of a scene of your own scene library ($XDG_DATA_HOME/kvr/scenes) to play instead of 'scene'; "
     "empty: 'scene' plays",
     "Name of a scene of your own scene library ($XDG_DATA_HOME/kvr/scenes) to play instead of 'scene' (clip A "
     "away); empty: 'scene' plays", 20, Setting::count, 0},
    {"userScene2", Setting::sceneIndex2, SettingKind::userScene, {}, PanelRow::scene2, ClipPlacement::any,
     "second scene",
     nullptr, nullptr, nullptr, ListPlace::none, "", nullptr,
     "user scene 2", "Name of a scene of your own scene library to play instead of 'second scene' (clip B in); "
     "empty: 'second scene' plays", nullptr, 21, Setting::count, 0},
};

// Whether the deliverable offers the row.
constexpr bool offersSetting(const DeliverableParams& p, const SettingRow& row) {
    if (row.shownBy != PanelRow::none && !hasRow(p.sceneRows, row.shownBy) &&
        !hasRow(p.settingsRows, row.shownBy)) {
        return false;
    }
    const bool behind = p.binding == SourceBinding::otherClipBackground;
    switch (row.clips) {
        case ClipPlacement::any: return true;
        case ClipPlacement::onObjects: return !behind;
        case ClipPlacement::otherClipBehind: return behind;
    }
    return false;
}

// Whether the deliverable has a second scene (and the help of its
// adapters' scene parameters says which scene is which).
constexpr bool hasSecondScene(const DeliverableParams& p) { return hasRow(p.sceneRows, PanelRow::scene2); }

// The words a deliverable offers of the row: for quality the first
// qualityChoiceCount entries, else all of them.
constexpr std::span<const SettingWord> offeredWords(const DeliverableParams& p, const SettingRow& row) {
    if (row.kind != SettingKind::quality) return row.words;
    const size_t count = p.qualityChoiceCount < 0 ? 0 : static_cast<size_t>(p.qualityChoiceCount);
    return row.words.first(count < row.words.size() ? count : row.words.size());
}

// The first row of the option, or null.
constexpr const SettingRow* settingOfOption(std::string_view option) {
    for (const SettingRow& row : kSettingsVocabulary) {
        if (row.option != nullptr && option == row.option) return &row;
    }
    return nullptr;
}

// The row of the option that the deliverable offers, or null.
constexpr const SettingRow* offeredSettingOfOption(const DeliverableParams& p, std::string_view option) {
    for (const SettingRow& row : kSettingsVocabulary) {
        if (row.option != nullptr && option == row.option && offersSetting(p, row)) return &row;
    }
    return nullptr;
}

// The option's help, for the option table; a name that is no option of
// the vocabulary does not build.
// (The rows are searched here rather than through settingOfOption: a
// sanitizer build cannot fold the comparison of a row's address with null
// at compile time.)
consteval const char* settingOptionHelp(std::string_view option) {
    for (const SettingRow& row : kSettingsVocabulary) {
        if (row.option != nullptr && option == row.option) return row.optionHelp;
    }
    throw "no setting has this option";
}

// The rows of one option agree on what users see of the option.
constexpr bool vocabularyIsSound() {
    for (const SettingRow& a : kSettingsVocabulary) {
        if ((a.option == nullptr) != (a.optionHelp == nullptr)) return false;
        if ((a.parameter == nullptr) != (a.place < 0)) return false;
        for (const SettingRow& b : kSettingsVocabulary) {
            if (&a == &b || a.option == nullptr || b.option == nullptr) continue;
            if (std::string_view(a.option) != b.option) continue;
            if (a.kind != b.kind || std::string_view(a.optionHelp) != b.optionHelp || a.field != b.field ||
                a.shownBy != b.shownBy || a.listPlace != b.listPlace) {
                return false;
            }
        }
    }
    return true;
}
static_assert(vocabularyIsSound(), "two rows of one option describe it differently");

}  // namespace kvr

#endif
