#include "pipeline/colour_conversion.h"

namespace kvr {

namespace {

// Truncates toward zero and saturates to a byte.
inline uint8_t clampByte(float value) {
    const int32_t truncated = static_cast<int32_t>(value);
    if (truncated > 255) return 255;
    if (truncated < 0) return 0;
    return static_cast<uint8_t>(truncated);
}

}  // namespace

// Every intermediate is a float: the operands are floats and each step is
// stored before the next one uses it.
Rgb yccToRgb(uint32_t y, uint32_t cb, uint32_t cr) {
    const float luma = static_cast<float>(y);
    const float crOffset = static_cast<float>(static_cast<int32_t>(cr) - 128);
    const float cbOffset = static_cast<float>(static_cast<int32_t>(cb) - 128);

    const float redScaled = crOffset * 1.402f;
    const float red = redScaled + luma;
    const float blueScaled = cbOffset * 1.772f;
    const float blue = blueScaled + luma;
    const float greenCb = cbOffset * 0.344136f;
    const float greenCr = crOffset * 0.714136f;
    const float greenPartial = luma - greenCb;
    const float green = greenPartial - greenCr;

    return Rgb{clampByte(blue), clampByte(green), clampByte(red)};
}

void rgbToHostPixel(const uint8_t* in, uint8_t* out) {
    const float b = static_cast<float>(in[0]);
    const float g = static_cast<float>(in[1]);
    const float r = static_cast<float>(in[2]);

    const float yR = r * 0.299f;
    const float yG = g * 0.587f;
    const float yB = b * 0.114f;
    const float yRG = yR + yG;
    const float luma = yRG + yB;

    const float crR = r * 0.5f;
    const float crG = g * 0.418688f;
    const float crB = b * 0.081312f;
    const float crRG = crR - crG;
    const float crRGB = crRG - crB;
    const float cr = crRGB + 128.0f;

    const float cbB = b * 0.5f;
    const float cbR = r * 0.168736f;
    const float cbG = g * 0.331264f;
    const float cbRG = cbR + cbG;
    const float cbDiff = cbB - cbRG;
    const float cb = cbDiff + 128.0f;

    out[0] = 0;
    out[1] = static_cast<uint8_t>(static_cast<int32_t>(cr));
    out[2] = static_cast<uint8_t>(static_cast<int32_t>(cb));
    out[3] = static_cast<uint8_t>(static_cast<int32_t>(luma));
}

}  // namespace kvr
