// Truncation of doubles to integers that stays defined for every input.
#ifndef KVR_RENDER_TRUNCATE_H
#define KVR_RENDER_TRUNCATE_H

#include <cstdint>

namespace kvr {

// Truncates toward zero like a plain conversion, for every value that fits
// a 32-bit signed integer. Values beyond it saturate at its limits and NaN
// gives 0, so that absurd coordinates from extreme geometry never reach an
// undefined conversion.
inline int32_t truncToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace kvr

#endif
