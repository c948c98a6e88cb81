/*
 * Converts pictures between the media library's RGB and the host's four-byte YCbCr pixels, and
 * splits frames into fields and joins them again. Both field directions take their line numbers
 * from sourceLine, so weaving undoes splitting for frames of even height.
 */
#include "tools/render_convert.h"

#include <cmath>
#include <cstring>

namespace kvrtool {

namespace {

// Rounds halves upwards and clamps before the cast, because converting a double outside the byte
// range is undefined: 148.58 gives 149, 300.9 gives 255 and -3.2 gives 0.
uint8_t clampRound(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<uint8_t>(r < 0.0 ? 0.0 : r > 255.0 ? 255.0 : r);
}

// The line of `frame` that line `line` of field `fieldIndex` shows.
int sourceLine(FieldOrder order, uint32_t fieldIndex, int line) {
    if (order == FieldOrder::progressive) return line;
    const bool even = fieldIndex % 2 == 0;
    const bool topField = order == FieldOrder::topFirst ? even : !even;
    return 2 * line + (topField ? 0 : 1);
}

}  // namespace

kvrhost::YcbcrImage toYcbcr(const kvrmedia::RgbFrame& frame) {
    kvrhost::YcbcrImage image = kvrhost::makeImage(frame.width, frame.height);
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    const uint8_t* in = frame.rgb.data();
    uint8_t* out = image.pixels.data();
    for (size_t i = 0; i < count; ++i, in += 3, out += 4) {
        const kvrhost::Ycbcr c = kvrhost::rgbToYcbcr(in[0], in[1], in[2]);
        // Host pixels hold Cr, Cb and Y in bytes 1 to 3, in that order; byte 0 is set to zero and
        // toRgb does not read it.
        out[0] = 0;
        out[1] = c.cr;
        out[2] = c.cb;
        out[3] = c.y;
    }
    return image;
}

kvrmedia::RgbFrame toRgb(const kvrhost::YcbcrImage& image) {
    kvrmedia::RgbFrame frame(image.width, image.height);
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const uint8_t* in = image.pixels.data();
    uint8_t* out = frame.rgb.data();
    for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
        // Chroma is centred on 128. Y 200, Cb 128 and Cr 200 give a red of 200 + 1.402 * 72 =
        // 300.9, which clamps to 255, a green of 149 and a blue of 200.
        const double y = in[3], cb = in[2] - 128.0, cr = in[1] - 128.0;
        out[0] = clampRound(y + 1.402 * cr);
        out[1] = clampRound(y - 0.344136 * cb - 0.714136 * cr);
        out[2] = clampRound(y + 1.772 * cb);
    }
    return frame;
}

kvrhost::YcbcrImage fieldOf(const kvrhost::YcbcrImage& frame, FieldOrder order, uint32_t fieldIndex) {
    if (order == FieldOrder::progressive) return frame;
    // Halving rounds down, so the last line of a frame with an odd height belongs to neither
    // field.
    kvrhost::YcbcrImage field = kvrhost::makeImage(frame.width, frame.height / 2);
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    for (int line = 0; line < field.height; ++line) {
        std::memcpy(field.at(0, line), frame.at(0, sourceLine(order, fieldIndex, line)), rowBytes);
    }
    return field;
}

kvrhost::YcbcrImage weave(const kvrhost::YcbcrImage& first, const kvrhost::YcbcrImage& second,
                          FieldOrder order) {
    // A progressive field is already the whole frame, and the second picture is ignored. Otherwise
    // both must have the same size, since the first one's dimensions govern both copies.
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
