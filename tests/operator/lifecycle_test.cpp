// Set-up state the host cannot see: the supersampling grid chosen from the
// quality, and the buffer references of the render context.
#include <gtest/gtest.h>

#include <string_view>

#include "base/operator_state.h"
#include "deliverables/active.h"
#include "host/host.h"
#include "integration/temp_home.h"
#include "operator/descriptor.h"
#include "operator/instance.h"
#include "operator/lifecycle.h"
#include "pipeline/field_pipeline.h"
#include "render/context.h"

namespace {

// The operator's state between actions, as the exports would hand it down.
kvr::OperatorInstance instance;

// Tests share the one instance above, so whatever a test leaves in it must be released here.
// Tear-down runs before the host is reset, while the host state that set-up worked with is still
// in place.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { kvrhost::reset(); }
    void TearDown() override {
        kvr::tearDown(instance);
        kvrhost::reset();
    }
    int32_t setUp() {
        const OperatorContext context = kvrhost::makeContext(kvrabi::Action::setUp);
        return kvr::setUp(context, instance);
    }
    kvrtest::TempHome home;  // no scene: set-up fails at its last step
};

// The rows depend on their order, because a quality that chooses no grid keeps the size of the row
// before, even across the tear-down. So 7 keeps the 8 chosen by 2, and 4 keeps the 0. For KVR6
// quality 3 is such a value too and gives 4 after quality 1 but 0 after quality 0; elsewhere it
// chooses 16 both times.
TEST_F(LifecycleTest, QualityChoosesTheGridAndOtherValuesKeepIt) {
    const bool threeChoices = std::string_view(kvr::P.name) == "KVR6";
    const struct {
        uint32_t quality;
        int32_t size;
    } steps[] = {
        {2, 8}, {7, 8}, {0, 0}, {4, 0}, {1, 4}, {3, threeChoices ? 4 : 16}, {0, 0}, {3, threeChoices ? 0 : 16},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.quality);
        kvr::qualityChoice.qualityValue = s.quality;
        EXPECT_EQ(setUp(), -1);
        EXPECT_EQ(instance.field.render.supersampleSize, s.size);
        EXPECT_EQ(instance.field.render.supersampleTile == nullptr, s.size == 0);
        // Releases this round's buffers before the next set-up replaces the pointers; the grid
        // size has to survive this call.
        kvr::tearDown(instance);
    }
    // The quality is a global that outlives the test, so it is put back for the next one.
    kvr::qualityChoice.qualityValue = 0;
}

// Quality 1 gives a grid of 4, so the supersample tile exists and its release can be checked too.
TEST_F(LifecycleTest, TearDownDropsEveryReference) {
    kvr::qualityChoice.qualityValue = 1;
    EXPECT_EQ(setUp(), -1);
    // A reference into the instance, not a copy: the checks after the tear-down read the cleared
    // pointers through it.
    const kvr::RenderContext& rc = instance.field.render;
    EXPECT_NE(rc.colourTarget, nullptr);
    EXPECT_EQ(rc.background != nullptr, kvr::P.hasBackgroundPicture);
    EXPECT_NE(rc.edgeMap, nullptr);
    EXPECT_NE(rc.supersampleTile, nullptr);
    EXPECT_NE(rc.depthBuffer, nullptr);
    EXPECT_NE(rc.screenPoints, nullptr);
    EXPECT_NE(rc.cameraPoints, nullptr);
    EXPECT_NE(rc.textureSlots, nullptr);
    EXPECT_FALSE(instance.field.setup.prepared);

    EXPECT_EQ(kvr::tearDown(instance), 0);
    EXPECT_EQ(rc.colourTarget, nullptr);
    EXPECT_EQ(rc.background, nullptr);
    EXPECT_EQ(rc.edgeMap, nullptr);
    EXPECT_EQ(rc.supersampleTile, nullptr);
    EXPECT_EQ(rc.depthBuffer, nullptr);
    EXPECT_EQ(rc.screenPoints, nullptr);
    EXPECT_EQ(rc.cameraPoints, nullptr);
    EXPECT_EQ(rc.textureSlots, nullptr);
    EXPECT_EQ(instance.field.setup.tileImage, nullptr);
    EXPECT_EQ(instance.field.setup.tileImageAlt, nullptr);
    kvr::qualityChoice.qualityValue = 0;
}

TEST_F(LifecycleTest, InstallKeepsALiveSetUp) {
    EXPECT_EQ(setUp(), -1);
    EXPECT_EQ(kvr::install(instance), 0);
    // The failed set-up's buffers are still referenced, for tear-down to free.
    EXPECT_NE(instance.field.render.colourTarget, nullptr);
    EXPECT_NE(instance.field.render.textureSlots, nullptr);
}

}  // namespace
