// The studio's previews with two 1080p clips (H.264, made with FFmpeg at
// start in a temporary folder): how long the slider waits for its picture
// and how many fields a second play gets, as the page asks for them
// (half size, the quick render), through the clip cache and without it
// (every clip opened and decoded afresh for each field, as before).
//   slider/jumps  fields spread over the transition, each new, one at once
//                 after the other (the worst case: a seek each)
//   slider/dragged  the slider dragged over new fields, two at a time, 40
//                 ms after each picture, as a hand moves it
//   slider/again  fields the slider has passed before
//   play          fields in order, the coming ones decoded ahead
// Each reports the median and 90th percentile milliseconds of a picture
// (p50_ms, p90_ms) and pictures per second (fields_per_s).
//   build-bench/bench/studio_bench --benchmark_filter=play
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/job/catalogue.h"
#include "tools/studio/clip_cache.h"
#include "tools/studio/panels.h"
#include "tools/studio/studio_render.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kFrames = 50;

struct Clips {
    fs::path folder;
    std::string a, b;
    Clips() {
        folder = fs::temp_directory_path() / ("kvr-studio-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        a = make("a.mp4", "testsrc2=size=1920x1080:rate=25");
        b = make("b.mp4", "smptehdbars=size=1920x1080:rate=25,noise=alls=30:allf=t");
    }
    ~Clips() { fs::remove_all(folder); }
    std::string make(const std::string& name, const std::string& source) const {
        const std::string path = (folder / name).string();
        const std::string line = "ffmpeg -loglevel error -y -f lavfi -i '" + source + "' -frames:v " +
                                 std::to_string(kFrames) + " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p '" +
                                 path + "'";
        if (std::system(line.c_str()) != 0) throw std::runtime_error("ffmpeg could not make " + path);
        return path;
    }
};

Clips& clips() {
    static Clips made;
    return made;
}

kvrstudio::StudioSettings settings(kvrstudio::PluginShelf& shelf) {
    kvrstudio::StudioSettings s;
    s.offer = kvrtool::findOffer("KVR9");
    s.block = shelf.defaults(*s.offer);
    s.a = {clips().a, "a.mp4"};
    s.b = {clips().b, "b.mp4"};
    s.frames = kFrames;
    s.fps = "25";
    s.size = "1920x1080";
    return s;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double m : ms) total += m;
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    state.counters["fields_per_s"] = 1000.0 * static_cast<double>(ms.size()) / total;
}

// The slider's fields: jumps spread over the transition, back and forth;
// or dragged, two fields at a time to the end and back.
std::vector<uint32_t> sliderFields(bool dragged) {
    std::vector<uint32_t> fields;
    if (dragged) {
        for (uint32_t f = 0; f < kFrames; f += 2) fields.push_back(f);
        for (uint32_t f = kFrames - 1; f < kFrames; f -= 2) fields.push_back(f);
        return fields;
    }
    for (uint32_t i = 0; i < kFrames; ++i) fields.push_back((i * 17 + 3) % kFrames);
    return fields;
}

void slider(benchmark::State& state, bool cached, bool again, bool dragged = false, int pauseMs = 0) {
    kvrstudio::PluginShelf shelf;
    const kvrstudio::StudioSettings s = settings(shelf);
    const std::string scratch = clips().folder.string();
    std::vector<double> ms;
    for (auto _ : state) {
        auto cache = cached ? std::make_unique<kvrstudio::ClipCache>() : nullptr;
        const std::vector<uint32_t> fields = sliderFields(dragged);
        if (again) {
            for (uint32_t f : fields) kvrstudio::previewPng(shelf, cache.get(), s, f, false, scratch, kFrames);
        }
        for (uint32_t f : fields) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(kvrstudio::previewPng(shelf, cache.get(), s, f, false, scratch, kFrames));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    report(state, ms);
}

void play(benchmark::State& state, bool cached) {
    kvrstudio::PluginShelf shelf;
    const kvrstudio::StudioSettings s = settings(shelf);
    const std::string scratch = clips().folder.string();
    std::vector<double> ms;
    for (auto _ : state) {
        auto cache = cached ? std::make_unique<kvrstudio::ClipCache>() : nullptr;
        for (uint32_t f = 0; f < kFrames; ++f) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(kvrstudio::previewPng(shelf, cache.get(), s, f, false, scratch, kFrames));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    report(state, ms);
}

BENCHMARK_CAPTURE(slider, jumps_cached, true, false)->Name("slider/jumps/cached")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slider, dragged_cached, true, false, true, 40)->Name("slider/dragged/cached")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slider, again_cached, true, true)->Name("slider/again/cached")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(slider, fresh, false, false, true, 40)->Name("slider/dragged/fresh")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(play, cached, true)->Name("play/cached")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(play, fresh, false)->Name("play/fresh")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
