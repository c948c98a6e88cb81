// The 16.16 box filter that shrinks the tile picture for quick renders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/tile_reduction.h"

namespace {

using Picture = std::vector<uint8_t>;

// A packed picture whose bytes are given by f(x, y, byte).
template <typename F>
Picture makePicture(uint32_t width, uint32_t height, F f) {
    Picture p(4u * width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < 4; ++k) p[4 * (y * width + x) + k] = f(x, y, k);
    return p;
}

const uint8_t* pixelAt(const Picture& p, uint32_t width, uint32_t x, uint32_t y) {
    return p.data() + 4 * (y * width + x);
}

TEST(ReduceImage, HalvingAveragesEachByteOfTwoByTwoBlocksTruncated) {
    // Byte k of pixel (x, y) differs per byte so that a mix-up of channels
    // shows; the block sums are not multiples of 4, so truncation shows.
    const Picture source = makePicture(16, 16, [](uint32_t x, uint32_t y, uint32_t k) {
        return static_cast<uint8_t>((x * 7 + y * 13 + k * 50) % 256);
    });
    Picture destination(4 * 8 * 8, 0xAA);
    kvr::reduceImage(source.data(), destination.data(), 16, 16, 8, 8);
    for (uint32_t j = 0; j < 8; ++j) {
        for (uint32_t i = 0; i < 8; ++i) {
            for (uint32_t k = 0; k < 4; ++k) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx)
                        sum += pixelAt(source, 16, 2 * i + dx, 2 * j + dy)[k];
                ASSERT_EQ(pixelAt(destination, 8, i, j)[k], sum / 4) << i << "," << j << " byte " << k;
            }
        }
    }
}

TEST(ReduceImage, UnevenScaleDropsTheLastColumn) {
    // 10 -> 3: stepX = 218453, boxes of columns 0-2, 3-5 and 6-8; column 9
    // holds 255 and must not contribute.
    const uint8_t values[10] = {3, 4, 6, 10, 20, 31, 0, 1, 1, 255};
    const Picture source = makePicture(10, 1, [&](uint32_t x, uint32_t, uint32_t) { return values[x]; });
    Picture destination(4 * 3, 0xAA);
    kvr::reduceImage(source.data(), destination.data(), 10, 1, 3, 1);
    EXPECT_EQ(destination[0], 4);   // 13 / 3
    EXPECT_EQ(destination[4], 20);  // 61 / 3
    EXPECT_EQ(destination[8], 0);   // 2 / 3
}

TEST(ReduceImage, EnlargingPicksTheTopLeftSourcePixel) {
    const Picture source = makePicture(3, 3, [](uint32_t x, uint32_t y, uint32_t k) {
        return static_cast<uint8_t>(100 * k + 10 * y + x);
    });
    Picture destination(4 * 6 * 6, 0xAA);
    kvr::reduceImage(source.data(), destination.data(), 3, 3, 6, 6);
    for (uint32_t j = 0; j < 6; ++j)
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t k = 0; k < 4; ++k)
                ASSERT_EQ(pixelAt(destination, 6, i, j)[k], pixelAt(source, 3, i / 2, j / 2)[k]);
}

TEST(ReduceImage, EmptyDestinationWritesNothing) {
    const Picture source = makePicture(4, 4, [](uint32_t, uint32_t, uint32_t) { return 9; });
    Picture destination(64, 0xAA);
    kvr::reduceImage(source.data(), destination.data(), 4, 4, 4, 0);
    // A zero width would divide by zero in the step; it writes nothing too.
    kvr::reduceImage(source.data(), destination.data(), 4, 4, 0, 4);
    EXPECT_EQ(destination, Picture(64, 0xAA));
}

}  // namespace
