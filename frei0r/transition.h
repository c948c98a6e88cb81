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
#ifndef KVR_FREI0R_TRANSITION_H
#define KVR_FREI0R_TRANSITION_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deliverables/params.h"
#include "frei0r/parameters.h"
#include "host/host.h"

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

    // Tears down and unloads the deliverable (f0r_deinit).
    void shutdown();

    // Every reason reported so far.
    const std::vector<std::string>& reports() const { return reports_; }

private:
    struct SetUpKey {
        int width = 0, height = 0;
        uint32_t scene = 0, scene2 = 0, quality = 0;
        bool operator==(const SetUpKey&) const = default;
    };

    bool ensureLoaded();
    bool ensureSetUp(const SetUpKey& key, const Settings& settings);
    void tearDown();
    std::string setUpFailure(const SetUpKey& key) const;
    std::string scenePath(uint32_t sceneIndex) const;
    std::string journalText() const;
    void report(const std::string& reason);
    void warn(const std::string& warning);
    // Checks each scene of `key` once (its files as the deliverable will
    // load them) and reports what cannot be used; false when a scene
    // would show nothing.
    bool scenesUsable(const SetUpKey& key);

    const kvr::DeliverableParams& params_;
    std::vector<ParamInfo> table_;
    std::string service_;
    std::unique_ptr<kvrhost::Plugin> plugin_;
    bool loadFailed_ = false;
    bool prepared_ = false;
    SetUpKey preparedKey_;
    bool failedKeyValid_ = false;
    SetUpKey failedKey_;
    int instances_ = 0;
    kvrhost::YcbcrImage fieldA_, fieldB_;
    std::vector<std::string> reports_;
    // The scenes checked so far, with the reason a scene shows nothing
    // (empty when it can be shown).
    std::map<uint32_t, std::string> checkedScenes_;
};

}  // namespace kvrf0r

#endif
