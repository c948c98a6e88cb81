// Both colour conversions, in single precision with truncation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/colour_conversion.h"
#include "render/simd_level.h"

namespace {

struct YccCase {
    const char* what;
    uint32_t y, cb, cr;
    int blue, green, red;
};

// Expected values worked by hand from the conversion rules.
const YccCase kYccCases[] = {
    {"mid grey", 128, 128, 128, 128, 128, 128},
    {"red saturates (433 before clamping)", 255, 128, 255, 255, 164, 255},
    {"black floor clamps at 0", 0, 0, 0, 0, 135, 0},
    // In single precision green is 36.9999962 and truncates to 36; the same
    // rule in double precision would give 37.
    {"green formed in single precision", 0, 228, 28, 177, 36, 0},
};

TEST(YccToRgb, ConvertsTruncatesAndClamps) {
    for (const YccCase& c : kYccCases) {
        SCOPED_TRACE(c.what);
        const kvr::Rgb rgb = kvr::yccToRgb(c.y, c.cb, c.cr);
        EXPECT_EQ(rgb.blue, c.blue);
        EXPECT_EQ(rgb.green, c.green);
        EXPECT_EQ(rgb.red, c.red);
    }
}

TEST(YccToRgb, PackedColourTakesCrCbYFromBytesOneToThree) {
    const kvr::Rgb white = kvr::packedColourToRgb(0xeb8080ffu);
    EXPECT_EQ(white.blue, 235);
    EXPECT_EQ(white.green, 235);
    EXPECT_EQ(white.red, 235);
    const kvr::Rgb black = kvr::packedColourToRgb(0x108080ffu);
    EXPECT_EQ(black.blue, 16);
    EXPECT_EQ(black.red, 16);
    // Cr in byte 1 drives red only through Cr: Y 100, Cb 128, Cr 200.
    const kvr::Rgb reddish = kvr::packedColourToRgb(0x6480c8ffu);
    EXPECT_EQ(reddish.red, 200);  // 72 x 1.402 + 100 = 200.944
    EXPECT_EQ(reddish.blue, 100);
}

TEST(HostPixelToRgb, ConvertsInPlaceAndSetsTheSpareByte) {
    uint8_t pixel[4] = {0, 128, 128, 128};  // unused, Cr, Cb, Y
    kvr::hostPixelToRgb(pixel, pixel, 77);
    EXPECT_EQ(pixel[0], 128);
    EXPECT_EQ(pixel[1], 128);
    EXPECT_EQ(pixel[2], 128);
    EXPECT_EQ(pixel[3], 77);
}

struct RgbCase {
    const char* what;
    uint8_t blue, green, red;
    int y, cb, cr;
};

const RgbCase kRgbCases[] = {
    {"mid grey", 128, 128, 128, 128, 128, 128},
    {"pure red: Cr 255.5 truncates", 0, 0, 255, 76, 84, 255},
    {"white", 255, 255, 255, 255, 128, 128},
    {"black", 0, 0, 0, 0, 128, 128},
    // Y is 45 in single precision; in double precision 44.99999... gives 44.
    {"luma formed in single precision", 24, 72, 0, 45, 116, 95},
};

TEST(RgbToHostPixel, ConvertsAndZeroesByteZero) {
    for (const RgbCase& c : kRgbCases) {
        SCOPED_TRACE(c.what);
        const uint8_t in[4] = {c.blue, c.green, c.red, 99};
        uint8_t out[4] = {55, 55, 55, 55};
        kvr::rgbToHostPixel(in, out);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], c.cr);
        EXPECT_EQ(out[2], c.cb);
        EXPECT_EQ(out[3], c.y);
    }
}

void expectTablesGiveTheFormulasBytes();

// Every one of the 2^24 inputs of each direction, converted as whole
// pictures through the tables (and the lanes of every SIMD level this
// processor has) and by the formulas, gives the same bytes. Byte 0 of
// each host pixel holds junk the conversion must ignore.
TEST(PictureConversion, TablesGiveTheFormulasBytesForEveryInput) {
    for (kvr::SimdLevel level : {kvr::SimdLevel::sse2, kvr::SimdLevel::avx2, kvr::SimdLevel::avx512}) {
        if (static_cast<int>(level) > static_cast<int>(kvr::widestSimdLevel())) continue;
        SCOPED_TRACE(kvr::simdLevelName(level));
        kvr::useSimdLevel(level);
        expectTablesGiveTheFormulasBytes();
    }
    kvr::useSimdLevel(kvr::SimdLevel::sse2);
}

void expectTablesGiveTheFormulasBytes() {
    constexpr size_t kCount = size_t{1} << 24;
    std::vector<uint8_t> host(kCount * 4);
    for (size_t k = 0; k < kCount; ++k) {
        host[4 * k] = static_cast<uint8_t>(k * 37);
        host[4 * k + 1] = static_cast<uint8_t>(k);
        host[4 * k + 2] = static_cast<uint8_t>(k >> 8);
        host[4 * k + 3] = static_cast<uint8_t>(k >> 16);
    }
    for (bool keepLuma : {true, false}) {
        SCOPED_TRACE(keepLuma);
        std::vector<uint8_t> byTables = host, byFormula = host;
        std::vector<uint8_t> copyTables(kCount * 4), copyFormula(kCount * 4);
        kvr::hostPixelsToRgb(byTables.data(), kCount, keepLuma, copyTables.data(), kvr::ConversionForm::tables);
        kvr::hostPixelsToRgb(byFormula.data(), kCount, keepLuma, copyFormula.data(), kvr::ConversionForm::formula);
        ASSERT_TRUE(byTables == byFormula);
        ASSERT_TRUE(copyTables == byTables);
        // From the host's picture into another one, as a field reads its sources.
        std::vector<uint8_t> fromHost(kCount * 4), copyFromHost(kCount * 4);
        kvr::hostPixelsToRgb(host.data(), fromHost.data(), kCount, keepLuma, copyFromHost.data());
        ASSERT_TRUE(fromHost == byFormula);
        ASSERT_TRUE(copyFromHost == byFormula);
        EXPECT_EQ(byFormula[4 * 0xff80ff + 1], 164) << "spot check: Y 255 Cb 128 Cr 255 has green 164";
    }

    // RGB in bytes 0..2 (byte 3 junk), converted in place and into another picture.
    std::vector<uint8_t> rgb(kCount * 4);
    for (size_t k = 0; k < kCount; ++k) {
        rgb[4 * k] = static_cast<uint8_t>(k);
        rgb[4 * k + 1] = static_cast<uint8_t>(k >> 8);
        rgb[4 * k + 2] = static_cast<uint8_t>(k >> 16);
        rgb[4 * k + 3] = static_cast<uint8_t>(k * 91);
    }
    std::vector<uint8_t> outTables(kCount * 4), outFormula(kCount * 4);
    kvr::rgbPixelsToHost(rgb.data(), outTables.data(), kCount, kvr::ConversionForm::tables);
    kvr::rgbPixelsToHost(rgb.data(), outFormula.data(), kCount, kvr::ConversionForm::formula);
    ASSERT_TRUE(outTables == outFormula);
    EXPECT_EQ(outFormula[4 * 0xff0000 + 1], 255) << "spot check: pure red gives Cr 255";
    kvr::rgbPixelsToHost(rgb.data(), rgb.data(), kCount, kvr::ConversionForm::tables);
    EXPECT_TRUE(rgb == outFormula) << "in place";
}

}  // namespace
