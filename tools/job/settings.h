// Settings of a transition in the words a user knows, checked against what
// a deliverable offers and written into its settings block; presets as
// raw copies of that block.
#ifndef KVR_TOOLS_JOB_SETTINGS_H
#define KVR_TOOLS_JOB_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deliverables/settings_vocabulary.h"
#include "tools/job/catalogue.h"
#include "tools/job/scene_library.h"

namespace kvrtool {

// The settings options as given, before the deliverable is known.
struct SettingWords {
    std::optional<std::string> scene, scene2, mirror, mirror2, direction;
    std::optional<std::string> light, lightPosition, lightColour, intensity, objectColour;
    std::optional<std::string> background, backgroundTile, backgroundClip;
    std::optional<std::string> quality;

    // The word given for an option of the settings vocabulary
    // (deliverables/settings_vocabulary.h); null for another option.
    const std::optional<std::string>* of(std::string_view option) const;
};

// The same settings as block values; unset fields keep what the block holds.
struct SettingValues {
    std::optional<int32_t> sceneIndex, sceneIndex2, mirrorMode, mirrorMode2, reverse;
    std::optional<int32_t> lightMode, lightPreset, lightIntensity;
    std::optional<uint32_t> lightColour, objectColour, backgroundColour;
    std::optional<int32_t> backgroundKind;
    std::string tileFile;            // for background kind 1
    std::string backgroundClipFile;  // for background kind 2
    std::optional<uint32_t> quality; // index into the quality choice

    // The value for a block field, and setting it; false for a field no
    // option gives.
    std::optional<uint32_t> field(kvr::Setting field) const;
    bool setField(kvr::Setting field, uint32_t value);
    // A scene of the user's library plays in the slot sceneIndex (or
    // sceneIndex2) names, through a data root made for the run.
    std::optional<UserScene> userScene, userScene2;
};

// A word and the block value it stands for.
struct NamedValue {
    const char* word;
    int32_t value;
    const char* meaning;
};
// The words of a row of the settings vocabulary that `offer` offers (the
// quality choice's own entries; every word of the others).
std::vector<NamedValue> wordsOf(const Offer& offer, const kvr::SettingRow& row);
const std::vector<NamedValue>& mirrorWords();
const std::vector<NamedValue>& lightModeWords();
const std::vector<NamedValue>& lightPositionWords();
// forward / reverse, described as the deliverable plays them.
std::vector<NamedValue> directionWords(const Offer& offer);
// off, 4, 8, 16 (KVR6: off, 4, 8) with their choice indices.
std::vector<NamedValue> qualityWords(const Offer& offer);
// The colour names --light-colour and friends accept.
std::vector<std::string> colourNames();

// "#rrggbb", a colour name or a raw packed word "0xYYBBRRff" as the host's
// PackedColour (byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y). Throws
// UsageError naming `option`.
uint32_t parseColour(const std::string& option, const std::string& text);

// Checks every given word against `offer` and turns it into block values.
// Throws UsageError with the option, the value and the allowed values.
SettingValues resolveSettings(const Offer& offer, const SettingWords& words);

// Writes the values into a settings block laid out as `offer`'s own
// layout says (tile preferences and the host scene are the caller's).
// Throws Failure when the block is not of that layout's size.
void writeSettings(const Offer& offer, unsigned char* block, uint32_t size,
                   const SettingValues& values);
// One field of the block, read or written as a 32-bit little-endian word;
// false or nothing when the deliverable has no such field. Throws Failure
// when the block is not of the layout's size.
bool writeBlockWord(const Offer& offer, unsigned char* block, uint32_t size, kvr::Setting field,
                    uint32_t value);
std::optional<uint32_t> readBlockWord(const Offer& offer, const unsigned char* block,
                                      uint32_t size, kvr::Setting field);

// The options that give a block's settings where they differ from
// `defaults` (a block of the same layout), in the vocabulary's order:
// scenes, choices, numbers and colours, with the value a setting that
// chooses a background kind gives when the block holds that kind. Files
// are the caller's. Nothing when the block holds a value no option gives.
struct OptionWord {
    const kvr::SettingRow* row;
    std::string value;
};
std::optional<std::vector<OptionWord>> optionWordsOf(const Offer& offer, const unsigned char* block,
                                                     const unsigned char* defaults, uint32_t size);

// A preset file: exactly `size` bytes, else a Failure that says how many
// bytes the file has and how many the deliverable's block has.
std::vector<uint8_t> readPreset(const std::string& path, const Offer& offer, uint32_t size);
// Writes a preset through a temporary file in the same directory.
void writePreset(const std::string& path, const unsigned char* block, uint32_t size);

}  // namespace kvrtool

#endif
