// What the panels and the preset menu keep from one action to the next:
// the copy of the settings block taken when a panel opens, and the preset
// requester's buffers (the name the user typed last is offered again).
#ifndef KVR_PANEL_PANEL_STATE_H
#define KVR_PANEL_PANEL_STATE_H

#include <cstdint>

#include "base/host_api.h"
#include "deliverables/active.h"

namespace kvr {

inline constexpr uint32_t kPresetPathSize = 256;
inline constexpr uint32_t kPresetNameSize = 1024;

// The file requester's record and the buffers it points at.
struct PresetFiles {
    char directory[kPresetPathSize] = {};
    char path[kPresetPathSize] = {};
    char name[kPresetNameSize] = {};
    FileRequest request = {};
};

struct PanelState {
    // The copy of the settings block taken when a panel opens (Cancel
    // restores it); also the staging buffer of a preset load.
    alignas(8) unsigned char settingsBackup[P.settings.size] = {};
    PresetFiles presets;
};

}  // namespace kvr

#endif
