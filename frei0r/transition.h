// One deliverable played as a frei0r mixer: the deliverable library loaded
// through the reference host, its set-up, and one rendered frame per call.
//
// A deliverable keeps all its state in static storage, so one loaded
// library serves every frei0r instance of the adapter. The adapter keeps
// track of what the library is set up for (frame size, scenes, quality)
// and sets it up again, after a tear-down, when an instance needs
// something else; a set-up that fails is torn down at once, so no instance
// ever renders with a half-set-up deliverable. All work on the library and
// on the reference host happens under hostLock(), one lock for the whole
// process: the host's state is process-wide as well.
//
// A user scene (the "user scene" parameters) plays through a data root of
// its own: a mirror of HXHOME's library with the user scene in one scene
// slot. The deliverable reads HXHOME when it is set up (and at no other
// time), so HXHOME names that root only for the set-up call, under
// hostLock(), and is put back at once: every other set-up in the process,
// of any instance or adapter, sees the library it asked for.
#ifndef KVR_FREI0R_TRANSITION_H
#define KVR_FREI0R_TRANSITION_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deliverables/params.h"
#include "frei0r/parameters.h"
#include "host/host.h"
#include "host/session.h"

namespace kvrhost {
class Plugin;
}

namespace kvrf0r {

// The one lock around the reference host and every deliverable in the
// process, shared by all adapters (they all link this library).
std::mutex& hostLock();

// Puts the reference host's functions into the process's global symbol
// scope, so that a deliverable loaded from an adapter (which its frei0r host
// loaded with RTLD_LOCAL) resolves them. Idempotent; false with a reason
// when it cannot be done.
bool promoteHostToGlobalScope(std::string* error);

// Sets HXHOME to the scene library (the build's, or the installed one for
// an installed adapter) when the environment leaves it unset or empty.
// Called once when an adapter is initialised.
void defaultDataHome();

// The one Transition of a deliverable in the process, shared by its frei0r
// adapter and its MLT transition service (both may play it in one editor:
// a deliverable library is loaded once and keeps its state in static
// storage). Looked up by the deliverable's name in this library's own
// catalogue; null for a name it does not know.
class Transition;
Transition* sharedTransition(const char* deliverableName);

// The largest frame the deliverables' working buffers hold: each side is
// checked, not only the pixel count (4095 x 2 has fewer pixels but is too
// wide). Frames have at least one pixel each way (smaller ones have no
// bytes to render).
inline constexpr int kMaxFrameWidth = 3840;
inline constexpr int kMaxFrameHeight = 2160;

class Transition {
public:
    explicit Transition(const kvr::DeliverableParams& params);
    ~Transition();
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    const kvr::DeliverableParams& params() const { return params_; }
    const std::vector<ParamInfo>& parameters() const { return table_; }
    // "frei0r.kvr9": how MLT names the service, used in messages.
    const std::string& serviceName() const { return service_; }

    void instanceCreated();
    // The last instance gone tears the deliverable down.
    void instanceDestroyed();

    // Renders the frame of the two RGBA frames a and b (width x height) at
    // the instance's values into `out`. On any failure `out` gets a's bytes
    // unchanged and the reason is reported on standard error (each distinct
    // reason once).
    void render(const Values& values, double time, int width, int height, const uint32_t* a,
                const uint32_t* b, uint32_t* out);

    // The same for a host that knows the transition's length: field
    // `fieldIndex` of `fieldCount` (clamped to the last), the field the kvr
    // program renders for frame `fieldIndex` of a transition `fieldCount`
    // frames long. `values` give the settings; their progress is not used.
    // `runFlags` are the session's flags (RunOptions::flags: bit 0 the
    // quick render); other flags than the last call's set the deliverable
    // up again.
    void renderField(const Values& values, uint32_t fieldIndex, uint32_t fieldCount, int width,
                     int height, const uint32_t* a, const uint32_t* b, uint32_t* out,
                     uint32_t runFlags = 0);

    // Tears down and unloads the deliverable (f0r_deinit).
    void shutdown();

    // Every reason reported so far.
    const std::vector<std::string>& reports() const { return reports_; }

private:
    // A user scene played in place of the slot `scene` (or `scene2`) of
    // the key: its name, its folder and what its scene file was when it
    // was found (a scene saved again is set up again).
    struct UserPick {
        std::string name, folder;
        int64_t size = -1, modified = 0;
        bool operator==(const UserPick&) const = default;
    };
    struct SetUpKey {
        int width = 0, height = 0;
        uint32_t scene = 0, scene2 = 0, quality = 0;
        uint32_t fieldCount = 0;
        uint32_t runFlags = 0;
        UserPick user, user2;  // an empty name: the installed scene
        bool operator==(const SetUpKey&) const = default;
    };

    bool ensureLoaded();
    // `root`: the data root made for the key's user scenes (empty: none),
    // kept while the set-up lives.
    bool ensureSetUp(const SetUpKey& key, const Settings& settings, std::string root);
    void renderIndex(const Values& values, uint32_t index, uint32_t count, int width, int height,
                     const uint32_t* a, const uint32_t* b, uint32_t* out, uint32_t runFlags);
    void tearDown();
    std::string setUpFailure(const SetUpKey& key, const kvrhost::Session& session) const;
    std::string scenePath(uint32_t sceneIndex) const;
    static std::string journalText(const std::vector<kvrhost::LogEntry>& entries);
    void report(const std::string& reason);
    void warn(const std::string& warning);
    // Checks each scene of `key` once (its files as the deliverable will
    // load them) and reports what cannot be used; false when a scene
    // would show nothing.
    bool scenesUsable(const SetUpKey& key, const std::string& home);
    // Puts the user scenes that `settings` name into the key, each in the
    // scene slot it plays in; a name that names no usable user scene is
    // reported (once) and the installed scene plays.
    void pickUserScenes(const Settings& settings, SetUpKey& key);
    // The data root for a key with user scenes, made in runRoot_; empty
    // with the reason reported when it cannot be made.
    std::string makeRunRootFor(const SetUpKey& key);

    const kvr::DeliverableParams& params_;
    std::vector<ParamInfo> table_;
    std::string service_;
    std::unique_ptr<kvrhost::Plugin> plugin_;
    bool loadFailed_ = false;
    // The deliverable set up for preparedKey_, kept across frames; after
    // plugin_, so that it goes first.
    std::unique_ptr<kvrhost::Session> session_;
    SetUpKey preparedKey_;
    bool failedKeyValid_ = false;
    SetUpKey failedKey_;
    int instances_ = 0;
    kvrhost::YcbcrImage fieldA_, fieldB_;
    std::vector<std::string> reports_;
    // The scenes checked so far, with the reason a scene shows nothing
    // (empty when it can be shown).
    std::map<uint32_t, std::string> checkedScenes_;
    // The data root of the set-up with user scenes (a mirror of HXHOME's
    // with the user scenes in their slots), removed with the set-up.
    std::string runRoot_;
    // The last key whose data root could not be made.
    std::optional<SetUpKey> unmadeRootKey_;
};

}  // namespace kvrf0r

#endif
