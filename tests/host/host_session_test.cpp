// The host session through the probe operator: set-up, fields and
// tear-down as the host contract orders them, the session's journal and
// refusals, and tear-down exactly once whatever went wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "host/host.h"
#include "host/plugin.h"
#include "host/session.h"

namespace {

using Status = kvrhost::FieldOutcome::Status;

// The probe's settings block (see probe_operator.cpp).
struct ProbeSettings {
    // The tests reach this block through a cast pointer, so the order and width of its fields must
    // match the probe's own. A non-zero failSetUp makes set-up refuse and becomes the code of its
    // journal entry; actions counts set-up, field and tear-down calls together.
    int32_t failSetUp, actions;
    uint32_t lastFlags, lastCount;
    // Here fields counts only the field calls that reached the plug-in, so it stays 0 when the
    // session turns an index away itself.
    int32_t lastScaleNum, lastScaleDen, fields;
};

// Loads the probe, clears its settings so that the counts start at zero, and gives both sources
// four fields. Source 0's patterns start at 0 and source 1's at 50, so a picture shows which
// source and which field it came from.
class Session : public testing::Test {
protected:
    void SetUp() override {
        kvrhost::reset();
        probe = kvrhost::Plugin::load(KVR_PROBE_OPERATOR);
        std::memset(settings(), 0, sizeof(ProbeSettings));
        kvrhost::setClip(0, kvrhost::patternClip(5, 3, 4, 0));
        kvrhost::setClip(1, kvrhost::patternClip(5, 3, 4, 50));
    }
    void TearDown() override { kvrhost::reset(); }
    // The pointer leads into the loaded plug-in, so it is good only while probe is alive.
    ProbeSettings* settings() { return reinterpret_cast<ProbeSettings*>(probe->settings()); }

    // The host functions called since the last reset, by name.
    static std::vector<std::string> callNames() {
        std::vector<std::string> names;
        for (const kvrhost::HostCall& call : kvrhost::calls()) names.push_back(call.function);
        return names;
    }
    std::unique_ptr<kvrhost::Plugin> probe;
};

TEST_F(Session, RendersFieldsInAnyOrderAndTearsDownOnDestruction) {
    kvrhost::RunOptions options;
    options.flags = 1;
    options.scaleNum = 1;
    options.scaleDen = 2;
    {
        kvrhost::Session session(*probe, 4, options);
        ASSERT_TRUE(session.ready());
        EXPECT_EQ(session.setUpResult(), 0);
        EXPECT_EQ(settings()->lastCount, 4u);
        // Out of order and with a repeat: asking for field 2 again must give the same picture, 50
        // + 2.
        for (uint32_t index : {2u, 0u, 2u}) {
            const kvrhost::FieldOutcome outcome = session.field(index);
            ASSERT_TRUE(outcome.ok()) << index;
            EXPECT_EQ(outcome.result, 0);
            ASSERT_NE(outcome.picture, nullptr);
            EXPECT_EQ(outcome.picture->fieldIndex, index);
            EXPECT_EQ(outcome.picture->picture, kvrhost::patternImage(5, 3, 50 + index));
            EXPECT_EQ(kvrhost::describe(outcome, index, 4), "");
        }
        EXPECT_EQ(settings()->lastFlags, 1u);
        EXPECT_EQ(settings()->lastScaleDen, 2);
        EXPECT_TRUE(session.words().empty());
        // One set-up and three fields make 4.
        EXPECT_EQ(settings()->actions, 4) << "not torn down while the session lives";
    }
    EXPECT_EQ(settings()->actions, 5);
    EXPECT_EQ(settings()->lastCount, 4u) << "tear-down gets the session's field count";
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    // Set-up's image, three fields of (A, B, free B, put A), tear-down's free.
    const std::vector<std::string> names = callNames();
    // That is 1 + 12 + 1 = 14 calls.
    ASSERT_EQ(names.size(), 1u + 3u * 4u + 1u);
    EXPECT_EQ(names.front(), "opAllocImage");
    EXPECT_EQ(names.back(), "opFreeImage");
}

TEST_F(Session, AFailedSetUpKeepsItsWordsAsksForNoFieldAndIsTornDown) {
    // The Session constructor runs set-up, so the failure has to be arranged before the session is
    // made.
    settings()->failSetUp = 7;
    {
        kvrhost::Session session(*probe, 4);
        EXPECT_FALSE(session.ready());
        // The plug-in's answer is -1; the 7 travels separately, as the code of the journal entry.
        EXPECT_EQ(session.setUpResult(), -1);
        ASSERT_EQ(session.journal().size(), 1u);
        EXPECT_EQ(session.journal()[0].code, 7);
        EXPECT_EQ(session.words(), (std::vector<std::string>{
                                       "error 7 from probe (category 0x00010000): \"set-up refused\""}));
        const kvrhost::FieldOutcome outcome = session.field(0);
        EXPECT_EQ(outcome.status, Status::notSetUp);
        // No call was made, so -1 here stands in for an answer and does not come from the plug-in.
        // The status tells the two apart.
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.picture, nullptr);
        EXPECT_EQ(kvrhost::describe(outcome, 0, 4), "field 0 was not asked for: the transition is not set up");
        EXPECT_EQ(settings()->fields, 0);
        EXPECT_EQ(settings()->actions, 1);
    }
    EXPECT_EQ(settings()->actions, 2) << "tear-down also after a failed set-up";
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(Session, AFieldOutsideTheTransitionIsNotAskedFor) {
    kvrhost::Session session(*probe, 4);
    ASSERT_TRUE(session.ready());
    // These are the first index past the end, the one after it, and the largest value. A check
    // written as index + 1 > count would wrap to 0 on the last and let it through.
    for (uint32_t index : {4u, 5u, 0xFFFFFFFFu}) {
        const kvrhost::FieldOutcome outcome = session.field(index);
        EXPECT_EQ(outcome.status, Status::outOfRange) << index;
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.picture, nullptr);
    }
    EXPECT_EQ(kvrhost::describe(session.field(4), 4, 4), "field 4 is outside the transition's 4 fields");
    // Checked before field 3 is asked for below, since that call would raise the count.
    EXPECT_EQ(settings()->fields, 0);
    EXPECT_TRUE(session.field(3).ok()) << "the last field is inside";
}

TEST_F(Session, AFailedFieldKeepsTheRefusalAndTheSessionGoesOn) {
    {
        kvrhost::Session session(*probe, 6);  // two more fields than the clips hold
        // Index 5 lies inside the session's six fields, so the session passes it on. The refusal
        // comes later, when the probe asks the host for a field the clip lacks.
        const kvrhost::FieldOutcome outcome = session.field(5);
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.picture, nullptr);
        EXPECT_EQ(kvrhost::describe(outcome, 5, 6), "field 5 of 6 failed (the plug-in answered -1)");
        // A session's words include host refusals as well as journal entries. Only source 0 is
        // named because the probe asks for it first and gives up there, before source 1.
        EXPECT_EQ(session.words(), (std::vector<std::string>{
                                       "the host refused field 5 of source 0: its clip has 4 fields"}));
        EXPECT_TRUE(session.ready());
        EXPECT_TRUE(session.field(1).ok());
    }
    // Set-up, two fields (the failed one counts) and tear-down make 4.
    EXPECT_EQ(settings()->actions, 4);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(Session, AFieldThePlugInFailsKeepsWhatItHandedBack) {
    // The probe answers opPutField's result: the host keeps the field, the
    // plug-in reports the failure.
    kvrhost::setPutFieldResult(3);
    kvrhost::Session session(*probe, 4);
    const kvrhost::FieldOutcome outcome = session.field(1);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.result, 3);
    // A failed outcome can still carry a picture, so success must be read from ok() or the status
    // and not from the picture being present.
    ASSERT_NE(outcome.picture, nullptr);
    EXPECT_EQ(outcome.picture->fieldIndex, 1u);
}

TEST_F(Session, TearsDownOnceWhetherAskedOrDestroyed) {
    {
        kvrhost::Session session(*probe, 4);
        EXPECT_EQ(session.tearDown(), 0);
        EXPECT_TRUE(session.tornDown());
        EXPECT_FALSE(session.ready());
        EXPECT_EQ(session.field(0).status, Status::notSetUp);
        // The second call repeats the answer 0 without reaching the plug-in: actions stays at 2,
        // one set-up and one tear-down.
        EXPECT_EQ(session.tearDown(), 0);
        EXPECT_EQ(settings()->actions, 2);
    }
    EXPECT_EQ(settings()->actions, 2) << "destruction after an explicit tear-down calls nothing";
    EXPECT_EQ(kvrhost::callCount("opFreeImage"), 1);
    {
        kvrhost::Session abandoned(*probe, 4);
        abandoned.abandon();
        EXPECT_FALSE(abandoned.ready());
    }
    // The count carries on from the block above: 2 plus this session's set-up is 3.
    EXPECT_EQ(settings()->actions, 3) << "an abandoned session is not torn down";
    EXPECT_EQ(kvrhost::liveImageCount(), 1) << "the set-up's image stays with the plug-in";
}

TEST_F(Session, TwoSessionsInARowEachSeeOnlyTheirOwnJournal) {
    settings()->failSetUp = 3;
    // Held in an optional so that it can be destroyed, and so torn down, at a chosen point before
    // the second session starts; in_place builds it directly inside.
    std::optional<kvrhost::Session> first(std::in_place, *probe, 4);
    EXPECT_FALSE(first->ready());
    first.reset();
    settings()->failSetUp = 0;
    {
        kvrhost::Session second(*probe, 2);
        ASSERT_TRUE(second.ready());
        EXPECT_TRUE(second.journal().empty()) << "the first session's entry is not the second's";
        EXPECT_EQ(settings()->lastCount, 2u);
        EXPECT_TRUE(second.field(1).ok());
        EXPECT_EQ(second.field(2).status, Status::outOfRange);
    }
    // The first session adds set-up and tear-down, the second set-up, field 1 and tear-down. Field
    // 2 is out of range for a count of 2 and never reaches the probe.
    EXPECT_EQ(settings()->actions, 2 + 3);
    // The host's own journal still holds the first session's entry; only the second session's view
    // leaves it out.
    EXPECT_EQ(kvrhost::journal().size(), 1u);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_F(Session, AfterAHostResetTheWordsAreThoseSinceTheReset) {
    // A long-lived session (the adapters keep one across frames) outlives
    // host resets; its positions in the journal then no longer hold.
    kvrhost::Session session(*probe, 4);
    ASSERT_TRUE(session.ready());
    kvrhost::reset();
    // The new clips have 2 fields while the session still counts 4, so index 3 passes the
    // session's range check and is refused by the host.
    kvrhost::setClip(0, kvrhost::patternClip(5, 3, 2, 0));
    kvrhost::setClip(1, kvrhost::patternClip(5, 3, 2, 50));
    EXPECT_EQ(session.field(3).status, Status::failed);
    EXPECT_EQ(session.words(), (std::vector<std::string>{
                                   "the host refused field 3 of source 0: its clip has 2 fields"}));
}

}  // namespace
