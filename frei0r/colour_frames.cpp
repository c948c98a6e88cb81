/*
 * Converts pixel by pixel between RGBA frames and host fields through the kvrhost colour
 * functions. Both directions rely on the field's byte order of spare, Cr, Cb, Y and on rows
 * without padding.
 */
#include "frei0r/colour_frames.h"

#include <cstring>

namespace kvrf0r {

Rgb8 ycbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr) {
    uint8_t rgb[3];
    kvrhost::ycbcrToRgb(y, cb, cr, rgb);
    return Rgb8{rgb[0], rgb[1], rgb[2]};
}

void rgbaToField(const uint32_t* rgba, int width, int height, kvrhost::YcbcrImage& field) {
    field.width = width;
    field.height = height;
    field.pixels.resize(static_cast<size_t>(width) * height * 4u);
    const auto* in = reinterpret_cast<const uint8_t*>(rgba);
    uint8_t* out = field.pixels.data();
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const kvrhost::Ycbcr c = kvrhost::rgbToYcbcr(in[0], in[1], in[2]);
        out[0] = 0;
        out[1] = c.cr;
        out[2] = c.cb;
        out[3] = c.y;
    }
}

void fieldToRgba(const kvrhost::YcbcrImage& field, uint32_t* rgba) {
    const uint8_t* in = field.pixels.data();
    auto* out = reinterpret_cast<uint8_t*>(rgba);
    const size_t count = static_cast<size_t>(field.width) * field.height;
    for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        // Y, Cb and Cr lie in bytes 3, 2 and 1, hence the falling indices. The call fills R, G and
        // B straight into the output, leaving alpha to the next line.
        kvrhost::ycbcrToRgb(in[3], in[2], in[1], out);
        out[3] = 255;
    }
}

}  // namespace kvrf0r
