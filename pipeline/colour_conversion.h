// Conversions between the host's YCbCr pixels and the renderer's RGB
// pictures, in single precision with truncation toward zero.
//
// Host pixel and PackedColour: byte 0 unused, 1 Cr, 2 Cb, 3 Y.
// RGB pixel: byte 0 blue, 1 green, 2 red, 3 spare.
#ifndef KVR_PIPELINE_COLOUR_CONVERSION_H
#define KVR_PIPELINE_COLOUR_CONVERSION_H

#include <cstddef>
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

// How whole pictures are converted: through tables of the formulas'
// single-precision products and of their results (the same values, so the
// same bytes), and where the renderer's SIMD level is wider than SSE2 by
// the formulas in its lanes (pipeline/colour_lanes.h); or by the formulas
// above, pixel by pixel.
enum class ConversionForm { tables, formula };

// Converts `count` packed host pixels in place to RGB. Byte 3 keeps the
// pixel's Y when `keepLuma` is set and becomes 0 otherwise. When `copy`
// is not null every converted pixel is also written there.
void hostPixelsToRgb(uint8_t* pixels, size_t count, bool keepLuma, uint8_t* copy, ConversionForm form);

// The same through the tables (or lanes), from host pixels at `in` to RGB
// pixels at `out` (another picture, or `in` itself).
void hostPixelsToRgb(const uint8_t* in, uint8_t* out, size_t count, bool keepLuma, uint8_t* copy);

// Converts `count` RGB pixels at `in` to host pixels at `out` (which may
// be `in`), as rgbToHostPixel does each one.
void rgbPixelsToHost(const uint8_t* in, uint8_t* out, size_t count, ConversionForm form);

}  // namespace kvr

#endif
