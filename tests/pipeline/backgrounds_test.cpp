// Every background kind of the deliverables with a background picture of
// their own, with the reference host's scenes and images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/operator_state.h"
#include "base/settings.h"
#include "host/host.h"
#include "pipeline/backgrounds.h"
#include "pipeline/colour_conversion.h"

namespace {

using kvr::Setting;

// Thirty pixels, 120 bytes per picture. The rows are not a multiple of four pixels and width
// differs from height, so a swap of the two or a wrong row length shows.
constexpr int kWidth = 6;
constexpr int kHeight = 5;
// Fills both pictures before a test. Byte 3 of each pixel must still hold it afterwards, which
// shows that a background writes only bytes 0 to 2.
constexpr uint8_t kUntouched = 0x5A;

class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host and the settings block are global, so whatever an earlier test left there has
        // to go before this test sets its own values.
        kvrhost::reset();
        kvrhost::setFieldMargins({2, 1, 3, 2});  // lent pictures have a stride and offsets
        std::memset(kvr::settingsBlock, 0, sizeof kvr::settingsBlock);
        kvr::resetSettingsDefaults();
        // The scene id that the host scene tests register with addHostScene; a test that registers
        // none has a missing scene.
        kvr::setSetting<Setting::backgroundScene>(7);
        frame.assign(kWidth * kHeight * 4, kUntouched);
        copy.assign(kWidth * kHeight * 4, kUntouched);
        // The context borrows the storage of the two vectors. They get their size first, because a
        // later assign could move the bytes and leave these pointers dangling.
        context = kvr::RenderContext{};
        context.colourTarget = frame.data();
        context.background = copy.data();
        operatorContext = kvrhost::makeContext(kvrabi::Action::renderField);
    }
    void TearDown() override {
        kvrhost::reset();
    }

    // May run several times in one test: the pictures are not refilled in between, so each call
    // has to overwrite what the last one drew.
    void prepare(uint32_t fieldIndex, uint32_t flags = 0) {
        operatorContext.fieldIndex = fieldIndex;
        operatorContext.flags = flags;
        kvr::prepareBackground(context, setup, operatorContext, kWidth, kHeight);
    }

    // Pixel (x, y) of both pictures shows `picture`'s (x, y) converted to RGB,
    // byte 3 left as it was.
    void expectPicture(const kvrhost::YcbcrImage& picture, int columns, int rows, kvr::Rgb rest) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Pixels outside the top left `columns` x `rows` area must show `rest`.
                kvr::Rgb want = rest;
                if (x < columns && y < rows) {
                    const kvrhost::Ycbcr c = picture.colourAt(x, y);
                    want = kvr::yccToRgb(c.y, c.cb, c.cr);
                }
                // The colour target and the background copy must hold the same bytes. A failed
                // ASSERT leaves only this helper; the calling test goes on.
                for (const std::vector<uint8_t>* p : {&frame, &copy}) {
                    const uint8_t* px = p->data() + 4 * (y * kWidth + x);
                    ASSERT_EQ(px[0], want.blue) << x << "," << y;
                    ASSERT_EQ(px[1], want.green) << x << "," << y;
                    ASSERT_EQ(px[2], want.red) << x << "," << y;
                    ASSERT_EQ(px[3], kUntouched) << x << "," << y;
                }
            }
        }
    }
    // With 0 columns and 0 rows no pixel is looked up in the empty picture, so all of them are
    // compared with `colour`.
    void expectSolid(kvr::Rgb colour) { expectPicture({}, 0, 0, colour); }

    std::vector<uint8_t> frame, copy;
    kvr::RenderContext context;
    kvr::OperatorState setup;  // no tile pictures unless a test gives some
    OperatorContext operatorContext;
    const kvr::Rgb black{16, 16, 16};  // the default background colour
};

TEST_F(BackgroundTest, SolidColourFillsBothPicturesAndAsksForTheSceneLength) {
    // Y 0x64 = 100, Cb 0x80 = 128, Cr 0xc8 = 200. Neutral Cb leaves blue at 100, while Cr pulls
    // green down to 48 and lifts red to 200.
    kvr::setSetting<Setting::backgroundColour>(static_cast<int32_t>(0x6480c8ffu));
    prepare(0);
    expectSolid(kvr::Rgb{100, 48, 200});
    EXPECT_EQ(kvrhost::callCount("mainGetSceneLengthFromID"), 1) << "asked whatever the kind";
}

TEST_F(BackgroundTest, HostSceneShowsItsFieldModuloTwiceItsLength) {
    const kvrhost::Clip clip = kvrhost::patternClip(kWidth, kHeight, 20, 100);  // length 10
    kvrhost::addHostScene(7, clip);
    kvr::setSetting<Setting::backgroundKind>(2);
    // The clip has 20 fields, so field 25 shows field 25 - 20 = 5.
    prepare(25);
    expectPicture(clip.field(5), kWidth, kHeight, black);
    // Has to be an ASSERT on the count: with no such call the loop below would compare nothing and
    // still pass.
    ASSERT_EQ(kvrhost::callCount("mainGetFieldFromSceneID"), 1);
    for (const kvrhost::HostCall& call : kvrhost::calls()) {
        if (call.function == "mainGetFieldFromSceneID") {
            EXPECT_EQ(call.args, (std::vector<int64_t>{7, 5, 1, 0}));
        }
    }
    EXPECT_EQ(kvrhost::liveImageCount(), 0) << "the scene field is released";
}

TEST_F(BackgroundTest, VanishedHostSceneTurnsIntoTheSolidColourForGood) {
    kvr::setSetting<Setting::backgroundKind>(2);  // scene 7 does not exist
    prepare(3);
    expectSolid(black);
    // The setting itself is rewritten from 2 to 0, so later fields take the solid colour without
    // looking for the scene.
    EXPECT_EQ(kvr::setting<Setting::backgroundKind>(), 0);
    EXPECT_EQ(kvrhost::callCount("mainGetFieldFromSceneID"), 0);

    // A missing scene leaves the other kinds alone.
    kvr::setSetting<Setting::backgroundKind>(1);
    prepare(3);
    EXPECT_EQ(kvr::setting<Setting::backgroundKind>(), 1);
}

TEST_F(BackgroundTest, HostSceneOfNoFramesShowsTheSolidColourForThisField) {
    // Twice a length of 0 gives a modulus of 0, so no field number can be formed and the scene
    // must not be asked for a field.
    kvrhost::addHostScene(7, kvrhost::patternClip(kWidth, kHeight, 1, 0));  // 1 field: length 0
    kvr::setSetting<Setting::backgroundKind>(2);
    prepare(4);
    expectSolid(black);
    // Unlike a missing scene, an empty one leaves the kind at 2.
    EXPECT_EQ(kvr::setting<Setting::backgroundKind>(), 2);
    EXPECT_EQ(kvrhost::callCount("mainGetFieldFromSceneID"), 0);
}

TEST_F(BackgroundTest, SmallHostSceneFieldGivesWhatItHasAndTheColourElsewhere) {
    const kvrhost::Clip clip = kvrhost::patternClip(4, 3, 2, 9);
    kvrhost::addHostScene(7, clip);
    kvr::setSetting<Setting::backgroundKind>(2);
    prepare(1);
    // The 4 x 3 field fills the top left corner; columns 4 and 5 and rows 3 and 4 show the default
    // colour.
    expectPicture(clip.field(1), 4, 3, black);
    EXPECT_TRUE(kvrhost::hostFaults().empty());
}

TEST_F(BackgroundTest, TileImageAndItsAlternate) {
    // Comes before the allocations, which pass -1 instead of a width and height. The memcpy calls
    // below need images of this size, with the same row layout as patternImage.
    kvrhost::setFieldSize(kWidth, kHeight);
    FieldImage* main = opAllocImage(-1, -1, 1, 0);
    FieldImage* alternate = opAllocImage(-1, -1, 1, 0);
    const kvrhost::YcbcrImage one = kvrhost::patternImage(kWidth, kHeight, 1);
    const kvrhost::YcbcrImage two = kvrhost::patternImage(kWidth, kHeight, 2);
    std::memcpy(main->pixels, one.pixels.data(), one.pixels.size());
    std::memcpy(alternate->pixels, two.pixels.data(), two.pixels.size());

    kvr::setSetting<Setting::backgroundKind>(1);
    // Without tile images (the kind changed after set-up): the colour.
    prepare(0);
    expectSolid(black);

    // The state only points at the two images; the test keeps them alive across the calls below
    // and frees them itself at the end.
    setup.tileImage = main;
    setup.tileImageAlt = alternate;
    prepare(0);
    expectPicture(one, kWidth, kHeight, black);
    prepare(0, kvrabi::code(kvrabi::ContextFlag::alternateTiles));
    expectPicture(two, kWidth, kHeight, black);
    // Any kind other than 0 and 2 is the tile image.
    kvr::setSetting<Setting::backgroundKind>(9);
    prepare(0, kvrabi::code(kvrabi::ContextFlag::quickRender));
    expectPicture(one, kWidth, kHeight, black);
    opFreeImage(main);
    opFreeImage(alternate);
}

}  // namespace

namespace {

// The solid colour over pictures of every remainder of four pixels: bytes
// 0 to 2 of each pixel, byte 3 kept, nothing past the last pixel touched.
TEST(BackgroundFill, EveryPixelOfEverySizeAndNothingPast) {
    // Pixel counts run from 1 to 27, so fills that end one, two or three pixels after a group of
    // four all occur.
    for (int32_t width = 1; width <= 9; ++width) {
        for (int32_t height = 1; height <= 3; ++height) {
            const size_t pixels = static_cast<size_t>(width) * height;
            // The 16 extra bytes are room for four more pixels, where a write that runs past the
            // end lands and is noticed.
            std::vector<uint8_t> frame(4 * pixels + 16), copy(4 * pixels + 16);
            for (size_t k = 0; k < frame.size(); ++k) {
                // Different patterns in the two buffers, so that old bytes copied from one picture
                // to the other would show.
                frame[k] = static_cast<uint8_t>(k * 7);
                copy[k] = static_cast<uint8_t>(k * 13);
            }
            const std::vector<uint8_t> frameBefore = frame, copyBefore = copy;
            kvr::RenderContext context{};
            context.colourTarget = frame.data();
            context.background = copy.data();
            kvr::fillBackgroundColour(context, width, height, kvr::Rgb{200, 100, 30});
            for (size_t k = 0; k < frame.size(); ++k) {
                const uint8_t channel[3] = {200, 100, 30};  // blue, green, red
                // For 3 x 1 pixels, bytes 0 to 11 are the picture: 3, 7 and 11 keep their old
                // value, the others take the colour, and 12 to 27 are the untouched tail.
                const bool colour = k < 4 * pixels && k % 4 < 3;
                ASSERT_EQ(frame[k], colour ? channel[k % 4] : frameBefore[k]) << width << "x" << height << " byte " << k;
                ASSERT_EQ(copy[k], colour ? channel[k % 4] : copyBefore[k]) << width << "x" << height << " byte " << k;
            }
        }
    }
}

}  // namespace
