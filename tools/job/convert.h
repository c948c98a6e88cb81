// Pictures between the media layer (8-bit RGB) and the host (full-range
// YCbCr fields), and interlaced fields out of and into frames.
#ifndef KVR_TOOLS_JOB_CONVERT_H
#define KVR_TOOLS_JOB_CONVERT_H

#include "host/host.h"
#include "tools/media/media.h"

namespace kvrtool {

// Progressive material has one field a frame; interlaced two, each of
// every other line, the top field (even lines) first or the bottom one.
enum class FieldOrder { progressive, topFirst, bottomFirst };

// RGB to the host's pixels with the host's own rounded JFIF conversion
// (kvrhost::rgbToYcbcr), from tables of its products: the same bytes.
// Eight pixels at a time in AVX2 lanes where the processor has them,
// unless `wideLanes` is false (for the tests: the same bytes).
kvrhost::YcbcrImage toYcbcr(const kvrmedia::RgbFrame& frame, bool wideLanes = true);
// Back to RGB: the host's inverse full-range conversion, rounded and
// clamped, as kvrhost::ycbcrToRgb gives it for each pixel, from tables (or
// its operations in AVX2 lanes, as toYcbcr chooses them).
kvrmedia::RgbFrame toRgb(const kvrhost::YcbcrImage& image, bool wideLanes = true);

// Field `fieldIndex` of a frame: the frame itself when progressive,
// otherwise its even or odd lines as the order gives for that index
// (top first: even indices take the even lines). The frame's height must
// be even for interlaced orders.
kvrhost::YcbcrImage fieldOf(const kvrhost::YcbcrImage& frame, FieldOrder order, uint32_t fieldIndex);
// The inverse: the frame woven from fields 2k and 2k+1 (`first`, `second`).
kvrhost::YcbcrImage weave(const kvrhost::YcbcrImage& first, const kvrhost::YcbcrImage& second,
                          FieldOrder order);
// A field stretched back to frame height by repeating each line, so that
// a single field can be shown with the frame's proportions.
kvrmedia::RgbFrame lineDoubled(const kvrmedia::RgbFrame& field);

// Fields per frame of an order: 1 or 2.
inline int fieldsPerFrame(FieldOrder order) { return order == FieldOrder::progressive ? 1 : 2; }

}  // namespace kvrtool

#endif
