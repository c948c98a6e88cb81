// Checks a scene file and every object it names the way the plug-ins will
// load them, before a transition is rendered: the plug-ins' journal stays
// silent when an object cannot be used (the transition then shows nothing
// of it), so the programs around them say it in words.
//
// The objects are loaded with the plug-ins' own object loader; the scene's
// entries are read as the scene loader reads them (at most 40 entries, up
// to the first empty name, a short last record padded with zeros). Never
// linked into a plug-in.
#ifndef KVR_AUTHORING_SCENE_CHECK_H
#define KVR_AUTHORING_SCENE_CHECK_H

#include <string>
#include <vector>

namespace kvrauthor {

struct SceneCheck {
    // Set when the transition can show nothing of the scene: the scene
    // file cannot be used, it names no object, or none of its objects
    // loads. One sentence.
    std::string error;
    // Files that cannot be used as they are, one sentence each, saying
    // what the transition will show of them.
    std::vector<std::string> warnings;
    // False when the scene file does not exist: the plug-in then refuses
    // the set-up itself, with its log code.
    bool sceneFileFound = true;
    int objects = 0;        // entries that name an object file (not "NULL")
    int objectsLoaded = 0;  // of those, the ones the loader accepts

    bool clean() const { return error.empty() && warnings.empty(); }
};

// Checks `root` + `sceneFile` ("/programs/kvr/scenes/kvr9_01.sce"), in the
// old format when `legacy`, with its objects below `root` +
// "/programs/kvr/objects".
SceneCheck checkScene(const std::string& root, const std::string& sceneFile, bool legacy);

}  // namespace kvrauthor

#endif
