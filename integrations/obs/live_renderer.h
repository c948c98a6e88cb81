// Live rendering for a transition that OBS shows while it renders: one
// worker thread renders the field of the next displayed frame while the
// current one is on screen, from the two scenes' pictures of the current
// frame (so a scene is at most one frame older in the transition than on
// its own).
//
// Each displayed frame shows the newest finished picture. A frame whose
// own field is not finished in time is late: it shows the picture before,
// is counted, and the renderer steps down one rung of its fallback ladder
// (no edge smoothing, then the quick render, then half size), so that the
// frames after it keep pace. It steps down as well, before a frame is
// late, when a field took longer to render than a frame lasts. The rung
// goes back to the top when the next transition begins.
#ifndef KVR_OBS_LIVE_RENDERER_H
#define KVR_OBS_LIVE_RENDERER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/parameters.h"

namespace kvrobs {

// An RGBA picture (bytes R, G, B, A), rows top to bottom, no padding.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t field = 0;  // the field it shows, for a rendered picture

    void resize(int w, int h) {
        width = w;
        height = h;
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    }
};

// What to render: field `field` of `count`, at the settings `values`, the
// session flags `runFlags` (bit 0 the quick render), at width x height.
struct FieldRequest {
    uint32_t field = 0;
    uint32_t count = kvrf0r::kFieldCount;
    int width = 0, height = 0;
    kvrf0r::Values values;
    uint32_t runFlags = 0;
};

// One rung of the fallback ladder.
struct Rung {
    bool noSmoothing = false;  // edge smoothing off
    bool quick = false;        // the quick render
    bool halfSize = false;     // pictures at half the output's size
    bool operator==(const Rung&) const = default;
};
// "full", "no smoothing", "quick render", "quick render at half size".
std::string describe(const Rung& rung);

// The rungs for a transition whose chosen settings are `top` (already
// without smoothing, already at half size ...): `top` first, every rung
// after it lower, none twice.
std::vector<Rung> fallbackLadder(const Rung& top);

// What one transition came to.
struct LiveStats {
    uint64_t frames = 0;    // frames displayed
    uint64_t late = 0;      // of them, showing a picture of another field
    uint64_t rendered = 0;  // fields rendered
    double renderSecondsTotal = 0.0;
    double renderSecondsMax = 0.0;
    std::vector<std::string> fallbacks;  // "frame 12: quick render", in order
};

class LiveRenderer {
public:
    using Render = std::function<void(const FieldRequest&, const Picture& a, const Picture& b, Picture& out)>;

    explicit LiveRenderer(Render render);
    ~LiveRenderer();  // waits for the field being rendered
    LiveRenderer(const LiveRenderer&) = delete;
    LiveRenderer& operator=(const LiveRenderer&) = delete;

    // A transition begins: counts from zero, the top rung of the ladder
    // for `top`, `frameSeconds` between displayed frames; `live` false
    // renders every frame's own field and waits for it (never late, never
    // falls back: for a recording that must not show an earlier field).
    void begin(const Rung& top, double frameSeconds, bool live = true);
    // The rung the pictures of the next frame() are to be taken at.
    Rung rung() const;

    // One displayed frame: `now` is its field (its size, settings and
    // flags already at rung()), `nextField` the field of the frame after
    // it (`predicted` false when the caller could only guess it: a late
    // frame after a guess is counted but changes no rung), `a` and `b` the
    // two scenes now (taken over: the caller gets other buffers back).
    // Returns the picture to display, owned by the renderer until the next
    // call; empty before anything was rendered.
    const Picture& frame(const FieldRequest& now, uint32_t nextField, Picture& a, Picture& b,
                         bool predicted = true);

    // Ends the transition and gives its figures, at once: a field still
    // being rendered is not counted (OBS may end a transition from its
    // audio thread, which must not wait for a render).
    LiveStats end();

private:
    struct Job {
        FieldRequest request;
        Picture a, b;
    };
    void work();
    void submitLocked(const FieldRequest& request, Picture& a, Picture& b);
    void stepDownLocked(const char* why);
    void waitIdleLocked(std::unique_lock<std::mutex>& lock);

    Render render_;
    mutable std::mutex lock_;
    std::condition_variable wake_, finished_;
    bool stop_ = false;
    bool busy_ = false;  // a job is queued or being rendered
    bool jobReady_ = false;
    Job job_;
    Picture work_;       // the worker's output
    Picture done_;       // the newest finished picture
    bool doneFresh_ = false;
    Picture shown_;      // what frame() returned last
    bool shownValid_ = false;
    // The rung and time of the job being rendered, and the last one's.
    size_t jobRung_ = 0;
    double lastRenderSeconds_ = 0.0;
    bool lastRenderKnown_ = false;

    std::vector<Rung> ladder_;
    size_t rung_ = 0;
    bool stepPending_ = false;
    bool jobPredicted_ = true;  // the field being rendered or last rendered was predicted  // stepped down; no field at the new rung finished yet
    double frameSeconds_ = 1.0 / 30.0;
    bool live_ = true;
    LiveStats stats_;
    std::thread worker_;
};

// The field request `base` at rung `rung`: quality entry 0 for no
// smoothing, bit 0 of the flags for the quick render, half the size
// (rounded up, at least 1) for half size.
FieldRequest atRung(FieldRequest base, const Rung& rung, int qualityChoices);

// A picture's size at a rung: the output's, or half of it.
int sizeAtRung(int full, const Rung& rung);

}  // namespace kvrobs

#endif
