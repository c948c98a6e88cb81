// A scene file through the scene loader (with the deliverable's texture
// coordinate passes), then drawn at a scene time into a small field
// (small_field.h). Entries name objects of the fuzz data tree.
//
// Built for KVR9 (current format) and for KVRBonus, where the first byte of
// the input chooses the format: odd reads the rest as an old-format file.
#include <cstdint>
#include <string>

#include "deliverables/active.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/small_field.h"
#include "scene/scene.h"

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

    kvr::Scene& scene = kvr::scenes[0];
    const int32_t result = legacy ? kvr::loadLegacyScene(&scene, file.c_str(), tree.objects.c_str())
                                  : kvr::loadScene(&scene, file.c_str(), tree.objects.c_str(), {nullptr, 1, 2});
    if (result != 0) kvrfuzz::finding("a readable scene file was not loaded", result);
    if (scene.entryCount < 0 || scene.entryCount > kvr::kSceneObjects) {
        kvrfuzz::finding("entry count", scene.entryCount);
    }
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
