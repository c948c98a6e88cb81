// The name and meaning of every field of a settings block, given once for
// all deliverables: what a host prints when it shows a block in words and
// the names the tools and the tests use for the fields. A layout may say
// what a field means for its own deliverables instead
// (SettingSlot::help); where each field lies is the layout's.
//
// Only the code around the plug-ins reads this; the plug-ins never do.
#ifndef KVR_DELIVERABLES_SETTING_SLOTS_H
#define KVR_DELIVERABLES_SETTING_SLOTS_H

#include "deliverables/params.h"

namespace kvr {

enum class SlotKind {
    number,  // a 32-bit little-endian integer
    colour   // a packed colour: byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y
};

struct SlotInfo {
    const char* name;  // "sceneIndex"
    SlotKind kind;
    const char* help;  // its usual meaning
};

// Every Setting has a case, so a new one does not build (-Wswitch) before
// it has a name and a meaning.
constexpr SlotInfo slotInfo(Setting field) {
    switch (field) {
        case Setting::sceneIndex:
            return {"sceneIndex", SlotKind::number, "0-based scene; scene file number = sceneIndex + 1"};
        case Setting::mirrorMode:
            return {"mirrorMode", SlotKind::number, "0 none, 1 horizontal, 2 vertical, 3 both"};
        case Setting::reverse:
            return {"reverse", SlotKind::number,
                    "non-zero plays the transition backwards (KVR8: stored, no effect)"};
        case Setting::lightMode:
            return {"lightMode", SlotKind::number,
                    "0 no light term, 1 light per polygon, 2 per-pixel highlight"};
        case Setting::lightIntensity:
            return {"lightIntensity", SlotKind::number,
                    "percent; light factor = lightIntensity / 100 + 1"};
        case Setting::lightPreset:
            return {"lightPreset", SlotKind::number, "light position preset 0 .. 8"};
        case Setting::lightColour:
            return {"lightColour", SlotKind::colour, "colour of the light"};
        case Setting::objectColour:
            return {"objectColour", SlotKind::colour, "colour of untextured surfaces"};
        case Setting::mirrorMode2:
            return {"mirrorMode2", SlotKind::number, "mirroring of the second scene"};
        case Setting::sceneIndex2:
            return {"sceneIndex2", SlotKind::number, "0-based second scene"};
        case Setting::backgroundKind:
            return {"backgroundKind", SlotKind::number,
                    "0 solid colour, 1 tiled image, 2 clip of a host scene"};
        case Setting::backgroundColour:
            return {"backgroundColour", SlotKind::colour, "colour of the solid background"};
        case Setting::backgroundScene:
            return {"backgroundScene", SlotKind::number, "host scene identifier for background kind 2"};
        case Setting::reservedFifty:
            return {"reserved", SlotKind::number, "set to 50, never read"};
        case Setting::count:
            break;
    }
    return {"", SlotKind::number, ""};
}

// What `field` means in `layout`.
constexpr const char* slotHelp(const SettingsLayout& layout, Setting field) {
    const char* own = layout.slots[static_cast<int>(field)].help;
    return own != nullptr ? own : slotInfo(field).help;
}

// The parts of a block that are not settings.
inline constexpr int kTilePrefsBytes = 112;  // the texture library's preferences
inline constexpr SlotInfo kTilePrefsInfo = {"tilePrefs", SlotKind::number,
                                            "texture preferences naming the tile image"};
inline constexpr SlotInfo kReservedInfo = {"reserved", SlotKind::number, "not used"};
inline constexpr SlotInfo kUnusedInfo = {"unused", SlotKind::number, "not used"};

}  // namespace kvr

#endif
