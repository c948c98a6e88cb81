// Preset files: raw copies of the settings block in the deliverable's own
// directory below HXHOME, chosen through the host's requesters.
#ifndef KVR_PANEL_PRESETS_H
#define KVR_PANEL_PRESETS_H

#include <cstdint>

#include "base/host_api.h"
#include "panel/panel_state.h"

namespace kvr {

// Asks the host's file requester for a preset file to load, save or
// delete in HXHOME + the preset directory. Returns the chosen full path
// (the path buffer of `files`), or null when the user chose none or the
// directory cannot be built.
const char* choosePresetFile(PresetFiles& files, kvrabi::FileMode mode);

// Reads a chosen preset into the settings block (staged in the state's
// settings backup) / writes the block to one.
void loadPreset(PanelState& state);
void savePreset(PanelState& state);

}  // namespace kvr

#endif
