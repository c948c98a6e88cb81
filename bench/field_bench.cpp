// Time of one mid-transition field of KVR9 at 720 x 576, 1920 x 1080 and
// 3840 x 2160 for every quality (supersampling off, 4, 8, 16), beside a
// baseline that does only the field's host round trip and both colour
// conversions. Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "authoring/object_file.h"
#include "authoring/scene_file.h"
#include "host/host.h"
#include "host/plugin.h"
#include "pipeline/colour_conversion.h"

namespace {

constexpr uint32_t kFieldCount = 3;  // field 1 is the middle: progress 0.5
constexpr uint32_t kMiddle = 1;

struct FieldSize {
    int width, height;
};
constexpr FieldSize kSizes[] = {{720, 576}, {1920, 1080}, {3840, 2160}};
constexpr int kGridForQuality[] = {0, 4, 8, 16};

// A representative scene: source A cut into a 4 x 3 grid of tiles that
// turns away about the vertical axis and drifts aside, uncovering source B
// on a full-frame quad behind it.
void writeScene(const std::filesystem::path& home) {
    const std::filesystem::path objects = home / "programs/kvr/objects";
    const std::filesystem::path scenes = home / "programs/kvr/scenes";
    std::filesystem::create_directories(objects);
    std::filesystem::create_directories(scenes);

    kvrauthor::Mesh grid;
    constexpr int kColumns = 4, kRows = 3;
    for (int r = 0; r <= kRows; ++r) {
        for (int c = 0; c <= kColumns; ++c) {
            grid.addPoint(3.6f - 7.2f * c / kColumns, 2.88f - 5.76f * r / kRows, 0.0f);
        }
    }
    const auto at = [](int c, int r) { return r * (kColumns + 1) + c; };
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            grid.addTriangle(at(c, r), at(c + 1, r), at(c + 1, r + 1), 1);
            grid.addTriangle(at(c, r), at(c + 1, r + 1), at(c, r + 1), 1);
        }
    }
    kvrauthor::writeObjectFile((objects / "grid.lwo").string(), grid.toFile());

    kvrauthor::Mesh back;
    back.addPoint(3.6f, 2.88f, 0.0f);
    back.addPoint(-3.6f, 2.88f, 0.0f);
    back.addPoint(-3.6f, -2.88f, 0.0f);
    back.addPoint(3.6f, -2.88f, 0.0f);
    back.addTriangle(0, 1, 2, 2);
    back.addTriangle(0, 2, 3, 2);
    kvrauthor::writeObjectFile((objects / "back.lwo").string(), back.toFile());

    // 8.068032 is the camera depth at which a 7.2 x 5.76 quad fills the field.
    kvrauthor::SceneFile scene;
    kvrauthor::Entry& front = scene.addEntry("objects\\grid.lwo");
    front.constant(kvrauthor::kPositionZ, 3.212f - 8.068032f);
    front.channels[kvrauthor::kHeading] = {};
    front.addKey(kvrauthor::kHeading, 0.0f, 0.0f);
    front.addKey(kvrauthor::kHeading, 16.666666f, 1.4f);
    front.channels[kvrauthor::kPositionX] = {};
    front.addKey(kvrauthor::kPositionX, 0.0f, 0.0f);
    front.addKey(kvrauthor::kPositionX, 16.666666f, -4.0f);
    kvrauthor::Entry& behind = scene.addEntry("objects\\back.lwo");
    behind.constant(kvrauthor::kPositionZ, 3.212f - 8.068032f - 3.0f);
    kvrauthor::writeSceneFile((scenes / "kvr9_01.sce").string(), scene);
}

std::unique_ptr<kvrhost::Plugin> plugin;

// A clip of three copies of one pattern picture, handed out on demand.
kvrhost::Clip clipOf(int width, int height, uint32_t seed) {
    auto picture = std::make_shared<kvrhost::YcbcrImage>(kvrhost::patternImage(width, height, seed));
    kvrhost::Clip clip;
    clip.producedCount = kFieldCount;
    clip.producer = [picture](uint32_t) { return *picture; };
    return clip;
}

void useClips(FieldSize size) {
    kvrhost::reset();
    kvrhost::setClip(0, clipOf(size.width, size.height, 1));
    kvrhost::setClip(1, clipOf(size.width, size.height, 2));
}

// The host keeps every field handed back; between iterations (untimed)
// it is reset so that memory does not grow, and given the clips again.
void forgetHandedBackFields(FieldSize size) { useClips(size); }

void fieldBenchmark(benchmark::State& state, FieldSize size, uint32_t quality) {
    useClips(size);
    plugin->qualityChoice()->qualityValue = quality;
    OperatorContext setUp = kvrhost::makeContext(1);
    if (plugin->action(setUp) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    OperatorContext field = kvrhost::makeContext(3, {}, kMiddle, kFieldCount);
    for (auto _ : state) {
        if (plugin->action(field) != 0) {
            state.SkipWithError("field failed");
            break;
        }
        state.PauseTiming();
        forgetHandedBackFields(size);
        state.ResumeTiming();
    }
    plugin->action(2);
}

// The same host round trip as a field, with both conversions and nothing
// drawn: fetch A and B, copy them into packed pictures, convert both to
// RGB, convert one back into A, release B and hand A back.
void baselineBenchmark(benchmark::State& state, FieldSize size) {
    useClips(size);
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    std::vector<uint8_t> a(pixels * 4), b(pixels * 4);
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
        forgetHandedBackFields(size);
        state.ResumeTiming();
    }
}

std::string sizeName(FieldSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path home = pattern;
    writeScene(home);
    setenv("HXHOME", home.c_str(), 1);
    plugin = kvrhost::Plugin::load("KVR9");
    plugin->getOperatorInfo();

    for (FieldSize size : kSizes) {
        benchmark::RegisterBenchmark(("baseline/" + sizeName(size)).c_str(),
                                     [size](benchmark::State& s) { baselineBenchmark(s, size); })
            ->Unit(benchmark::kMillisecond);
        for (uint32_t quality = 0; quality < 4; ++quality) {
            const std::string name =
                "field/" + sizeName(size) + "/grid" + std::to_string(kGridForQuality[quality]);
            benchmark::RegisterBenchmark(name.c_str(), [size, quality](benchmark::State& s) {
                fieldBenchmark(s, size, quality);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    plugin.reset();
    kvrhost::reset();
    std::filesystem::remove_all(home);
    return 0;
}
