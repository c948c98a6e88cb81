// The built-in patterns' pictures in their defining per-pixel form. The
// clips draw the same bytes from tables (per column, per row, per frame);
// this form is what those tables must reproduce, and what tests hold them
// to.
#ifndef KVR_TOOLS_MEDIA_PATTERNS_H
#define KVR_TOOLS_MEDIA_PATTERNS_H

#include <cstdint>
#include <string>

#include "tools/media/media.h"

namespace kvrmedia {

// Frame `index` of pattern `name` (without the "pattern:" prefix), every
// pixel evaluated on its own. Throws MediaError for an unknown name.
RgbFrame patternFramePerPixel(const std::string& name, int64_t index, int width, int height);

}  // namespace kvrmedia

#endif
