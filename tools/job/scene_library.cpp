/*
 * Finds user scenes by name in the user's own library and in extra trees registered under a label.
 * Names pass a form check before they become part of a path, so a lookup stays directly inside the
 * scenes folder. The registered trees are shared by the process and guarded by one mutex. Lookups
 * answer a missing library with an empty result, while the name checks and userLibraryRoot throw.
 */
#include "tools/job/scene_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "authoring/user_library.h"
#include "tools/job/catalogue.h"
#include "tools/job/command_errors.h"
#include "tools/job/paths.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

struct Tree {
    std::string label, scenes;
};

// A static inside a function is built on first use, so trees can be added whatever the order in
// which other statics start.
std::mutex& treesLock() {
    static std::mutex lock;
    return lock;
}

// Hands out the shared list itself; the caller must hold treesLock while using it.
std::vector<Tree>& addedTrees() {
    static std::vector<Tree> trees;
    return trees;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string shownName(const std::string& name) { return kvrauthor::shownSceneName(name); }

// True when the name could be a user scene's (no check of clashes).
bool wellFormed(const std::string& name) { return kvrauthor::userSceneNameWellFormed(name); }

// The error code overload makes an unreadable path count as absent instead of throwing. `name`
// must be well formed already, as it is joined to the folder unchecked.
std::optional<UserScene> sceneIn(const std::string& scenesDir, const std::string& tree, const std::string& name) {
    UserScene scene{name, tree, scenesDir + "/" + name};
    std::error_code error;
    if (!fs::is_regular_file(scene.sceneFile(), error)) return std::nullopt;
    return scene;
}

}  // namespace

std::string userLibraryRoot() {
    if (std::optional<std::string> folder = kvrauthor::userLibraryFolder()) return *folder;
    throw Failure("the user's scene library has no place: set XDG_DATA_HOME or HOME to an absolute folder");
}

std::string userScenesDir() { return userLibraryRoot() + "/scenes"; }

// The special cases come first so that each gets its own message; the general form test at the end
// catches the rest, such as a leading digit or a capital.
void checkSceneNameForm(const std::string& name) {
    if (name.empty()) throw UsageError("a scene needs a name");
    if (name.size() > kMaxUserSceneName) {
        throw UsageError("the scene name " + shownName(name) + " has " + std::to_string(name.size()) +
                         " characters; a scene name has at most " + std::to_string(kMaxUserSceneName));
    }
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '.' || c == ':') {
            throw UsageError("the scene name " + shownName(name) + " holds '" + std::string(1, c) +
                             "': a scene name is no path; use lower-case letters, digits, '-' and '_'");
        }
    }
    if (!wellFormed(name)) {
        throw UsageError("the scene name " + shownName(name) +
                         " must start with a lower-case letter and hold only lower-case letters, digits, '-' "
                         "and '_'");
    }
}

void checkUserSceneName(const std::string& name) {
    checkSceneNameForm(name);
    for (const Offer& offer : offers()) {
        for (int i = 0; i < offer.sceneCount(); ++i) {
            // Only the installed name needs lowering: the form check above has already refused
            // capitals in `name`. This loop visits every scene of every offer, so the name is free
            // in all of them.
            if (lower(sceneName(offer, i)) == name) {
                throw UsageError("the scene name " + shownName(name) + " is taken by " + offer.name() + "'s scene " +
                                 std::to_string(i + 1) + "; choose another name");
            }
        }
    }
}

void addSceneTree(const std::string& label, const std::string& scenesDir) {
    std::lock_guard<std::mutex> guard(treesLock());
    for (Tree& tree : addedTrees()) {
        // A label already known gets the new folder in place, so each label stands in the list
        // once.
        if (tree.label == label) {
            tree.scenes = scenesDir;
            return;
        }
    }
    addedTrees().push_back(Tree{label, scenesDir});
}

// A tree's label decides the lookup: once its prefix matches, a bad or missing name gives nothing
// and the user's library is not tried. With a tree labelled pack, Pack:Dawn looks for dawn in that
// tree. Labels are compared as registered, against lowered text, so they need to be in lower case.
std::optional<UserScene> findUserScene(const std::string& word) {
    const std::string text = lower(word);
    {
        std::lock_guard<std::mutex> guard(treesLock());
        for (const Tree& tree : addedTrees()) {
            const std::string prefix = tree.label + ":";
            if (text.rfind(prefix, 0) != 0) continue;
            const std::string name = text.substr(prefix.size());
            if (!wellFormed(name)) return std::nullopt;
            std::optional<UserScene> found = sceneIn(tree.scenes, tree.label, name);
            if (found) found->name = name;
            return found;
        }
    }
    std::string name = text;
    // The prefix is optional here; user:dawn and dawn find the same scene.
    if (name.rfind("user:", 0) == 0) name = name.substr(5);
    if (!wellFormed(name)) return std::nullopt;
    std::string scenes;
    try {
        scenes = userScenesDir();
    } catch (const Failure&) {
        // No place for a library means no such scene, so the caller can go on to other kinds of
        // names.
        return std::nullopt;
    }
    return sceneIn(scenes, "user", name);
}

std::vector<UserScene> listUserScenes() {
    std::vector<UserScene> found;
    std::string scenes;
    try {
        scenes = userScenesDir();
    } catch (const Failure&) {
        return found;
    }
    std::error_code error;
    // Construction and increment both report through `error`. A folder that does not exist gives
    // an empty list, and a failure midway keeps the scenes found so far.
    for (fs::directory_iterator it(scenes, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!wellFormed(name)) continue;
        if (std::optional<UserScene> scene = sceneIn(scenes, "user", name)) found.push_back(*scene);
    }
    // Directory order is unspecified; sorting gives the same list on each run.
    std::sort(found.begin(), found.end(), [](const UserScene& a, const UserScene& b) { return a.name < b.name; });
    return found;
}

std::string searchPathText() {
    std::string user;
    try {
        user = userScenesDir();
    } catch (const Failure& e) {
        // The reason stands where the folder would, so this text can still be built for a message
        // when the library has no place.
        user = "(none: " + std::string(e.what()) + ")";
    }
    return "scenes are looked up by number in the installed library (" + dataRoot() +
           "), and by name first in the user's library (" + user + ", 'user:NAME'), then among the installed "
           "scenes' names";
}

// Resolves links and dots on both sides before comparing; the path's last parts need not exist
// yet. Both the default root and the one in use count, and a root itself counts as inside.
bool insideInstalledLibrary(const std::string& path) {
    std::error_code error;
    const fs::path inside = fs::weakly_canonical(path, error);
    if (error) return false;
    for (const std::string& root : {defaultDataRoot(), dataRoot()}) {
        const fs::path installed = fs::weakly_canonical(root, error);
        if (error) continue;
        // Compares whole path parts, not characters: /a/kvr2 is not inside /a/kvr, while /a/kvr/x
        // is, because all parts of the root were matched.
        auto [a, b] = std::mismatch(installed.begin(), installed.end(), inside.begin(), inside.end());
        if (a == installed.end()) return true;
    }
    return false;
}

}  // namespace kvrtool
