// A scene file through the scene loader with the texture-coordinate passes
// the deliverable's set-up runs on its first scene (posing into a point
// list of the real list's size), then drawn at a scene time into a small
// field (small_field.h). Entries name objects of the fuzz data tree.
//
// Built for KVR9 (two passes), KVR8 (the passes of kinds 1 and 2, as its
// first two scenes take them), KVR10 (one shared box) and KVRBonus (no
// passes), where the first byte of the input chooses the format: odd reads
// the rest as an old-format file. Inputs may hold all 100 records
// (targets.txt gives the length), so the cut at 40 entries is reached.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deliverables/active.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/small_field.h"
#include "scene/scene.h"

namespace {

// What a replay of the seeds (KVR_FUZZ_REGRESS) must have reached: a scene
// with an object, and one cut at 40 entries.
bool sawObject = false;
bool sawCut = false;

void checkSeedsReached() {
    const char* regress = std::getenv("KVR_FUZZ_REGRESS");
    if (regress == nullptr || regress[0] != '1') return;
    if (!sawObject) kvrfuzz::finding("no input of the replay loaded a scene with an object");
    if (!sawCut) kvrfuzz::finding("no input of the replay reached the cut at 40 entries");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(checkSeedsReached);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kvrfuzz::DataTree& tree = kvrfuzz::dataTree(kvrfuzz::TreeKind::sceneScratch);
    static const std::string file = tree.scenes + "/fuzz.sce";

    bool legacy = false;
    if constexpr (kvr::P.legacySceneTemplate != nullptr) {
        if (size == 0) return 0;
        legacy = (data[0] & 1) != 0;
        ++data;
        --size;
    }
    kvrfuzz::writeFile(file, data, size);

    kvr::TexturePasses passes;
    passes.points = kvrfuzz::cameraPoints();
    if constexpr (kvr::P.texCoordPasses == kvr::TexCoordPasses::byKindArguments) {
        passes.firstKind = 1;
        passes.secondKind = 2;
    }
    kvr::Scene& scene = kvrfuzz::sceneSlots()[0];
    const int32_t result = legacy ? kvr::loadLegacyScene(&scene, file.c_str(), tree.objects.c_str())
                                  : kvr::loadScene(&scene, file.c_str(), tree.objects.c_str(), passes);
    if (result != 0) kvrfuzz::finding("a readable scene file was not loaded", result);
    if (scene.entryCount < 0 || scene.entryCount > kvr::kSceneObjects) {
        kvrfuzz::finding("entry count", scene.entryCount);
    }
    if (scene.entryCount == kvr::kSceneObjects) sawCut = true;
    for (int i = 0; i < scene.entryCount && !sawObject; ++i) sawObject = kvr::entryHasObject(scene, i);
    // Start, middle or end of the transition, and the drawing switches,
    // from the length (the file's bytes are read once, by the loader).
    static constexpr float kTimes[] = {0.0f, 8.333333f, 16.666666f, -3.0f, 40.0f};
    scene.time = kTimes[size % 5];
    kvrfuzz::drawSmallField(0, static_cast<uint32_t>(size / 5));
    kvr::releaseScene(&scene);
    if (scene.entries != nullptr || scene.objects != nullptr || scene.legacyEntries != nullptr) {
        kvrfuzz::finding("a released scene still holds memory");
    }
    return 0;
}
