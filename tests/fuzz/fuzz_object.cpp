// An object file through loadObject, then posed, projected and drawn, with
// its edges supersampled, into a small field (small_field.h).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/small_field.h"
#include "scene/object_model.h"

namespace {

// Inputs that loaded. A replay of the seeds (scripts/fuzz --regress sets
// KVR_FUZZ_REGRESS) must load some of them: the sample library's objects
// are among the seeds, so a replay where none loads never reached the
// parser's success paths.
int loadedCount = 0;

void checkSeedsLoaded() {
    const char* regress = std::getenv("KVR_FUZZ_REGRESS");
    if (regress != nullptr && regress[0] == '1' && loadedCount == 0)
        kvrfuzz::finding("no input of the replay loaded as an object", 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(checkSeedsLoaded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).objects + "/fuzz.obj";
    kvrfuzz::writeFile(file, data, size);

    // Only the file's own name is the scene entry's part, which the loader
    // lower-cases: the work directory's name has capitals of its own.
    char path[1024];
    std::snprintf(path, sizeof path, "%s", file.c_str());
    const int32_t entryOffset = static_cast<int32_t>(file.size() - std::string("fuzz.obj").size());
    kvr::ObjectModel& model = kvrfuzz::singleObject();
    const int32_t loaded = kvr::loadObject(path, &model, entryOffset);
    // The loader must open the file just written (a ".clw" fallback
    // rewrites only the end), or every input tests nothing.
    if (std::string(path, static_cast<size_t>(entryOffset)) != file.substr(0, static_cast<size_t>(entryOffset)))
        kvrfuzz::finding("the object path lost its directory's case");
    if (loaded == 1) ++loadedCount;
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
