// Not built yet: no scene file loads.
#include "scene/scene.h"

namespace kvr {

Scene scenes[kSceneSlotCount];

int32_t loadScene(Scene*, const char*, const char*, int32_t, int32_t) { return -1; }
int32_t loadLegacyScene(Scene*, const char*, const char*) { return -1; }
void releaseScene(Scene*) {}
bool entryHasObject(const Scene&, int) { return false; }

}  // namespace kvr
