// The checked PPM/PGM reader: well-formed pictures and every way a header
// or raster can be wrong.
#include <gtest/gtest.h>

#include <string>

#include "host/ppm_reader.h"

namespace {

// Feeds byte strings to parsePnm and checks either the decoded RGB picture or the error text. The
// string's own length is passed on, so a raster may hold zero bytes and the input ends exactly
// where the string does. Accepted pictures are compared byte by byte, and a table of malformed
// ones must give no picture and a message that names the problem.
std::optional<kvrhost::RgbPicture> parse(const std::string& bytes, std::string* error = nullptr) {
    return kvrhost::parsePnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

TEST(PpmReader, ReadsBinaryPpmWithComments) {
    const std::string file = std::string("P6\n# made by hand\n2 1 # two pixels\n255\n") +
                             std::string("\x10\x20\x30\xff\x00\x80", 6) + "trailing bytes";
    // A 2 x 1 picture needs six raster bytes; what follows them is ignored and is no error.
    std::optional<kvrhost::RgbPicture> picture = parse(file);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 2);
    EXPECT_EQ(picture->height, 1);
    EXPECT_EQ(picture->rgb, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xff, 0x00, 0x80}));
}

TEST(PpmReader, ScalesOtherMaxvalsAndGreyPictures) {
    // maxval 1: 0 and 1 become 0 and 255.
    std::optional<kvrhost::RgbPicture> one = parse(std::string("P6 1 1 1 ") + std::string("\x01\x00\x01", 3));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->rgb, (std::vector<uint8_t>{255, 0, 255}));
    // 16-bit samples, big-endian: 0x8000 of 65535 rounds to 128.
    std::optional<kvrhost::RgbPicture> deep =
        parse(std::string("P6 1 1 65535\n") + std::string("\xff\xff\x80\x00\x00\x00", 6));
    ASSERT_TRUE(deep);
    // 0x8000 is 32768, and 32768 * 255 / 65535 is about 127.502, so dropping the fraction would
    // give 127 here.
    EXPECT_EQ(deep->rgb, (std::vector<uint8_t>{255, 128, 0}));
    // P5: one grey sample per pixel.
    std::optional<kvrhost::RgbPicture> grey = parse(std::string("P5 2 1 255\n") + "\x40\x41");
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->rgb, (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x41, 0x41, 0x41}));
}

TEST(PpmReader, RefusesMalformedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* errorPart;
    };
    // The width of twenty digits does not fit in 64 bits, so the limit must hold while digits are
    // still being read. In the last row 0xc8 is 200, twice the maxval of 100.
    const Case cases[] = {
        {"empty", "", "magic"},
        {"ASCII PPM", "P3 1 1 255 1 2 3", "magic"},
        {"no sizes", "P6", "whitespace"},
        {"width missing", "P6 \n", "width"},
        {"width zero", "P6 0 1 255 ", "width is 0"},
        {"height too large", "P6 1 32768 255 ", "above 32767"},
        {"huge width", "P6 99999999999999999999 1 255 ", "above 32767"},
        {"maxval zero", "P6 1 1 0 ", "maxval is 0"},
        {"maxval too large", "P6 1 1 65536 ", "above 65535"},
        {"no whitespace after maxval", "P6 1 1 255", "one whitespace"},
        {"comment after maxval", "P6 1 1 255#\n\x01\x02\x03", "one whitespace"},
        {"sign in a size", "P6 -1 1 255 ", "width"},
        {"raster truncated", std::string("P6 2 2 255 ") + "\x01\x02\x03", "truncated"},
        {"16-bit raster truncated", std::string("P6 1 1 1000 ") + "\x00\x01\x00\x01", "truncated"},
        {"sample above maxval", std::string("P6 1 1 100 ") + "\x10\xc8\x10", "above maxval"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &error)) << c.what;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
        // Searching backwards from position 0 can match only at the very start, so this requires
        // each message to begin with the offset.
        EXPECT_EQ(error.rfind("offset ", 0), 0u) << c.what << ": " << error;
    }
}

}  // namespace
