// The user's own scene library beside the installed one. A user scene is a
// folder of its own below the user tree:
//
//     $XDG_DATA_HOME/kvr/scenes/NAME/NAME.json    its description
//     $XDG_DATA_HOME/kvr/scenes/NAME/NAME.sce     the scene file built from it
//     $XDG_DATA_HOME/kvr/scenes/NAME/objects/     the object files it defines
//
// ($XDG_DATA_HOME unset or not absolute: ~/.local/share.) Scenes are found
// along a search path: trees added by the program (the studio's drafts)
// first, then the user tree, then the installed library by number or by
// its scene names. The installed library is never written.
#ifndef KVR_TOOLS_JOB_SCENE_LIBRARY_H
#define KVR_TOOLS_JOB_SCENE_LIBRARY_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "authoring/user_library.h"

namespace kvrtool {

inline constexpr size_t kMaxUserSceneName = kvrauthor::kMaxUserSceneNameLength;

struct UserScene {
    std::string name;    // "two-cards"
    std::string tree;    // which tree holds it: "user", or a tree's label
    std::string folder;  // the scene's own folder

    std::string descriptionFile() const { return folder + "/" + name + ".json"; }
    std::string sceneFile() const { return folder + "/" + name + ".sce"; }
    std::string objectsDir() const { return folder + "/objects"; }
};

// $XDG_DATA_HOME/kvr, else $HOME/.local/share/kvr. Throws Failure when
// neither can be had.
std::string userLibraryRoot();
// The folder of the user tree's scenes: userLibraryRoot() + "/scenes".
std::string userScenesDir();

// Refuses (UsageError, in words) a name that cannot name a user scene:
// empty, longer than kMaxUserSceneName, holding anything but lower-case
// letters, digits, '-' and '_', or not starting with a letter.
void checkSceneNameForm(const std::string& name);
// The same, and refuses the name of a scene of the installed library (the
// host's string set: call it where the plug-ins are called).
void checkUserSceneName(const std::string& name);

// A tree searched before the user tree (the studio's drafts); its scenes
// are named "LABEL:NAME". A second call with a label moves that tree.
void addSceneTree(const std::string& label, const std::string& scenesDir);

// The scene a word names in the trees the program added or the user tree,
// when it is there (a folder holding its scene file); nothing otherwise.
std::optional<UserScene> findUserScene(const std::string& word);

// Every scene of the user tree, by name.
std::vector<UserScene> listUserScenes();

// The search path in words, for help texts and `kvr list`.
std::string searchPathText();

// True when `path` is the installed data root or lies inside it.
bool insideInstalledLibrary(const std::string& path);

}  // namespace kvrtool

#endif
