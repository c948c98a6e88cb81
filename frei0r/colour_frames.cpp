#include "frei0r/colour_frames.h"

#include <cmath>
#include <cstring>

namespace kvrf0r {

namespace {

uint8_t clampRound(double v) {
    const double rounded = std::floor(v + 0.5);
    return static_cast<uint8_t>(rounded < 0.0 ? 0.0 : rounded > 255.0 ? 255.0 : rounded);
}

}  // namespace

Rgb8 ycbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr) {
    const double yy = y;
    const double cbp = cb - 128.0;
    const double crp = cr - 128.0;
    return Rgb8{clampRound(yy + 1.402 * crp), clampRound(yy - 0.344136 * cbp - 0.714136 * crp),
                clampRound(yy + 1.772 * cbp)};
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
        const Rgb8 c = ycbcrToRgb(in[3], in[2], in[1]);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = 255;
    }
}

}  // namespace kvrf0r
