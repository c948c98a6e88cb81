// Pictures and clips on the caller's side, and the host's RGB to YCbCr
// conversion for pictures read from files.
#include <cmath>

#include "host/host_state.h"

namespace kvrhost {

// Sides of zero or less become 0, which gives an empty picture. All four bytes of each pixel start
// at 0.
YcbcrImage makeImage(int width, int height) {
    YcbcrImage image;
    image.width = width > 0 ? width : 0;
    image.height = height > 0 ? height : 0;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4u, 0);
    return image;
}

YcbcrImage solidImage(int width, int height, Ycbcr colour) {
    YcbcrImage image = makeImage(width, height);
    // Pixels are four bytes with Cr, Cb and Y at offsets 1 to 3; byte 0 keeps the zero from
    // makeImage.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i + 1] = colour.cr;
        image.pixels[i + 2] = colour.cb;
        image.pixels[i + 3] = colour.y;
    }
    return image;
}

// The same arguments give the same picture. The remainders keep Cr and Cb in 64 .. 191 and Y in 16
// .. 235; seed 1 at (1, 1) has s = 37 and gives Cr 109, Cb 185, Y 21.
YcbcrImage patternImage(int width, int height, uint32_t seed) {
    YcbcrImage image = makeImage(width, height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = image.at(x, y);
            const uint32_t s = seed * 37u;
            p[1] = static_cast<uint8_t>(64 + ((x * 5 + y * 3 + s) % 128));   // Cr
            p[2] = static_cast<uint8_t>(64 + ((x * 3 + y * 7 + s * 3) % 128)); // Cb
            p[3] = static_cast<uint8_t>(16 + ((x * 11 + y * 29 + s * 5) % 220)); // Y
        }
    }
    return image;
}

// Rounded to nearest rather than truncated: the host's pictures should be
// as close to their RGB files as 8 bits allow.
Ycbcr rgbToYcbcr(uint8_t r, uint8_t g, uint8_t b) {
    // Clamped before the cast, because converting a double outside 0 .. 255 to uint8_t is
    // undefined. Pure red needs it: its Cr of 255.5 rounds to 256 and is held at 255, beside Y 76
    // and Cb 85.
    auto clamp8 = [](double v) {
        const double rounded = std::floor(v + 0.5);
        return static_cast<uint8_t>(rounded < 0.0 ? 0.0 : rounded > 255.0 ? 255.0 : rounded);
    };
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    const double cr = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    return Ycbcr{clamp8(y), clamp8(cb), clamp8(cr)};
}

// Rounding makes the round trip inexact: red comes back from Y 76, Cb 85, Cr 255 as (254, 0, 0).
void ycbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgb[3]) {
    auto clamp8 = [](double v) {
        const double rounded = std::floor(v + 0.5);
        return static_cast<uint8_t>(rounded < 0.0 ? 0.0 : rounded > 255.0 ? 255.0 : rounded);
    };
    const double yd = y;
    const double cbd = cb - 128.0;
    const double crd = cr - 128.0;
    rgb[0] = clamp8(yd + 1.402 * crd);
    rgb[1] = clamp8(yd - 0.344136 * cbd - 0.714136 * crd);
    rgb[2] = clamp8(yd + 1.772 * cbd);
}

Clip solidClip(int width, int height, uint32_t count, Ycbcr colour) {
    Clip clip;
    clip.fields.assign(count, solidImage(width, height, colour));
    return clip;
}

Clip patternClip(int width, int height, uint32_t count, uint32_t seed) {
    Clip clip;
    clip.producedCount = count;
    // Fields are made on request, not stored as in solidClip. The captures are copies, so the
    // producer outlives this call. Field 3 of seed 10 is the pattern of seed 13.
    clip.producer = [width, height, seed](uint32_t index) {
        return patternImage(width, height, seed + index);
    };
    return clip;
}

}  // namespace kvrhost
