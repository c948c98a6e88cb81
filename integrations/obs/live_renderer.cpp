/*
 * Keeps a worker thread rendering the next field while the caller displays the newest finished
 * one. frame() swaps a request and its two pictures into the job; work() renders it with the lock
 * released and swaps the output into done_, and a later frame() swaps that into shown_. A picture
 * of the wrong field or a slow render moves the rung down, which the caller reads through rung()
 * before preparing the next pictures. begin() resets all this for each transition.
 */
#include "integrations/obs/live_renderer.h"

#include <algorithm>
#include <utility>

namespace kvrobs {

std::string describe(const Rung& rung) {
    if (rung.quick && rung.halfSize) return "quick render at half size";
    if (rung.quick) return "quick render";
    if (rung.halfSize) return rung.noSmoothing ? "no smoothing at half size" : "half size";
    return rung.noSmoothing ? "no smoothing" : "full";
}

// Reductions add up from rung to rung, and a step that changes nothing is skipped: a top already
// at half size gives three rungs, not four.
std::vector<Rung> fallbackLadder(const Rung& top) {
    std::vector<Rung> ladder = {top};
    Rung next = top;
    next.noSmoothing = true;
    if (!(next == ladder.back())) ladder.push_back(next);
    next.quick = true;
    if (!(next == ladder.back())) ladder.push_back(next);
    next.halfSize = true;
    if (!(next == ladder.back())) ladder.push_back(next);
    return ladder;
}

int sizeAtRung(int full, const Rung& rung) {
    if (!rung.halfSize) return full;
    // Rounds up, so 721 becomes 361; the minimum of 1 keeps a size of 0 from staying 0.
    return std::max(1, (full + 1) / 2);
}

FieldRequest atRung(FieldRequest base, const Rung& rung, int qualityChoices) {
    if (rung.noSmoothing) base.values[kvrf0r::Knob::quality].number = kvrf0r::choiceValue(0, qualityChoices);
    if (rung.quick) base.runFlags |= 1u;
    base.width = sizeAtRung(base.width, rung);
    base.height = sizeAtRung(base.height, rung);
    return base;
}

// The one-rung ladder makes rung() valid even before begin().
LiveRenderer::LiveRenderer(Render render) : render_(std::move(render)), ladder_{Rung{}} {
    worker_ = std::thread([this] { work(); });
}

LiveRenderer::~LiveRenderer() {
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void LiveRenderer::work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || jobReady_; });
        // A job still queued at shutdown is rendered before the thread exits.
        if (stop_ && !jobReady_) return;
        jobReady_ = false;
        const size_t rungOfJob = jobRung_;
        // The job and the output buffer are the worker's while busy_.
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        render_(job_.request, job_.a, job_.b, work_);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        work_.field = job_.request.field;
        lock.lock();
        // Swapping reuses the pixel buffers; a finished picture not yet shown is replaced by this
        // newer one.
        std::swap(work_, done_);
        doneFresh_ = true;
        busy_ = false;
        ++stats_.rendered;
        stats_.renderSecondsTotal += seconds;
        stats_.renderSecondsMax = std::max(stats_.renderSecondsMax, seconds);
        lastRenderSeconds_ = seconds;
        // A time measured at an earlier rung says nothing about the current one, so frame() must
        // not judge by it.
        lastRenderKnown_ = rungOfJob == rung_;
        if (rungOfJob >= rung_) stepPending_ = false;
        finished_.notify_all();
    }
}

void LiveRenderer::waitIdleLocked(std::unique_lock<std::mutex>& lock) {
    finished_.wait(lock, [this] { return !busy_; });
}

void LiveRenderer::submitLocked(const FieldRequest& request, Picture& a, Picture& b) {
    job_.request = request;
    std::swap(job_.a, a);
    std::swap(job_.b, b);
    busy_ = true;
    jobReady_ = true;
    wake_.notify_one();
}

void LiveRenderer::stepDownLocked(const char* why) {
    if (rung_ + 1 >= ladder_.size()) return;
    ++rung_;
    stepPending_ = true;
    stats_.fallbacks.push_back("frame " + std::to_string(stats_.frames) + " (" + why + "): " +
                               describe(ladder_[rung_]));
}

void LiveRenderer::begin(const Rung& top, double frameSeconds, bool live) {
    std::unique_lock<std::mutex> lock(lock_);
    // A field left over from the last transition must finish first, or its picture and time would
    // enter the new one.
    waitIdleLocked(lock);
    ladder_ = fallbackLadder(top);
    rung_ = 0;
    stepPending_ = false;
    lastRenderKnown_ = false;
    frameSeconds_ = frameSeconds > 0.0 ? frameSeconds : 1.0 / 30.0;
    live_ = live;
    stats_ = LiveStats{};
    shownValid_ = false;
    doneFresh_ = false;
}

Rung LiveRenderer::rung() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ladder_[rung_];
}

const Picture& LiveRenderer::frame(const FieldRequest& now, uint32_t nextField, Picture& a, Picture& b,
                                   bool predicted) {
    std::unique_lock<std::mutex> lock(lock_);
    ++stats_.frames;
    // Kept before any step down below, because a and b were prepared for this rung and the job
    // must be tagged with it.
    const size_t rungOfPictures = rung_;
    if (!live_ || (!shownValid_ && !doneFresh_)) {
        // The frame's own field, waited for: every frame when not live,
        // else the first one of a transition (nothing to show before it).
        waitIdleLocked(lock);
        jobRung_ = rungOfPictures;
        jobPredicted_ = true;
        submitLocked(now, a, b);
        waitIdleLocked(lock);
        // The pictures back, for the next field below.
        std::swap(job_.a, a);
        std::swap(job_.b, b);
    }
    if (doneFresh_) {
        std::swap(shown_, done_);
        doneFresh_ = false;
        shownValid_ = true;
    }
    if (live_ && shownValid_) {
        // If field 5 is due while the worker is still on it, field 4 stays up and the frame is
        // late. stepPending_ then blocks further steps until a field at the new rung has finished.
        if (shown_.field != now.field) {
            ++stats_.late;
            if (!stepPending_ && jobPredicted_) stepDownLocked("late");
        } else if (lastRenderKnown_ && lastRenderSeconds_ > frameSeconds_ && !stepPending_) {
            stepDownLocked("slow");
        }
        // While the worker is busy nothing is queued, and a and b stay with the caller.
        if (!busy_) {
            FieldRequest next = now;
            next.field = nextField;
            jobRung_ = rungOfPictures;
            jobPredicted_ = predicted;
            submitLocked(next, a, b);
        }
    }
    return shown_;
}

LiveStats LiveRenderer::end() {
    std::lock_guard<std::mutex> guard(lock_);
    doneFresh_ = false;
    shownValid_ = false;
    return stats_;
}

}  // namespace kvrobs
