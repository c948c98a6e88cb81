// Digests of rendered pictures over the whole matrix of what changes them,
// so that a change meant to keep every byte can be checked against the
// plug-ins built before it:
//   deliverable  every one of the catalogue, loaded from PLUGIN_DIR
//   scene        one per combination, rotating over the deliverable's scenes
//   quality      every entry of the quality choice
//   light        off, flat, per pixel
//   mirror       every mirror mode (the second scene's turns the other way)
//   preview      off and quick render
//   reverse      0 and 1
// Each line names the combination and gives a 64-bit FNV-1a digest of
// every field of a five-field transition at 200 x 160, or the size given
// after the folder (the sample library of the build, HXHOME). Typical use:
//   cp -r build/plugins /tmp/before            # before the change
//   build/bench/picture_digest /tmp/before > before.txt
//   build/bench/picture_digest build/plugins > after.txt
//   KVR_SIMD=sse2 KVR_THREADS=3 build/bench/picture_digest build/plugins > sse2.txt
//   cmp before.txt after.txt
//   build/bench/picture_digest build/plugins 720 576 > after-576.txt
// KVR_SIMD and KVR_THREADS are read by the plug-ins at set-up as always.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "deliverables/catalogue.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"

namespace {

constexpr int kDefaultWidth = 200, kDefaultHeight = 160;
constexpr uint32_t kFields = 5;

uint64_t digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// Writes a settings word; a deliverable without that field keeps none.
void setWord(kvrhost::Plugin& plugin, kvr::Setting field, uint32_t value) {
    kvrhost::writeSettingWord(plugin, field, value);
}

}  // namespace

int main(int argc, char** argv) {
    int width = kDefaultWidth, height = kDefaultHeight;
    if (argc == 4) {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
    }
    if ((argc != 2 && argc != 4) || width < 1 || height < 1 || width > 3840 || height > 2160) {
        std::fprintf(stderr, "usage: picture_digest PLUGIN_DIR [WIDTH HEIGHT]   (digests on standard output)\n");
        return 2;
    }
    const std::string dir = argv[1];
    int failures = 0;
    for (const kvr::DeliverableParams* params : kvr::kCatalogue) {
        std::unique_ptr<kvrhost::Plugin> plugin;
        try {
            plugin = kvrhost::Plugin::load(dir + "/" + params->name + ".so");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "picture_digest: %s\n", e.what());
            return 1;
        }
        const int qualities = plugin->qualityChoiceCount();
        const int scenes = params->sceneCount > 0 ? params->sceneCount : 1;
        int combination = 0;
        for (int quality = 0; quality < qualities; ++quality) {
            for (uint32_t light = 0; light < 3; ++light) {
                for (uint32_t mirror = 0; mirror < 4; ++mirror) {
                    for (uint32_t preview = 0; preview < 2; ++preview) {
                        for (uint32_t reverse = 0; reverse < 2; ++reverse, ++combination) {
                            kvrhost::reset();
                            kvrhost::setClip(0, kvrhost::patternClip(width, height, kFields, 21));
                            kvrhost::setClip(1, kvrhost::patternClip(width, height, kFields, 22));
                            plugin->getOperatorInfo();
                            const uint32_t scene = static_cast<uint32_t>(combination % scenes);
                            setWord(*plugin, kvr::Setting::sceneIndex, scene);
                            setWord(*plugin, kvr::Setting::sceneIndex2, (scene + 1) % scenes);
                            setWord(*plugin, kvr::Setting::lightMode, light);
                            setWord(*plugin, kvr::Setting::mirrorMode, mirror);
                            setWord(*plugin, kvr::Setting::mirrorMode2, 3 - mirror);
                            setWord(*plugin, kvr::Setting::reverse, reverse);
                            plugin->qualityChoice()->qualityValue = static_cast<uint32_t>(quality);
                            kvrhost::RunOptions options;
                            options.fieldCount = kFields;
                            options.flags = preview;
                            const kvrhost::TransitionResult result = kvrhost::runTransition(*plugin, options);
                            std::printf("%s scene %u quality %d light %u mirror %u preview %u reverse %u:",
                                        params->name, scene, quality, light, mirror, preview, reverse);
                            if (!result.ok()) {
                                std::printf(" failed");
                                ++failures;
                            }
                            for (const auto& field : result.fields)
                                std::printf(" %016llx",
                                            field ? static_cast<unsigned long long>(digest(field->pixels)) : 0ull);
                            std::printf("\n");
                        }
                    }
                }
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
