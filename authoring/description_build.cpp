// File-level compile and dump of scene descriptions.
#include "authoring/description_build.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kvrauthor {

namespace fs = std::filesystem;

namespace {

// The file helpers report FormatError; everything here reports DescriptionError.
std::vector<uint8_t> readBytes(const std::string& path) {
    try {
        return readFileBytes(path);
    } catch (const FormatError& e) {
        throw DescriptionError(e.what());
    }
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    try {
        writeFileBytes(path, bytes);
    } catch (const FormatError& e) {
        throw DescriptionError(e.what());
    }
}


// Changes A to Z only and ignores the locale, so the same input gives the same file name on every
// machine; bytes of non-ASCII characters stay as they are.
std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Writes only when the contents differ, so unchanged outputs keep their times.
void writeIfChanged(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    // The cheap size test comes first, so the old file is read only when the lengths agree. If the
    // size cannot be had, file_size returns its maximum value, which does not match, and the file
    // is written.
    if (fs::exists(path, ec) && fs::file_size(path, ec) == bytes.size()) {
        if (readBytes(path.string()) == bytes) return;
    }
    writeBytes(path.string(), bytes);
}

}  // namespace

// Works in three stages: compile all inputs into memory, check the object references, then write.
// The order matters, since an error in the first two stages must leave the library untouched.
BuildSummary buildDescriptions(const std::vector<std::string>& files, const std::string& scenesDir,
                               const std::string& objectsDir) {
    struct Output {
        std::vector<uint8_t> bytes;
        std::string from;
    };
    // Keyed by output file name, which exposes clashes between inputs and makes the writing order
    // independent of the order of the arguments.
    std::map<std::string, Output> scenes, objects;

    auto addObject = [&](const ObjectDescription& object, const std::string& from) {
        std::vector<uint8_t> bytes = encodeObject(object);
        // emplace keeps the first definition when the name is taken. Equal bytes are accepted, so
        // several scenes may inline the same object.
        auto [it, inserted] = objects.emplace(object.file, Output{bytes, from});
        if (!inserted && it->second.bytes != bytes)
            throw DescriptionError(from + ": object file \"" + object.file +
                                   "\" is also defined, differently, by " + it->second.from);
    };

    std::vector<std::pair<std::string, SceneDescription>> parsed;
    for (const std::string& file : files) {
        std::vector<uint8_t> raw = readBytes(file);
        Description d = parseDescription(std::string(raw.begin(), raw.end()), file);
        if (d.isObject) {
            addObject(d.object, file);
            continue;
        }
        for (const ObjectDescription& object : d.scene.objects) addObject(object, file);
        // Directory and extension are dropped: shots/Intro.json becomes intro.sce. Inputs with the
        // same base name in different directories therefore clash, and unlike objects they do so
        // even when their contents are equal.
        std::string name = lowerCase(fs::path(file).stem().string()) + ".sce";
        if (scenes.count(name))
            throw DescriptionError(file + ": scene file \"" + name + "\" is also made from " +
                                   scenes[name].from);
        // Encoding has to come before the move below, which empties d.scene.
        scenes[name] = Output{encodeScene(d.scene), file};
        parsed.emplace_back(file, std::move(d.scene));
    }

    // Every named object must exist once the library is written.
    for (const auto& [file, scene] : parsed) {
        for (size_t i = 0; i < scene.entries.size(); ++i) {
            std::string objectFile = objectFileOf(scene.entries[i].object);
            // An empty name is an entry without an object. Since all inputs are parsed by now, a
            // scene may use an object defined by a file listed after it.
            if (objectFile.empty() || objects.count(objectFile)) continue;
            std::error_code ec;
            if (!fs::is_regular_file(fs::path(objectsDir) / objectFile, ec))
                throw DescriptionError(file + ": /entries/" + std::to_string(i) + "/object: object file \"" +
                                       objectFile + "\" is neither defined nor present in " + objectsDir);
        }
    }

    std::error_code ec;
    // A directory is made only when something goes into it. With no scenes, ec keeps its initial
    // clear state and the test below passes.
    if (!scenes.empty()) fs::create_directories(scenesDir, ec);
    if (ec) throw DescriptionError(scenesDir + ": cannot create: " + ec.message());
    if (!objects.empty()) fs::create_directories(objectsDir, ec);
    if (ec) throw DescriptionError(objectsDir + ": cannot create: " + ec.message());
    for (const auto& [name, out] : scenes) writeIfChanged(fs::path(scenesDir) / name, out.bytes);
    for (const auto& [name, out] : objects) writeIfChanged(fs::path(objectsDir) / name, out.bytes);
    // Counts every output compiled, including those writeIfChanged left alone.
    return BuildSummary{static_cast<int>(scenes.size()), static_cast<int>(objects.size())};
}

std::string dumpFile(const std::string& path, std::optional<SceneFormat> format,
                     const std::string& objectsDir) {
    std::vector<uint8_t> bytes = readBytes(path);
    Description d;
    // The length test guards memcmp against short files. This branch comes before any use of the
    // format argument, which object files ignore.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "FORM", 4) == 0) {
        d.isObject = true;
        d.object = decodeObject(bytes, path);
        // decodeObject leaves the name empty, as the bytes do not hold it, so it comes from the
        // path.
        d.object.file = lowerCase(fs::path(path).filename().string());
        return dumpDescription(d);
    }
    // A given format skips the size test. Otherwise 32992 bytes (2 x 16496) are current, 29088 (3
    // x 9696) are old, and an empty file is refused.
    if (!format) {
        // No record size divides both (their least common multiple is
        // larger than a whole file), so the size tells the format.
        if (!bytes.empty() && bytes.size() % 16496 == 0) format = SceneFormat::current;
        else if (!bytes.empty() && bytes.size() % 9696 == 0) format = SceneFormat::old;
        else
            throw DescriptionError(path + ": " + std::to_string(bytes.size()) +
                                   " bytes is no whole number of scene records; give the format");
    }
    d.scene = decodeScene(bytes, *format, path);
    if (!objectsDir.empty()) {
        std::set<std::string> done;
        for (const DescEntry& entry : d.scene.entries) {
            std::string objectFile = objectFileOf(entry.object);
            // insert reports false for a name seen before, so an object shared by several entries
            // is inlined once, at its first use.
            if (objectFile.empty() || !done.insert(objectFile).second) continue;
            fs::path objectPath = fs::path(objectsDir) / objectFile;
            std::error_code ec;
            if (!fs::is_regular_file(objectPath, ec)) continue;  // stays a reference by name
            ObjectDescription object = decodeObject(readBytes(objectPath.string()), objectPath.string());
            // Stored under the resolved name, so that a rebuild finds it when objectFileOf
            // resolves the entry again.
            object.file = objectFile;
            d.scene.objects.push_back(std::move(object));
        }
    }
    return dumpDescription(d);
}

}  // namespace kvrauthor
