/*
 * Locates the user's scene library, checks scene names and files, and builds the data root for a
 * run. makeRunRoot first lets mirror fill the root with real folders and symbolic links to the
 * installed files, then lets place put copies of the user's files over them. That order matters,
 * because clashes are found by comparing each new object file with what already lies in the root.
 * Building stops at the first failure it reports, which comes back as a message string.
 */
#include "authoring/user_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/data_file.h"

namespace kvrauthor {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kCurrentRecord = 16496;
constexpr uintmax_t kOldRecord = 9696;
constexpr const char* kObjects = "/programs/kvr/objects";

bool nameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// The bytes of a regular file of at most the largest data file, or nothing.
std::optional<std::vector<char>> bytesOf(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const uintmax_t size = fs::file_size(path, error);
    if (error || size > kvr::kMaxDataFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(static_cast<size_t>(size));
    // An empty file gives an empty vector, which is distinct from nothing; a file that shrank
    // after file_size fails here.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

// Links every file below `from` into the same place below `to`.
std::string mirror(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to, error);
    if (error) return "cannot make the run's data root " + to.string() + ": " + error.message();
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        std::error_code e;
        if (it->is_directory(e)) {
            const std::string why = mirror(it->path(), target);
            if (!why.empty()) return why;
        } else {
            // The link stores this path as it is, so a relative `from` would be resolved from the
            // link's own folder. A name already present in `to` makes the call fail, so the root
            // should start out empty.
            fs::create_symlink(it->path(), target, e);
            if (e) return "cannot link " + it->path().string() + " into the run's data root: " + e.message();
        }
    }
    // A missing `from` counts as an empty folder.
    if (error && error != std::errc::no_such_file_or_directory) {
        return "cannot read the installed library " + from.string() + ": " + error.message();
    }
    return "";
}

std::string place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // The target may be a link into the installed library: this drops only the link, and copy_file
    // would refuse a name that still exists. If the removal fails, the copy reports it.
    fs::remove(to, error);
    fs::copy_file(from, to, error);
    if (error) return "cannot copy " + from.string() + " into the run's data root: " + error.message();
    return "";
}

}  // namespace

std::optional<std::string> userLibraryFolder() {
    // A relative XDG_DATA_HOME is to be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kvr";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/kvr";
    return std::nullopt;
}

bool userSceneNameWellFormed(const std::string& name) {
    // Neither '.' nor '/' gets through, so a well-formed name is a single plain path component.
    return !name.empty() && name.size() <= kMaxUserSceneNameLength && name[0] >= 'a' && name[0] <= 'z' &&
           std::all_of(name.begin(), name.end(), nameCharacter);
}

std::string shownSceneName(const std::string& name) {
    std::string shown;
    // The cast is needed because isprint is undefined for a negative char. The cut at 60 lies
    // above the 40 characters of a well-formed name, so only malformed names are shortened.
    for (char c : name.substr(0, 60)) shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return "'" + shown + (name.size() > 60 ? "...'" : "'");
}

std::optional<bool> sceneFileIsOld(const std::string& sceneFile, std::string* why) {
    std::error_code error;
    const uintmax_t size = fs::file_size(sceneFile, error);
    if (error) {
        if (why) *why = "no scene file " + sceneFile;
        return std::nullopt;
    }
    // Only the size decides: 32992 is two current records, 19392 two old ones. The smallest size
    // that fits both is 9996576 (606 current or 1031 old), and it counts as current.
    if (size > 0 && size % kCurrentRecord == 0) return false;
    if (size > 0 && size % kOldRecord == 0) return true;
    if (why) *why = "the scene file " + sceneFile + " has " + std::to_string(size) + " bytes, no whole number of scene records";
    return std::nullopt;
}

std::string makeRunRoot(const std::string& installed, const std::string& root,
                        const std::vector<PlacedScene>& scenes) {
    std::string why = mirror(installed, root);
    if (!why.empty()) return why;
    std::error_code error;
    fs::create_directories(root + kObjects, error);
    if (error) return "cannot make the run's data root " + root + ": " + error.message();
    // Which placed scene put each object there, for clashes.
    std::vector<std::pair<std::string, std::string>> ownObjects;
    for (const PlacedScene& scene : scenes) {
        // place makes no folders, so the slot's folder must have come from the mirror.
        why = place(scene.sceneFile, root + scene.slotFile);
        if (!why.empty()) return why;
        for (fs::directory_iterator it(scene.objectsDir, error), end; !error && it != end; it.increment(error)) {
            std::error_code e;
            if (!it->is_regular_file(e)) continue;
            const std::string name = it->path().filename().string();
            const fs::path target = root + kObjects + "/" + name;
            const std::optional<std::vector<char>> bytes = bytesOf(it->path());
            if (!bytes) return "cannot read the object file " + it->path().string();
            bool mine = false;
            for (const auto& [object, owner] : ownObjects) {
                if (object != name) continue;
                // A target that cannot be read yields nothing, which differs from the bytes just
                // read and so counts as a clash. With equal contents the first scene's copy stays.
                if (bytesOf(target) != bytes) {
                    return "the user scenes '" + owner + "' and '" + scene.name + "' both define the object file " +
                           name + ", differently; rename one of them";
                }
                mine = true;
            }
            if (mine) continue;
            // Reached only for names no earlier placed scene has brought, so in a fresh root an
            // existing target comes from the mirror. Equal contents pass, and the link is replaced
            // by a copy.
            if (fs::exists(target, e) && bytesOf(target) != bytes) {
                return "the user scene '" + scene.name + "' defines the object file " + name +
                       ", which the installed library holds with other contents; rename the object";
            }
            why = place(it->path(), target);
            if (!why.empty()) return why;
            ownObjects.emplace_back(name, scene.name);
        }
        // A missing objectsDir leaves its error here and is not a failure.
        error.clear();
    }
    return "";
}

}  // namespace kvrauthor
