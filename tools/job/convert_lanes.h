// The conversions between RGB and host pixels eight pixels to an AVX2
// instruction
// (tools/job/convert_lanes_avx2.cpp, compiled for AVX2 alone and called
// only where the processor has it).
#ifndef KVR_TOOLS_JOB_CONVERT_LANES_H
#define KVR_TOOLS_JOB_CONVERT_LANES_H

#include <cstddef>
#include <cstdint>

namespace kvrtool {

// True when the processor runs AVX2 code.
bool convertLanesAvailable();

// Converts pixels 0 .. n - 1 of packed RGB `in` to host pixels (0, Cr, Cb,
// Y) in `out`, eight at a time, where n is the largest multiple of eight
// with n + 2 <= count (so that the last load stays inside `in`); returns n.
// Each pixel gets the integer sums of toYcbcr's tables rounded to their
// levels; the pixels whose sum lies exactly halfway between two levels
// are listed in `halfway` (room for n entries), their count in
// `halfwayCount`, for the caller to convert by the formula.
size_t toYcbcrLanes(const uint8_t* in, uint8_t* out, size_t count, uint32_t* halfway, size_t& halfwayCount);

// Host pixels (0, Cr, Cb, Y) back to packed RGB by kvrhost::ycbcrToRgb's
// operations in double lanes, eight pixels at a time, for pixels 0 .. n -
// 1 where n is the largest multiple of eight with n + 2 <= count (so that
// the last store stays inside `out`); returns n.
size_t toRgbLanes(const uint8_t* in, uint8_t* out, size_t count);

}  // namespace kvrtool

#endif
