// The page's files (HTML, CSS, JavaScript), built into the program from
// tools/studio/assets/ so that the studio needs nothing beside itself.
#ifndef KVR_TOOLS_STUDIO_ASSETS_H
#define KVR_TOOLS_STUDIO_ASSETS_H

#include <cstddef>
#include <string>

namespace kvrstudio {

struct Asset {
    const char* path;  // "/index.html"
    const char* type;  // its MIME type
    const char* data;
    size_t size;
};

// The asset served at `path`, or null.
const Asset* findAsset(const std::string& path);

}  // namespace kvrstudio

#endif
