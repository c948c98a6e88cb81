// The user's own scene library, as every reader of it sees it: where it
// lies, what names a scene of it, and the data root a run gets when it
// plays one of its scenes. Below the kvr program's scene library and the
// adapters alike; it loads no plug-in and throws nothing.
//
//     $XDG_DATA_HOME/kvr/scenes/NAME/NAME.sce     a scene's file
//     $XDG_DATA_HOME/kvr/scenes/NAME/objects/     the object files it defines
//
// ($XDG_DATA_HOME unset or not absolute: $HOME/.local/share.)
#ifndef KVR_AUTHORING_USER_LIBRARY_H
#define KVR_AUTHORING_USER_LIBRARY_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kvrauthor {

inline constexpr size_t kMaxUserSceneNameLength = 40;

// $XDG_DATA_HOME/kvr, else $HOME/.local/share/kvr; nothing when neither
// is an absolute folder.
std::optional<std::string> userLibraryFolder();

// 1 to kMaxUserSceneNameLength lower-case letters, digits, '-' and '_',
// starting with a letter.
bool userSceneNameWellFormed(const std::string& name);

// The name in words for a message: printable, and not endless ('ab?c').
std::string shownSceneName(const std::string& name);

// True when the scene file is in the old format (whole 9696-byte records),
// false for the current one (16496-byte records); nothing, with the reason
// in `why`, when it is neither or cannot be had.
std::optional<bool> sceneFileIsOld(const std::string& sceneFile, std::string* why);

// One user scene placed into a scene slot of a run's data root.
struct PlacedScene {
    std::string name;        // for messages
    std::string sceneFile;   // the user scene's file
    std::string objectsDir;  // its object files (may be missing)
    std::string slotFile;    // below the root: "/programs/kvr/scenes/kvr9s03.sce"
};

// Makes `root` a mirror of `installed` (a link to each of its files) with
// each placed scene's file copied over its slot and its object files beside
// the installed ones. An object file the installed library holds with
// other contents, or two placed scenes defining one object file
// differently, is refused. Empty on success, else the reason in words
// (the root may then be half made: the caller removes it).
std::string makeRunRoot(const std::string& installed, const std::string& root,
                        const std::vector<PlacedScene>& scenes);

}  // namespace kvrauthor

#endif
