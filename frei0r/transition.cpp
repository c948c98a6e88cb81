#include "frei0r/transition.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authoring/scene_check.h"
#include "deliverables/catalogue.h"
#include "deliverables/scene_files.h"
#include "frei0r/colour_frames.h"
#include "frei0r/locations.h"
#include "host/data_root.h"
#include "host/plugin.h"
#include "host/session.h"

namespace kvrf0r {

std::mutex& hostLock() {
    static std::mutex lock;
    return lock;
}

bool promoteHostToGlobalScope(std::string* error) {
    static bool done = false;
    if (done) return true;
    // The library that defines the host functions is already loaded (this
    // library links it); reopening it with RTLD_NOLOAD | RTLD_GLOBAL only
    // widens its scope. The handle is kept for the life of the process.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&opGetField), &info) == 0 || info.dli_fname == nullptr) {
        if (error) *error = "cannot find the library of the reference host";
        return false;
    }
    if (::dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr) {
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
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Transition* sharedTransition(const char* deliverableName) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<Transition>> transitions(kvr::kCatalogue.size());
    const kvr::DeliverableParams* params = kvr::findDeliverable(deliverableName ? deliverableName : "");
    if (params == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < kvr::kCatalogue.size(); ++i) {
        if (kvr::kCatalogue[i] != params) continue;
        if (!transitions[i]) transitions[i] = std::make_unique<Transition>(*params);
        return transitions[i].get();
    }
    return nullptr;
}

Transition::Transition(const kvr::DeliverableParams& params)
    : params_(params), table_(parameterTable(params)), service_("frei0r." + lowerCase(params.name)) {}

// At the end of the process the host's own state may be gone before this
// record: a deliverable still set up is left as it is, not torn down.
Transition::~Transition() {
    if (session_) session_->abandon();
}

void Transition::instanceCreated() {
    std::lock_guard<std::mutex> guard(hostLock());
    ++instances_;
}

void Transition::instanceDestroyed() {
    std::lock_guard<std::mutex> guard(hostLock());
    if (instances_ > 0) --instances_;
    if (instances_ == 0) tearDown();
}

void Transition::shutdown() {
    std::lock_guard<std::mutex> guard(hostLock());
    tearDown();
    plugin_.reset();
    loadFailed_ = false;
    failedKeyValid_ = false;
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

void Transition::warn(const std::string& warning) {
    if (std::find(reports_.begin(), reports_.end(), warning) != reports_.end()) return;
    reports_.push_back(warning);
    std::fprintf(stderr, "%s: warning: %s\n", service_.c_str(), warning.c_str());
}

bool Transition::scenesUsable(const SetUpKey& key) {
    std::vector<uint32_t> indexes = {key.scene};
    if (params_.scenesPerField == 2) indexes.push_back(key.scene2);
    bool usable = true;
    for (const uint32_t index : indexes) {
        auto checked = checkedScenes_.find(index);
        if (checked == checkedScenes_.end()) {
            const kvr::SceneFileNumber number = kvr::sceneFileNumber(params_, static_cast<int32_t>(index));
            std::string file = number.sceneTemplate;
            std::string error;
            const std::string label = "scene " + std::to_string(uint64_t{index} + 1);
            if (!kvr::sceneIndexOffered(params_, index) || !kvr::writeSceneNumber(file.data(), file.size(), number.number)) {
                error = label + " is outside the scenes 1 to " + std::to_string(params_.sceneCount);
            } else {
                const char* home = std::getenv("HXHOME");
                const kvrauthor::SceneCheck check = kvrauthor::checkScene(home ? home : "", file, number.legacy);
                // A missing scene file fails the set-up, explained there.
                for (const std::string& w : check.warnings) warn(label + ": " + w);
                if (!check.error.empty() && check.sceneFileFound) error = label + ": " + check.error;
            }
            checked = checkedScenes_.emplace(index, error).first;
        }
        if (!checked->second.empty()) {
            report(checked->second);
            usable = false;
        }
    }
    return usable;
}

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

std::string Transition::scenePath(uint32_t sceneIndex) const {
    const char* home = std::getenv("HXHOME");
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(params_, static_cast<int32_t>(sceneIndex));
    std::string file = number.sceneTemplate;
    if (!kvr::writeSceneNumber(file.data(), file.size(), number.number)) return "";
    return std::string(home ? home : "") + file;
}

// Says why set-up failed, from the journal entry the deliverable wrote.
std::string Transition::setUpFailure(const SetUpKey& key, const kvrhost::Session& session) const {
    const std::vector<kvrhost::LogEntry> entries = session.journal();
    const std::string journal = journalText(entries);
    int32_t code = entries.empty() ? 0 : entries.back().code;
    const char* home = std::getenv("HXHOME");
    std::string reason;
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

void Transition::tearDown() { session_.reset(); }

// Sets the deliverable up for `key` unless it already is. A failure is
// reported and remembered, so that the same settings are not tried again
// for every frame.
bool Transition::ensureSetUp(const SetUpKey& key, const Settings& settings) {
    if (session_ && preparedKey_ == key) return true;
    tearDown();
    if (failedKeyValid_ && failedKey_ == key) return false;
    if (!scenesUsable(key)) {
        failedKeyValid_ = true;
        failedKey_ = key;
        return false;
    }

    if (ChoiceEntry* choice = plugin_->qualityChoice()) choice->qualityValue = settings.qualityValue;
    kvrhost::setFieldSize(key.width, key.height);
    kvrhost::RunOptions options;
    options.flags = key.runFlags;
    auto session = std::make_unique<kvrhost::Session>(*plugin_, key.fieldCount, options);
    if (!session->ready()) {
        const std::string reason = setUpFailure(key, *session);
        session.reset();  // whatever the failed set-up obtained goes back at once
        failedKeyValid_ = true;
        failedKey_ = key;
        report(reason);
        return false;
    }
    failedKeyValid_ = false;
    session_ = std::move(session);
    preparedKey_ = key;
    return true;
}

void Transition::render(const Values& values, double time, int width, int height, const uint32_t* a,
                        const uint32_t* b, uint32_t* out) {
    renderIndex(values, fieldIndexFor(effectiveProgress(values, time)), kFieldCount, width, height, a, b,
                out, 0);
}

void Transition::renderField(const Values& values, uint32_t fieldIndex, uint32_t fieldCount, int width,
                             int height, const uint32_t* a, const uint32_t* b, uint32_t* out,
                             uint32_t runFlags) {
    if (fieldCount == 0) fieldCount = 1;
    renderIndex(values, fieldIndex < fieldCount ? fieldIndex : fieldCount - 1, fieldCount, width, height, a,
                b, out, runFlags);
}

void Transition::renderIndex(const Values& values, uint32_t index, uint32_t count, int width, int height,
                             const uint32_t* a, const uint32_t* b, uint32_t* out, uint32_t runFlags) {
    if (width <= 0 || height <= 0 || a == nullptr || out == nullptr) return;
    const size_t bytes = static_cast<size_t>(width) * height * 4u;
    std::lock_guard<std::mutex> guard(hostLock());
    auto showA = [&] {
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

    kvrhost::reset();
    const Settings settings = settingsFor(params_, values);
    writeSettings(plugin_->settings(), params_.settings, settings);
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
    if (!ensureSetUp(key, settings)) {
        kvrhost::reset();
        return showA();
    }

    // Both sources answer every field index with the frame at hand.
    rgbaToField(a, width, height, fieldA_);
    rgbaToField(b, width, height, fieldB_);
    kvrhost::Clip clipA;
    clipA.producer = [this](uint32_t) { return fieldA_; };
    clipA.producedCount = count;
    kvrhost::Clip clipB;
    clipB.producer = [this](uint32_t) { return fieldB_; };
    clipB.producedCount = count;
    kvrhost::setClip(0, std::move(clipA));
    kvrhost::setClip(1, std::move(clipB));
    kvrhost::setFieldSize(width, height);

    const kvrhost::FieldOutcome outcome = session_->field(index);
    const kvrhost::PutField* put = outcome.picture;
    if (!outcome.ok() || put->picture.width != width || put->picture.height != height) {
        std::string reason = "the deliverable could not render the frame";
        if (!outcome.ok() && outcome.status != kvrhost::FieldOutcome::Status::failed) {
            reason += " (" + kvrhost::describe(outcome, index, count) + ")";
        }
        const std::string journal = journalText(session_->journal());
        if (!journal.empty()) reason += " [" + journal + "]";
        for (const std::string& refused : session_->refusals()) reason += "; the host refused " + refused;
        kvrhost::reset();
        report(reason);
        return showA();
    }
    fieldToRgba(put->picture, out);
    kvrhost::reset();
}

}  // namespace kvrf0r
