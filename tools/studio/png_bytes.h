// A picture as the bytes of a PNG file, made in memory for the page: each
// row filtered by its left neighbour ("Sub") and deflated at zlib's
// fastest level, which a preview's picture needs more than a small file
// (the pixels are the same at every level).
#ifndef KVR_TOOLS_STUDIO_PNG_BYTES_H
#define KVR_TOOLS_STUDIO_PNG_BYTES_H

#include <string>

#include "tools/media/media.h"

namespace kvrstudio {

// Throws kvrtool::Failure when zlib cannot compress it.
std::string pngBytes(const kvrmedia::RgbFrame& frame);

}  // namespace kvrstudio

#endif
