// hxvela2 (host project scenes, scene requester, version) and hxjournal.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/host.h"

namespace {

// Scenes, the requester's script and the host version are state shared by the whole process, so
// each test resets the host before and after. Otherwise a scene or scripted answer left by one
// test could answer the next.
class HostScenes : public testing::Test {
protected:
    void SetUp() override { kvrhost::reset(); }
    void TearDown() override { kvrhost::reset(); }
};

TEST_F(HostScenes, LengthInFramesAndLentFields) {
    kvrhost::addHostScene(42, kvrhost::patternClip(3, 2, 20, 7));  // 20 fields: 10 frames
    kvrhost::addHostScene(0, kvrhost::solidClip(3, 2, 5, {}));     // odd field count rounds down
    EXPECT_EQ(mainGetSceneLengthFromID(42, 0), 10);
    EXPECT_EQ(mainGetSceneLengthFromID(0, 0), 2);
    // An unknown ID answers -1. Zero is itself a valid ID, as the line above shows.
    EXPECT_EQ(mainGetSceneLengthFromID(43, 0), -1);

    FieldImage* field = mainGetFieldFromSceneID(42, 5, 1, 0);
    ASSERT_NE(field, nullptr);
    // The clip's pattern starts at 7, so field 5 carries pattern 7 + 5 = 12.
    EXPECT_EQ(kvrhost::copyVisible(*field), kvrhost::patternImage(3, 2, 12));
    // The index counts fields, not frames: 20 is the first one past the end although the length is
    // 10.
    EXPECT_EQ(mainGetFieldFromSceneID(42, 20, 1, 0), nullptr);
    EXPECT_EQ(mainGetFieldFromSceneID(43, 0, 1, 0), nullptr);
    opFreeImage(field);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);

    kvrhost::removeHostScene(42);
    EXPECT_EQ(mainGetSceneLengthFromID(42, 0), -1);
    EXPECT_EQ(mainGetFieldFromSceneID(42, 0, 1, 0), nullptr);
}

TEST_F(HostScenes, RequesterAndVersionAnswerAsSet) {
    EXPECT_EQ(mainSelectSceneRequester(0), 0) << "cancelled without a script";
    kvrhost::scriptSceneRequester(17);
    kvrhost::scriptSceneRequester(3);
    // Scripted answers are used up in the order they were added; once none is left the requester
    // answers 0, as if cancelled.
    EXPECT_EQ(mainSelectSceneRequester(0), 17);
    EXPECT_EQ(mainSelectSceneRequester(0), 3);
    EXPECT_EQ(mainSelectSceneRequester(0), 0);
    EXPECT_EQ(mainVersion(-1), 697);
    kvrhost::setHostVersion(650);
    EXPECT_EQ(mainVersion(-1), 650);
    kvrhost::reset();
    EXPECT_EQ(mainVersion(-1), 697);
}

TEST(Journal, KeepsEveryEntryAndDescribesIt) {
    kvrhost::reset();
    char* captured = nullptr;
    size_t capturedSize = 0;
    FILE* echo = ::open_memstream(&captured, &capturedSize);
    kvrhost::setJournalEcho(echo);
    loggerMessage(kvrabi::code(kvrabi::Severity::error), 904, "src\\KVR9", 0x0BC80000u, " ");
    loggerMessage(kvrabi::code(kvrabi::Severity::info), 7, nullptr, 0x12345678u, nullptr);
    // Detach the stream before closing it, so the host holds no pointer to a closed file. Closing
    // also flushes the stream, and only then is captured complete.
    kvrhost::setJournalEcho(nullptr);
    std::fclose(echo);

    ASSERT_EQ(kvrhost::journal().size(), 2u);
    // This reference points into the host's journal, so it is used only before the reset below
    // empties it.
    const kvrhost::LogEntry& first = kvrhost::journal()[0];
    EXPECT_EQ(first.severity, kvrabi::code(kvrabi::Severity::error));
    EXPECT_EQ(first.code, 904);
    EXPECT_EQ(first.source, "src\\KVR9");
    EXPECT_EQ(first.category, 0x0BC80000u);
    EXPECT_EQ(first.text, " ");
    EXPECT_EQ(kvrhost::describe(first), "error 904 from src\\KVR9 (category 0x0BC80000, KVR9): \" \"");
    // Null source and text read as empty strings, hence the two spaces after "from". A category
    // without a known name is printed as its number alone.
    EXPECT_EQ(kvrhost::describe(kvrhost::journal()[1]), "info 7 from  (category 0x12345678): \"\"");
    EXPECT_EQ(std::string(captured), "journal: " + kvrhost::describe(first) + "\njournal: " +
                                         kvrhost::describe(kvrhost::journal()[1]) + "\n");
    std::free(captured);
    kvrhost::reset();
    EXPECT_TRUE(kvrhost::journal().empty());
}

}  // namespace
