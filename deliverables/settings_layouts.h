// The four settings block layouts the deliverables use, as tables.
#ifndef KVR_DELIVERABLES_SETTINGS_LAYOUTS_H
#define KVR_DELIVERABLES_SETTINGS_LAYOUTS_H

#include "deliverables/params.h"

namespace kvr::layouts {

inline constexpr uint32_t kWhite = 0xeb8080ffu;
inline constexpr uint32_t kGrey = 0x7a8080ffu;
inline constexpr uint32_t kBlack = 0x108080ffu;

constexpr SettingsLayout withSlot(SettingsLayout layout, Setting field, int16_t offset,
                                  bool reset, uint32_t value, const char* help = nullptr) {
    layout.slots[static_cast<int>(field)] = SettingSlot{offset, reset, value, help};
    return layout;
}

inline constexpr const char* kClipChoice =
    "1: clip A on the objects, time forward; other: clip B, time backward";

// KVR9 and KVR8: 164 bytes, reserved words at 0x20, tile preferences at 0x30.
constexpr SettingsLayout oneScene() {
    SettingsLayout l{};
    l.name = "one scene";
    l.size = 164;
    l.tilePrefsOffset = 0x30;
    l.reservedOffset = 0x20;
    l.reservedSize = 8;
    l = withSlot(l, Setting::sceneIndex, 0x00, true, 0);
    l = withSlot(l, Setting::mirrorMode, 0x04, true, 0);
    l = withSlot(l, Setting::reverse, 0x08, true, 0);
    l = withSlot(l, Setting::lightMode, 0x0c, true, 2);
    l = withSlot(l, Setting::lightIntensity, 0x10, true, 90);
    l = withSlot(l, Setting::lightPreset, 0x14, true, 0);
    l = withSlot(l, Setting::lightColour, 0x18, true, kWhite);
    l = withSlot(l, Setting::objectColour, 0x1c, true, kGrey);
    l = withSlot(l, Setting::backgroundKind, 0x28, true, 0);
    l = withSlot(l, Setting::backgroundColour, 0x2c, true, kBlack);
    l = withSlot(l, Setting::backgroundScene, 0xa0, true, 0);
    return l;
}

// KVR7 and KVRBonus: the reserved words hold the second scene; `reverse`
// exists but GetOperatorInfo leaves it alone.
constexpr SettingsLayout twoScenes() {
    SettingsLayout l = oneScene();
    l.name = "two scenes";
    l.reservedOffset = -1;
    l.reservedSize = 0;
    l = withSlot(l, Setting::reverse, 0x08, false, 0, "read, no effect");
    l = withSlot(l, Setting::mirrorMode2, 0x20, true, 0);
    l = withSlot(l, Setting::sceneIndex2, 0x24, true, 1);
    return l;
}

// KVR10: 160 bytes, no background scene and no tile preferences; the
// background kind and colour are still reset though nothing reads them.
constexpr SettingsLayout otherClip160() {
    SettingsLayout l = oneScene();
    l.name = "160 bytes";
    l.size = 160;
    l.tilePrefsOffset = -1;
    l.slots[static_cast<int>(Setting::backgroundScene)] = SettingSlot{};
    l = withSlot(l, Setting::reverse, 0x08, true, 0, kClipChoice);
    l = withSlot(l, Setting::backgroundKind, 0x28, true, 0, "reset, never read");
    l = withSlot(l, Setting::backgroundColour, 0x2c, true, kBlack, "reset, never read");
    return l;
}

// KVR6: 40 bytes; the colours move up one word and 0x24 holds 50.
constexpr SettingsLayout otherClip40() {
    SettingsLayout l{};
    l.name = "40 bytes";
    l.size = 40;
    l = withSlot(l, Setting::sceneIndex, 0x00, true, 0);
    l = withSlot(l, Setting::mirrorMode, 0x04, true, 0);
    l = withSlot(l, Setting::reverse, 0x08, true, 0, kClipChoice);
    l = withSlot(l, Setting::lightMode, 0x0c, true, 2);
    l = withSlot(l, Setting::lightIntensity, 0x10, true, 90);
    l = withSlot(l, Setting::lightPreset, 0x14, true, 0);
    l = withSlot(l, Setting::lightColour, 0x1c, true, kWhite);
    l = withSlot(l, Setting::objectColour, 0x20, true, kGrey);
    l = withSlot(l, Setting::reservedFifty, 0x24, true, 50);
    return l;
}

}  // namespace kvr::layouts

#endif
