/*
 * Turns two RGBA frames and a set of parameter values into one output frame by running a
 * deliverable inside the reference host. Both render and renderField end in renderIndex, which
 * loads the deliverable, reduces the settings to a SetUpKey, sets up a session when that key
 * differs from the prepared one, and renders one field. Clips, field size and HXHOME belong to the
 * whole process, so renderIndex holds hostLock throughout and the helpers it calls take no lock of
 * their own. User scenes play from a temporary data root that is owned by runRoot_ and removed
 * with the session. When a step fails, clip A is copied to the output and the reason is printed
 * once.
 */
#include "frei0r/transition.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "authoring/scene_check.h"
#include "authoring/user_library.h"
#include "deliverables/catalogue.h"
#include "deliverables/scene_files.h"
#include "frei0r/colour_frames.h"
#include "frei0r/locations.h"
#include "host/data_root.h"
#include "host/plugin.h"
#include "host/session.h"

namespace kvrf0r {

// One lock serves all transitions, because the host's clips, field size and HXHOME are shared by
// the process. The local static is built at first use, so it does not depend on the order in which
// static objects start.
std::mutex& hostLock() {
    static std::mutex lock;
    return lock;
}

// The flag is a plain static without a lock; ensureLoaded calls this with hostLock held. A failure
// leaves it false, so a later call tries again.
bool promoteHostToGlobalScope(std::string* error) {
    static bool done = false;
    if (done) return true;
    // The library that defines the host functions is already loaded (this
    // library links it); reopening it with RTLD_NOLOAD | RTLD_GLOBAL only
    // widens its scope. The handle is kept for the life of the process.
    Dl_info info{};
    // The address of one host function is enough for dladdr to name the library that contains it.
    if (::dladdr(reinterpret_cast<void*>(&opGetField), &info) == 0 || info.dli_fname == nullptr) {
        if (error) *error = "cannot find the library of the reference host";
        return false;
    }
    // With RTLD_NOLOAD, dlopen returns null if that library is not already loaded, so a second
    // copy of the host cannot come in by this route.
    if (::dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr) {
        // dlerror is read once and kept, because reading it clears the message; it may also be
        // null.
        const char* why = ::dlerror();
        if (error) {
            *error = std::string("cannot make the reference host's functions visible: ") +
                     (why ? why : info.dli_fname);
        }
        return false;
    }
    done = true;
    return true;
}

void defaultDataHome() {
    kvrhost::exportDataRoot(defaultSceneRoot());  // the user's choice always wins
}

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// stat follows symbolic links, so a link to a regular file counts as a file, while a folder does
// not.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// HXHOME names `root` while the record lives (nothing changes for an empty
// root), then again what it named before.
class DataRootDuring {
public:
    explicit DataRootDuring(const std::string& root) : active_(!root.empty()) {
        if (!active_) return;
        // The old value is copied into a string, because the pointer from getenv may stop being
        // valid once setenv changes the variable.
        if (const char* value = std::getenv("HXHOME")) previous_ = value;
        ::setenv("HXHOME", root.c_str(), 1);
    }
    // An empty previous_ means HXHOME was unset before, which is not the same as set to an empty
    // string, so it is unset again.
    ~DataRootDuring() {
        if (!active_) return;
        if (previous_) {
            ::setenv("HXHOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("HXHOME");
        }
    }
    // A copy would restore HXHOME a second time, possibly over a newer value.
    DataRootDuring(const DataRootDuring&) = delete;
    DataRootDuring& operator=(const DataRootDuring&) = delete;

private:
    bool active_;
    std::optional<std::string> previous_;
};

// The error_code form does not throw on file errors, which matters because the destructor calls
// this. An empty path means there is no data root to remove.
void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

// The file of scene slot `index` below a data root: "/programs/kvr/scenes/...".
std::string slotFile(const kvr::DeliverableParams& params, uint32_t index) {
    // The template is copied and the scene number is written into the copy in place. An empty
    // result means the number could not be written.
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(params, static_cast<int32_t>(index));
    std::string file = number.sceneTemplate;
    if (!kvr::writeSceneNumber(file.data(), file.size(), number.number)) return "";
    return file;
}

}  // namespace

// Hands out one record per catalogue entry, built on the first request and owned by the static
// vector. A null name is looked up as an empty one, and an unknown name gives null.
Transition* sharedTransition(const char* deliverableName) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<Transition>> transitions(kvr::kCatalogue.size());
    const kvr::DeliverableParams* params = kvr::findDeliverable(deliverableName ? deliverableName : "");
    if (params == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < kvr::kCatalogue.size(); ++i) {
        // findDeliverable's result is compared by address, so the position in the catalogue is
        // also the position in `transitions`.
        if (kvr::kCatalogue[i] != params) continue;
        if (!transitions[i]) transitions[i] = std::make_unique<Transition>(*params);
        return transitions[i].get();
    }
    return nullptr;
}

// The lower-cased name becomes the prefix of printed messages: a deliverable named "Abc" reports
// as "frei0r.abc".
Transition::Transition(const kvr::DeliverableParams& params)
    : params_(params), table_(parameterTable(params)), service_("frei0r." + lowerCase(params.name)) {}

// At the end of the process the host's own state may be gone before this
// record: a deliverable still set up is left as it is, not torn down.
Transition::~Transition() {
    if (session_) session_->abandon();
    removeTree(runRoot_);
}

void Transition::instanceCreated() {
    std::lock_guard<std::mutex> guard(hostLock());
    ++instances_;
}

void Transition::instanceDestroyed() {
    std::lock_guard<std::mutex> guard(hostLock());
    // The count stops at zero, so one destroy too many cannot wrap it. At zero the session and
    // data root go, but the loaded deliverable and the remembered failures stay until shutdown.
    if (instances_ > 0) --instances_;
    if (instances_ == 0) tearDown();
}

void Transition::shutdown() {
    std::lock_guard<std::mutex> guard(hostLock());
    // The session was built on *plugin_, so it must be gone before the deliverable is released.
    tearDown();
    plugin_.reset();
    // Forgetting the failures, the scene checks and the printed messages lets the next render try
    // everything afresh and report it again.
    loadFailed_ = false;
    failedKeyValid_ = false;
    unmadeRootKey_.reset();
    reports_.clear();
    checkedScenes_.clear();
}

void Transition::report(const std::string& reason) {
    // Each distinct reason once: an editor renders many frames a second.
    if (std::find(reports_.begin(), reports_.end(), reason) != reports_.end()) return;
    reports_.push_back(reason);
    std::fprintf(stderr, "%s: %s; the frame shows clip A unchanged\n", service_.c_str(),
                 reason.c_str());
}

// Shares reports_ with report, so a text is printed once whichever of the two sees it first. A
// warning does not stop the frame from being rendered.
void Transition::warn(const std::string& warning) {
    if (std::find(reports_.begin(), reports_.end(), warning) != reports_.end()) return;
    reports_.push_back(warning);
    std::fprintf(stderr, "%s: warning: %s\n", service_.c_str(), warning.c_str());
}

// Checks the scenes of `key` below `home` before set-up. An installed scene's result is kept in
// checkedScenes_ by index until shutdown. The loop goes on after a bad scene, so that both scenes
// get their report.
bool Transition::scenesUsable(const SetUpKey& key, const std::string& home) {
    std::vector<uint32_t> indexes = {key.scene};
    // The second scene is looked at only where the deliverable plays two scenes per field.
    if (params_.scenesPerField == 2) indexes.push_back(key.scene2);
    bool usable = true;
    for (const uint32_t index : indexes) {
        // A user scene's slot is checked at each of its set-ups (its file
        // is not the installed one).
        const UserPick& user = index == key.scene ? key.user : key.user2;
        if (!user.name.empty()) {
            const kvrauthor::SceneCheck check =
                kvrauthor::checkScene(home, slotFile(params_, index), kvr::sceneFileNumber(params_, static_cast<int32_t>(index)).legacy);
            const std::string label = "user scene '" + user.name + "'";
            for (const std::string& w : check.warnings) warn(label + ": " + w);
            // A scene file that is missing does not count as unusable here; the set-up that
            // follows fails on it and names the path.
            if (!check.error.empty() && check.sceneFileFound) {
                report(label + ": " + check.error);
                usable = false;
            }
            continue;
        }
        auto checked = checkedScenes_.find(index);
        if (checked == checkedScenes_.end()) {
            const kvr::SceneFileNumber number = kvr::sceneFileNumber(params_, static_cast<int32_t>(index));
            std::string file = number.sceneTemplate;
            std::string error;
            // Scenes are shown counting from 1, so index 0 is "scene 1". Widening first keeps
            // index 4294967295 from wrapping round to "scene 0".
            const std::string label = "scene " + std::to_string(uint64_t{index} + 1);
            // An index outside the offered scenes is refused without looking for a file, and the
            // refusal is cached like any other result.
            if (!kvr::sceneIndexOffered(params_, index) || !kvr::writeSceneNumber(file.data(), file.size(), number.number)) {
                error = label + " is outside the scenes 1 to " + std::to_string(params_.sceneCount);
            } else {
                const kvrauthor::SceneCheck check = kvrauthor::checkScene(home, file, number.legacy);
                // A missing scene file fails the set-up, explained there.
                for (const std::string& w : check.warnings) warn(label + ": " + w);
                if (!check.error.empty() && check.sceneFileFound) error = label + ": " + check.error;
            }
            // An empty string is cached for a usable scene, so its file is not checked again for
            // later set-ups.
            checked = checkedScenes_.emplace(index, error).first;
        }
        if (!checked->second.empty()) {
            report(checked->second);
            usable = false;
        }
    }
    return usable;
}

// Joins the described entries with "; " and gives an empty string for an empty journal, which
// callers use to leave out the brackets.
std::string Transition::journalText(const std::vector<kvrhost::LogEntry>& entries) {
    std::string text;
    for (const kvrhost::LogEntry& entry : entries) {
        text += (text.empty() ? "" : "; ") + kvrhost::describe(entry);
    }
    return text;
}

// Loads the deliverable once; a failure is not retried until shutdown.
bool Transition::ensureLoaded() {
    if (plugin_) return true;
    if (loadFailed_) return false;
    std::string why;
    if (!promoteHostToGlobalScope(&why)) {
        loadFailed_ = true;
        report(why);
        return false;
    }
    // Plugin::load reports failure by throwing. Catching it here turns it into a plain false,
    // after which renderIndex shows clip A.
    try {
        plugin_ = kvrhost::Plugin::load(pluginToLoad(params_.name));
    } catch (const std::exception& e) {
        loadFailed_ = true;
        report(std::string(e.what()) + " (KVR_PLUGIN_DIR names the folder of " + params_.name +
               ".so)");
        return false;
    }
    return true;
}

// Uses HXHOME as it stands at the moment of the call, so during a set-up with user scenes the path
// lies in the temporary data root.
std::string Transition::scenePath(uint32_t sceneIndex) const {
    const char* home = std::getenv("HXHOME");
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(params_, static_cast<int32_t>(sceneIndex));
    std::string file = number.sceneTemplate;
    if (!kvr::writeSceneNumber(file.data(), file.size(), number.number)) return "";
    return std::string(home ? home : "") + file;
}

// Says why set-up failed, from the journal entry the deliverable wrote.
std::string Transition::setUpFailure(const SetUpKey& key, const kvrhost::Session& session) const {
    // Must run while the DataRootDuring of the set-up is still alive, or the path and HXHOME in
    // the message would not be those the deliverable used.
    const std::vector<kvrhost::LogEntry> entries = session.journal();
    const std::string journal = journalText(entries);
    // The last journal entry decides the explanation; 0 stands for an empty journal.
    int32_t code = entries.empty() ? 0 : entries.back().code;
    const char* home = std::getenv("HXHOME");
    std::string reason;
    // The test for 0 comes first, so an empty journal cannot match a scene code that is itself 0.
    if (code != 0 && (code == params_.setupCodes.firstScene || code == params_.setupCodes.secondScene)) {
        const uint32_t index = code == params_.setupCodes.firstScene ? key.scene : key.scene2;
        const std::string path = scenePath(index);
        reason = "cannot load scene " + std::to_string(index + 1) + ": " +
                 (fileExists(path) ? "cannot read " : "no scene file ") + path +
                 " (HXHOME is '" + (home ? home : "") +
                 "'; it names the folder that holds programs/kvr/scenes)";
    } else if (code != 0) {
        reason = "the deliverable could not set up (out of memory?)";
    } else {
        reason = "the deliverable could not set up";
    }
    if (!journal.empty()) reason += " [" + journal + "]";
    for (const std::string& refused : session.refusals()) reason += "; the host refused " + refused;
    return reason;
}

// The session goes before the data root it was set up from. Clearing the path makes a second call
// harmless, and ensureSetUp relies on that.
void Transition::tearDown() {
    session_.reset();
    removeTree(runRoot_);
    runRoot_.clear();
}

// Resolves the named user scenes into `key`. A name that resolves changes the slot and fills the
// pick; one that does not leaves both as they were and gives a warning. If no name resolves, `key`
// is unchanged, which renderIndex tests for.
void Transition::pickUserScenes(const Settings& settings, SetUpKey& key) {
    std::string names[2];
    for (const auto& [field, name] : settings.userScenes) {
        if (field == kvr::Setting::sceneIndex) names[0] = name;
        if (field == kvr::Setting::sceneIndex2 && params_.scenesPerField == 2) names[1] = name;
    }
    // The user scene of one parameter, or nothing with the reason reported.
    auto find = [&](const std::string& name, const char* parameter, uint32_t installed, UserPick& pick,
                    bool& old) {
        std::string why;
        struct stat st {};
        const std::optional<std::string> library = kvrauthor::userLibraryFolder();
        // The name is checked before it becomes part of a path, so a badly formed one is refused
        // without touching the file system.
        if (!kvrauthor::userSceneNameWellFormed(name)) {
            why = "is no scene name (1 to " + std::to_string(kvrauthor::kMaxUserSceneNameLength) +
                  " lower-case letters, digits, '-' and '_', starting with a letter)";
        } else if (!library) {
            why = "cannot be looked up: the user's scene library has no place (set XDG_DATA_HOME or HOME to an "
                  "absolute folder)";
        } else {
            pick.folder = *library + "/scenes/" + name;
            const std::string file = pick.folder + "/" + name + ".sce";
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                // Failure is recognised below by a filled `why`, not by the empty optional, so
                // each refusal has to leave a text there.
                why = "names no scene of the user's library (there is no " + file + ")";
            } else if (const std::optional<bool> format = kvrauthor::sceneFileIsOld(file, &why)) {
                old = *format;
            }
        }
        if (!why.empty()) {
            warn(std::string(parameter) + " " + kvrauthor::shownSceneName(name) + " " + why + "; scene " +
                 std::to_string(uint64_t{installed} + 1) + " plays instead");
            // The folder may already be filled in, so the pick is cleared to compare equal to one
            // without a user scene.
            pick = UserPick{};
            return false;
        }
        pick.name = name;
        // Size and modification time are part of the key, so an edited scene file gives a
        // different key and a new set-up, even under the same name.
        pick.size = static_cast<int64_t>(st.st_size);
        // Whole nanoseconds: 1700000000 s and 5 ns become 1700000000000000005, so two edits within
        // one second can still be told apart.
        pick.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return true;
    };
    // A slot of the library of the scene's format other than `taken`, as
    // the kvr program chooses it.
    auto slotFor = [&](bool old, std::optional<uint32_t> taken) -> std::optional<uint32_t> {
        // Takes the lowest slot of the wanted format. If slots 0 and 1 both have it and 0 is
        // taken, the result is 1; with no match the result is empty.
        for (int32_t i = 0; i < params_.sceneCount; ++i) {
            if (taken && *taken == static_cast<uint32_t>(i)) continue;
            if (kvr::sceneFileNumber(params_, i).legacy == old) return static_cast<uint32_t>(i);
        }
        return std::nullopt;
    };
    // `slot` still holds the installed scene while the name is looked up, so that the warnings can
    // say which scene plays instead. It is replaced once a fitting slot is known.
    auto placeIn = [&](const std::string& name, const char* parameter, uint32_t& slot, UserPick& pick,
                       std::optional<uint32_t> taken) {
        bool old = false;
        if (name.empty() || !find(name, parameter, slot, pick, old)) return;
        const std::optional<uint32_t> chosen = slotFor(old, taken);
        if (!chosen) {
            warn(std::string(parameter) + " '" + name + "' is in the " + (old ? "old" : "current") +
                 " scene format, which " + params_.name + " does not play; scene " +
                 std::to_string(uint64_t{slot} + 1) + " plays instead");
            pick = UserPick{};
            return;
        }
        slot = *chosen;
    };
    const bool two = params_.scenesPerField == 2;
    std::optional<uint32_t> taken;
    // The first user scene must keep off the slot of an installed second scene, or its file would
    // replace that scene too. If the second is also named, nothing is reserved, as it is placed
    // afterwards.
    if (two && names[1].empty()) taken = key.scene2;
    placeIn(names[0], "user scene", key.scene, key.user, taken);
    // The order matters: key.scene already holds the slot the first scene ended up in, and the
    // second must avoid that one.
    if (two) placeIn(names[1], "user scene 2", key.scene2, key.user2, key.scene);
}

// Returns a new folder that the caller owns, or an empty string after a warning.
std::string Transition::makeRunRootFor(const SetUpKey& key) {
    const char* home = std::getenv("HXHOME");
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kvr-frei0r-XXXXXX").string();
    // On an error temp_directory_path gives an empty path, so the pattern is built again below
    // /tmp.
    if (error) pattern = "/tmp/kvr-frei0r-XXXXXX";
    // mkdtemp replaces the X characters in place; from here on `pattern` is the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        warn("cannot make a data root for the user scenes in " + pattern + ": " + std::strerror(errno) +
             "; the installed scenes play instead");
        return "";
    }
    std::vector<kvrauthor::PlacedScene> placed;
    auto add = [&](const UserPick& pick, uint32_t slot) {
        if (pick.name.empty()) return;
        placed.push_back({pick.name, pick.folder + "/" + pick.name + ".sce", pick.folder + "/objects",
                          slotFile(params_, slot)});
    };
    add(key.user, key.scene);
    add(key.user2, key.scene2);
    // `home` is still the installed data root here, because HXHOME is switched to the new folder
    // later, in ensureSetUp.
    const std::string why = kvrauthor::makeRunRoot(home ? home : "", pattern, placed);
    if (!why.empty()) {
        // The folder may be partly filled, so it is removed before giving up.
        removeTree(pattern);
        warn(why + "; the installed scenes play instead");
        return "";
    }
    return pattern;
}

// Sets the deliverable up for `key` unless it already is. A failure is
// reported and remembered, so that the same settings are not tried again
// for every frame.
bool Transition::ensureSetUp(const SetUpKey& key, const Settings& settings, std::string root) {
    // `root` is passed by value and owned from here: it is either removed or moved into runRoot_,
    // so no path through this function leaves the folder behind.
    if (session_ && preparedKey_ == key) {
        removeTree(root);
        return true;
    }
    // The old set-up must go before runRoot_ is assigned, since tearDown removes whatever folder
    // runRoot_ names at that moment.
    tearDown();
    runRoot_ = std::move(root);  // removed with the set-up
    // Only the latest failed key is remembered. tearDown here removes the root that was just taken
    // over.
    if (failedKeyValid_ && failedKey_ == key) {
        tearDown();
        return false;
    }
    const char* installed = std::getenv("HXHOME");
    if (!scenesUsable(key, runRoot_.empty() ? std::string(installed ? installed : "") : runRoot_)) {
        tearDown();
        failedKeyValid_ = true;
        failedKey_ = key;
        return false;
    }

    // Quality and field size are put in place before the session is built, because set-up depends
    // on them. A null choice means there is no quality entry to write.
    if (ChoiceEntry* choice = plugin_->qualityChoice()) choice->qualityValue = settings.qualityValue;
    kvrhost::setFieldSize(key.width, key.height);
    kvrhost::RunOptions options;
    options.flags = key.runFlags;
    std::unique_ptr<kvrhost::Session> session;
    std::string reason;
    {
        // The deliverable reads its scenes from HXHOME while it sets up.
        const DataRootDuring during(runRoot_);
        session = std::make_unique<kvrhost::Session>(*plugin_, key.fieldCount, options);
        if (!session->ready()) reason = setUpFailure(key, *session);
    }
    if (!session->ready()) {
        session.reset();  // whatever the failed set-up obtained goes back at once
        tearDown();
        failedKeyValid_ = true;
        failedKey_ = key;
        report(reason);
        return false;
    }
    // The failure mark is cleared and the session stored together with its key, so preparedKey_
    // describes session_ whenever there is one.
    failedKeyValid_ = false;
    session_ = std::move(session);
    preparedKey_ = key;
    return true;
}

// A progress of 0.5 becomes field 500 of the 1001 fields.
void Transition::render(const Values& values, double time, int width, int height, const uint32_t* a,
                        const uint32_t* b, uint32_t* out) {
    renderIndex(values, fieldIndexFor(effectiveProgress(values, time)), kFieldCount, width, height, a, b,
                out, 0);
}

void Transition::renderField(const Values& values, uint32_t fieldIndex, uint32_t fieldCount, int width,
                             int height, const uint32_t* a, const uint32_t* b, uint32_t* out,
                             uint32_t runFlags) {
    // A count of 0 is treated as 1, because fieldCount - 1 would otherwise wrap to a huge index.
    // Index 30 of 25 fields is rendered as field 24.
    if (fieldCount == 0) fieldCount = 1;
    renderIndex(values, fieldIndex < fieldCount ? fieldIndex : fieldCount - 1, fieldCount, width, height, a,
                b, out, runFlags);
}

void Transition::renderIndex(const Values& values, uint32_t index, uint32_t count, int width, int height,
                             const uint32_t* a, const uint32_t* b, uint32_t* out, uint32_t runFlags) {
    // Without a size, clip A or an output there is nothing to show, so the output is left
    // untouched. A missing clip B is handled further down, as clip A can still be shown then.
    if (width <= 0 || height <= 0 || a == nullptr || out == nullptr) return;
    // The cast comes first so that the whole product is computed in size_t rather than int.
    const size_t bytes = static_cast<size_t>(width) * height * 4u;
    std::lock_guard<std::mutex> guard(hostLock());
    auto showA = [&] {
        // memmove allows the two buffers to overlap. Clip A is still intact at this point, because
        // `out` is not written before the last step.
        if (out != a) std::memmove(out, a, bytes);
    };
    if (b == nullptr) {
        report("the editor passed no frame of clip B");
        return showA();
    }
    if (width > kMaxFrameWidth || height > kMaxFrameHeight) {
        report("frames of " + std::to_string(width) + " x " + std::to_string(height) +
               " are larger than the transition can render: at most " + std::to_string(kMaxFrameWidth) +
               " pixels wide and " + std::to_string(kMaxFrameHeight) + " high");
        return showA();
    }
    if (!ensureLoaded()) return showA();

    // The host is shared between transitions, so it is reset here and again on each way out below.
    kvrhost::reset();
    Settings settings = settingsFor(params_, values);
    SetUpKey key;
    key.width = width;
    key.height = height;
    for (const auto& [field, value] : settings.words) {
        if (field == kvr::Setting::sceneIndex) key.scene = value;
        if (field == kvr::Setting::sceneIndex2) key.scene2 = value;
    }
    key.quality = settings.qualityValue;
    key.fieldCount = count;
    key.runFlags = runFlags;
    // The user scenes, each in the slot it plays in, through a data root
    // made when the deliverable is set up for them (not for every frame).
    std::string root;
    if (!settings.userScenes.empty()) {
        // The user scenes are tried on a copy, so `key` still describes the installed scenes if
        // the data root cannot be made.
        SetUpKey userKey = key;
        pickUserScenes(settings, userKey);
        if (userKey != key) {
            const bool prepared = session_ && preparedKey_ == userKey;
            const bool failed = failedKeyValid_ && failedKey_ == userKey;
            // A data root that could not be made is not tried again for
            // every frame: the installed scenes play.
            const bool unmade = unmadeRootKey_ && *unmadeRootKey_ == userKey;
            // A prepared key already has its data root, and a failed one will be refused by
            // ensureSetUp, so neither needs a new folder.
            if (!prepared && !failed && !unmade) {
                root = makeRunRootFor(userKey);
                if (root.empty()) unmadeRootKey_ = userKey;
            }
            // A failed user key is still taken over, so that ensureSetUp recognises it and clip A
            // is shown. An unmade one is not, and the installed scenes play.
            if (prepared || failed || !root.empty()) key = userKey;
        }
    }
    // A user scene may have moved to another slot, so the slots in the key are written back for
    // the settings block to select the scenes that set-up loads.
    for (auto& [field, value] : settings.words) {
        if (field == kvr::Setting::sceneIndex) value = key.scene;
        if (field == kvr::Setting::sceneIndex2) value = key.scene2;
    }
    // The block is written on every frame, before set-up, because a session that is reused must
    // see the current values too.
    writeSettings(plugin_->settings(), params_.settings, settings);
    if (!ensureSetUp(key, settings, std::move(root))) {
        kvrhost::reset();
        return showA();
    }

    // Both sources answer every field index with the frame at hand.
    rgbaToField(a, width, height, fieldA_);
    rgbaToField(b, width, height, fieldB_);
    kvrhost::Clip clipA;
    // The producer captures `this` and hands out fieldA_, so the conversions above must come
    // before the field is rendered.
    clipA.producer = [this](uint32_t) { return fieldA_; };
    clipA.producedCount = count;
    kvrhost::Clip clipB;
    clipB.producer = [this](uint32_t) { return fieldB_; };
    clipB.producedCount = count;
    kvrhost::setClip(0, std::move(clipA));
    kvrhost::setClip(1, std::move(clipB));
    // ensureSetUp sets the size only when it builds a new session, so a frame that reuses one
    // needs it set here.
    kvrhost::setFieldSize(width, height);

    const kvrhost::FieldOutcome outcome = session_->field(index);
    const kvrhost::PutField* put = outcome.picture;
    // `put` is read only after ok() has passed. A picture of another size is refused, because the
    // output buffer holds exactly width x height pixels.
    if (!outcome.ok() || put->picture.width != width || put->picture.height != height) {
        std::string reason = "the deliverable could not render the frame";
        if (!outcome.ok() && outcome.status != kvrhost::FieldOutcome::Status::failed) {
            reason += " (" + kvrhost::describe(outcome, index, count) + ")";
        }
        // The session is kept after a failed field, so the next frame is tried without a new
        // set-up.
        const std::string journal = journalText(session_->journal());
        if (!journal.empty()) reason += " [" + journal + "]";
        for (const std::string& refused : session_->refusals()) reason += "; the host refused " + refused;
        kvrhost::reset();
        report(reason);
        return showA();
    }
    // The picture is converted before the host is reset, since `put` merely points at it.
    fieldToRgba(put->picture, out);
    kvrhost::reset();
}

}  // namespace kvrf0r
