// Paths below HXHOME: the scene file, the objects directory and the data
// directory, each built in its own buffer of the operator's paths record.
#ifndef KVR_OPERATOR_PATHS_H
#define KVR_OPERATOR_PATHS_H

#include <cstddef>
#include <cstdint>

namespace kvr {

inline constexpr size_t kPathBufferSize = 256;

// The paths the operator builds: the scene file and objects directory of
// the scene being loaded at set-up, and the data directory made at install.
struct DataPaths {
    char scenePath[kPathBufferSize] = {};
    char objectsPath[kPathBufferSize] = {};
    char dataPath[kPathBufferSize] = {};
};

inline constexpr const char* kObjectsDirectory = "/programs/kvr/objects";

// Writes the value of HXHOME followed by `tail` into `buffer`. Returns
// false, leaving an empty string, when HXHOME is not set or the whole path
// (with its terminating NUL) does not fit `size` bytes.
bool buildHomePath(char* buffer, size_t size, const char* tail);

// Writes HXHOME + `sceneTemplate` with the template's two digits before
// ".sce" replaced by `number` (tens, then units). Returns false, leaving an
// empty string, when `number` is outside 1..99, the template has no such
// digits, or the path does not fit.
bool buildScenePath(char* buffer, size_t size, const char* sceneTemplate, int32_t number);

}  // namespace kvr

#endif
