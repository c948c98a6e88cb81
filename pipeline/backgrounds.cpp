/*
 * Fills the colour target and the background copy with the same blue, green and red bytes and
 * leaves byte 3 of their pixels as it was. prepareBackground picks the source from the settings:
 * one solid colour, a field of a host scene, or a tile picture held by the set-up state. The
 * colour goes through fillBackgroundColour; pictures go through copyHostBackground, which converts
 * YCbCr to RGB and takes the same colour for pixels the picture lacks. Both split the rows into
 * bands.
 */
#include "pipeline/backgrounds.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

#include "base/operator_state.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "pipeline/row_bands.h"

namespace kvr {

namespace {

inline void writeRgb(uint8_t* pixel, Rgb colour) {
    pixel[0] = colour.blue;
    pixel[1] = colour.green;
    pixel[2] = colour.red;
}

}  // namespace

void fillBackgroundColour(RenderContext& context, int32_t width, int32_t height, Rgb colour) {
    // Bytes 0 to 2 of every pixel, four pixels to an instruction; byte 3
    // keeps its value.
    uint8_t rgbBytes[4] = {colour.blue, colour.green, colour.red, 0};
    // Copied in memory order, so the word matches what a load from the picture gives: blue 0x10,
    // green 0x20, red 0x30 become 0x00302010 on x86. The zero top byte lets the OR below leave
    // byte 3 alone.
    uint32_t rgb;
    std::memcpy(&rgb, rgbBytes, 4);
    const uint32_t spare = 0xFF000000u;
    uint8_t* const target = context.colourTarget;
    uint8_t* const copy = context.background;
    forEachRowBandBeforeFill(height, [target, copy, width, rgb, spare](int32_t top, int32_t bottom) {
        // Rows are packed, so a band is one run of pixels: width 5 and rows 2 to 4 give pixels 10
        // to 20, end excluded.
        const size_t begin = static_cast<size_t>(width) * static_cast<size_t>(top);
        const size_t end = static_cast<size_t>(width) * static_cast<size_t>(bottom);
        const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(spare));
        const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(rgb));
        for (uint8_t* picture : {target, copy}) {
            size_t k = begin;
            // Whole blocks only, since pixels from `end` on belong to another band; a run of 10
            // takes two blocks and leaves 2 to the loop below.
            for (; k + 4 <= end; k += 4) {
                __m128i* const at = reinterpret_cast<__m128i*>(picture + 4 * k);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), fill));
            }
            for (; k < end; ++k) {
                uint32_t word;
                std::memcpy(&word, picture + 4 * k, 4);
                word = (word & spare) | rgb;
                std::memcpy(picture + 4 * k, &word, 4);
            }
        }
    });
}

void copyHostBackground(RenderContext& context, const FieldImage& image, int32_t width,
                        int32_t height, Rgb fallback) {
    // The readable part: the visible rectangle, clipped to the field and
    // to the image's own allocation. A host picture is expected to cover
    // the field; one that does not is read only as far as it reaches.
    int32_t columns = 0;
    int32_t rows = 0;
    // A null picture or a negative origin leaves both counts at 0, so every pixel takes the
    // fallback.
    if (image.pixels != nullptr && image.left >= 0 && image.top >= 0) {
        columns = image.visibleWidth;
        if (columns > width) columns = width;
        // With 100 allocated columns, left 90 and 20 visible, only 10 can be read.
        if (columns > image.allocatedWidth - image.left) columns = image.allocatedWidth - image.left;
        rows = image.visibleHeight;
        if (rows > height) rows = height;
        if (rows > image.allocatedHeight - image.top) rows = image.allocatedHeight - image.top;
        // An origin past the allocation makes the difference negative (100 - 120 = -20), which
        // counts as nothing to read.
        if (columns < 0) columns = 0;
        if (rows < 0) rows = 0;
    }

    // Captures by reference, so the bands must not run after this function has returned.
    forEachRowBand(height, [&](int32_t top, int32_t bottom) {
        for (int32_t y = top; y < bottom; ++y) {
            uint8_t* target = context.colourTarget + 4 * static_cast<size_t>(width) * y;
            uint8_t* copy = context.background + 4 * static_cast<size_t>(width) * y;
            int32_t x = 0;
            if (y < rows) {
                // The source steps by its allocated width, the two targets by `width`.
                const uint8_t* in =
                    image.pixels + 4 * (static_cast<size_t>(y + image.top) * image.allocatedWidth +
                                        static_cast<size_t>(image.left));
                for (; x < columns; ++x) {
                    const Rgb c = yccToRgb(in[4 * x + 3], in[4 * x + 2], in[4 * x + 1]);
                    writeRgb(target + 4 * x, c);
                    writeRgb(copy + 4 * x, c);
                }
            }
            // Continues where the picture stopped; rows below the picture start here at x = 0.
            for (; x < width; ++x) {
                writeRgb(target + 4 * x, fallback);
                writeRgb(copy + 4 * x, fallback);
            }
        }
    });
}

void prepareBackground(RenderContext& context, const OperatorState& setup,
                       const OperatorContext& operatorContext, int32_t width, int32_t height) {
    if constexpr (P.hasBackgroundPicture) {
        const Rgb colour = packedColourToRgb(settingBits<Setting::backgroundColour>());
        auto kind = static_cast<BackgroundKind>(setting<Setting::backgroundKind>());

        int32_t sceneLength = -1;
        if constexpr (P.usesHostScenes) {
            // Asked whatever the kind is; the answer matters only for a host scene.
            sceneLength = mainGetSceneLengthFromID(setting<Setting::backgroundScene>(), 0);
            if (sceneLength == -1 && kind == BackgroundKind::hostScene) {
                // Stored in the settings, so later fields take the colour path too, until the kind
                // is set again.
                setSetting<Setting::backgroundKind>(static_cast<int32_t>(BackgroundKind::colour));
                kind = BackgroundKind::colour;
            }
        }

        if (kind == BackgroundKind::colour) {
            fillBackgroundColour(context, width, height, colour);
        } else if (kind == BackgroundKind::hostScene) {
            if constexpr (P.usesHostScenes) {
                // A host scene of no fields (or an undefined negative
                // length) has no field to show: the solid colour is used
                // for this field, without changing the setting.
                if (sceneLength <= 0) {
                    fillBackgroundColour(context, width, height, colour);
                    return;
                }
                // Two fields per unit of length, repeating: length 30 gives 60 fields, and field
                // index 75 shows field 15. The return above keeps the divisor from being zero.
                const uint32_t field =
                    operatorContext.fieldIndex % (2u * static_cast<uint32_t>(sceneLength));
                FieldImage* image = mainGetFieldFromSceneID(setting<Setting::backgroundScene>(),
                                                            field, 1, 0);
                // Without a field both pictures keep the previous field's contents.
                if (image != nullptr) {
                    copyHostBackground(context, *image, width, height, colour);
                    // Freed only after the copy, which reads the image's pixels.
                    opFreeImage(image);
                }
            } else {
                fillBackgroundColour(context, width, height, colour);
            }
        } else {
            // Any kind other than colour and host scene ends up here.
            const bool alternate = kvrabi::hasFlag(operatorContext.flags, kvrabi::ContextFlag::alternateTiles);
            const FieldImage* tile = alternate ? setup.tileImageAlt : setup.tileImage;
            // The tile images exist only when set-up saw a tile background;
            // a kind changed to it since then shows the solid colour.
            if (tile == nullptr) {
                fillBackgroundColour(context, width, height, colour);
            } else {
                // The tile picture belongs to the set-up state, so unlike a host field it is not
                // freed here.
                copyHostBackground(context, *tile, width, height, colour);
            }
        }
    } else {
        (void)context;
        (void)setup;
        (void)operatorContext;
        (void)width;
        (void)height;
    }
}

}  // namespace kvr
