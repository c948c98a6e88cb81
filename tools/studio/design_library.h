// The designer's scenes on the server: a shipped scene's description or a
// blank one to start from, the check of a design as the loaders check it,
// and saving into the user's scene library (tools/job/scene_library.h) as
// the description with its built scene and object files.
#ifndef KVR_TOOLS_STUDIO_DESIGN_LIBRARY_H
#define KVR_TOOLS_STUDIO_DESIGN_LIBRARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/description.h"
#include "tools/job/catalogue.h"

namespace kvrstudio {

// A design file is a scene description with its objects inline. Bounds
// checked before it is parsed: its size and how deeply it nests.
inline constexpr size_t kMaxDesignBytes = size_t{960} << 10;  // within the studio's 1 MB request bound
inline constexpr int kMaxDesignDepth = 32;

// The description of a blank scene: no entries yet (it cannot be saved
// until it has one).
std::string blankDesign();
// The description of a deliverable's installed scene, its objects inline.
// Throws Failure when the scene file cannot be read.
std::string shippedDesign(const kvrtool::Offer& offer, int32_t sceneIndex);
// The description of a scene of the user's library. Throws UsageError for
// a bad name, Failure when it is not there.
std::string userDesign(const std::string& name);

// What the check of a design found: `problems` says in words why it cannot
// be saved or played (empty when it can).
struct DesignCheck {
    std::vector<std::string> problems;
    kvrauthor::SceneDescription scene;  // when there are no problems
};
DesignCheck checkDesign(const std::string& text);

// The files a checked design builds: the scene file's bytes and each
// inline object file's.
struct BuiltDesign {
    std::vector<uint8_t> scene;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> objects;
};
BuiltDesign buildDesign(const kvrauthor::SceneDescription& scene);

// Writes NAME.json (the text as given), NAME.sce and the object files into
// the scene's own folder of `scenesDir` (a user tree's, or the studio's
// drafts). The folder is made whole beside the old one and then put in its
// place: a failed save leaves the old scene as it was. Throws UsageError
// (name, problems of the design, an existing scene when `replace` is
// false) or Failure (the disk).
void writeDesign(const std::string& scenesDir, const std::string& name, const std::string& text, bool replace);

// writeDesign into the user's library, after the name's check; refuses a
// user tree inside the installed library.
void saveUserDesign(const std::string& name, const std::string& text, bool replace);

}  // namespace kvrstudio

#endif
