// The OBS transitions' live renderer with a stand-in render of a chosen
// duration that writes the field's number into every pixel: what each
// displayed frame shows, what is counted late, and how it falls back.
#include "integrations/obs/live_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using kvrobs::FieldRequest;
using kvrobs::LiveRenderer;
using kvrobs::Picture;
using kvrobs::Rung;

struct StandIn {
    std::chrono::milliseconds duration{0};
    std::mutex lock;
    std::vector<FieldRequest> requests;

    LiveRenderer::Render render() {
        return [this](const FieldRequest& r, const Picture& a, const Picture& b, Picture& out) {
            EXPECT_EQ(a.width, r.width);
            EXPECT_EQ(b.height, r.height);
            {
                std::lock_guard<std::mutex> guard(lock);
                requests.push_back(r);
            }
            std::this_thread::sleep_for(duration);
            out.resize(r.width, r.height);
            std::fill(out.pixels.begin(), out.pixels.end(), r.field);
        };
    }
};

// Runs `frames` frames, field 10 x i for frame i, one every `interval`,
// the pictures at the renderer's rung; returns the field each frame showed.
std::vector<uint32_t> play(LiveRenderer& live, int frames, std::chrono::milliseconds interval) {
    std::vector<uint32_t> shown;
    Picture a, b;
    for (int i = 1; i <= frames; ++i) {
        FieldRequest base;
        base.field = static_cast<uint32_t>(10 * i);
        base.width = 64;
        base.height = 36;
        const FieldRequest now = kvrobs::atRung(base, live.rung(), 4);
        a.resize(now.width, now.height);
        b.resize(now.width, now.height);
        const Picture& p = live.frame(now, static_cast<uint32_t>(10 * (i + 1)), a, b, i > 1);
        EXPECT_FALSE(p.pixels.empty());
        shown.push_back(p.pixels.empty() ? 0 : p.pixels[0]);
        EXPECT_EQ(p.field, shown.back());
        std::this_thread::sleep_for(interval);
    }
    return shown;
}

TEST(LiveRenderer, WaitingShowsEveryFramesOwnField) {
    StandIn standIn;
    standIn.duration = std::chrono::milliseconds(5);
    LiveRenderer live(standIn.render());
    live.begin(Rung{}, 1.0 / 1000.0, false);  // frames far shorter than a render: still never late
    const std::vector<uint32_t> shown = play(live, 8, std::chrono::milliseconds(0));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 10 * (i + 1));
    const kvrobs::LiveStats stats = live.end();
    EXPECT_EQ(stats.frames, 8u);
    EXPECT_EQ(stats.late, 0u);
    EXPECT_TRUE(stats.fallbacks.empty());
}

TEST(LiveRenderer, AQuickRenderKeepsPaceOneFrameAhead) {
    StandIn standIn;
    standIn.duration = std::chrono::milliseconds(1);
    LiveRenderer live(standIn.render());
    live.begin(Rung{}, 0.040);
    const std::vector<uint32_t> shown = play(live, 10, std::chrono::milliseconds(40));
    const kvrobs::LiveStats stats = live.end();
    // The second frame's field was guessed (no step known yet); from then
    // on each frame's field was rendered ahead of it.
    for (size_t i = 2; i < shown.size(); ++i) EXPECT_EQ(shown[i], 10 * (i + 1)) << "frame " << i + 1;
    EXPECT_LE(stats.late, 1u);
    EXPECT_TRUE(stats.fallbacks.empty());
    // Every request at the chosen settings.
    std::lock_guard<std::mutex> guard(standIn.lock);  // the worker may still be rendering
    for (const FieldRequest& r : standIn.requests) {
        EXPECT_EQ(r.runFlags, 0u);
        EXPECT_EQ(r.width, 64);
    }
}

TEST(LiveRenderer, LateFramesAreCountedAndFallBackDownTheLadder) {
    StandIn standIn;
    standIn.duration = std::chrono::milliseconds(30);
    LiveRenderer live(standIn.render());
    live.begin(Rung{}, 0.010);
    const std::vector<uint32_t> shown = play(live, 30, std::chrono::milliseconds(10));
    const kvrobs::LiveStats stats = live.end();
    EXPECT_GT(stats.late, 5u);
    ASSERT_EQ(stats.fallbacks.size(), 3u);
    EXPECT_NE(stats.fallbacks.back().find("quick render at half size"), std::string::npos) << stats.fallbacks.back();
    // The last requests are at the lowest rung: the quick render flag, no
    // smoothing, half the size.
    FieldRequest last;
    {
        std::lock_guard<std::mutex> guard(standIn.lock);  // the worker may still be rendering
        last = standIn.requests.back();
    }
    EXPECT_EQ(last.runFlags & 1u, 1u);
    EXPECT_EQ(last.values[kvrf0r::Knob::quality].number, 0.0);
    EXPECT_EQ(last.width, 32);
    EXPECT_EQ(last.height, 18);
    // A late frame shows an earlier field, never a later one.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_LE(shown[i], 10 * (i + 1));

    // The next transition starts at the top again.
    live.begin(Rung{}, 0.010);
    EXPECT_EQ(live.rung(), Rung{});
}

TEST(LiveRenderer, TheLadderStartsAtTheChosenSettingsAndOnlyGoesDown) {
    struct Case {
        Rung top;
        std::vector<std::string> rungs;
    };
    const Case cases[] = {
        {Rung{}, {"full", "no smoothing", "quick render", "quick render at half size"}},
        {Rung{true, false, false}, {"no smoothing", "quick render", "quick render at half size"}},
        {Rung{false, false, true}, {"half size", "no smoothing at half size", "quick render at half size"}},
        {Rung{true, true, true}, {"quick render at half size"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const Rung& r : kvrobs::fallbackLadder(c.top)) names.push_back(kvrobs::describe(r));
        EXPECT_EQ(names, c.rungs);
    }
    EXPECT_EQ(kvrobs::sizeAtRung(1281, Rung{false, false, true}), 641);
    EXPECT_EQ(kvrobs::sizeAtRung(1, Rung{false, false, true}), 1);
}

}  // namespace
