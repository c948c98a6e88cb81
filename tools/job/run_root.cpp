/*
 * Puts user scenes into scene slots and points HXHOME at a data root that holds them.
 * placeUserScenes has to come first: it writes the slot numbers into the settings, and RunRoot
 * reads them to learn which installed file each user scene replaces. RunRoot then keeps the
 * variable changed for as long as it lives.
 */
#include "tools/job/run_root.h"

#include <cstdlib>

#include "authoring/user_library.h"
#include "deliverables/scene_files.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"

namespace kvrtool {

namespace {

// A slot of the library of the scene's format other than `taken`.
int32_t slotFor(const Offer& offer, const UserScene& scene, std::optional<int32_t> taken, const char* option) {
    const bool old = userSceneIsOld(scene);
    for (int32_t i = 0; i < offer.sceneCount(); ++i) {
        // Both scenes sharing one slot would need the same file, so the other scene's slot is
        // passed over.
        if (taken && *taken == i) continue;
        if (kvr::sceneFileNumber(*offer.params, i).legacy == old) return i;
    }
    throw UsageError(std::string(option) + ": the user scene '" + scene.name + "' is in the " +
                     (old ? "old" : "current") + " scene format, which " + offer.name() + " does not play");
}

}  // namespace

bool userSceneIsOld(const UserScene& scene) {
    std::string why;
    const std::optional<bool> old = kvrauthor::sceneFileIsOld(scene.sceneFile(), &why);
    if (!old) throw Failure("the user scene '" + scene.name + "': " + why);
    return *old;
}

void placeUserScenes(const Offer& offer, SettingValues& values) {
    // The other scene as it will play: given, or the deliverable's default
    // (which a user scene must not take from it either).
    auto playing = [&](const std::optional<int32_t>& given, kvr::Setting field) -> std::optional<int32_t> {
        // A missing choice is filled from the default only when the deliverable plays two scenes a
        // field; otherwise it stays empty and blocks no slot.
        if (given || offer.params->scenesPerField != 2) return given;
        return static_cast<int32_t>(offer.params->settings.slots[static_cast<int>(field)].defaultValue);
    };
    // With two user scenes the first ignores the second's old slot, and the second then avoids the
    // first's new one. If slots 0 and 1 both have the right format, they get 0 and 1.
    if (values.userScene) {
        values.sceneIndex = slotFor(offer, *values.userScene,
                                    values.userScene2 ? std::nullopt : playing(values.sceneIndex2, kvr::Setting::sceneIndex2),
                                    "--scene");
    }
    if (values.userScene2) {
        values.sceneIndex2 =
            slotFor(offer, *values.userScene2, playing(values.sceneIndex, kvr::Setting::sceneIndex), "--scene2");
    }
}

RunRoot::RunRoot(const Offer& offer, const SettingValues& values, const std::string& installed) {
    struct Placed {
        const UserScene* scene;
        int32_t slot;
    };
    std::vector<Placed> placed;
    // A user scene without a slot is left out.
    if (values.userScene && values.sceneIndex) placed.push_back({&*values.userScene, *values.sceneIndex});
    if (values.userScene2 && values.sceneIndex2) placed.push_back({&*values.userScene2, *values.sceneIndex2});
    if (placed.empty()) return;
    dir_ = std::make_unique<ScratchDirectory>("run-root");
    std::vector<kvrauthor::PlacedScene> scenes;
    for (const Placed& p : placed) {
        scenes.push_back({p.scene->name, p.scene->sceneFile(), p.scene->objectsDir(), sceneFile(offer, p.slot)});
    }
    const std::string why = kvrauthor::makeRunRoot(installed, dir_->path(), scenes);
    // Thrown before HXHOME is touched, so a failed construction leaves the environment as it was.
    if (!why.empty()) throw Failure(why);
    const std::string root = dir_->path();
    // Copied before setenv, which may invalidate the pointer. It stays empty when the variable was
    // not set, and the destructor then removes it instead of setting it to an empty text.
    if (const char* value = std::getenv("HXHOME")) previous_ = value;
    ::setenv("HXHOME", root.c_str(), 1);
}

// HXHOME is restored before dir_ is released. The variable belongs to the whole process, so
// overlapping instances must end in reverse order.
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
