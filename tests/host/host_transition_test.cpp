// Whole transitions through a real library: the probe operator copies
// source B into source A for every field.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "host/plugin.h"

namespace {

// The probe's settings block (see probe_operator.cpp).
struct ProbeSettings {
    // The cast in settings() lays this struct over the probe's memory, so its fields must keep the
    // probe's order and sizes.
    int32_t failSetUp, actions;
    uint32_t lastFlags, lastCount;
    int32_t lastScaleNum, lastScaleDen, fields;
};

// Source B's patterns start at 50 and source A's at 0, so a copied field is told from an untouched
// one. The margins make each lent field larger than its visible part, so the probe must honour the
// offsets to copy the right pixels.
class Transition : public testing::Test {
protected:
    void SetUp() override {
        kvrhost::reset();
        probe = kvrhost::Plugin::load(KVR_PROBE_OPERATOR);
        std::memset(settings(), 0, sizeof(ProbeSettings));
        kvrhost::setClip(0, kvrhost::patternClip(5, 3, 4, 0));
        kvrhost::setClip(1, kvrhost::patternClip(5, 3, 4, 50));
        kvrhost::setFieldMargins({1, 1, 2, 1});
    }
    void TearDown() override { kvrhost::reset(); }
    ProbeSettings* settings() { return reinterpret_cast<ProbeSettings*>(probe->settings()); }
    std::unique_ptr<kvrhost::Plugin> probe;
};

TEST_F(Transition, RunsSetUpEveryFieldAndTearDown) {
    kvrhost::RunOptions options;
    options.flags = kvrabi::code(kvrabi::ContextFlag::quickRender) | kvrabi::code(kvrabi::ContextFlag::alternateTiles);
    options.scaleNum = 1;
    options.scaleDen = 4;
    const kvrhost::TransitionResult result = kvrhost::runTransition(*probe, options);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.fieldResults, (std::vector<int32_t>{0, 0, 0, 0}));
    ASSERT_EQ(result.fields.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(result.fields[i]) << i;
        EXPECT_EQ(*result.fields[i], kvrhost::patternImage(5, 3, 50 + i)) << "field " << i;
    }
    // Set-up, four fields and tear-down make 6.
    EXPECT_EQ(settings()->actions, 6);
    EXPECT_EQ(settings()->lastCount, 4u) << "N from the length of clip A";
    // The two flags are separate bits, so together they give 3.
    EXPECT_EQ(settings()->lastFlags, 3u);
    EXPECT_EQ(settings()->lastScaleNum, 1);
    EXPECT_EQ(settings()->lastScaleDen, 4);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    EXPECT_TRUE(kvrhost::hostFaults().empty());

    // Set-up's field-sized image, then for each field A, B, free B, put A.
    std::vector<std::string> order;
    for (const kvrhost::HostCall& call : kvrhost::calls()) order.push_back(call.function);
    // In all 1 + 16 + 1 = 18 calls. Index 0 is set-up's, so the first field takes indices 1 to 4.
    ASSERT_EQ(order.size(), 1u + 4u * 4u + 1u);
    EXPECT_EQ(order.front(), "opAllocImage");
    EXPECT_EQ(order[1], "opGetField");
    EXPECT_EQ(order[4], "opPutField");
    EXPECT_EQ(order.back(), "opFreeImage");
}

TEST_F(Transition, FieldOrderAndCountAreTheCallers) {
    kvrhost::RunOptions options;
    options.fieldCount = 6;  // two more than the clips hold
    options.fieldOrder = {3, 0, 5};
    const kvrhost::TransitionResult result = kvrhost::runTransition(*probe, options);
    // Results follow the order of asking, 3, 0, 5, while the pictures below are indexed by field
    // number. Field 5 is within the count of 6 but past the end of the clips, so it fails.
    EXPECT_EQ(result.fieldResults, (std::vector<int32_t>{0, 0, -1}));
    EXPECT_FALSE(result.ok());
    ASSERT_EQ(result.fields.size(), 6u);
    EXPECT_TRUE(result.fields[0]);
    // Field 1 is empty because nobody asked for it, field 5 because it failed.
    EXPECT_FALSE(result.fields[1]);
    EXPECT_TRUE(result.fields[3]);
    EXPECT_FALSE(result.fields[5]);
    EXPECT_EQ(settings()->lastCount, 6u);
}

TEST_F(Transition, AFailedSetUpRendersNothingButIsTornDown) {
    settings()->failSetUp = 1;
    const kvrhost::TransitionResult result = kvrhost::runTransition(*probe);
    EXPECT_EQ(result.setUpResult, -1);
    EXPECT_TRUE(result.fieldResults.empty());
    // Tear-down has its own result, so the failed set-up does not show in it.
    EXPECT_EQ(result.tearDownResult, 0);
    EXPECT_EQ(settings()->actions, 2);
    EXPECT_EQ(settings()->fields, 0);
}

TEST_F(Transition, TheHostsFailuresReachTheOperator) {
    kvrhost::failGetField(1, 2);
    kvrhost::setPutFieldResult(5);
    const kvrhost::TransitionResult result = kvrhost::runTransition(*probe);
    // Field 2 of source 1 is refused before the probe reaches opPutField, so it answers -1; the
    // other fields pass on the 5 from opPutField.
    EXPECT_EQ(result.fieldResults, (std::vector<int32_t>{5, 5, -1, 5}));
    // The probe keeps A when B is missing: the host sees it as still lent.
    EXPECT_EQ(kvrhost::liveImageCount(), 1);
}

}  // namespace
