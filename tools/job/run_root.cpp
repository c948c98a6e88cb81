#include "tools/job/run_root.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "authoring/file_bytes.h"
#include "deliverables/scene_files.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kCurrentRecord = 16496;
constexpr uintmax_t kOldRecord = 9696;
constexpr const char* kObjects = "/programs/kvr/objects";

std::vector<uint8_t> bytesOf(const std::string& path) {
    try {
        return kvrauthor::readFileBytes(path);
    } catch (const kvrauthor::FormatError& e) {
        throw Failure(e.what());
    }
}

// A slot of the library of the scene's format other than `taken`.
int32_t slotFor(const Offer& offer, const UserScene& scene, std::optional<int32_t> taken, const char* option) {
    const bool old = userSceneIsOld(scene);
    for (int32_t i = 0; i < offer.sceneCount(); ++i) {
        if (taken && *taken == i) continue;
        if (kvr::sceneFileNumber(*offer.params, i).legacy == old) return i;
    }
    throw UsageError(std::string(option) + ": the user scene '" + scene.name + "' is in the " +
                     (old ? "old" : "current") + " scene format, which " + offer.name() + " does not play");
}

// Links every file below `from` into the same place below `to`.
void mirror(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to, error);
    if (error) throw Failure("cannot make the run's data root " + to.string() + ": " + error.message());
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        std::error_code e;
        if (it->is_directory(e)) {
            mirror(it->path(), target);
        } else {
            fs::create_symlink(it->path(), target, e);
            if (e) throw Failure("cannot link " + it->path().string() + " into the run's data root: " + e.message());
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        throw Failure("cannot read the installed library " + from.string() + ": " + error.message());
    }
}

void place(const std::string& from, const fs::path& to) {
    std::error_code error;
    fs::remove(to, error);
    fs::copy_file(from, to, error);
    if (error) throw Failure("cannot copy " + from + " into the run's data root: " + error.message());
}

}  // namespace

bool userSceneIsOld(const UserScene& scene) {
    std::error_code error;
    const uintmax_t size = fs::file_size(scene.sceneFile(), error);
    if (error) throw Failure("the user scene '" + scene.name + "' has no scene file " + scene.sceneFile());
    if (size > 0 && size % kCurrentRecord == 0) return false;
    if (size > 0 && size % kOldRecord == 0) return true;
    throw Failure("the scene file " + scene.sceneFile() + " of the user scene '" + scene.name + "' has " +
                  std::to_string(size) + " bytes, no whole number of scene records");
}

void placeUserScenes(const Offer& offer, SettingValues& values) {
    if (values.userScene) {
        values.sceneIndex = slotFor(offer, *values.userScene, values.userScene2 ? std::nullopt : values.sceneIndex2,
                                    "--scene");
    }
    if (values.userScene2) values.sceneIndex2 = slotFor(offer, *values.userScene2, values.sceneIndex, "--scene2");
}

RunRoot::RunRoot(const Offer& offer, const SettingValues& values, const std::string& installed) {
    struct Placed {
        const UserScene* scene;
        int32_t slot;
    };
    std::vector<Placed> placed;
    if (values.userScene && values.sceneIndex) placed.push_back({&*values.userScene, *values.sceneIndex});
    if (values.userScene2 && values.sceneIndex2) placed.push_back({&*values.userScene2, *values.sceneIndex2});
    if (placed.empty()) return;
    dir_ = std::make_unique<ScratchDirectory>("run-root");
    const fs::path root = dir_->path();
    mirror(installed, root);
    fs::create_directories(root.string() + kObjects);
    // Which user scene put each object there, for clashes.
    std::vector<std::pair<std::string, std::string>> ownObjects;
    for (const Placed& p : placed) {
        const std::string slotFile = sceneFile(offer, p.slot);
        place(p.scene->sceneFile(), root.string() + slotFile);
        std::error_code error;
        for (fs::directory_iterator it(p.scene->objectsDir(), error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file()) continue;
            const std::string name = it->path().filename().string();
            const fs::path target = root.string() + kObjects + "/" + name;
            const std::vector<uint8_t> bytes = bytesOf(it->path().string());
            bool mine = false;
            for (const auto& [object, owner] : ownObjects) {
                if (object != name) continue;
                if (bytesOf(target.string()) != bytes) {
                    throw Failure("the user scenes '" + owner + "' and '" + p.scene->name +
                                  "' both define the object file " + name + ", differently; rename one of them");
                }
                mine = true;
            }
            if (mine) continue;
            std::error_code e;
            if (fs::exists(target, e) && bytesOf(target.string()) != bytes) {
                throw Failure("the user scene '" + p.scene->name + "' defines the object file " + name +
                              ", which the installed library holds with other contents; rename the object");
            }
            place(it->path().string(), target);
            ownObjects.emplace_back(name, p.scene->name);
        }
    }
    if (const char* value = std::getenv("HXHOME")) previous_ = value;
    ::setenv("HXHOME", root.c_str(), 1);
}

RunRoot::~RunRoot() {
    if (!dir_) return;
    if (previous_) {
        ::setenv("HXHOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("HXHOME");
    }
}

std::string RunRoot::path() const { return dir_ ? dir_->path() : std::string(); }

}  // namespace kvrtool
