// What the fuzz targets share: a scratch data tree per process, the
// operator's descriptor records, and the host's invariants checked after
// every call into the operator.
#ifndef KVR_TESTS_FUZZ_FUZZ_SUPPORT_H
#define KVR_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/host_api.h"

namespace kvrfuzz {

// A data tree for this process, removed at exit:
//   <root>/programs/kvr/scenes, <root>/programs/kvr/objects
// Each directory is either a link to the fuzz data tree the build wrote
// (build-fuzz/fuzz/home: the sample library and fixtures, so real scenes
// play) or an empty directory for the target to write its inputs into.
enum class TreeKind {
    library,       // both linked
    scratch,       // both empty
    sceneScratch   // scenes empty, objects linked
};
struct DataTree {
    std::string root;
    std::string scenes;   // without a trailing '/'
    std::string objects;  // without a trailing '/'
};
const DataTree& dataTree(TreeKind kind);

// Points HXHOME at `root`.
void useHome(const std::string& root);

// Writes `size` bytes to `path`, replacing the file; aborts on failure.
void writeFile(const std::string& path, const void* data, size_t size);

// Prints `what` and aborts: a finding.
[[noreturn]] void finding(const char* what, long detail = 0);

// Host invariants that hold after every action: no contract fault (an
// unreadable tile picture aside), and every handed-back field left its
// margins alone.
void checkHostClean();

// A context for one action.
OperatorContext context(uint16_t action, uint16_t subCode = 0, uint32_t flags = 0,
                        uint32_t fieldCount = 0, uint32_t fieldIndex = 0,
                        int16_t scaleNum = 1, int16_t scaleDen = 1);

}  // namespace kvrfuzz

#endif
