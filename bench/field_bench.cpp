// Fields per second of one mid-transition field rendered through the
// reference host, over the whole matrix that matters for speed:
//   deliverable  KVR9 (one scene a field) and KVR7 (two scenes a field)
//   size         720x576, 1920x1080, 3840x2160
//   quality      grid0 (no supersampling), grid4, grid8, grid16
//   light        off, flat (per polygon), highlight (per pixel)
//   threads      1, 2, 4, 8 and every processor of the affinity mask
//                (KVR_THREADS set before each set-up; duplicates skipped)
// at the plug-ins' SIMD level: the widest the processor has, or the one
// KVR_SIMD=sse2|avx2|avx512 names (a level it lacks falls back to the
// widest below; the context line "KVR_SIMD" shows what was asked).
// beside a baseline per size that does only the host round trip of a field
// and both colour conversions, so that the renderer's share shows, and a
// host case per size with the host calls of a field alone.
//
// Names: baseline/WxH, host/WxH and field/DELIVERABLE/WxH/gridN/LIGHT/threads:N, so
// any part of the matrix is chosen with a regular expression:
//   build-bench/bench/field_bench --benchmark_filter='field/KVR9/1920x1080/grid8/'
//   build-bench/bench/field_bench --benchmark_filter='baseline|/threads:1/'
// Every benchmark runs for at least 0.2 s of wall time (one field when a
// field takes longer), which keeps the full matrix to a few minutes;
// --benchmark_min_time overrides it; --benchmark_repetitions=N gives
// steadier numbers. After the console table comes a summary with one row
// per case: fields/s for each worker count (the median when repeated), the
// speed-up over one worker, and the cost of a single-worker field in
// baselines of its size (console output only). scripts/bench builds and
// runs it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/object_file.h"
#include "authoring/scene_file.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/session.h"
#include "host/settings_layouts.h"
#include "pipeline/colour_conversion.h"

namespace {

constexpr uint32_t kFieldCount = 3;  // field 1 is the middle: progress 0.5
constexpr uint32_t kMiddle = 1;
constexpr const char* kDefaultMinTime = "0.2";  // seconds

struct FieldSize {
    int width, height;
};
constexpr FieldSize kSizes[] = {{720, 576}, {1920, 1080}, {3840, 2160}};
constexpr int kGridForQuality[] = {0, 4, 8, 16};

struct LightMode {
    const char* name;
    uint32_t value;  // the settings block's lightMode word
};
constexpr LightMode kLightModes[] = {{"off", 0}, {"flat", 1}, {"highlight", 2}};

// ---- The scenes ---------------------------------------------------------------

// Source A (or, in a second pass, B) cut into a 4 x 3 grid of tiles in front
// of a full-frame quad. The stored texture coordinates spread the picture
// over each object (u = 0 at the left of the screen, v = 0 at the top), for
// the deliverables that keep them; KVR9 maps its own at scene load.
void writeObjects(const std::filesystem::path& objects) {
    kvrauthor::Mesh grid;
    constexpr int kColumns = 4, kRows = 3;
    for (int r = 0; r <= kRows; ++r) {
        for (int c = 0; c <= kColumns; ++c) {
            grid.addPoint(3.6f - 7.2f * c / kColumns, 2.88f - 5.76f * r / kRows, 0.0f);
        }
    }
    const auto at = [](int c, int r) { return r * (kColumns + 1) + c; };
    const auto u = [](int c) { return static_cast<float>(c) / kColumns; };
    const auto v = [](int r) { return static_cast<float>(r) / kRows; };
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            grid.addTriangle(at(c, r), at(c + 1, r), at(c + 1, r + 1), 1,
                             {u(c), v(r), u(c + 1), v(r), u(c + 1), v(r + 1)});
            grid.addTriangle(at(c, r), at(c + 1, r + 1), at(c, r + 1), 1,
                             {u(c), v(r), u(c + 1), v(r + 1), u(c), v(r + 1)});
        }
    }
    kvrauthor::writeObjectFile((objects / "grid.lwo").string(), grid.toFile());

    kvrauthor::Mesh back;
    back.addPoint(3.6f, 2.88f, 0.0f);
    back.addPoint(-3.6f, 2.88f, 0.0f);
    back.addPoint(-3.6f, -2.88f, 0.0f);
    back.addPoint(3.6f, -2.88f, 0.0f);
    back.addTriangle(0, 1, 2, 2, {0, 0, 1, 0, 1, 1});
    back.addTriangle(0, 2, 3, 2, {0, 0, 1, 1, 0, 1});
    kvrauthor::writeObjectFile((objects / "back.lwo").string(), back.toFile());
}

// The grid turns by `turn` radians about one axis (`turnChannel`) and drifts
// by `drift` along another, uncovering the quad 3 units behind it.
// 8.068032 is the camera depth at which a 7.2 x 5.76 quad fills the field.
void writeScene(const std::filesystem::path& file, int turnChannel, float turn, int driftChannel,
                float drift) {
    kvrauthor::SceneFile scene;
    kvrauthor::Entry& front = scene.addEntry("objects\\grid.lwo");
    front.constant(kvrauthor::kPositionZ, 3.212f - 8.068032f);
    front.channels[turnChannel] = {};
    front.addKey(turnChannel, 0.0f, 0.0f);
    front.addKey(turnChannel, 16.666666f, turn);
    front.channels[driftChannel] = {};
    front.addKey(driftChannel, 0.0f, 0.0f);
    front.addKey(driftChannel, 16.666666f, drift);
    kvrauthor::Entry& behind = scene.addEntry("objects\\back.lwo");
    behind.constant(kvrauthor::kPositionZ, 3.212f - 8.068032f - 3.0f);
    kvrauthor::writeSceneFile(file.string(), scene);
}

// KVR9 plays kvr9_01.sce; KVR7 plays kvr6_01.sce and then kvr6_02.sce
// (its default second scene), the second turning about the horizontal axis.
void writeLibrary(const std::filesystem::path& home) {
    const std::filesystem::path objects = home / "programs/kvr/objects";
    const std::filesystem::path scenes = home / "programs/kvr/scenes";
    std::filesystem::create_directories(objects);
    std::filesystem::create_directories(scenes);
    writeObjects(objects);
    writeScene(scenes / "kvr9_01.sce", kvrauthor::kHeading, 1.4f, kvrauthor::kPositionX, -4.0f);
    writeScene(scenes / "kvr6_01.sce", kvrauthor::kHeading, 1.4f, kvrauthor::kPositionX, -4.0f);
    writeScene(scenes / "kvr6_02.sce", kvrauthor::kPitch, -1.2f, kvrauthor::kPositionY, -3.0f);
}

// ---- The host side ---------------------------------------------------------------

struct Deliverable {
    const char* name;
    std::unique_ptr<kvrhost::Plugin> plugin;
};

// Writes a 32-bit word of the plug-in's settings block by field, as
// `kvr render` does.
void setWord(kvrhost::Plugin& plugin, kvr::Setting field, uint32_t value) {
    if (!kvrhost::writeSettingWord(plugin, field, value))
        throw std::runtime_error(plugin.name() + " has no settings word " + std::to_string(static_cast<int>(field)));
}

// A clip of one pattern picture, handed out on demand as copies of it. A
// copy is made when the field is asked for (as a host that decodes when
// asked), unless makeFieldsAhead() made one before (as a host that
// decodes ahead on threads of its own has the picture ready). The field
// and baseline cases make the next field's pictures between fields,
// untimed, so that they time the plug-in and the host's lending; the host
// case times the copies, as the host's own cost of a field when its clips
// are pictures it keeps.
struct PatternSource {
    kvrhost::YcbcrImage picture;
    std::optional<kvrhost::YcbcrImage> ready;
};

std::shared_ptr<PatternSource> patternSources[2];

kvrhost::Clip clipOf(int source, int width, int height, uint32_t seed) {
    auto pattern = std::make_shared<PatternSource>(PatternSource{kvrhost::patternImage(width, height, seed), {}});
    patternSources[source] = pattern;
    kvrhost::Clip clip;
    clip.producedCount = kFieldCount;
    clip.producer = [pattern](uint32_t) {
        if (!pattern->ready) return pattern->picture;
        kvrhost::YcbcrImage picture = std::move(*pattern->ready);
        pattern->ready.reset();
        return picture;
    };
    return clip;
}

void useClips(FieldSize size) {
    kvrhost::reset();
    kvrhost::setClip(0, clipOf(0, size.width, size.height, 1));
    kvrhost::setClip(1, clipOf(1, size.width, size.height, 2));
}

// The next field's pictures of both clips, made now.
void makeFieldsAhead() {
    for (const std::shared_ptr<PatternSource>& pattern : patternSources)
        if (pattern && !pattern->ready) pattern->ready = pattern->picture;
}

// The host keeps a copy of every field handed back; between iterations
// (untimed) it forgets them so that memory does not grow.
void forgetHandedBackFields() { kvrhost::discardPutFields(); }

// Why the last action failed, from the plug-in's journal.
std::string failure(const char* what) {
    std::string text = what;
    for (const kvrhost::LogEntry& entry : kvrhost::journal()) text += "; " + kvrhost::describe(entry);
    return text;
}

void countFields(benchmark::State& state) {
    state.counters["fields/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- The summary ---------------------------------------------------------------------

// The console table, and the wall time of every run kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations <= 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            Timing& t = timings_[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration) {
                t.seconds += run.real_accumulated_time;
                t.fields += run.iterations;
            } else if (run.aggregate_name == "median") {
                t.median = seconds;
            }
        }
    }

    // Seconds per field of the benchmark of that name: the median of its
    // repetitions, else its average; 0 when it did not run or failed.
    double secondsPerField(const std::string& name) const {
        if (failed.count(name) != 0) return 0.0;
        const auto found = timings_.find(name);
        if (found == timings_.end()) return 0.0;
        const Timing& t = found->second;
        if (t.median > 0.0) return t.median;
        return t.fields > 0 ? t.seconds / static_cast<double>(t.fields) : 0.0;
    }

    std::set<std::string> failed;  // names whose benchmark stopped with an error

private:
    struct Timing {
        double seconds = 0.0;  // over every repetition
        int64_t fields = 0;
        double median = 0.0;   // seconds a field, when repeated
    };
    std::map<std::string, Timing> timings_;
};

SummaryReporter* summary = nullptr;  // null when another format was asked for

void skipWithError(benchmark::State& state, const std::string& name, const std::string& text) {
    if (summary != nullptr) summary->failed.insert(name);
    state.SkipWithError(text.c_str());
}

// One row of the summary: the baseline of a size, or one case of a
// deliverable whose benchmarks are `prefix` + "/threads:N".
struct SummaryRow {
    std::string label;
    std::string prefix;
    std::string baseline;  // the baseline's name at the row's size
    bool isBaseline;

    std::string name(int threads) const {
        return isBaseline ? prefix : prefix + "/threads:" + std::to_string(threads);
    }
};

std::string format(const char* form, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, form, values...);
    return text;
}

// fields/s of every row that ran, one column per worker count that ran,
// with the speed-up over the first column and the cost of a field in
// baselines. A baseline has its one value in the first column.
void printSummary(const SummaryReporter& reporter, const std::vector<SummaryRow>& rows,
                  const std::vector<int>& threadCounts) {
    std::vector<int> columns;
    for (int n : threadCounts) {
        for (const SummaryRow& row : rows) {
            if (!row.isBaseline && reporter.secondsPerField(row.name(n)) > 0.0) {
                columns.push_back(n);
                break;
            }
        }
    }
    const int first = threadCounts.front();
    if (columns.empty()) columns.push_back(first);  // where the baselines' values go
    std::string table;
    for (const SummaryRow& row : rows) {
        const double base = reporter.secondsPerField(row.baseline);
        const double single = reporter.secondsPerField(row.name(first));
        std::string line = format("%-34s", row.label.c_str());
        line += single > 0.0 && base > 0.0 ? format(" %6.2f", single / base) : format(" %6s", "-");
        bool ran = single > 0.0;
        if (row.isBaseline) {
            line += single > 0.0 ? format(" %10.2f", 1.0 / single) : format(" %10s", "-");
        } else {
            for (int n : columns) {
                const double seconds = reporter.secondsPerField(row.name(n));
                ran = ran || seconds > 0.0;
                if (seconds <= 0.0) {
                    line += format(" %10s        ", "-");
                } else if (n == first || single <= 0.0) {
                    line += format(" %10.2f        ", 1.0 / seconds);
                } else {
                    line += format(" %10.2f [%5.2f]", 1.0 / seconds, single / seconds);
                }
            }
        }
        if (ran) table += line + "\n";
    }
    if (table.empty()) return;
    std::string header = format("%-34s %6s", "fields/s [speed-up]", "cost");
    for (int n : columns) header += format(" %10s        ", ("threads:" + std::to_string(n)).c_str());
    std::ostream& out = reporter.GetOutputStream();
    out << "\n" << header << "\n" << table;
    out << "speed-up: over threads:" << first
        << "; cost: time of a threads:" << first << " field over the baseline's at its size\n";
}

// ---- The benchmarks ------------------------------------------------------------------

struct FieldCase {
    std::string name;
    Deliverable* deliverable;
    FieldSize size;
    uint32_t quality;  // index into the quality choice
    LightMode light;
    int threads;
};

// Set-up with the case's settings and worker count, the middle field over
// and over, tear-down.
void fieldBenchmark(benchmark::State& state, const FieldCase& c) {
    kvrhost::Plugin& plugin = *c.deliverable->plugin;
    useClips(c.size);
    plugin.qualityChoice()->qualityValue = c.quality;
    setWord(plugin, kvr::Setting::lightMode, c.light.value);
    setenv("KVR_THREADS", std::to_string(c.threads).c_str(), 1);
    kvrhost::Session session(plugin, kFieldCount);
    if (!session.ready()) {
        skipWithError(state, c.name, failure("set-up failed"));
        return;
    }
    makeFieldsAhead();
    for (auto _ : state) {
        if (!session.field(kMiddle).ok()) {
            skipWithError(state, c.name, failure("field failed"));
            break;
        }
        state.PauseTiming();
        forgetHandedBackFields();
        makeFieldsAhead();
        state.ResumeTiming();
    }
    session.tearDown();
    countFields(state);
}

// The same host round trip as a field, with both conversions and nothing
// drawn: fetch A and B, copy them into packed pictures, convert both to
// RGB, convert one back into A, release B and hand A back.
void baselineBenchmark(benchmark::State& state, FieldSize size) {
    useClips(size);
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    std::vector<uint8_t> a(pixels * 4), b(pixels * 4);
    makeFieldsAhead();
    for (auto _ : state) {
        FieldImage* fieldA = opGetField(0, kMiddle);
        FieldImage* fieldB = opGetField(1, kMiddle);
        const size_t row = 4 * static_cast<size_t>(size.width);
        for (int y = 0; y < size.height; ++y) {
            std::memcpy(a.data() + row * y,
                        fieldA->pixels + 4 * ((y + fieldA->top) * fieldA->allocatedWidth + fieldA->left), row);
            std::memcpy(b.data() + row * y,
                        fieldB->pixels + 4 * ((y + fieldB->top) * fieldB->allocatedWidth + fieldB->left), row);
        }
        opFreeImage(fieldB);
        // The conversions as the field pipeline runs them.
        kvr::hostPixelsToRgb(a.data(), pixels, true, nullptr, kvr::ConversionForm::tables);
        kvr::hostPixelsToRgb(b.data(), pixels, true, nullptr, kvr::ConversionForm::tables);
        for (int y = 0; y < size.height; ++y) {
            uint8_t* out = fieldA->pixels + 4 * ((y + fieldA->top) * fieldA->allocatedWidth + fieldA->left);
            kvr::rgbPixelsToHost(&a[row * y], out, static_cast<size_t>(size.width), kvr::ConversionForm::tables);
        }
        benchmark::DoNotOptimize(opPutField(fieldA));
        state.PauseTiming();
        forgetHandedBackFields();
        makeFieldsAhead();
        state.ResumeTiming();
    }
    countFields(state);
}

// The host's share of a field alone: fetch A and B, release B, hand A back.
void hostRoundTripBenchmark(benchmark::State& state, FieldSize size) {
    useClips(size);
    for (auto _ : state) {
        FieldImage* fieldA = opGetField(0, kMiddle);
        FieldImage* fieldB = opGetField(1, kMiddle);
        opFreeImage(fieldB);
        benchmark::DoNotOptimize(opPutField(fieldA));
        state.PauseTiming();
        forgetHandedBackFields();
        state.ResumeTiming();
    }
    countFields(state);
}

std::string sizeName(FieldSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// 1, 2, 4, 8 and all the processors this process may run on, each once and
// none above that.
std::vector<int> threadCounts() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const int all = sched_getaffinity(0, sizeof mask, &mask) == 0 ? std::max(1, CPU_COUNT(&mask)) : 1;
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8, all}) {
        if (n <= all && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    }
    return counts;
}

// The value of the command-line option `--name=value`, or null.
const char* optionValue(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return argv[i] + name.size() + 1;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // As the kvr program does: pictures of several megabytes come from the
    // heap and stay there when freed, instead of being mapped afresh (and
    // paid for in page faults) for every field.
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path home = pattern;
    writeLibrary(home);
    setenv("HXHOME", home.c_str(), 1);

    Deliverable deliverables[] = {{"KVR9", nullptr}, {"KVR7", nullptr}};
    try {
        for (Deliverable& d : deliverables) {
            d.plugin = kvrhost::Plugin::load(d.name);
            d.plugin->getOperatorInfo();
            if (std::string_view(d.name) == "KVR7") {
                setWord(*d.plugin, kvr::Setting::sceneIndex, 0);   // kvr6_01.sce
                setWord(*d.plugin, kvr::Setting::sceneIndex2, 1);  // kvr6_02.sce
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "field_bench: %s\n", e.what());
        std::filesystem::remove_all(home);
        return 1;
    }

    // The work runs on the plug-in's worker threads too: wall time, not the
    // calling thread's processor time.
    const auto configure = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    const std::vector<int> threads = threadCounts();
    std::vector<SummaryRow> rows;
    for (FieldSize size : kSizes) {
        const std::string baseline = "baseline/" + sizeName(size);
        configure(benchmark::RegisterBenchmark(baseline.c_str(),
                                               [size](benchmark::State& s) { baselineBenchmark(s, size); }));
        rows.push_back({"baseline " + sizeName(size), baseline, baseline, true});
        configure(benchmark::RegisterBenchmark(("host/" + sizeName(size)).c_str(),
                                               [size](benchmark::State& s) { hostRoundTripBenchmark(s, size); }));
        for (Deliverable& d : deliverables) {
            for (uint32_t quality = 0; quality < 4; ++quality) {
                for (const LightMode& light : kLightModes) {
                    const std::string grid = "grid" + std::to_string(kGridForQuality[quality]);
                    const std::string prefix =
                        std::string("field/") + d.name + "/" + sizeName(size) + "/" + grid + "/" + light.name;
                    rows.push_back({std::string(d.name) + " " + sizeName(size) + " " + grid + " " + light.name,
                                    prefix, baseline, false});
                    for (int n : threads) {
                        const FieldCase c{prefix + "/threads:" + std::to_string(n), &d, size, quality, light, n};
                        configure(benchmark::RegisterBenchmark(
                            c.name.c_str(), [c](benchmark::State& s) { fieldBenchmark(s, c); }));
                    }
                }
            }
        }
    }
    benchmark::AddCustomContext("affinity processors", std::to_string(threads.back()));
    const char* simd = std::getenv("KVR_SIMD");
    benchmark::AddCustomContext("KVR_SIMD", simd != nullptr && *simd != '\0' ? simd : "(the widest level)");
    // A short default minimum time (as a flag, so that the names stay plain
    // and the command line can still change it).
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = std::string("--benchmark_min_time=") + kDefaultMinTime;
    if (optionValue(argc, argv, "--benchmark_min_time") == nullptr) args.insert(args.begin() + 1, minTime.data());
    int argCount = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argCount, args.data());
    std::unique_ptr<SummaryReporter> reporter;
    const char* outputFormat = optionValue(argc, argv, "--benchmark_format");
    if (outputFormat == nullptr || std::string_view(outputFormat) == "console") {
        reporter = std::make_unique<SummaryReporter>(isatty(STDOUT_FILENO) ? SummaryReporter::OO_Color
                                                                          : SummaryReporter::OO_None);
        summary = reporter.get();
    }
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    if (reporter) printSummary(*reporter, rows, threads);
    summary = nullptr;
    benchmark::Shutdown();

    unsetenv("KVR_THREADS");
    for (Deliverable& d : deliverables) d.plugin.reset();
    kvrhost::reset();
    std::filesystem::remove_all(home);
    return 0;
}
