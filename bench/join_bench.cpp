// Wall time of a two-clip join end to end, as a user runs it: two 20 s
// 1920 x 1080 clips at 25 frames a second (H.264 with a key frame every
// 2 s, stereo AAC at 48 kHz) made by the ffmpeg program at set-up, joined
// with a 2 s transition from 18 s
//   join/copy       kvr join as it is: untouched stretches of picture and
//                   sound copied, the transition and the seams encoded
//   join/re-encode  kvr join --re-encode: every frame and sample encoded
//   ffmpeg/xfade    the ffmpeg program's xfade and acrossfade, encoded as
//                   kvr encodes (libx264 medium, CRF 16, AAC)
// One run each (--benchmark_repetitions=N for more); after the table, each
// case's time over xfade's.
//   build/bench/join_bench --benchmark_filter=join/copy
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program with its output thrown away; its exit status.
int runQuietly(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The clips, made once, removed at exit.
struct Clips {
    fs::path dir, a, b;
    Clips() {
        char pattern[] = "/tmp/kvr_join_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder");
        dir = pattern;
        a = dir / "a.mp4";
        b = dir / "b.mp4";
        make(a, "testsrc2=size=1920x1080:rate=25", "sine=frequency=440:sample_rate=48000");
        make(b, "mandelbrot=size=1920x1080:rate=25", "anoisesrc=sample_rate=48000:amplitude=0.1");
    }
    ~Clips() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void make(const fs::path& to, const std::string& picture, const std::string& sound) {
        const int rc = runQuietly(KVR_FFMPEG, {"-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                                               sound, "-t", "20", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                               "veryfast", "-g", "50", "-c:a", "aac", "-ac", "2", to.string()});
        if (rc != 0) throw std::runtime_error("ffmpeg could not make " + to.string());
    }
};

const Clips& clips() {
    static const Clips made;
    return made;
}

std::map<std::string, double>& seconds() {
    static std::map<std::string, double> each;
    return each;
}

void timeRuns(benchmark::State& state, const std::string& name, const std::string& program,
              const std::vector<std::string>& args) {
    const Clips& c = clips();
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = runQuietly(program, args);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (rc != 0) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
    }
    std::error_code ignored;
    fs::remove(c.dir / "out.mp4", ignored);
    if (runs > 0) seconds()[name] = total / static_cast<double>(runs);
}

void joinCopy(benchmark::State& state) {
    const Clips& c = clips();
    timeRuns(state, "join/copy", KVR_PROGRAM,
             {"join", c.a.string(), c.b.string(), "--duration", "2", "-o", (c.dir / "out.mp4").string(), "--overwrite"});
}

void joinReencode(benchmark::State& state) {
    const Clips& c = clips();
    timeRuns(state, "join/re-encode", KVR_PROGRAM,
             {"join", c.a.string(), c.b.string(), "--duration", "2", "--re-encode", "-o", (c.dir / "out.mp4").string(),
              "--overwrite"});
}

void ffmpegXfade(benchmark::State& state) {
    const Clips& c = clips();
    timeRuns(state, "ffmpeg/xfade", KVR_FFMPEG,
             {"-v", "error", "-y", "-i", c.a.string(), "-i", c.b.string(), "-filter_complex",
              "[0:v][1:v]xfade=transition=fade:duration=2:offset=18[v];[0:a][1:a]acrossfade=d=2[s]", "-map", "[v]",
              "-map", "[s]", "-c:v", "libx264", "-preset", "medium", "-crf", "16", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-b:a", "192k", (c.dir / "out.mp4").string()});
}

BENCHMARK(joinCopy)->Name("join/copy")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(joinReencode)->Name("join/re-encode")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(ffmpegXfade)->Name("ffmpeg/xfade")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        clips();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "join_bench: %s\n", error.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& each = seconds();
    const auto xfade = each.find("ffmpeg/xfade");
    if (xfade != each.end() && xfade->second > 0) {
        std::printf("\nwall time over ffmpeg's xfade + acrossfade (%.2f s):\n", xfade->second);
        for (const auto& [name, s] : each) std::printf("  %-16s %6.2f s  %.3f\n", name.c_str(), s, s / xfade->second);
    }
    return 0;
}
