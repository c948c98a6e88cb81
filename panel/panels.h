// The panels the host opens with action 4: the scene choice, the settings
// and the preset menu.
#ifndef KVR_PANEL_PANELS_H
#define KVR_PANEL_PANELS_H

namespace kvr {

void runScenePanel();     // control 0
void runSettingsPanel();  // control 1
void runPresetMenu();     // control 3

}  // namespace kvr

#endif
