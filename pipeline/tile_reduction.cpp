/*
 * Gives each destination pixel a box of source pixels and stores the box's average, byte by byte.
 * Box edges are running 16.16 sums whose whole part is the source row or column, so neighbouring
 * boxes share an edge and never overlap. Where a box holds no whole pixel, one source pixel is
 * copied instead.
 */
#include "pipeline/tile_reduction.h"

namespace kvr {

void reduceImage(const uint8_t* source, uint8_t* destination, uint32_t sourceWidth,
                 uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight) {
    // A zero width would make stepX a division by zero; with no columns
    // there is nothing to write either.
    if (destinationHeight == 0 || destinationWidth == 0) return;
    // Going from 100 to 40 columns gives 163840, or 2.5, so boxes are 2 and 3 columns wide in
    // turn. Sizes below 65536 keep the product within 32 bits.
    const uint32_t stepX = (sourceWidth * 65536u) / destinationWidth;
    const uint32_t stepY = (sourceHeight * 65536u) / destinationHeight;

    uint32_t fy = 0;
    for (uint32_t j = 0; j < destinationHeight; ++j) {
        const uint32_t y0 = fy >> 16;
        uint32_t y1 = (fy + stepY) >> 16;
        if (y1 > sourceHeight) y1 = sourceHeight;

        uint32_t fx = 0;
        for (uint32_t i = 0; i < destinationWidth; ++i) {
            const uint32_t x0 = fx >> 16;
            uint32_t x1 = (fx + stepX) >> 16;
            if (x1 > sourceWidth) x1 = sourceWidth;

            uint8_t* out = destination + 4u * (static_cast<uint64_t>(destinationWidth) * j + i);
            // Happens when enlarging: from 2 to 4 columns the first box runs from 0 to 0. Copying
            // also avoids dividing by a zero area.
            if (x1 == x0 || y1 <= y0) {
                // An empty box: the pixel at its top-left corner.
                const uint8_t* in = source + 4u * (static_cast<uint64_t>(sourceWidth) * y0 + x0);
                for (int k = 0; k < 4; ++k) out[k] = in[k];
            } else {
                uint32_t sums[4] = {0, 0, 0, 0};
                for (uint32_t y = y0; y < y1; ++y) {
                    const uint8_t* row = source + 4u * static_cast<uint64_t>(sourceWidth) * y;
                    for (uint32_t x = x0; x < x1; ++x) {
                        for (int k = 0; k < 4; ++k) sums[k] += row[4u * x + k];
                    }
                }
                const uint32_t area = (x1 - x0) * (y1 - y0);
                // The division truncates, so 1 and 2 average to 1.
                for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(sums[k] / area);
            }
            fx += stepX;
        }
        fy += stepY;
    }
}

}  // namespace kvr
