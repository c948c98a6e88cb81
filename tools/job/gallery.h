// An overview picture of a deliverable: every scene as a row of fields,
// first to last, titled with its number and name, rendered as `kvr render`
// renders it by default (pattern:bars to pattern:rings).
#ifndef KVR_TOOLS_JOB_GALLERY_H
#define KVR_TOOLS_JOB_GALLERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/job/catalogue.h"

namespace kvrtool {

struct GalleryOptions {
    std::string directory;             // gets <deliverable>.png each
    std::vector<const Offer*> offers;  // empty: all six
    uint32_t pictures = 6;             // fields a row
    int thumbWidth = 160;              // each picture's width on the sheet
    std::string size = "320x256";      // the frame rendered
    uint32_t frames = 10;              // the transition's length
    bool overwrite = false;
};

// Writes one PNG a deliverable, each complete or not at all, and prints
// its name. A scene that cannot be rendered is left out with its reason on
// standard error; returns false when any was. Throws UsageError or Failure.
bool writeGallery(const GalleryOptions& options);

// `kvr gallery DIR ...` and `kvr list --sheet DIR ...`: the options read,
// the pictures written, errors reported; the exit status.
int runGalleryCommand(const char* command, const std::vector<std::string>& args);

}  // namespace kvrtool

#endif
