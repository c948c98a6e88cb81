// Before a transition is rendered: the scenes its settings name are ones
// the deliverable offers, and their scene and object files can be used.
// The plug-ins say nothing when an object cannot be loaded (the
// transition then shows nothing of it); this says it in words.
#ifndef KVR_TOOLS_RENDER_SCENE_CHECK_H
#define KVR_TOOLS_RENDER_SCENE_CHECK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "authoring/scene_check.h"
#include "tools/render_catalogue.h"

namespace kvrtool {

// The check of one offered scene below the data root, made once per scene
// file for the life of the process (again when the scene file changes).
kvrauthor::SceneCheck checkOfferedScene(const Offer& offer, int32_t sceneIndex);

// Checks the scenes `indexes` (the first scene, then the second, when the
// deliverable has two) that `namedBy` ("the preset x.kvr9") names. Throws
// Failure for an index the deliverable does not offer (with its range) and for a scene the transition can show
// nothing of; hands each warning to `warn` (a sentence naming the scene
// and the file), and with `strict` throws Failure after them.
void checkJobScenes(const Offer& offer, const std::vector<int32_t>& indexes, bool strict,
                    const std::function<void(const std::string&)>& warn, const std::string& namedBy);

// The sentences of a check for `offer`'s scene `index`, each starting
// with the scene: "KVR9 scene 3 ("Cube"): ...".
std::vector<std::string> sceneCheckLines(const Offer& offer, int32_t sceneIndex,
                                         const kvrauthor::SceneCheck& check);

}  // namespace kvrtool

#endif
