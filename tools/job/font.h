// A small bitmap font (5 x 7 dots, capitals, digits and common marks) for
// titles on the pictures kvr makes.
#ifndef KVR_TOOLS_JOB_FONT_H
#define KVR_TOOLS_JOB_FONT_H

#include <cstdint>
#include <string>

#include "tools/media/media.h"

namespace kvrtool {

// Pixels a line of text takes at `scale` (each dot scale x scale pixels).
int textWidth(const std::string& text, int scale);
inline int textHeight(int scale) { return 7 * scale; }

// Draws `text` with its top-left corner at (x, y), clipped to the frame.
// Lower case is drawn as capitals; a character the font lacks as '?'.
void drawText(kvrmedia::RgbFrame& frame, int x, int y, const std::string& text, int scale, const uint8_t rgb[3]);

}  // namespace kvrtool

#endif
