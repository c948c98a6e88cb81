/*
 * Looks up a field's offset in the layout table at run time and copies whole 32-bit words to and
 * from the raw block.
 */
#include "base/settings.h"

namespace kvr {

alignas(8) unsigned char settingsBlock[kMaxSettingsSize];

int32_t settingAt(Setting field) {
    const int offset = settingOffset(field);
    if (offset < 0) return 0;
    int32_t value;
    std::memcpy(&value, settingsBlock + offset, sizeof value);
    return value;
}

void setSettingAt(Setting field, int32_t value) {
    const int offset = settingOffset(field);
    if (offset < 0) return;
    std::memcpy(settingsBlock + offset, &value, sizeof value);
}

void resetSettingsDefaults() {
    for (const SettingSlot& slot : P.settings.slots) {
        // A default of 0 is still written when reset is set; the texture preferences lie outside
        // the slots and stay untouched.
        if (slot.offset < 0 || !slot.reset) continue;
        std::memcpy(settingsBlock + slot.offset, &slot.defaultValue, sizeof slot.defaultValue);
    }
}

}  // namespace kvr
