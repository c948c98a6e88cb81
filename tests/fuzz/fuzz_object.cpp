// An object file through loadObject, then posed, projected and drawn, with
// its edges supersampled, into a small field (small_field.h).
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/small_field.h"
#include "scene/object_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).objects + "/fuzz.obj";
    kvrfuzz::writeFile(file, data, size);

    char path[1024];
    std::snprintf(path, sizeof path, "%s", file.c_str());
    kvr::ObjectModel& model = kvrfuzz::singleObject();
    const int32_t loaded = kvr::loadObject(path, &model);
    if (loaded != 0 && loaded != 1) kvrfuzz::finding("loadObject result", loaded);
    if (loaded == 1 && !kvr::isLoaded(model)) kvrfuzz::finding("loaded without points and polygons");
    if (loaded == 0 && (model.points != nullptr || model.polygons != nullptr)) {
        kvrfuzz::finding("a failed load kept geometry");
    }
    if (loaded == 1) {
        kvrfuzz::makeSingleObjectScene();
        // The switches come from the input's length, so that every variant
        // is reached without the file's bytes being read twice.
        kvrfuzz::drawSmallField(0, static_cast<uint32_t>(size));
    }
    kvrfuzz::clearSingleObjectScene();
    return 0;
}
