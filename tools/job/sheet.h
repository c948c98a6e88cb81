// A contact sheet: a few evenly spaced pictures of a transition side by
// side, as one PNG.
#ifndef KVR_TOOLS_JOB_SHEET_H
#define KVR_TOOLS_JOB_SHEET_H

#include <cstdint>
#include <vector>

#include "tools/media/media.h"

namespace kvrtool {

// `count` indices spread evenly over 0 .. total-1, first and last
// included, each at most once (fewer when total is smaller).
std::vector<uint32_t> evenlySpaced(uint32_t total, uint32_t count);

// Lays the pictures out in rows of at most `perRow`, each scaled to
// `thumbWidth` wide (keeping its proportions), with `gap` pixels of dark
// grey between them and around the edge.
kvrmedia::RgbFrame composeSheet(const std::vector<kvrmedia::RgbFrame>& pictures, int thumbWidth,
                                int perRow = 6, int gap = 8);

}  // namespace kvrtool

#endif
