// Field index to progress and scene time.
#include <gtest/gtest.h>

#include <cstdint>

#include "pipeline/time_mapping.h"

namespace {

struct TimeCase {
    const char* what;
    uint32_t count, index;
    bool backward;
    float progress;
};

const TimeCase kCases[] = {
    {"first field forward", 50, 0, false, 0.0f},
    {"last field forward", 50, 49, false, 1.0f},
    {"first field backward", 50, 0, true, 1.0f},
    {"last field backward", 50, 49, true, 0.0f},
    {"two fields", 2, 1, false, 1.0f},
    // Past the end the position wraps: 60 x 20 = 1200 > 980 gives 220.
    {"index past the end wraps forward", 50, 60, false, 220.0f / 980.0f},
    // Backward past the end, 20 (50 - 50 - 1) wraps in 32 bits to
    // 4294967276, 4294967296 as a float, whose remainder by 980 is 676.
    {"index past the end wraps backward", 50, 50, true, 676.0f / 980.0f},
    // One field (or none) has no span: shown at the start.
    {"one field", 1, 0, false, 0.0f},
    {"one field backward", 1, 0, true, 0.0f},
    {"no fields", 0, 0, true, 0.0f},
    // 20 x 2^30 wraps to 0 in 32 bits: no span either, not a division by 0.
    {"span wraps to zero", (1u << 30) + 1u, 7, false, 0.0f},
};

TEST(MapFieldTime, ProgressAndSceneTime) {
    for (const TimeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const kvr::FieldTime t = kvr::mapFieldTime(c.count, c.index, c.backward);
        EXPECT_EQ(t.progress, c.progress);
        EXPECT_EQ(t.sceneTime, c.progress * 16.666666f);
    }
}

TEST(MapFieldTime, EndsExactlyAtTheSceneDuration) {
    for (uint32_t count : {2u, 3u, 50u, 301u, 100001u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(kvr::mapFieldTime(count, count - 1, false).sceneTime, 16.666666f);
        EXPECT_EQ(kvr::mapFieldTime(count, 0, true).sceneTime, 16.666666f);
    }
}

TEST(MapFieldTime, SceneTimeIsASinglePrecisionProduct) {
    // 0.75 x 16.666666f is 12.4999995..., which rounds to 12.5 as a float;
    // the same product with the constant in double precision gives 12.499999.
    const kvr::FieldTime t = kvr::mapFieldTime(5, 3, false);
    EXPECT_EQ(t.progress, 0.75f);
    EXPECT_EQ(t.sceneTime, 12.5f);
}

}  // namespace
