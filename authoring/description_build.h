// Compiling description files into the binary library, and dumping binary
// files back into descriptions. Used by `kvr scene build`, `kvr scene dump`
// and the build's scene compiler.
#ifndef KVR_AUTHORING_DESCRIPTION_BUILD_H
#define KVR_AUTHORING_DESCRIPTION_BUILD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/description.h"
#include "authoring/file_bytes.h"

namespace kvrauthor {

struct BuildSummary {
    int scenes = 0;   // scene files written
    int objects = 0;  // object files written
};

// Compiles every description file: a scene description becomes
// `scenesDir`/<its base name, lower-cased>.sce and its inline objects
// `objectsDir`/<file>; an object description becomes `objectsDir`/<file>.
// Everything is checked before anything is written: an object file defined
// twice with different contents, and an entry whose object is neither
// defined nor present in `objectsDir`, are errors. Directories are created.
// Throws DescriptionError.
BuildSummary buildDescriptions(const std::vector<std::string>& files, const std::string& scenesDir,
                               const std::string& objectsDir);

// The description of a binary file: an object file (recognised by "FORM"),
// or a scene file, whose format is taken from `format` or else from its size
// (whole records of 16496 bytes: current; of 9696: old). The objects a scene
// refers to are inlined when found in `objectsDir` (when not empty).
// Throws DescriptionError.
std::string dumpFile(const std::string& path, std::optional<SceneFormat> format,
                     const std::string& objectsDir);

}  // namespace kvrauthor

#endif
