// What one field leaves in the render context: geometry, the pass records
// with their bindings, mirror flags and light, scene times and progress,
// and the edge map of a quick render. Built once per deliverable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "deliverables/active.h"
#include "host/host.h"
#include "integration/deliverable_table.h"
#include "integration/scene_builder.h"
#include "operator/descriptor.h"
#include "operator/instance.h"
#include "operator/lifecycle.h"
#include "pipeline/field_pipeline.h"
#include "pipeline/light.h"
#include "render/context.h"
#include "scene/scene.h"

namespace {

// The operator's state between actions, as the exports would hand it down.
kvr::OperatorInstance instance;

using kvr::Setting;

const std::string_view kName = kvr::P.name;
const bool kTwoPasses = kName == "KVR7" || kName == "KVRBonus";

// This deliverable's row of the table the integration tests run on.
const kvrtest::Deliverable& deliverableRow() {
    for (const kvrtest::Deliverable& d : kvrtest::kDeliverables)
        if (kName == d.name) return d;
    ADD_FAILURE() << kName << " has no row";
    return kvrtest::kDeliverables[0];
}

class FieldRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvrhost::reset();
        std::memset(kvr::settingsBlock, 0, sizeof kvr::settingsBlock);
        kvr::resetSettingsDefaults();
        // Every scene file a deliverable may read at its default indices.
        for (const char* file : {"kvr9_01.sce", "kvr8_01.sce", "kvr6_01.sce", "kvr6_02.sce", "kvrx_01.sce"}) {
            kvrtest::writeScene(home, file, {{"NULL"}});
        }
    }
    void TearDown() override {
        kvr::tearDown(instance);
        kvrhost::reset();
    }
    void start(int width, int height, uint32_t fields) {
        kvrhost::setClip(0, kvrhost::patternClip(width, height, fields, 1));
        kvrhost::setClip(1, kvrhost::patternClip(width, height, fields, 2));
        const OperatorContext setUp = kvrhost::makeContext(kvrabi::Action::setUp);
        ASSERT_EQ(kvr::setUp(setUp, instance), 0);
    }
    int32_t field(uint32_t index, uint32_t count, uint32_t flags = 0) {
        kvrhost::RunOptions options;
        options.flags = flags;
        const OperatorContext context = kvrhost::makeContext(kvrabi::Action::renderField, options, index, count);
        return kvr::renderField(context, instance.field);
    }
    kvrtest::TempHome home;
};

TEST_F(FieldRecordsTest, GeometryPassesAndBindings) {
    start(720, 288, 50);
    ASSERT_EQ(field(49, 50), 0);
    const kvr::RenderContext& rc = instance.field.render;
    EXPECT_EQ(rc.screenWidth, 720.0f);
    EXPECT_EQ(rc.screenHeight, 288.0f);
    EXPECT_EQ(rc.rowStride, 720);
    EXPECT_EQ(rc.projScaleX, 576.0f);
    EXPECT_EQ(rc.projScaleY, 288.0f);
    EXPECT_EQ(rc.centreX, 360.0f);
    EXPECT_EQ(rc.centreY, 144.0f);

    ASSERT_EQ(rc.passCount, kTwoPasses ? 2 : 1);
    for (int p = 0; p < rc.passCount; ++p) {
        SCOPED_TRACE(p);
        const kvr::RenderPass& pass = rc.passes[p];
        EXPECT_EQ(pass.sceneSlot, p);
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(pass.slots[s].slotIndex, s);
            if (s == 1 || s == 2) {
                EXPECT_EQ(pass.slots[s].width, 720u);
                EXPECT_EQ(pass.slots[s].height, 288u);
                EXPECT_NE(pass.slots[s].pixels, instance.field.light.colourTexture);
            } else {
                EXPECT_EQ(pass.slots[s].pixels, instance.field.light.colourTexture);
                EXPECT_EQ(pass.slots[s].width, 32u);
                EXPECT_EQ(pass.slots[s].height, 32u);
            }
        }
        // One clip on both kinds, or A and B on kinds 1 and 2.
        const bool oneClip = kTwoPasses || kName == "KVR10" || kName == "KVR6";
        EXPECT_EQ(pass.slots[1].pixels == pass.slots[2].pixels, oneClip);
    }
    if (kTwoPasses) {
        EXPECT_NE(rc.passes[0].slots[1].pixels, rc.passes[1].slots[1].pixels);
        // The last field: scene 1 at its end, scene 2 (backwards) at its start.
        EXPECT_EQ(instance.field.scenes[0].time, 16.666666f);
        EXPECT_EQ(instance.field.scenes[1].time, 0.0f);
        EXPECT_EQ(rc.progress, 0.0) << "progress of the second pass";
    } else {
        // The direction with `reverse` 0, as the deliverable table has it
        // (KVR10 and KVR6 run backwards, with B on the objects).
        const bool backward = deliverableRow().reverse0 == kvrtest::Passes::bBackward;
        EXPECT_EQ(instance.field.scenes[0].time, backward ? 0.0f : 16.666666f);
        EXPECT_EQ(rc.progress, backward ? 0.0 : 1.0);
    }
    EXPECT_EQ(rc.background != nullptr, kvr::P.hasBackgroundPicture) << "no dangling source picture";
}

TEST_F(FieldRecordsTest, MirrorFlagsAndTheLightPositionCarryOver) {
    start(8, 6, 4);
    kvr::setSetting<Setting::lightPreset>(4);
    kvr::setSetting<Setting::mirrorMode>(3);
    kvr::setSetting<Setting::mirrorMode2>(1);
    ASSERT_EQ(field(1, 4), 0);
    const kvr::RenderContext& rc = instance.field.render;
    EXPECT_EQ(rc.passes[0].mirrorX, 1);
    EXPECT_EQ(rc.passes[0].mirrorY, 1);
    EXPECT_EQ(rc.passes[0].lightPosition[0], 3.6);
    EXPECT_EQ(rc.passes[0].lightPosition[1], 2.88);
    EXPECT_EQ(rc.passes[0].lightPosition[2], 8.37);
    if (kTwoPasses) {
        EXPECT_EQ(rc.passes[1].mirrorX, 1);
        EXPECT_EQ(rc.passes[1].mirrorY, 0);
    }

    // A mirror mode outside 0..3: no mirroring, and the light keeps its
    // position although the preset changed.
    kvr::setSetting<Setting::lightPreset>(8);
    kvr::setSetting<Setting::mirrorMode>(5);
    kvr::setSetting<Setting::mirrorMode2>(5);
    ASSERT_EQ(field(2, 4), 0);
    EXPECT_EQ(rc.passes[0].mirrorX, 0);
    EXPECT_EQ(rc.passes[0].mirrorY, 0);
    EXPECT_EQ(rc.passes[0].lightPosition[0], 3.6);
    EXPECT_EQ(rc.passes[0].lightPosition[1], 2.88);
    EXPECT_EQ(rc.lightPosition[0], 3.6);

    kvr::setSetting<Setting::mirrorMode>(2);
    ASSERT_EQ(field(3, 4), 0);
    EXPECT_EQ(rc.passes[0].mirrorX, 0);
    EXPECT_EQ(rc.passes[0].mirrorY, 1);
    EXPECT_EQ(rc.passes[0].lightPosition[0], -3.6);
    EXPECT_EQ(rc.passes[0].lightPosition[1], -2.88);
}

TEST_F(FieldRecordsTest, QuickRenderLeavesTheEdgeMapAlone) {
    kvr::qualityChoice.qualityValue = 1;  // supersampling on: the edge map matters
    start(8, 6, 4);
    kvr::qualityChoice.qualityValue = 0;
    ASSERT_EQ(instance.field.render.supersampleSize, 4);
    std::memset(instance.field.render.edgeMap, 0x77, 8 * 6);
    ASSERT_EQ(field(0, 4, kvrabi::code(kvrabi::ContextFlag::quickRender)), 0);
    for (int i = 0; i < 8 * 6; ++i) ASSERT_EQ(instance.field.render.edgeMap[i], 0x77) << i;
    ASSERT_EQ(field(0, 4, 0), 0);
    for (int i = 0; i < 8 * 6; ++i) ASSERT_EQ(instance.field.render.edgeMap[i], 0) << i;
}

}  // namespace
