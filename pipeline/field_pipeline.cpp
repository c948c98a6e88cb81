// Action 3: the two source fields in, one finished field out.
#include "pipeline/field_pipeline.h"

#include <cstdlib>
#include <cstring>

#include "base/operator_state.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "pipeline/backgrounds.h"
#include "pipeline/colour_conversion.h"
#include "pipeline/light.h"
#include "pipeline/row_bands.h"
#include "pipeline/time_mapping.h"
#include "render/context.h"
#include "render/fill_queue.h"
#include "render/supersample.h"
#include "render/test_seam.h"
#include "render/traversal.h"
#include "scene/scene.h"

namespace kvr {

namespace {

constexpr bool codesAreUnique() {
    const FieldLogCodes& f = P.fieldCodes;
    const SetupLogCodes& s = P.setupCodes;
    const int32_t codes[] = {f.sourceField,   f.otherField,     f.sourcePicture,
                             f.otherPicture,  f.fieldGeometry,  f.sourceGeometry,
                             f.unprepared,    s.colourTarget,   s.background,
                             s.edgeMap,       s.supersampleTile, s.depthBuffer,
                             s.screenPoints,  s.cameraPoints,   s.textureSlots,
                             s.firstScene,    s.secondScene};
    constexpr int count = sizeof codes / sizeof codes[0];
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (codes[i] != 0 && codes[i] == codes[j]) return false;
        }
    }
    return true;
}
static_assert(codesAreUnique(), "log codes must be unique within a deliverable");

void logFailure(int32_t code) {
    loggerMessage(kvrabi::code(kvrabi::Severity::error), code, P.sourceName, P.logCategory, " ");
}

// What one pass draws: which scene, mirrored how, with which pictures on
// surface kinds 1 and 2, and in which time direction.
struct PassPlan {
    int32_t sceneSlot;
    int32_t mirrorMode;
    uint8_t* kindOne;
    uint8_t* kindTwo;
    bool backward;
};

// Fills pass record `index` and the slot table for `plan`, maps the field
// to the scene time and draws the scene.
void runPass(const OperatorContext& context, FieldState& state, const PassPlan& plan, int index,
             int32_t width, int32_t height) {
    LightState& light = state.light;
    RenderContext& rc = state.render;
    int32_t mirrorX = 0;
    int32_t mirrorY = 0;
    if (plan.mirrorMode >= 0 && plan.mirrorMode <= 3) {
        mirrorX = (plan.mirrorMode & 1) != 0 ? 1 : 0;
        mirrorY = (plan.mirrorMode & 2) != 0 ? 1 : 0;
        for (int k = 0; k < 3; ++k) rc.lightPosition[k] = light.presetLight[k];
    }

    RenderPass& pass = rc.passes[index];
    pass.sceneSlot = plan.sceneSlot;
    pass.mirrorX = mirrorX;
    pass.mirrorY = mirrorY;
    for (int32_t slot = 0; slot < kPassSlotCount; ++slot) {
        SlotAssignment& s = pass.slots[slot];
        s.slotIndex = slot;
        if (slot == 1 || slot == 2) {
            s.pixels = slot == 1 ? plan.kindOne : plan.kindTwo;
            s.width = static_cast<uint32_t>(width);
            s.height = static_cast<uint32_t>(height);
        } else {
            s.pixels = light.colourTexture;
            s.width = kColourTextureSize;
            s.height = kColourTextureSize;
        }
    }
    for (int k = 0; k < 3; ++k) pass.lightPosition[k] = rc.lightPosition[k];
    restorePass(rc, pass);

    const FieldTime time = mapFieldTime(context.fieldCount, context.fieldIndex, plan.backward);
    state.scenes[plan.sceneSlot].time = time.sceneTime;
    rc.progress = static_cast<double>(time.progress);

    // On more than one worker the triangles are set up here and filled by
    // the pool, band by band, before the scope ends; those of the field's
    // last pass are left pending, to be filled beside the smoothing's tiles
    // or with the writing of the frame.
    FillQueueScope queue(rc, index == rc.passCount - 1);
    renderScene(rc, state.scenes, plan.sceneSlot, mirrorX, mirrorY);
}

// The conversions go through their tables unless the tests ask for the
// straightforward forms, the formulas (the same bytes either way).
ConversionForm conversionForm() {
    return straightforwardForms() ? ConversionForm::formula : ConversionForm::tables;
}

// Converts a packed picture of host pixels to RGB in place.
void convertToRgb(uint8_t* picture, size_t count) {
    hostPixelsToRgb(picture, count, P.lumaInSpareByte, nullptr, conversionForm());
}

// Converts a packed picture of host pixels to RGB in place and also into
// the frame buffer, which so starts as that picture.
void convertToRgbAndFrame(uint8_t* picture, uint8_t* frame, size_t count) {
    hostPixelsToRgb(picture, count, P.lumaInSpareByte, frame, conversionForm());
}

inline uint8_t* visiblePixel(const FieldImage& image, int32_t y) {
    return image.pixels +
           4 * (static_cast<size_t>(y + image.top) * static_cast<size_t>(image.allocatedWidth) +
                static_cast<size_t>(image.left));
}

// Reading the sources in the straightforward form: the visible parts copied into
// the packed pictures, B released, then both converted in place (the
// backdrop, if any, first and into the frame buffer as well).
void copyThenConvert(const FieldImage& a, FieldImage& b, uint8_t* sourceA, uint8_t* sourceB,
                     uint8_t* backdrop, uint8_t* frame, int32_t width, int32_t height) {
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(sourceA + rowBytes * y, visiblePixel(a, y), rowBytes);
        std::memcpy(sourceB + rowBytes * y, visiblePixel(b, y), rowBytes);
    }
    opFreeImage(&b);
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (backdrop != nullptr) {
        uint8_t* onObjects = backdrop == sourceA ? sourceB : sourceA;
        convertToRgbAndFrame(backdrop, frame, pixelCount);
        convertToRgb(onObjects, pixelCount);
    } else {
        convertToRgb(sourceA, pixelCount);
        convertToRgb(sourceB, pixelCount);
    }
}

// One field's pictures from the moment they are obtained until the field
// is handed back: the host's source fields, the two working pictures and
// the picture on the objects' backdrop, if any.
struct FieldWork {
    FieldImage* a = nullptr;
    FieldImage* b = nullptr;
    uint8_t* sourceA = nullptr;
    uint8_t* sourceB = nullptr;
    uint8_t* backdrop = nullptr;  // sourceA or sourceB, with the other clip as background
    int32_t width = 0;
    int32_t height = 0;
    bool quickRender = false;
};

// A field that cannot be rendered: its log entry, then everything obtained
// so far given back (B before A). Returns the action's failure value.
int32_t refuseField(int32_t code, FieldWork& work) {
    logFailure(code);
    if (work.b != nullptr) opFreeImage(work.b);
    if (work.a != nullptr) opFreeImage(work.a);
    return -1;
}

// Obtaining the sources: both source fields and the two working pictures
// of A's visible size. The working buffers hold at most 3840 x 2160
// pixels, and B is read with A's geometry; fields that break either are
// refused, not clipped. 0, or the log code of the failure.
int32_t obtainSources(const OperatorContext& context, SourcePictures& sources, FieldWork& work) {
    const FieldLogCodes& codes = P.fieldCodes;
    work.a = opGetField(0, context.fieldIndex);
    if (work.a == nullptr) return codes.sourceField;
    work.b = opGetField(1, context.fieldIndex);
    if (work.b == nullptr) return codes.otherField;
    if (!fieldFitsBuffers(*work.a)) return codes.fieldGeometry;
    if (!sameFieldGeometry(*work.a, *work.b)) return codes.sourceGeometry;

    work.width = work.a->visibleWidth;
    work.height = work.a->visibleHeight;
    const size_t pixelCount = static_cast<size_t>(work.width) * static_cast<size_t>(work.height);
    work.sourceA = sourcePicture(sources, 0, pixelCount * 4);
    if (work.sourceA == nullptr) return codes.sourcePicture;
    work.sourceB = sourcePicture(sources, 1, pixelCount * 4);
    if (work.sourceB == nullptr) return codes.otherPicture;
    return 0;
}

// Reading the sources: the visible parts of both, packed and converted to
// RGB; B is given back afterwards. With the other clip as background, the
// clip that is not on the objects is also written into the frame buffer
// and serves as the background picture. The shortcut form clears the
// depth values and (unless a quick render) the edge marks, in the field's
// first fill where that is banded (forEachRowBandBeforeFill).
void readSources(RenderContext& rc, FieldWork& work) {
    const int32_t width = work.width;
    if (straightforwardForms()) {
        copyThenConvert(*work.a, *work.b, work.sourceA, work.sourceB, work.backdrop, rc.colourTarget, width,
                        work.height);
    } else {
        const size_t rowBytes = 4 * static_cast<size_t>(width);
        forEachRowBand(work.height, [&](int32_t top, int32_t bottom) {
            for (int32_t y = top; y < bottom; ++y) {
                const size_t at = rowBytes * static_cast<size_t>(y);
                hostPixelsToRgb(visiblePixel(*work.a, y), work.sourceA + at, static_cast<size_t>(width),
                                P.lumaInSpareByte, work.backdrop == work.sourceA ? rc.colourTarget + at : nullptr);
                hostPixelsToRgb(visiblePixel(*work.b, y), work.sourceB + at, static_cast<size_t>(width),
                                P.lumaInSpareByte, work.backdrop == work.sourceB ? rc.colourTarget + at : nullptr);
            }
        });
        // The depth values and edge marks are cleared with the fill, each
        // band just before its triangles, where the fill is banded.
        float* const depth = rc.depthBuffer;
        uint8_t* const edges = work.quickRender ? nullptr : rc.edgeMap;
        forEachRowBandBeforeFill(work.height, [depth, edges, width](int32_t top, int32_t bottom) {
            const size_t first = static_cast<size_t>(top) * static_cast<size_t>(width);
            const size_t count = static_cast<size_t>(bottom - top) * static_cast<size_t>(width);
            std::memset(depth + first, 0, count * sizeof(float));
            if (edges != nullptr) std::memset(edges + first, 0, count);
        });
        opFreeImage(work.b);
    }
    work.b = nullptr;
    if constexpr (P.binding == SourceBinding::otherClipBackground) rc.background = work.backdrop;
}

// Clearing the depth values and (unless a quick render) the edge marks,
// in the straightforward form; the shortcut did it while reading.
void clearDepthAndEdges(RenderContext& rc, const FieldWork& work) {
    if (!straightforwardForms()) return;
    const size_t pixelCount = static_cast<size_t>(work.width) * static_cast<size_t>(work.height);
    std::memset(rc.depthBuffer, 0, pixelCount * sizeof(float));
    if (!work.quickRender) std::memset(rc.edgeMap, 0, pixelCount);
}

// Drawing the scenes: one pass per scene, each with its pictures, mirror
// and time direction.
void drawScenes(const OperatorContext& context, FieldState& state, const FieldWork& work,
                int32_t reverse) {
    RenderContext& rc = state.render;
    const int32_t width = work.width;
    const int32_t height = work.height;
    uint8_t* const sourceA = work.sourceA;
    uint8_t* const sourceB = work.sourceB;
    if constexpr (P.binding == SourceBinding::twoScenes) {
        rc.passCount = 2;
        runPass(context, state, PassPlan{0, setting<Setting::mirrorMode>(), sourceA, sourceA, false}, 0,
                width, height);
        runPass(context, state, PassPlan{1, setting<Setting::mirrorMode2>(), sourceB, sourceB, true}, 1,
                width, height);
    } else {
        PassPlan plan{0, setting<Setting::mirrorMode>(), sourceA, sourceB, false};
        if constexpr (P.binding == SourceBinding::reverseSwaps) {
            if (reverse != 0) plan = PassPlan{0, plan.mirrorMode, sourceB, sourceA, true};
        } else if constexpr (P.binding == SourceBinding::otherClipBackground) {
            plan = reverse == 1 ? PassPlan{0, plan.mirrorMode, sourceA, sourceA, false}
                                : PassPlan{0, plan.mirrorMode, sourceB, sourceB, true};
        }
        rc.passCount = 1;
        runPass(context, state, plan, 0, width, height);
    }
}

// The finished frame's rows, converted into A's visible part.
struct FrameRows {
    const uint8_t* frame;
    const FieldImage* a;
    int32_t width;
    ConversionForm form;
};

void convertFrameRows(const void* data, int32_t top, int32_t bottom) {
    const FrameRows& rows = *static_cast<const FrameRows*>(data);
    const size_t rowBytes = 4 * static_cast<size_t>(rows.width);
    for (int32_t y = top; y < bottom; ++y)
        rgbPixelsToHost(rows.frame + rowBytes * y, visiblePixel(*rows.a, y), static_cast<size_t>(rows.width),
                        rows.form);
}

// Writing the frame back into A's visible part: row by row after each
// row's tiles when the supersampler took that on, else band by band after
// the pending fill of each band, else now.
void writeFrame(const FrameRows& rows, int32_t height) {
    const bool taken = rowFinishTaken();
    offerRowFinish(nullptr, nullptr);
    if (taken) return;
    if (runPendingFillThen(convertFrameRows, &rows)) return;
    forEachRowBand(height, [&](int32_t top, int32_t bottom) { convertFrameRows(&rows, top, bottom); });
}

}  // namespace

bool fieldFitsBuffers(const FieldImage& image) {
    const int32_t width = image.visibleWidth;
    const int32_t height = image.visibleHeight;
    if (image.pixels == nullptr || width < 1 || height < 1) return false;
    if (width > kMaxFieldWidth || height > kMaxFieldHeight) return false;
    if (image.left < 0 || image.top < 0) return false;
    return image.left + width <= image.allocatedWidth && image.top + height <= image.allocatedHeight;
}

bool sameFieldGeometry(const FieldImage& source, const FieldImage& other) {
    return other.pixels != nullptr && other.allocatedWidth == source.allocatedWidth &&
           other.left == source.left && other.top == source.top &&
           other.visibleWidth >= source.visibleWidth &&
           other.visibleHeight >= source.visibleHeight &&
           other.top + source.visibleHeight <= other.allocatedHeight;
}

int32_t renderField(const OperatorContext& context, FieldState& state) {
    RenderContext& rc = state.render;

    // Without a successful set-up there are no buffers to draw into.
    if (!state.setup.prepared) {
        logFailure(P.fieldCodes.unprepared);
        return -1;
    }

    // On any failure while obtaining the sources, every host image obtained
    // so far is given back with opFreeImage rather than kept.
    FieldWork work;
    if (const int32_t failure = obtainSources(context, state.sources, work); failure != 0) return refuseField(failure, work);

    setDrawingArea(rc, work.width, work.height);

    const int32_t reverse = setting<Setting::reverse>();
    if constexpr (P.binding == SourceBinding::otherClipBackground)
        work.backdrop = reverse == 1 ? work.sourceB : work.sourceA;
    work.quickRender = kvrabi::hasFlag(context.flags, kvrabi::ContextFlag::quickRender);
    openRowWorkDeferral(work.height);
    readSources(rc, work);

    // The light: its preset position, then light, switches and the object
    // colour.
    updateLightPreset(state.light);
    prepareLight(rc, context.flags);
    fillColourTexture(state.light);

    prepareBackground(rc, state.setup, context, work.width, work.height);
    clearDepthAndEdges(rc, work);
    drawScenes(context, state, work, reverse);

    // Whatever was deferred to the fill and is still to do.
    runDeferredRowWork();

    // Smoothing the edges, unless a quick render or quality off; the frame
    // is written back in the same run where it can be.
    const FrameRows frameRows{rc.colourTarget, work.a, work.width, conversionForm()};
    offerRowFinish(convertFrameRows, &frameRows);
    if (!work.quickRender && rc.supersampleSize != 0) supersampleEdges(rc, state.scenes);

    writeFrame(frameRows, work.height);

    // Handing the field back. A background that was a source picture is
    // not kept past the field (the source pictures stay for the next one).
    if constexpr (!P.hasBackgroundPicture) rc.background = nullptr;
    return opPutField(work.a);
}

}  // namespace kvr
