// The shortcuts of field rendering give the same bytes as the
// straightforward forms: sample scenes of the installed library rendered
// with the straightforward forms off (tiles drawn from the posed and
// projected points cached per field, pictures converted through tables)
// and on (every entry posed again per tile, conversions by formula), at
// every quality, mirrored and not, with each light mode, and as quick
// renders; the shortcut form at every SIMD level this processor has
// (KVR_SIMD at set-up). Built once per deliverable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "deliverables/active.h"
#include "host/host.h"
#include "operator/descriptor.h"
#include "operator/instance.h"
#include "operator/lifecycle.h"
#include "pipeline/field_pipeline.h"
#include "render/context.h"
#include "render/simd_level.h"
#include "render/test_seam.h"

namespace {

// The operator's state between actions, as the exports would hand it down.
kvr::OperatorInstance instance;

using kvr::Setting;

// A small field in the library's 5 : 4 format keeps the reference path
// quick while every scene still has edges to supersample.
constexpr int kWidth = 240, kHeight = 192;

// Worker counts for the shortcut form: the single-threaded path, and pools
// whose bands and tile rows split the field unevenly.
constexpr const char* kThreadCounts[] = {"1", "3", "8"};
constexpr uint32_t kFields = 9;

// The SIMD levels this processor runs, narrowest first.
std::vector<kvr::SimdLevel> simdLevels() {
    std::vector<kvr::SimdLevel> levels;
    for (kvr::SimdLevel level : {kvr::SimdLevel::sse2, kvr::SimdLevel::avx2, kvr::SimdLevel::avx512})
        if (static_cast<int>(level) <= static_cast<int>(kvr::widestSimdLevel())) levels.push_back(level);
    return levels;
}
constexpr uint32_t kDrawnFields[] = {1, 4, 7};

// What one rendered field leaves: the picture handed back, the host's
// abort polls (one per drawTriangle) and the context's last posed object.
struct FieldOutcome {
    std::vector<uint8_t> picture;
    int64_t chkAbortCalls = 0;
    std::vector<double> cameraPoints;
    std::vector<double> screenPoints;
    int32_t mirrorX = 0, mirrorY = 0;
};

std::vector<double> pointsOf(const kvr::Point3* list) {
    std::vector<double> values;
    for (int i = 0; i < kvr::kPointListCapacity && !kvr::isListEnd(list[i]); ++i) {
        values.push_back(list[i].x);
        values.push_back(list[i].y);
        values.push_back(list[i].z);
    }
    return values;
}

struct Config {
    int32_t scene, scene2;
    uint32_t quality;
    int32_t mirror, mirror2;
    int32_t lightMode;
    uint32_t flags;  // kvrabi::ContextFlag bits
};

class RenderEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("HXHOME")) previousHome_ = old;
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
    }
    void TearDown() override {
        kvr::useStraightforwardForms(false);
        kvr::tearDown(instance);
        kvrhost::reset();
        kvr::qualityChoice.qualityValue = 0;
        if (previousHome_)
            setenv("HXHOME", previousHome_->c_str(), 1);
        else
            unsetenv("HXHOME");
    }

    // Sets the operator up for `config` and renders the drawn fields with
    // the straightforward forms as given.
    // `threads` is the KVR_THREADS the operator is set up with, `simd` the
    // SIMD level it is made to use.
    std::vector<FieldOutcome> render(const Config& config, int32_t reference, const char* threads = "1",
                                     int width = kWidth, int height = kHeight,
                                     std::vector<uint32_t> drawn = {std::begin(kDrawnFields), std::end(kDrawnFields)},
                                     kvr::SimdLevel simd = kvr::SimdLevel::sse2) {
        kvr::tearDown(instance);
        kvrhost::reset();
        kvrhost::setClip(0, kvrhost::patternClip(width, height, kFields, 11));
        kvrhost::setClip(1, kvrhost::patternClip(width, height, kFields, 12));
        setenv("KVR_THREADS", threads, 1);
        setenv("KVR_SIMD", kvr::simdLevelName(simd), 1);
        kvr::resetSettingsDefaults();
        kvr::setSetting<Setting::sceneIndex>(config.scene);
        kvr::setSetting<Setting::sceneIndex2>(config.scene2);
        kvr::setSetting<Setting::mirrorMode>(config.mirror);
        kvr::setSetting<Setting::mirrorMode2>(config.mirror2);
        kvr::setSetting<Setting::lightMode>(config.lightMode);
        kvr::qualityChoice.qualityValue = config.quality;
        std::vector<FieldOutcome> outcomes;
        const OperatorContext setUp = kvrhost::makeContext(kvrabi::Action::setUp);
        EXPECT_EQ(kvr::setUp(setUp, instance), 0);
        EXPECT_EQ(kvr::simdLevel(), simd);
        unsetenv("KVR_THREADS");
        unsetenv("KVR_SIMD");
        kvr::useStraightforwardForms(reference != 0);
        for (uint32_t index : drawn) {
            kvrhost::RunOptions options;
            options.flags = config.flags;
            const OperatorContext field = kvrhost::makeContext(kvrabi::Action::renderField, options, index, kFields);
            const int64_t abortsBefore = kvrhost::chkAbortCount();
            EXPECT_EQ(kvr::renderField(field, instance.field), 0);
            FieldOutcome outcome;
            outcome.chkAbortCalls = kvrhost::chkAbortCount() - abortsBefore;
            if (const kvrhost::PutField* put = kvrhost::putField(index)) outcome.picture = put->picture.pixels;
            outcome.cameraPoints = pointsOf(instance.field.render.cameraPoints);
            outcome.screenPoints = pointsOf(instance.field.render.screenPoints);
            outcome.mirrorX = instance.field.render.mirrorX;
            outcome.mirrorY = instance.field.render.mirrorY;
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    }

    static void expectSameFields(const std::vector<FieldOutcome>& fast, const std::vector<FieldOutcome>& reference,
                                 int width, int height) {
        ASSERT_EQ(fast.size(), reference.size());
        for (size_t f = 0; f < fast.size(); ++f) {
            SCOPED_TRACE("field " + std::to_string(f));
            ASSERT_EQ(fast[f].picture.size(), static_cast<size_t>(width) * height * 4);
            EXPECT_TRUE(fast[f].picture == reference[f].picture);
            EXPECT_EQ(fast[f].chkAbortCalls, reference[f].chkAbortCalls);
            EXPECT_EQ(fast[f].cameraPoints, reference[f].cameraPoints);
            EXPECT_EQ(fast[f].screenPoints, reference[f].screenPoints);
            EXPECT_EQ(fast[f].mirrorX, reference[f].mirrorX);
            EXPECT_EQ(fast[f].mirrorY, reference[f].mirrorY);
        }
    }

    std::optional<std::string> previousHome_;
};

// Three scenes spread over the library, each at every quality, plain and
// mirrored both ways, under the three light modes, then as a quick render.
TEST_F(RenderEquivalence, FieldsMatchTheStraightforwardRenderByteForByte) {
    const int32_t count = kvr::P.sceneCount;
    const int32_t scenes[] = {0, count / 2, count - 1};
    int supersampledFieldsThatDiffer = 0;
    for (int32_t scene : scenes) {
        std::vector<Config> configs;
        for (uint32_t quality = 0; quality < 4; ++quality) {
            if (kvr::P.supersampleForQuality[quality] < 0) continue;
            configs.push_back({scene, (scene + 3) % count, quality, 0, 3, 2, 0});
            configs.push_back({scene, (scene + 3) % count, quality, 3, 0, 1, 0});
        }
        configs.push_back({scene, (scene + 1) % count, 2, 1, 2, 0, 0});
        configs.push_back({scene, (scene + 1) % count, 3, 2, 1, 2, kvrabi::code(kvrabi::ContextFlag::quickRender)});

        std::vector<FieldOutcome> unsupersampled;
        for (const Config& config : configs) {
            SCOPED_TRACE("scene " + std::to_string(config.scene) + " quality " + std::to_string(config.quality) +
                         " mirror " + std::to_string(config.mirror) + " light " +
                         std::to_string(config.lightMode) + " flags " + std::to_string(config.flags));
            const std::vector<FieldOutcome> reference = render(config, 1);
            std::vector<FieldOutcome> fast;
            for (kvr::SimdLevel simd : simdLevels()) {
                for (const char* threads : kThreadCounts) {
                    SCOPED_TRACE(std::string("threads ") + threads + " " + kvr::simdLevelName(simd));
                    fast = render(config, 0, threads, kWidth, kHeight,
                                  {std::begin(kDrawnFields), std::end(kDrawnFields)}, simd);
                    expectSameFields(fast, reference, kWidth, kHeight);
                }
            }
            // The comparison must cover tiles that change pixels: the
            // first configuration draws the scene without supersampling.
            if (config.quality == 0 && config.mirror == 0) unsupersampled = fast;
            if (config.quality != 0 && config.mirror == 0 && config.flags == 0 && !unsupersampled.empty()) {
                for (size_t f = 0; f < fast.size(); ++f)
                    if (fast[f].picture != unsupersampled[f].picture) ++supersampledFieldsThatDiffer;
            }
        }
    }
    EXPECT_GT(supersampledFieldsThatDiffer, 0) << "no field was changed by supersampling";
}

// Sizes whose rows and columns split into uneven bands and tile rows,
// down to fields smaller than one band per worker, and a field wider than
// it is high; every quality with per-pixel light, on one thread and pools of
// several sizes, at every SIMD level.
TEST_F(RenderEquivalence, OddSizesMatchOnEveryPool) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{37, 23}, {1, 5}, {161, 97}, {333, 41}};
    const int32_t count = kvr::P.sceneCount;
    for (const Size size : sizes) {
        for (uint32_t quality = 0; quality < 4; ++quality) {
            if (kvr::P.supersampleForQuality[quality] < 0) continue;
            const Config config{count / 3, (count / 3 + 2) % count, quality, 1, 2, 2, 0};
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " quality " +
                         std::to_string(quality));
            const std::vector<FieldOutcome> reference = render(config, 1, "1", size.width, size.height);
            for (kvr::SimdLevel simd : simdLevels()) {
                for (const char* threads : {"1", "2", "7", "16"}) {
                    SCOPED_TRACE(std::string("threads ") + threads + " " + kvr::simdLevelName(simd));
                    expectSameFields(render(config, 0, threads, size.width, size.height,
                                            {std::begin(kDrawnFields), std::end(kDrawnFields)}, simd),
                                     reference, size.width, size.height);
                }
            }
        }
    }
}

// The largest field the buffers take, and a full HD one with its edges
// supersampled, on the pool the process would have by default, at every
// SIMD level.
TEST_F(RenderEquivalence, LargestFieldsMatch) {
    struct Case {
        int width, height;
        uint32_t quality;
    };
    const Case cases[] = {{3840, 2160, 0}, {1920, 1080, 1}};
    const int32_t count = kvr::P.sceneCount;
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Config config{count / 2, (count / 2 + 1) % count, c.quality, 0, 1, 2, 0};
        // One field in the middle of the transition: these are slow in the
        // straightforward form.
        const std::vector<FieldOutcome> reference = render(config, 1, "1", c.width, c.height, {4});
        for (kvr::SimdLevel simd : simdLevels()) {
            SCOPED_TRACE(kvr::simdLevelName(simd));
            expectSameFields(render(config, 0, "", c.width, c.height, {4}, simd), reference, c.width, c.height);
        }
    }
}

}  // namespace
