#include "tools/job/convert.h"

#include <cmath>
#include <cstring>

#include "tools/job/convert_lanes.h"

namespace kvrtool {

namespace {

// Rounding to nearest and clamping to a byte, as the host's conversions do,
// without a call to floor: the whole part by truncation, one
// less below zero when that truncated upwards. Exact for |v| < 2^31.
inline uint8_t clampRoundFast(double v) {
    const double shifted = v + 0.5;
    int whole = static_cast<int>(shifted);
    whole -= static_cast<double>(whole) > shifted;
    return static_cast<uint8_t>(whole < 0 ? 0 : whole > 255 ? 255 : whole);
}

// The products of both conversions by byte value.
//
// To YCbCr the coefficients are exact decimals: in thousandths (Y) and
// millionths (Cb, Cr) each component is a whole number n, and the
// formula's doubles lie within 1e-13 of n's exact value. Unless n is
// exactly halfway between two levels, rounding the double and rounding n
// therefore agree, and n rounds in integers. Halfway (one input in a
// thousand) the doubles decide, so those pixels are converted by the
// formula itself.
struct ConversionTables {
    // Y = (299 r + 587 g + 114 b) / 1000,
    // Cb = (128000000 - 168736 r - 331264 g + 500000 b) / 1000000,
    // Cr = (128000000 + 500000 r - 418688 g - 81312 b) / 1000000.
    struct Terms {
        // Unsigned, so a term may wrap: the sums (Cb and Cr at least 0.5) do not.
        uint32_t y, cb, cr;
    };
    Terms ofR[256], ofG[256], ofB[256];
    // To RGB: R of (Y, Cr) and B of (Y, Cb) as whole tables; G from the
    // products 0.344136 (Cb - 128) and 0.714136 (Cr - 128).
    uint8_t red[256][256], blue[256][256];  // [Y][Cr], [Y][Cb]
    double gCb[256], gCr[256];

    ConversionTables() {
        for (int v = 0; v < 256; ++v) {
            const uint32_t u = static_cast<uint32_t>(v);
            ofR[v] = Terms{299 * u, 64000000 - 168736 * u, 64000000 + 500000 * u};
            ofG[v] = Terms{587 * u, 32000000 - 331264 * u, 32000000 - 418688 * u};
            ofB[v] = Terms{114 * u, 32000000 + 500000 * u, 32000000 - 81312 * u};
            gCb[v] = 0.344136 * (v - 128.0);
            gCr[v] = 0.714136 * (v - 128.0);
        }
        for (int y = 0; y < 256; ++y) {
            for (int c = 0; c < 256; ++c) {
                uint8_t rgb[3];
                kvrhost::ycbcrToRgb(static_cast<uint8_t>(y), 128, static_cast<uint8_t>(c), rgb);
                red[y][c] = rgb[0];
                kvrhost::ycbcrToRgb(static_cast<uint8_t>(y), static_cast<uint8_t>(c), 128, rgb);
                blue[y][c] = rgb[2];
            }
        }
    }
};

const ConversionTables& tables() {
    static const ConversionTables instance;
    return instance;
}

// The line of `frame` that line `line` of field `fieldIndex` shows.
int sourceLine(FieldOrder order, uint32_t fieldIndex, int line) {
    if (order == FieldOrder::progressive) return line;
    const bool even = fieldIndex % 2 == 0;
    const bool topField = order == FieldOrder::topFirst ? even : !even;
    return 2 * line + (topField ? 0 : 1);
}

}  // namespace

bool convertLanesAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

// The host pixel of a halfway colour by the formula; the last one is kept,
// so that flat areas of one such colour call the formula once.
struct HalfwayColours {
    uint32_t last = 0xffffffffu;
    kvrhost::Ycbcr converted;

    void convert(const uint8_t* in, uint8_t* out) {
        const uint32_t colour = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        if (colour != last) {
            converted = kvrhost::rgbToYcbcr(in[0], in[1], in[2]);
            last = colour;
        }
        out[0] = 0;
        out[1] = converted.cr;
        out[2] = converted.cb;
        out[3] = converted.y;
    }
};

// Pixels `first` .. count - 1 by the tables, one at a time.
void toYcbcrByTables(const uint8_t* rgb, uint8_t* host, size_t first, size_t count, HalfwayColours& halfway) {
    const ConversionTables& t = tables();
    const uint8_t* in = rgb + 3 * first;
    uint8_t* out = host + 4 * first;
    for (size_t i = first; i < count; ++i, in += 3, out += 4) {
        // A run of one colour (flat areas, the patterns' bars and squares)
        // repeats the pixel before.
        if (i > 0 && in[0] == in[-3] && in[1] == in[-2] && in[2] == in[-1]) {
            std::memcpy(out, out - 4, 4);
            continue;
        }
        const ConversionTables::Terms &r = t.ofR[in[0]], &g = t.ofG[in[1]], &b = t.ofB[in[2]];
        // Each plus half a level: a multiple of the unit is a tie.
        const uint32_t y = r.y + g.y + b.y + 500;
        const uint32_t cb = r.cb + g.cb + b.cb + 500000;
        const uint32_t cr = r.cr + g.cr + b.cr + 500000;
        const uint32_t yLevel = y / 1000, cbLevel = cb / 1000000, crLevel = cr / 1000000;
        out[0] = 0;
        if (yLevel * 1000 == y || cbLevel * 1000000 == cb || crLevel * 1000000 == cr) {
            halfway.convert(in, out);
            continue;
        }
        // Cb and Cr reach 256 only halfway (at 255.5), never here.
        out[1] = static_cast<uint8_t>(crLevel);
        out[2] = static_cast<uint8_t>(cbLevel);
        out[3] = static_cast<uint8_t>(yLevel);
    }
}

}  // namespace

kvrhost::YcbcrImage toYcbcr(const kvrmedia::RgbFrame& frame, bool wideLanes) {
    kvrhost::YcbcrImage image;
    image.width = frame.width;
    image.height = frame.height;
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    image.pixels.resize(count * 4);
    const uint8_t* in = frame.rgb.data();
    uint8_t* out = image.pixels.data();
    HalfwayColours halfway;
    size_t done = 0;
    if (wideLanes && convertLanesAvailable()) {
        // Chunk by chunk, the halfway pixels of each by the formula.
        constexpr size_t kChunk = 4096;
        uint32_t tied[kChunk];
        while (count - done >= kChunk) {
            size_t tiedCount = 0;
            const size_t converted = toYcbcrLanes(in + 3 * done, out + 4 * done, kChunk, tied, tiedCount);
            for (size_t k = 0; k < tiedCount; ++k) halfway.convert(in + 3 * (done + tied[k]), out + 4 * (done + tied[k]));
            done += converted;
        }
    }
    toYcbcrByTables(in, out, done, count, halfway);
    return image;
}

kvrmedia::RgbFrame toRgb(const kvrhost::YcbcrImage& image, bool wideLanes) {
    const ConversionTables& t = tables();
    kvrmedia::RgbFrame frame(image.width, image.height);
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const size_t done = wideLanes && convertLanesAvailable() ? toRgbLanes(image.pixels.data(), frame.rgb.data(), count) : 0;
    const uint8_t* in = image.pixels.data() + 4 * done;
    uint8_t* out = frame.rgb.data() + 3 * done;
    for (size_t i = done; i < count; ++i, in += 4, out += 3) {
        // A run of one colour (a plain background) repeats the pixel before.
        if (i > done && std::memcmp(in, in - 4, 4) == 0) {
            out[0] = out[-3];
            out[1] = out[-2];
            out[2] = out[-1];
            continue;
        }
        const uint8_t y = in[3], cb = in[2], cr = in[1];
        out[0] = t.red[y][cr];
        out[1] = clampRoundFast((y - t.gCb[cb]) - t.gCr[cr]);
        out[2] = t.blue[y][cb];
    }
    return frame;
}

kvrhost::YcbcrImage fieldOf(const kvrhost::YcbcrImage& frame, FieldOrder order, uint32_t fieldIndex) {
    if (order == FieldOrder::progressive) return frame;
    kvrhost::YcbcrImage field = kvrhost::makeImage(frame.width, frame.height / 2);
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    for (int line = 0; line < field.height; ++line) {
        std::memcpy(field.at(0, line), frame.at(0, sourceLine(order, fieldIndex, line)), rowBytes);
    }
    return field;
}

kvrhost::YcbcrImage weave(const kvrhost::YcbcrImage& first, const kvrhost::YcbcrImage& second,
                          FieldOrder order) {
    if (order == FieldOrder::progressive) return first;
    kvrhost::YcbcrImage frame = kvrhost::makeImage(first.width, first.height * 2);
    const size_t rowBytes = static_cast<size_t>(first.width) * 4;
    for (int line = 0; line < first.height; ++line) {
        std::memcpy(frame.at(0, sourceLine(order, 0, line)), first.at(0, line), rowBytes);
        std::memcpy(frame.at(0, sourceLine(order, 1, line)), second.at(0, line), rowBytes);
    }
    return frame;
}

kvrmedia::RgbFrame lineDoubled(const kvrmedia::RgbFrame& field) {
    kvrmedia::RgbFrame frame(field.width, field.height * 2);
    const size_t rowBytes = static_cast<size_t>(field.width) * 3;
    for (int line = 0; line < frame.height; ++line) {
        std::memcpy(frame.at(0, line), field.at(0, line / 2), rowBytes);
    }
    return frame;
}

}  // namespace kvrtool
