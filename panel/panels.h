// The panels the host opens with action 4: the scene choice, the settings
// and the preset menu.
#ifndef KVR_PANEL_PANELS_H
#define KVR_PANEL_PANELS_H

#include "panel/panel_state.h"

namespace kvr {

void runScenePanel(PanelState& state);     // control 0
void runSettingsPanel(PanelState& state);  // control 1
void runPresetMenu(PanelState& state);     // control 3

}  // namespace kvr

#endif
