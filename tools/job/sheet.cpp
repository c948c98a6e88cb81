/*
 * Picks evenly spread field numbers and pastes pictures into one grid image. The two functions are
 * independent: evenlySpaced() deals only in indices, and composeSheet() takes whatever pictures it
 * is given, in their order, filling rows from left to right. The first picture sets the size of
 * every thumbnail.
 */
#include "tools/job/sheet.h"

#include <algorithm>
#include <cstring>

namespace kvrtool {

std::vector<uint32_t> evenlySpaced(uint32_t total, uint32_t count) {
    std::vector<uint32_t> indices;
    if (total == 0 || count == 0) return indices;
    // Keeps the step between picks at 1 or more, so no index repeats.
    count = std::min(count, total);
    // The division below is by count - 1, which would be zero here.
    if (count == 1) return {0};
    // With total 8 and count 4 the exact positions 0, 2.33, 4.67 and 7 become 0, 2, 5 and 7. The
    // products are formed in 64 bits so that large totals don't wrap.
    for (uint32_t k = 0; k < count; ++k) {
        // Rounded to nearest, so that the picks are symmetric.
        indices.push_back(static_cast<uint32_t>((uint64_t{k} * (total - 1) * 2 + (count - 1)) /
                                                (uint64_t{count - 1} * 2)));
    }
    return indices;
}

kvrmedia::RgbFrame composeSheet(const std::vector<kvrmedia::RgbFrame>& pictures, int thumbWidth,
                                int perRow, int gap) {
    if (pictures.empty()) return kvrmedia::RgbFrame(1, 1);
    const kvrmedia::RgbFrame& first = pictures.front();
    const int w = std::max(1, std::min(thumbWidth, first.width));
    // A first picture of 1920 x 1080 with thumbWidth 240 gives 240 x 135; a narrower one is never
    // enlarged to thumbWidth.
    const int h = std::max(1, static_cast<int>(static_cast<int64_t>(first.height) * w / first.width));
    const int columns = std::min<int>(perRow, static_cast<int>(pictures.size()));
    const int rows = (static_cast<int>(pictures.size()) + columns - 1) / columns;
    // Each cell brings the gap to its right and below; the extra gap is the left and top edge.
    kvrmedia::RgbFrame sheet(gap + columns * (w + gap), gap + rows * (h + gap));
    std::fill(sheet.rgb.begin(), sheet.rgb.end(), uint8_t{48});
    for (size_t i = 0; i < pictures.size(); ++i) {
        const kvrmedia::RgbFrame thumb =
            pictures[i].width == w && pictures[i].height == h ? pictures[i]
                                                              : kvrmedia::scaleFrame(pictures[i], w, h);
        const int x0 = gap + static_cast<int>(i % columns) * (w + gap);
        const int y0 = gap + static_cast<int>(i / columns) * (h + gap);
        for (int y = 0; y < h; ++y) {
            std::memcpy(sheet.at(x0, y0 + y), thumb.at(0, y), static_cast<size_t>(w) * 3);
        }
    }
    return sheet;
}

}  // namespace kvrtool
