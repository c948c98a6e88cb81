/*
 * Predicts what a transition will show of a scene, and puts the reasons for gaps into words.
 * checkScene reads the scene file and walks its entries up to the first empty name; entryName and
 * objectPathOf turn an entry into the path the scene loader would use. checkObject then judges
 * that file twice: by its header, to find a reason, and by running the plug-ins' own loader, whose
 * answer decides whether the object counts. Trouble with one object becomes a warning; an error is
 * set only when the scene file is unusable or no object loads.
 */
#include "authoring/scene_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/data_file.h"
#include "operator/paths.h"
#include "scene/object_model.h"
#include "scene/scene.h"

namespace kvrauthor {

namespace {

constexpr size_t kCurrentNameSize = kvr::kObjectNameSize;  // 256
// The old format's name field is four times as long, yet entryName still calls a name whole only
// below 256 characters: a legacy name of 300 is read in full and flagged as cut.
constexpr size_t kLegacyNameSize = 1024;
constexpr size_t kObjectPathSize = 1024;  // the scene loader's path buffer
constexpr size_t kFallbackCut = 8;        // characters the loader replaces by ".clw"
constexpr size_t kFormHeaderSize = 12;
constexpr int32_t kMinFormSize = 101;

const char* const kShowsNothing = "the transition shows nothing of this object";

// The bytes of a data file, freed when leaving.
struct FileBytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    kvr::DataFileStatus status = kvr::DataFileStatus::missing;
    explicit FileBytes(const std::string& path) {
        status = kvr::readDataFile(path.c_str(), kvr::kMaxDataFileBytes, &data, &size);
    }
    ~FileBytes() { std::free(data); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
};

uint32_t bigEndianWord(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

std::string bytesText(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Entry r's name as the scene loader sees it: the record's name field,
// bytes beyond the file's end read as zeros. `whole` is false for a name
// that the loader cuts (no NUL in its first 256 bytes).
std::string entryName(const FileBytes& file, size_t recordSize, size_t nameSize, int r, bool* whole) {
    const size_t start = static_cast<size_t>(r) * recordSize;
    std::string name;
    for (size_t i = 0; i < nameSize; ++i) {
        const size_t at = start + i;
        // A record that starts past the end therefore has an empty name, which ends the entry loop
        // in checkScene without a bounds check there.
        const char c = at < file.size ? static_cast<char>(file.data[at]) : '\0';
        if (c == '\0') break;
        name.push_back(c);
    }
    *whole = name.size() < kCurrentNameSize;
    return name;
}

// The path the scene loader builds for an entry: the objects folder, then
// the name from its last separator on (searched down to the second
// character), lower-cased, '\' turned into '/'.
std::string objectPathOf(const std::string& objectsDir, const std::string& name) {
    size_t from = 0;
    // The comparison precedes the decrement, so i runs from the last character down to 1.
    // "C:\Obj\Box.OBJ" keeps "\Box.OBJ" and becomes "/box.obj"; a name with no separator is joined
    // to the folder with none added.
    for (size_t i = name.size(); i-- > 1;) {
        if (name[i] == '\\' || name[i] == '/') {
            from = i;
            break;
        }
    }
    std::string part = name.substr(from);
    for (char& c : part) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    return objectsDir + part;
}

// What the object at `path` gives the transition: empty when it loads
// whole, else a sentence naming the file and the reason.
struct ObjectVerdict {
    bool loaded = false;
    std::string problem;
};

ObjectVerdict checkObject(const std::string& wanted, size_t dirLength) {
    ObjectVerdict verdict;
    // The loader tries the name, then the name with its last eight
    // characters replaced by ".clw".
    std::string path = wanted;
    FileBytes first(path);
    FileBytes* bytes = &first;
    std::unique_ptr<FileBytes> fallback;
    // Only a missing file leads to the fallback; one that exists but cannot be read is reported
    // itself. The length test keeps the subtraction from wrapping.
    if (first.status == kvr::DataFileStatus::missing && wanted.size() >= kFallbackCut) {
        // Eight characters reach past the extension: "box_0001.obj" becomes "box_.clw".
        const std::string other = wanted.substr(0, wanted.size() - kFallbackCut) + ".clw";
        fallback = std::make_unique<FileBytes>(other);
        if (fallback->status != kvr::DataFileStatus::missing) {
            bytes = fallback.get();
            path = other;
        }
    }
    const std::string named = "the object file " + path;
    if (bytes->status != kvr::DataFileStatus::ok) {
        std::string why = kvr::dataFileReason(bytes->status);
        if (bytes->status == kvr::DataFileStatus::tooLarge) {
            why = "is larger than the " + std::to_string(kvr::kMaxDataFileBytes >> 20) + " MiB an object may have";
        }
        verdict.problem = named + " " + why + ": " + kShowsNothing;
        return verdict;
    }
    // What is wrong with the bytes, whether or not the loader copes.
    std::string fault;
    if (bytes->size == 0) {
        fault = "is empty";
    } else if (bytes->size < kFormHeaderSize || std::memcmp(bytes->data, "FORM", 4) != 0 ||
               std::memcmp(bytes->data + 8, "COBJ", 4) != 0) {
        fault = "is not an object file (it does not start with a FORM of type COBJ)";
    } else {
        // Read as signed, so FF FF FF FF is reported as -1 and caught by the minimum; past that
        // test the value is positive and the cast to unsigned is exact.
        const int64_t formSize = static_cast<int32_t>(bigEndianWord(bytes->data + 4));
        if (formSize < kMinFormSize) {
            fault = "declares a size of " + std::to_string(formSize) + ", below the " +
                    std::to_string(kMinFormSize) + " an object needs";
        } else if (static_cast<uint64_t>(formSize) + kFormHeaderSize > bytes->size) {
            // The chunks follow the 12-byte header; the size counts them.
            fault = "is truncated: it holds " + bytesText(bytes->size) + ", its header promises " +
                    bytesText(static_cast<size_t>(formSize) + kFormHeaderSize);
        }
    }
    // The plug-ins' own loader decides whether the object is used.
    char buffer[kObjectPathSize] = {};
    // The loader is given the wanted path even when the fallback was found, since it makes the
    // replacement itself. A path that does not fit with its NUL is not tried and counts as not
    // loaded.
    if (wanted.size() < sizeof buffer) {
        std::memcpy(buffer, wanted.c_str(), wanted.size() + 1);
        kvr::ObjectModel model;
        verdict.loaded = kvr::loadObject(buffer, &model, static_cast<int32_t>(dirLength)) == 1;
        kvr::clearObject(&model);
    }
    // The loader has the last word: a refused object needs a reason even if its header looked
    // right, and an accepted one with a fault still counts as loaded but gets a warning.
    if (!verdict.loaded) {
        if (fault.empty()) fault = "holds no points or no polygons the loader can use";
        verdict.problem = named + " " + fault + ": " + kShowsNothing;
    } else if (!fault.empty()) {
        verdict.problem = named + " " + fault + ": the loader drops what is cut off, so the object may show incomplete";
    }
    return verdict;
}

}  // namespace

SceneCheck checkScene(const std::string& root, const std::string& sceneFile, bool legacy) {
    SceneCheck check;
    const std::string scenePath = root + sceneFile;
    const std::string objectsDir = root + kvr::kObjectsDirectory;
    const FileBytes scene(scenePath);
    const std::string named = "the scene file " + scenePath;
    if (scene.status != kvr::DataFileStatus::ok) {
        check.sceneFileFound = scene.status != kvr::DataFileStatus::missing;
        std::string why = kvr::dataFileReason(scene.status);
        if (scene.status == kvr::DataFileStatus::tooLarge) {
            why = "is larger than the " + std::to_string(kvr::kMaxDataFileBytes >> 20) + " MiB a scene may have";
        }
        check.error = named + " " + why + ": the transition would show nothing of the scene";
        return check;
    }
    if (scene.size == 0) {
        check.error = named + " is empty: the transition would show nothing of the scene";
        return check;
    }
    const size_t recordSize = legacy ? kvr::kLegacyRecordSize : sizeof(kvr::SceneEntry);
    const size_t nameSize = legacy ? kLegacyNameSize : kCurrentNameSize;
    const size_t readable = legacy ? std::min<size_t>(scene.size, kvr::kLegacyFileSize) : scene.size;
    // With records of 100 bytes, for instance, a 250-byte file ends in a record of 50. Once the
    // full number of records is there, extra bytes at the end raise no warning.
    if (readable % recordSize != 0 && readable < recordSize * kvr::kSceneEntryRecords) {
        check.warnings.push_back(named + " is truncated: its last entry record has " +
                                 bytesText(readable % recordSize) + " of " + bytesText(recordSize) +
                                 " (the rest is read as zeros, so that entry may move wrongly)");
    }
    int entries = 0;
    for (int r = 0; r < kvr::kSceneObjects; ++r) {
        bool whole = true;
        const std::string name = entryName(scene, recordSize, nameSize, r, &whole);
        if (name.empty()) break;
        ++entries;
        // Compared before lower-casing, so only the exact capitals count. Such an entry holds a
        // place in the list but names no object, which is how a scene can have entries and still
        // no objects.
        if (name == "NULL") continue;
        ++check.objects;
        if (!whole) {
            check.warnings.push_back(named + ": entry " + std::to_string(r + 1) +
                                     " has an object name longer than 255 characters: " + kShowsNothing);
            continue;
        }
        const std::string path = objectPathOf(objectsDir, name);
        // The path and its NUL must fit in 1024 bytes, so 1023 characters is the longest accepted;
        // checkObject's own buffer test then holds for each path passed on.
        if (path.size() >= kObjectPathSize) {
            check.warnings.push_back(named + ": entry " + std::to_string(r + 1) +
                                     " names an object whose path is longer than " +
                                     std::to_string(kObjectPathSize - 1) + " characters: " + kShowsNothing);
            continue;
        }
        const ObjectVerdict verdict = checkObject(path, objectsDir.size());
        if (verdict.loaded) ++check.objectsLoaded;
        if (!verdict.problem.empty()) {
            check.warnings.push_back(verdict.problem + " (entry " + std::to_string(r + 1) + " of " + scenePath + ")");
        }
    }
    // The order matters: with no entries the object count is zero too, so the more exact message
    // must come first. One loaded object out of three is enough to leave the error empty.
    if (entries == 0) {
        check.error = named + " has no entries (its first name is empty): the transition would show nothing of the scene";
    } else if (check.objects == 0) {
        check.error = named + " names no object file: the transition would show nothing of the scene";
    } else if (check.objectsLoaded == 0) {
        check.error = "none of the " + std::to_string(check.objects) + " objects of " + scenePath +
                      " can be loaded: the transition would show nothing of the scene";
    }
    return check;
}

}  // namespace kvrauthor
