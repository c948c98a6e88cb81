// Conversions between the host's YCbCr pixels and the renderer's RGB
// pictures, in single precision with truncation toward zero.
//
// Host pixel and PackedColour: byte 0 unused, 1 Cr, 2 Cb, 3 Y.
// RGB pixel: byte 0 blue, 1 green, 2 red, 3 spare.
#ifndef KVR_PIPELINE_COLOUR_CONVERSION_H
#define KVR_PIPELINE_COLOUR_CONVERSION_H

#include <cstdint>

namespace kvr {

struct Rgb {
    uint8_t blue, green, red;
};

// Y, Cb, Cr (full range) to clamped RGB.
Rgb yccToRgb(uint32_t y, uint32_t cb, uint32_t cr);

// A PackedColour setting word (0xeb8080ff is white) to RGB.
inline Rgb packedColourToRgb(uint32_t colour) {
    return yccToRgb(colour >> 24, (colour >> 16) & 0xffu, (colour >> 8) & 0xffu);
}

// One host pixel at `in` to RGB at `out` (bytes 0..2); `out` may be `in`.
// Byte 3 of `out` becomes `spare`.
inline void hostPixelToRgb(const uint8_t* in, uint8_t* out, uint8_t spare) {
    const Rgb c = yccToRgb(in[3], in[2], in[1]);
    out[0] = c.blue;
    out[1] = c.green;
    out[2] = c.red;
    out[3] = spare;
}

// One RGB pixel at `in` (bytes 0..2) to a host pixel at `out` (byte 0 set
// to 0); `out` may be `in`. Inputs 0..255 give results within 0..255, so no
// clamping is applied.
void rgbToHostPixel(const uint8_t* in, uint8_t* out);

}  // namespace kvr

#endif
