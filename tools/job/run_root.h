// How a scene of the user's library reaches a plug-in that reads only its
// own scene files (HXHOME + its scene template with a two-digit number):
// the run gets a data root of its own, a mirror of the installed one (a
// link to each of its files) in which the user scene's file stands in the
// place of one scene slot, and its objects beside the installed ones. The
// plug-in's file rules and the host's calls stay as they are.
#ifndef KVR_TOOLS_JOB_RUN_ROOT_H
#define KVR_TOOLS_JOB_RUN_ROOT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/job/catalogue.h"
#include "tools/job/scene_library.h"
#include "tools/job/settings.h"

namespace kvrtool {

class ScratchDirectory;

// True when the scene file is in the old format (whole 9696-byte records),
// false for the current one; Failure when it is neither.
bool userSceneIsOld(const UserScene& scene);

// Gives each user scene of `values` the scene slot it plays in: a slot of
// the library of its format that the other scene does not take. Throws
// UsageError when the deliverable has no such slot.
void placeUserScenes(const Offer& offer, SettingValues& values);

class RunRoot {
public:
    // Nothing is made when `values` names no user scene. Otherwise the
    // mirror of `installed` is made and HXHOME points at it until the
    // record goes. Throws Failure (an object file of the user scene that
    // the installed library holds with other contents, a clash of two user
    // scenes' objects, a file that cannot be copied).
    RunRoot(const Offer& offer, const SettingValues& values, const std::string& installed);
    ~RunRoot();
    RunRoot(const RunRoot&) = delete;
    RunRoot& operator=(const RunRoot&) = delete;

    bool active() const { return dir_ != nullptr; }
    std::string path() const;

private:
    std::unique_ptr<ScratchDirectory> dir_;
    std::optional<std::string> previous_;  // HXHOME before
};

}  // namespace kvrtool

#endif
