// Which source fields the working buffers can take.
#include <gtest/gtest.h>

#include "pipeline/field_pipeline.h"

namespace {

// Checks the rules that decide whether a source field can be used: fieldFitsBuffers judges one
// field against the working buffers, sameFieldGeometry judges source B against source A. The cases
// share this four-byte array as their pixels, so both functions must decide from the sizes, the
// offsets and the null pointer, without reading pixels.
uint8_t pixels[4];

FieldImage image(int16_t allocW, int16_t allocH, int16_t left, int16_t top, int16_t w, int16_t h) {
    return FieldImage{pixels, allocW, allocH, left, top, w, h};
}

// Width and height have separate limits, 3840 and 2160: 7680 by 1080 has the same pixel count and
// is still refused. Offset plus visible size must stay inside the allocation, so 5 + 6 = 11
// columns of 10 fails.
TEST(FieldGeometry, FieldsThatFitTheBuffers) {
    const struct {
        const char* what;
        FieldImage field;
        bool fits;
    } cases[] = {
        {"PAL field", image(720, 288, 0, 0, 720, 288), true},
        {"largest field", image(3840, 2160, 0, 0, 3840, 2160), true},
        {"visible part inside margins", image(10, 8, 2, 1, 6, 5), true},
        {"one column too wide", image(3841, 10, 0, 0, 3841, 10), false},
        {"one row too tall", image(100, 2161, 0, 0, 100, 2161), false},
        {"as many pixels, but wider", image(7680, 1080, 0, 0, 7680, 1080), false},
        {"empty", image(10, 10, 0, 0, 0, 10), false},
        {"negative size", image(10, 10, 0, 0, 10, -2), false},
        {"visible part leaves the allocation", image(10, 8, 5, 0, 6, 8), false},
        {"negative offset", image(10, 8, -1, 0, 6, 8), false},
        {"no pixels", FieldImage{nullptr, 4, 4, 0, 0, 4, 4}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(kvr::fieldFitsBuffers(c.field), c.fits) << c.what;
}

// The rule is one-sided: B may show more than A but not less. A needs rows 1 to 5, so an
// allocation of 5 rows is one short.
TEST(FieldGeometry, SourceBMustHoldAsVisibleRectangleWithItsStride) {
    const FieldImage a = image(10, 8, 2, 1, 6, 5);
    const struct {
        const char* what;
        FieldImage b;
        bool same;
    } cases[] = {
        {"identical", a, true},
        {"larger visible part, same place", image(10, 8, 2, 1, 8, 7), true},
        {"smaller visible width", image(10, 8, 2, 1, 5, 5), false},
        {"smaller visible height", image(10, 8, 2, 1, 6, 4), false},
        {"other stride", image(12, 8, 2, 1, 6, 5), false},
        {"other offset", image(10, 8, 1, 1, 6, 5), false},
        {"allocation too short for A's rows", image(10, 5, 2, 1, 6, 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(kvr::sameFieldGeometry(a, c.b), c.same) << c.what;
}

}  // namespace
