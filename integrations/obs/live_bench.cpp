// Live timing of the OBS transitions: KVR9 played as OBS plays a one-second
// transition, one frame every 1/fps s of real time, through the live
// renderer and the deliverable (the GPU's download and upload, about 2 ms a
// frame at 1280 x 720 on llvmpipe, are not part of it). For each size,
// frame rate and number of worker threads: the frames that were late, the
// fields rendered a second of the transition, the mean render time and the
// rung the transition ended on; "waiting" renders every field back to back
// (the most fields a second the machine gives).
//
//   build/integrations/obs/kvr_obs_live_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "frei0r/transition.h"
#include "host/data_root.h"
#include "integrations/obs/live_renderer.h"

namespace {

using kvrobs::FieldRequest;
using kvrobs::Picture;

void fill(Picture& p, int w, int h, uint32_t seed) {
    p.resize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t r = (x * 255 / w + seed) & 0xff, g = (y * 255 / h) & 0xff, b = (x + y + seed) & 0xff;
            p.pixels[static_cast<size_t>(y) * w + x] = r | g << 8 | b << 16 | 0xffu << 24;
        }
    }
}

// args: width, height, fps, threads (0: all), keep pace
void liveTransition(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int fps = static_cast<int>(state.range(2));
    const int threads = static_cast<int>(state.range(3));
    const bool keepPace = state.range(4) != 0;
    if (threads > 0) {
        ::setenv("KVR_THREADS", std::to_string(threads).c_str(), 1);
    } else {
        ::unsetenv("KVR_THREADS");
    }
    kvrf0r::defaultDataHome();
    kvrf0r::Transition* renderer = kvrf0r::sharedTransition("KVR9");
    renderer->shutdown();  // set up again with these threads
    const kvrf0r::Values values = kvrf0r::defaultValues(renderer->params());
    kvrobs::LiveRenderer live([renderer](const FieldRequest& r, const Picture& a, const Picture& b, Picture& out) {
        out.resize(r.width, r.height);
        renderer->renderField(r.values, r.field, r.count, r.width, r.height, a.pixels.data(), b.pixels.data(),
                              out.pixels.data(), r.runFlags);
    });
    Picture sceneA, sceneB, a, b;
    fill(sceneA, w, h, 0);
    fill(sceneB, w, h, 128);
    // Set-up outside the timing: OBS sets the deliverable up at the first
    // frame of the first transition.
    {
        FieldRequest warm;
        warm.width = w;
        warm.height = h;
        warm.values = values;
        Picture out;
        renderer->renderField(values, 1, kvrf0r::kFieldCount, w, h, sceneA.pixels.data(), sceneB.pixels.data(),
                              (out.resize(w, h), out.pixels.data()));
    }
    kvrobs::LiveStats stats;
    double seconds = 0.0;
    for (auto _ : state) {
        live.begin(kvrobs::Rung{}, 1.0 / fps, keepPace);
        const auto start = std::chrono::steady_clock::now();
        const auto interval = std::chrono::duration<double>(1.0 / fps);
        for (int i = 1; i < fps; ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * i));
            const kvrobs::Rung rung = live.rung();
            FieldRequest base;
            base.field = kvrf0r::fieldIndexFor(static_cast<double>(i) / fps);
            base.width = w;
            base.height = h;
            base.values = values;
            const FieldRequest now = kvrobs::atRung(base, rung, renderer->params().qualityChoiceCount);
            // The scenes at the rung's size (OBS scales them on the GPU).
            a.resize(now.width, now.height);
            b.resize(now.width, now.height);
            std::copy_n(sceneA.pixels.begin(), a.pixels.size(), a.pixels.begin());
            std::copy_n(sceneB.pixels.begin(), b.pixels.size(), b.pixels.begin());
            benchmark::DoNotOptimize(live.frame(now, kvrf0r::fieldIndexFor(static_cast<double>(i + 1) / fps), a, b, i > 1));
        }
        stats = live.end();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frames"] = static_cast<double>(stats.frames);
    state.counters["late"] = static_cast<double>(stats.late);
    state.counters["fields_per_s"] = static_cast<double>(stats.rendered) / seconds;
    state.counters["render_ms"] = stats.rendered ? 1000.0 * stats.renderSecondsTotal / stats.rendered : 0.0;
    state.counters["fallbacks"] = static_cast<double>(stats.fallbacks.size());
    std::string label = stats.fallbacks.empty() ? "no fallback" : stats.fallbacks.back();
    state.SetLabel(label);
    ::unsetenv("KVR_THREADS");
}

void cases(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        for (const int fps : {30, 60}) {
            for (const int threads : {2, 4, 0}) {
                b->Args({size.first, size.second, fps, threads, 1});
            }
        }
        for (const int threads : {2, 4, 0}) b->Args({size.first, size.second, 30, threads, 0});
    }
    b->ArgNames({"w", "h", "fps", "threads", "keep_pace"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(liveTransition)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
