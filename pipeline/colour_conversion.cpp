#include "pipeline/colour_conversion.h"

#include <cstring>

#include "pipeline/colour_lanes.h"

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

namespace kvr {

namespace {

// Tables for converting whole pictures, filled once from the formulas.
//
// YCbCr to RGB: red depends only on (Cr, Y) and blue only on (Cb, Y), so
// their clamped results are tabulated by those two bytes, each entry made
// by yccToRgb itself. Green needs all three bytes; its two products are
// tabulated as the floats the formula forms (Cb' x 0.344136 and
// Cr' x 0.714136), and the two subtractions are done per pixel in the
// formula's order on the same float values, so every byte is the
// formula's.
//
// RGB to YCbCr: the nine products of a channel byte and a constant are
// tabulated as floats; the sums are then formed per pixel in the
// formula's order, again on the same float values.
struct ConversionTables {
    uint8_t red[256][256];   // [cr][y]
    uint8_t blue[256][256];  // [cb][y]
    float greenCb[256];
    float greenCr[256];
    float lumaR[256], lumaG[256], lumaB[256];
    float crR[256], crG[256], crB[256];
    float cbB[256], cbR[256], cbG[256];
};

ConversionTables tables;

void fillTablesOnce() {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t y = 0; y < 256; ++y) {
            tables.red[a][y] = yccToRgb(y, 128, a).red;
            tables.blue[a][y] = yccToRgb(y, a, 128).blue;
        }
        const float offset = static_cast<float>(static_cast<int32_t>(a) - 128);
        tables.greenCb[a] = offset * 0.344136f;
        tables.greenCr[a] = offset * 0.714136f;
        const float v = static_cast<float>(a);
        tables.lumaR[a] = v * 0.299f;
        tables.lumaG[a] = v * 0.587f;
        tables.lumaB[a] = v * 0.114f;
        tables.crR[a] = v * 0.5f;
        tables.crG[a] = v * 0.418688f;
        tables.crB[a] = v * 0.081312f;
        tables.cbB[a] = v * 0.5f;
        tables.cbR[a] = v * 0.168736f;
        tables.cbG[a] = v * 0.331264f;
    }
}

// Fills the tables on first use, once even when several threads convert
// at the same time; afterwards they never change.
void fillTables() {
    static const bool filled = (fillTablesOnce(), true);
    (void)filled;
}

// One host pixel to RGB through the tables; `out` may be `in`.
inline void tablePixelToRgb(const uint8_t* in, uint8_t* out, bool keepLuma) {
    const uint8_t cr = in[1];
    const uint8_t cb = in[2];
    const uint8_t y = in[3];
    const float greenPartial = static_cast<float>(y) - tables.greenCb[cb];
    const float green = greenPartial - tables.greenCr[cr];
    out[0] = tables.blue[cb][y];
    out[1] = clampByte(green);
    out[2] = tables.red[cr][y];
    out[3] = keepLuma ? y : 0;
}

// One RGB pixel to a host pixel through the tables; `out` may be `in`.
inline void tablePixelToHost(const uint8_t* in, uint8_t* out) {
    const uint8_t b = in[0];
    const uint8_t g = in[1];
    const uint8_t r = in[2];
    const float yRG = tables.lumaR[r] + tables.lumaG[g];
    const float luma = yRG + tables.lumaB[b];
    const float crRG = tables.crR[r] - tables.crG[g];
    const float crRGB = crRG - tables.crB[b];
    const float cr = crRGB + 128.0f;
    const float cbRG = tables.cbR[r] + tables.cbG[g];
    const float cbDiff = tables.cbB[b] - cbRG;
    const float cb = cbDiff + 128.0f;
    out[0] = 0;
    out[1] = static_cast<uint8_t>(static_cast<int32_t>(cr));
    out[2] = static_cast<uint8_t>(static_cast<int32_t>(cb));
    out[3] = static_cast<uint8_t>(static_cast<int32_t>(luma));
}

}  // namespace

void hostPixelsToRgb(uint8_t* pixels, size_t count, bool keepLuma, uint8_t* copy, ConversionForm form) {
    if (form == ConversionForm::formula) {
        for (size_t k = 0; k < count; ++k) {
            uint8_t* pixel = pixels + 4 * k;
            hostPixelToRgb(pixel, pixel, keepLuma ? pixel[3] : 0);
            if (copy != nullptr) std::memcpy(copy + 4 * k, pixel, 4);
        }
        return;
    }
    hostPixelsToRgb(pixels, pixels, count, keepLuma, copy);
}

void hostPixelsToRgb(const uint8_t* in, uint8_t* out, size_t count, bool keepLuma, uint8_t* copy) {
    size_t k = 0;
    if (const ColourLanes* lanes = colourLanes()) k = lanes->hostToRgb(in, out, count, keepLuma, copy);
    if (k == count) return;
    fillTables();
    for (; k < count; ++k) {
        tablePixelToRgb(in + 4 * k, out + 4 * k, keepLuma);
        if (copy != nullptr) std::memcpy(copy + 4 * k, out + 4 * k, 4);
    }
}

void rgbPixelsToHost(const uint8_t* in, uint8_t* out, size_t count, ConversionForm form) {
    if (form == ConversionForm::formula) {
        for (size_t k = 0; k < count; ++k) rgbToHostPixel(in + 4 * k, out + 4 * k);
        return;
    }
    size_t k = 0;
    if (const ColourLanes* lanes = colourLanes()) k = lanes->rgbToHost(in, out, count);
    if (k == count) return;
    fillTables();
    for (; k < count; ++k) tablePixelToHost(in + 4 * k, out + 4 * k);
}

}  // namespace kvr
