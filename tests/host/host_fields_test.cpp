// hxfield: lending fields with the host's margins, taking the finished
// field back, and the settable answers.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"

namespace {

// The host's state is global to the process, so each test starts from a reset and leaves one
// behind. Clips left set, failures asked for or faults counted would otherwise carry over into the
// next test.
class HostFields : public testing::Test {
protected:
    void SetUp() override {
        kvrhost::reset();
        // Two clips of five 4 x 3 fields. Field n of a pattern clip is patternImage with the seed
        // plus n, so field 2 of the second clip is picture 102.
        kvrhost::setClip(0, kvrhost::patternClip(4, 3, 5, 0));
        kvrhost::setClip(1, kvrhost::patternClip(4, 3, 5, 100));
    }
    void TearDown() override { kvrhost::reset(); }
};

TEST_F(HostFields, LendsACopyOfTheClipField) {
    FieldImage* a = opGetField(0, 2);
    FieldImage* b = opGetField(1, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvrhost::copyVisible(*a), kvrhost::patternImage(4, 3, 2));
    EXPECT_EQ(kvrhost::copyVisible(*b), kvrhost::patternImage(4, 3, 102));
    EXPECT_NE(kvrhost::copyVisible(*a), kvrhost::copyVisible(*b));
    // Both lent images count as live until they are given back, one through opFreeImage and the
    // other through opPutField; either way must bring the count down.
    EXPECT_EQ(kvrhost::liveImageCount(), 2);
    opFreeImage(b);
    EXPECT_EQ(opPutField(a), 0);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

// The order of the calls matters: the refusals are compared as a whole list, in the order they
// arose. Clip 0 is cleared only after its other two refusals, because afterwards the missing clip
// is the reason given.
TEST_F(HostFields, NullForMissingFields) {
    kvrhost::failGetField(0, 3);
    kvrhost::failGetField(1, kvrhost::kAnyField);
    EXPECT_EQ(opGetField(0, 5), nullptr) << "past the end";
    EXPECT_EQ(opGetField(0, 3), nullptr) << "asked to fail";
    EXPECT_EQ(opGetField(1, 0), nullptr) << "asked to fail for every index";
    EXPECT_EQ(opGetField(2, 0), nullptr) << "no such source";
    EXPECT_EQ(opGetField(-1, 0), nullptr);
    kvrhost::clearClip(0);
    EXPECT_EQ(opGetField(0, 0), nullptr) << "no clip";
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
    // Each null answer is a refusal in words; none is the caller's fault.
    EXPECT_EQ(kvrhost::refusals(), (std::vector<std::string>{
                                       "field 5 of source 0: its clip has 5 fields",
                                       "field 3 of source 0: refused as the caller asked",
                                       "field 0 of source 1: refused as the caller asked",
                                       "field 0 of source 2: there are only sources 0 and 1",
                                       "field 0 of source -1: there are only sources 0 and 1",
                                       "field 0 of source 0: no clip is set for it",
                                   }));
    // Refusals and faults are separate lists; a null answer must add to the first only.
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

// Images and host scene fields the host cannot give are refusals too.
TEST_F(HostFields, RefusedImagesAndSceneFieldsSayWhy) {
    // The failure is asked for allocation 1, yet the 0 x 5 request before it is refused for its
    // size. The 2 x 2 request is still allocation 1, so calls with a bad size are not counted.
    kvrhost::failAllocImageCall(1);
    EXPECT_EQ(opAllocImage(0, 5, 1, 0), nullptr);
    EXPECT_EQ(opAllocImage(2, 2, 1, 0), nullptr);
    EXPECT_EQ(opAllocImage(40000, 1, 1, 0), nullptr);
    kvrhost::addHostScene(7, kvrhost::solidClip(2, 2, 4, {}));
    EXPECT_EQ(mainGetFieldFromSceneID(8, 0, 1, 0), nullptr);
    // The scene has fields 0 to 3, so 4 is the first index past its end.
    EXPECT_EQ(mainGetFieldFromSceneID(7, 4, 1, 0), nullptr);
    EXPECT_EQ(kvrhost::refusals(), (std::vector<std::string>{
                                       "image of 0 x 5 pixels: sizes must be 1 .. 32767",
                                       "image of 2 x 2 pixels: refused as the caller asked (allocation 1)",
                                       "image of 40000 x 1 pixels: sizes must be 1 .. 32767",
                                       "field 0 of host scene 8: there is no such scene",
                                       "field 4 of host scene 7: the scene has 4 fields",
                                   }));
    // reset must empty the refusals as well, or they would show up in a later test's list.
    kvrhost::reset();
    EXPECT_TRUE(kvrhost::refusals().empty());
}

TEST_F(HostFields, MarginsCatchWritesOutsideTheVisiblePart) {
    // The margins are given as left, top, right, bottom: a 4 x 3 picture becomes 9 x 6 with its
    // first visible pixel at column 2, row 1. Byte 0 therefore lies in the margin and holds the
    // guard value.
    kvrhost::setFieldMargins({2, 1, 3, 2});
    FieldImage* a = opGetField(0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->allocatedWidth, 4 + 2 + 3);
    EXPECT_EQ(a->allocatedHeight, 3 + 1 + 2);
    EXPECT_EQ(a->left, 2);
    EXPECT_EQ(a->top, 1);
    EXPECT_EQ(a->pixels[0], kvrhost::kGuardByte);
    EXPECT_EQ(kvrhost::copyVisible(*a), kvrhost::patternImage(4, 3, 0));

    // Writing the visible part through the stride and offsets is fine.
    uint8_t* visibleEnd = a->pixels + 4 * ((a->top + 2) * a->allocatedWidth + a->left + 3);
    // The address is that of the last visible pixel, column 3 of row 2: 4 * ((1 + 2) * 9 + 2 + 3)
    // = byte 128. Clearing its four bytes must reach the kept picture and leave the margins whole.
    std::memset(visibleEnd, 0, 4);
    ASSERT_EQ(opPutField(a), 0);
    const kvrhost::PutField* put = kvrhost::putField(0);
    ASSERT_NE(put, nullptr);
    EXPECT_TRUE(put->marginsIntact);
    EXPECT_EQ(put->picture.colourAt(3, 2), (kvrhost::Ycbcr{0, 0, 0}));
    EXPECT_TRUE(kvrhost::hostFaults().empty());

    // Writing as if rows were packed lands in the margin.
    FieldImage* next = opGetField(0, 1);
    // The first 16 bytes would be the top row of a packed picture, but here they belong to the
    // margin row above it, so the guard bytes are overwritten.
    std::memset(next->pixels, 0, 4 * 4);
    opPutField(next);
    EXPECT_FALSE(kvrhost::putField(1)->marginsIntact);
    EXPECT_EQ(kvrhost::hostFaults().size(), 1u);
}

// Without margins a field travels both ways in the host's own pixels: the
// clip's picture becomes the lent image, the image becomes the kept field.
// With margins both ways copy, and the kept field is the visible part only.
TEST_F(HostFields, FieldsWithoutMarginsAreLentAndTakenBackWithoutACopy) {
    // Both passes run the same steps, and `margins` only flips what the two pointer comparisons
    // expect.
    for (const bool margins : {false, true}) {
        SCOPED_TRACE(margins ? "with margins" : "without margins");
        // Drops the clips from SetUp and whatever the previous pass left, so the first pass really
        // runs without margins.
        kvrhost::reset();
        const uint8_t* produced = nullptr;
        kvrhost::Clip clip;
        clip.producedCount = 2;
        // Notes where the picture's pixels live at the moment they are made. Returning the local
        // picture hands over its buffer, so the address still holds when the host lends the field
        // without a copy.
        clip.producer = [&produced](uint32_t index) {
            kvrhost::YcbcrImage picture = kvrhost::patternImage(5, 4, index);
            produced = picture.pixels.data();
            return picture;
        };
        kvrhost::setClip(0, std::move(clip));
        if (margins) kvrhost::setFieldMargins({1, 2, 1, 0});
        FieldImage* a = opGetField(0, 1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->pixels == produced, !margins);
        // Kept aside because `a` may not be used once opPutField has taken the image back.
        const uint8_t* lent = a->pixels;
        // Going through offsets and stride serves both passes: byte 4 * (3 * 5 + 4) = 76 without
        // margins, and 4 * ((2 + 3) * 7 + 1 + 4) = 160 with them.
        uint8_t* last = a->pixels + 4 * ((a->top + 3) * a->allocatedWidth + a->left + 4);
        last[3] = 7;  // Y of the last visible pixel
        ASSERT_EQ(opPutField(a), 0);
        const kvrhost::PutField* put = kvrhost::putField(1);
        ASSERT_NE(put, nullptr);
        // Only addresses are compared here; the comparison with `expected` below proves that the
        // contents are right in both passes.
        EXPECT_EQ(put->picture.pixels.data() == lent, !margins);
        kvrhost::YcbcrImage expected = kvrhost::patternImage(5, 4, 1);
        expected.at(4, 3)[3] = 7;
        EXPECT_EQ(put->picture, expected);
        EXPECT_TRUE(put->marginsIntact);
        EXPECT_TRUE(kvrhost::hostFaults().empty());
        EXPECT_EQ(kvrhost::liveImageCount(), 0);
    }
}

// opPutField is given no index, so the host has to remember that this image was lent as field 4. A
// negative answer set by the test does not stop the field from being kept.
TEST_F(HostFields, PutFieldKeepsTheResultByIndexAndAnswersAsSet) {
    kvrhost::setPutFieldResult(-7);
    FieldImage* a = opGetField(0, 4);
    a->pixels[3] = 200;  // Y of the first pixel
    EXPECT_EQ(opPutField(a), -7);
    ASSERT_EQ(kvrhost::putFields().size(), 1u);
    EXPECT_EQ(kvrhost::putFields()[0].fieldIndex, 4u);
    EXPECT_EQ(kvrhost::putField(4)->picture.colourAt(0, 0).y, 200);
    EXPECT_EQ(kvrhost::putField(3), nullptr);
}

// The fault count is never reset within the test, so the expected numbers add up: 1 for the image
// of source B, 3 after the foreign and the null image, 4 after the rewritten record.
TEST_F(HostFields, PutFieldOfSomethingElseIsReported) {
    FieldImage* b = opGetField(1, 0);
    EXPECT_EQ(opPutField(b), 0) << "taken back, but not source A";
    EXPECT_EQ(kvrhost::hostFaults().size(), 1u);
    FieldImage foreign{};
    EXPECT_EQ(opPutField(&foreign), -1);
    EXPECT_EQ(opPutField(nullptr), -1);
    EXPECT_EQ(kvrhost::hostFaults().size(), 3u);

    // A record the operator rewrote is read as the host handed it out.
    FieldImage* a = opGetField(0, 1);
    // Reading 30000 pixels a row would run far past a 4 x 3 image. The picture must still come
    // back as lent, and the change is reported as a fault.
    a->visibleWidth = 30000;
    EXPECT_EQ(opPutField(a), 0);
    EXPECT_EQ(kvrhost::putField(1)->picture, kvrhost::patternImage(4, 3, 1));
    EXPECT_EQ(kvrhost::hostFaults().size(), 4u);
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

// The preview answer can be changed between calls, and each call's argument is recorded whatever
// the answer. Abort polls have a counter of their own and stay out of callCount.
TEST_F(HostFields, PreviewAndAbortPolling) {
    EXPECT_EQ(opPreview(0), 0);
    kvrhost::setPreviewResult(-1);
    EXPECT_EQ(opPreview(0), -1);
    EXPECT_EQ(kvrhost::previewCalls(), (std::vector<int32_t>{0, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(opChkAbort(), 0);
    EXPECT_EQ(kvrhost::chkAbortCount(), 3);
    EXPECT_EQ(kvrhost::callCount("opChkAbort"), 0) << "too frequent for the trace";
}

}  // namespace
