// The persisted settings block and typed access to its fields.
//
// The block is raw bytes with fixed offsets (the deliverable's
// SettingsLayout); it is read afresh at every action because the host may
// write stored settings into it at any time between calls.
#ifndef KVR_BASE_SETTINGS_H
#define KVR_BASE_SETTINGS_H

#include <cstdint>
#include <cstring>

#include "deliverables/active.h"

namespace kvr {

inline constexpr uint32_t kMaxSettingsSize = 164;
inline constexpr uint32_t kTilePrefsSize = 112;

// The values of the lightMode setting. The block may hold any other value;
// a field then keeps the previous field's lighting.
enum class LightMode : int32_t {
    off = 0,       // the objects' colours as they are
    flat = 1,      // one light value per polygon
    perPixel = 2,  // the light computed for every pixel
};

// The values of the backgroundKind setting. A field shows the tile picture
// for any value other than colour and host scene.
enum class BackgroundKind : int32_t {
    colour = 0,     // the background colour setting
    tile = 1,       // the tile picture prepared at set-up
    hostScene = 2,  // a scene of the host's project
};

// The block itself: the host learns its address and size from the descriptor.
extern unsigned char settingsBlock[kMaxSettingsSize];

constexpr uint32_t settingsSize() { return P.settings.size; }

constexpr bool hasSetting(Setting field) {
    return P.settings.slots[static_cast<int>(field)].offset >= 0;
}

constexpr int settingOffset(Setting field) {
    return P.settings.slots[static_cast<int>(field)].offset;
}

// Reads a field as a 32-bit little-endian word (the platform's order).
// A field the deliverable does not have reads as 0 and ignores writes, so
// that code in a discarded `if constexpr` branch still compiles.
template <Setting F>
inline int32_t setting() {
    if constexpr (!hasSetting(F)) {
        return 0;
    } else {
        int32_t value;
        std::memcpy(&value, settingsBlock + settingOffset(F), sizeof value);
        return value;
    }
}

template <Setting F>
inline uint32_t settingBits() {
    return static_cast<uint32_t>(setting<F>());
}

template <Setting F>
inline void setSetting(int32_t value) {
    if constexpr (hasSetting(F)) {
        std::memcpy(settingsBlock + settingOffset(F), &value, sizeof value);
    }
}

// Run-time variants for code that walks the layout table (panels).
int32_t settingAt(Setting field);
void setSettingAt(Setting field, int32_t value);

// The 112-byte texture preferences, or null where the deliverable has none.
inline unsigned char* tilePrefs() {
    if constexpr (P.settings.tilePrefsOffset < 0) {
        return nullptr;
    } else {
        return settingsBlock + P.settings.tilePrefsOffset;
    }
}

// Writes every default of the layout, leaving fields without one alone.
void resetSettingsDefaults();

}  // namespace kvr

#endif
