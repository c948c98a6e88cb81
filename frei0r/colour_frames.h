// The editor's RGBA frames and the host's YCbCr fields, both full range
// (JFIF), which is what the deliverables expect of their host.
#ifndef KVR_FREI0R_COLOUR_FRAMES_H
#define KVR_FREI0R_COLOUR_FRAMES_H

#include <cstdint>

#include "host/host.h"

namespace kvrf0r {

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

// Full-range YCbCr to RGB, rounded to nearest and clamped to 0..255: the
// host's kvrhost::ycbcrToRgb, the inverse of its rgbToYcbcr.
Rgb8 ycbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr);

// Converts a frei0r RGBA frame (bytes R, G, B, A per pixel, rows top to
// bottom, no padding) of width x height into `field` (resized to fit).
// Alpha is dropped: the transition works on opaque pictures.
void rgbaToField(const uint32_t* rgba, int width, int height, kvrhost::YcbcrImage& field);

// Converts a field back into an RGBA frame of the field's size, alpha 255.
void fieldToRgba(const kvrhost::YcbcrImage& field, uint32_t* rgba);

}  // namespace kvrf0r

#endif
