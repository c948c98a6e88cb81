/*
 * Turns design text into a checked scene and its files, and scene files back into design text.
 * Saving runs in one line: writeDesign passes the text through checkDesign, hands the parsed scene
 * to buildDesign for encoding, then writes text and bytes into a new folder that is renamed into
 * place. The check compares inline objects with the installed ones, so its result depends on the
 * disk as well as on the text. Errors of the authoring code are turned into Failure or into a line
 * of the problem list, the forms the routes answer in words.
 */
#include "tools/studio/design_library.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "authoring/description_build.h"
#include "authoring/file_bytes.h"
#include "deliverables/scene_files.h"
#include "tools/job/command_errors.h"
#include "tools/job/scene_library.h"

namespace kvrstudio {

namespace fs = std::filesystem;
using kvrtool::Failure;
using kvrtool::UsageError;

namespace {

constexpr const char* kObjects = "/programs/kvr/objects";

// Joined as strings because kObjects begins with a slash: the path operator would take it as
// absolute and drop the data root.
std::string installedObjects() { return kvrtool::dataRoot() + kObjects; }

// The limit goes to the reader itself, and a FormatError leaves as Failure, which the routes
// answer with 422 instead of 500.
std::string readText(const std::string& path, size_t limit) {
    try {
        const std::vector<uint8_t> bytes = kvrauthor::readFileBytes(path, limit);
        return std::string(bytes.begin(), bytes.end());
    } catch (const kvrauthor::FormatError& e) {
        throw Failure(e.what());
    }
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    try {
        kvrauthor::writeFileBytes(path.string(), bytes);
    } catch (const kvrauthor::FormatError& e) {
        throw Failure(e.what());
    }
}

// How deeply the text's arrays and objects nest (strings skipped), up to
// one past `limit`.
int nesting(const std::string& text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is passed over whatever it is, so an escaped quote
            // does not end the string and a bracket behind it is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string blankDesign() { return "{\n  \"format\": \"current\",\n  \"objects\": [],\n  \"entries\": []\n}\n"; }

// sceneIndex counts from 0. It is checked against the offer before a file number or path is
// derived from it, and the legacy flag of that number picks the format the file is read in.
std::string shippedDesign(const kvrtool::Offer& offer, int32_t sceneIndex) {
    if (!kvrtool::sceneOffered(offer, sceneIndex)) throw UsageError(kvrtool::sceneOutsideText(offer, sceneIndex));
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(*offer.params, sceneIndex);
    const std::string path = kvrtool::dataRoot() + kvrtool::sceneFile(offer, sceneIndex);
    try {
        return kvrauthor::dumpFile(path, number.legacy ? kvrauthor::SceneFormat::old : kvrauthor::SceneFormat::current,
                                   installedObjects());
    } catch (const kvrauthor::DescriptionError& e) {
        throw Failure(e.what());
    }
}

std::string userDesign(const std::string& name) {
    const std::optional<kvrtool::UserScene> scene = kvrtool::findUserScene(name);
    // A scene found in another tree, such as the drafts, counts as not there.
    if (!scene || scene->tree != "user") throw Failure("the user's library has no scene '" + name + "'");
    std::error_code error;
    if (!fs::is_regular_file(scene->descriptionFile(), error)) {
        // Built by hand without its description: dumped from its files.
        try {
            return kvrauthor::dumpFile(scene->sceneFile(), std::nullopt, scene->objectsDir());
        } catch (const kvrauthor::DescriptionError& e) {
            throw Failure(e.what());
        }
    }
    return readText(scene->descriptionFile(), kMaxDesignBytes);
}

// Size, nesting and parsing each end the check at the first failure, since the later steps need a
// parsed scene. From there on problems are gathered, so that the user sees them together.
DesignCheck checkDesign(const std::string& text) {
    DesignCheck check;
    if (text.size() > kMaxDesignBytes) {
        check.problems.push_back("the design has " + std::to_string(text.size()) + " bytes; a design file holds at most " +
                                 std::to_string(kMaxDesignBytes >> 10) + " kB");
        return check;
    }
    if (nesting(text, kMaxDesignDepth) > kMaxDesignDepth) {
        check.problems.push_back("the design nests deeper than a scene description does (at most " +
                                 std::to_string(kMaxDesignDepth) + " levels)");
        return check;
    }
    kvrauthor::Description d;
    try {
        d = kvrauthor::parseDescription(text, "the design");
    } catch (const kvrauthor::DescriptionError& e) {
        check.problems.push_back(e.what());
        return check;
    }
    if (d.isObject) {
        check.problems.push_back("the design is an object description, not a scene");
        return check;
    }
    // The names of the objects the design brings along; the entries below may refer to these or to
    // installed files.
    std::set<std::string> inline_;
    for (const kvrauthor::ObjectDescription& object : d.scene.objects) {
        inline_.insert(object.file);
        const fs::path installed = fs::path(installedObjects()) / object.file;
        std::error_code error;
        // A name that is not installed cannot clash. An installed file that cannot be read is
        // passed over as well, without a problem being reported.
        if (!fs::is_regular_file(installed, error)) continue;
        std::vector<uint8_t> theirs;
        try {
            theirs = kvrauthor::readFileBytes(installed.string());
        } catch (const kvrauthor::FormatError&) {
            continue;
        }
        // The comparison is with the encoded bytes, the same ones buildDesign would write, so an
        // inline copy of an installed object passes as long as it still encodes identically.
        if (theirs != kvrauthor::encodeObject(object)) {
            check.problems.push_back("the object file \"" + object.file +
                                     "\" is the name of an installed object with other contents; rename the object");
        }
    }
    bool visible = false;
    for (size_t i = 0; i < d.scene.entries.size(); ++i) {
        const std::string file = kvrauthor::objectFileOf(d.scene.entries[i].object);
        // An entry without an object file has nothing to look up and does not count as something
        // to show.
        if (file.empty()) continue;
        // Set before the file is looked for: an entry whose object is missing gets the problem
        // below, not also the one about an empty scene.
        visible = true;
        std::error_code error;
        if (!inline_.count(file) && !fs::is_regular_file(fs::path(installedObjects()) / file, error)) {
            // Entries are numbered from 0 here, so the first one is "entry 0".
            check.problems.push_back("entry " + std::to_string(i) + " names the object file \"" + file +
                                     "\", which neither the design nor the installed library holds");
        }
    }
    if (!visible) check.problems.push_back("the scene has no object to show: add a card, a box or another object");
    // The scene is handed over only when the list is empty; otherwise check.scene stays default
    // and must not be built.
    if (check.problems.empty()) check.scene = std::move(d.scene);
    return check;
}

// Encodes in memory and writes nothing. It does no checking of its own, so the scene should come
// from a checkDesign without problems.
BuiltDesign buildDesign(const kvrauthor::SceneDescription& scene) {
    BuiltDesign built;
    built.scene = kvrauthor::encodeScene(scene);
    for (const kvrauthor::ObjectDescription& object : scene.objects) {
        built.objects.emplace_back(object.file, kvrauthor::encodeObject(object));
    }
    return built;
}

// Everything that can be refused is refused before the disk is touched. For a scene "sunset" the
// files go into ".sunset-new-" plus six characters, the present folder moves to ".sunset-old", and
// the new one takes the name "sunset".
void writeDesign(const std::string& scenesDir, const std::string& name, const std::string& text, bool replace) {
    DesignCheck check = checkDesign(text);
    if (!check.problems.empty()) {
        std::string message = "the design cannot be saved:";
        for (const std::string& p : check.problems) message += "\n  " + p;
        throw UsageError(message);
    }
    const BuiltDesign built = buildDesign(check.scene);
    const fs::path folder = fs::path(scenesDir) / name;
    std::error_code error;
    if (!replace && fs::exists(folder, error)) {
        throw UsageError("the library already has a scene '" + name + "'; save it under another name or replace it");
    }
    fs::create_directories(scenesDir, error);
    if (error) throw Failure("cannot make the scene library " + scenesDir + ": " + error.message());
    // The new folder lies in scenesDir itself so that the renames stay within one directory; a
    // rename across file systems would fail. mkdtemp overwrites the six X in the string, which is
    // why the pattern is not const and is read only afterwards.
    std::string pattern = (fs::path(scenesDir) / ("." + name + "-new-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot write into the scene library " + scenesDir + ": " + std::strerror(errno));
    }
    const fs::path fresh = pattern;
    const fs::path old = fs::path(scenesDir) / ("." + name + "-old");
    try {
        writeBytes(fresh / (name + ".json"), std::vector<uint8_t>(text.begin(), text.end()));
        writeBytes(fresh / (name + ".sce"), built.scene);
        fs::create_directories(fresh / "objects");
        for (const auto& [file, bytes] : built.objects) writeBytes(fresh / "objects" / file, bytes);
        // A leftover of an earlier save has to go first: a directory cannot be renamed onto one
        // that is not empty.
        fs::remove_all(old, error);
        const bool had = fs::exists(folder, error);
        if (had) {
            fs::rename(folder, old, error);
            if (error) throw Failure("cannot replace the scene " + folder.string() + ": " + error.message());
        }
        fs::rename(fresh, folder, error);
        if (error) {
            std::error_code ignored;
            // Puts the former scene back under its name. Its own error is ignored so that the
            // message below tells of the rename that failed first.
            if (had) fs::rename(old, folder, ignored);
            throw Failure("cannot save the scene " + folder.string() + ": " + error.message());
        }
        // The new scene is already in place, so a failure to remove the old folder does not fail
        // the save; the next save of this name tries again.
        fs::remove_all(old, error);
    } catch (...) {
        std::error_code ignored;
        // Reached for a failed write as well as a failed rename, so that no half-made folder stays
        // in the library.
        fs::remove_all(fresh, ignored);
        throw;
    }
}

void saveUserDesign(const std::string& name, const std::string& text, bool replace) {
    kvrtool::checkUserSceneName(name);
    const std::string scenes = kvrtool::userScenesDir();
    // Asked before writeDesign, which would create the directory.
    if (kvrtool::insideInstalledLibrary(scenes)) {
        throw Failure("the user's scene library " + scenes +
                      " lies inside the installed library, which is never written; set XDG_DATA_HOME elsewhere");
    }
    writeDesign(scenes, name, text, replace);
}

}  // namespace kvrstudio
