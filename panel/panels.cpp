// The scene panel, the settings panel and the preset menu. Not built yet.
#include "operator/actions.h"

namespace kvr {

void runScenePanel() {}
void runSettingsPanel() {}
void runPresetMenu() {}

}  // namespace kvr
