// Preset files: raw copies of the settings block in the deliverable's own
// directory below HXHOME, chosen through the host's requesters.
#ifndef KVR_PANEL_PRESETS_H
#define KVR_PANEL_PRESETS_H

#include <cstdint>

#include "base/host_api.h"

namespace kvr {

inline constexpr uint32_t kPresetPathSize = 256;
inline constexpr uint32_t kPresetNameSize = 1024;

// Asks the host's file requester for a preset file to load, save or
// delete in HXHOME + the preset directory. Returns the chosen full path
// (a static buffer), or null when the user chose none or the directory
// cannot be built.
const char* choosePresetFile(kvrabi::FileMode mode);

// Reads a chosen preset into the settings block / writes the block to one.
void loadPreset();
void savePreset();

}  // namespace kvr

#endif
