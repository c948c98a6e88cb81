/*
 * Turns the light and object settings into what drawing reads: a preset position, the render
 * context's light switches and colour, and a one-colour texture. The position waits in LightState
 * until a pass with a mirror mode of 0 to 3 copies it into the context. None of the three
 * functions uses another's result, but all must run before the field's passes are drawn.
 */
#include "pipeline/light.h"

#include "base/host_api.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "pipeline/colour_conversion.h"
#include "scene/frame_geometry.h"

namespace kvr {

namespace {

struct PresetXY {
    double x, y;
};

// Indexed by the preset number: 0 is the frame centre, and 1 to 8 go round its border in order,
// odd numbers at edge midpoints and even ones at corners.
constexpr PresetXY kLightPresets[9] = {
    {0.0, 0.0},   {0.0, -kFrameHalfHeight}, {kFrameHalfWidth, -kFrameHalfHeight}, {kFrameHalfWidth, 0.0},  {kFrameHalfWidth, kFrameHalfHeight},
    {0.0, kFrameHalfHeight},  {-kFrameHalfWidth, kFrameHalfHeight}, {-kFrameHalfWidth, 0.0},  {-kFrameHalfWidth, -kFrameHalfHeight},
};

}  // namespace

void updateLightPreset(LightState& light) {
    double* const presetLight = light.presetLight;
    presetLight[2] = kLightDistance;
    const int32_t preset = setting<Setting::lightPreset>();
    if (preset >= 0 && preset <= 8) {
        presetLight[0] = kLightPresets[preset].x;
        presetLight[1] = kLightPresets[preset].y;
    }
}

void prepareLight(RenderContext& context, uint32_t flags) {
    // The setting is a percentage offset from a neutral factor: 0 gives 1.0, 50 gives 1.5 and -100
    // gives 0.0.
    context.lightFactor = static_cast<double>(setting<Setting::lightIntensity>()) / 100.0 + 1.0;

    switch (static_cast<LightMode>(setting<Setting::lightMode>())) {
        case LightMode::off:
            context.flatLight = 0;
            context.pixelLight = 0;
            break;
        case LightMode::flat:
            context.flatLight = 1;
            context.pixelLight = 0;
            break;
        case LightMode::perPixel:
            context.flatLight = 0;
            context.pixelLight = 1;
            break;
        default:
            break;  // an unknown mode keeps the previous field's lighting
    }

    const bool quickRender = kvrabi::hasFlag(flags, kvrabi::ContextFlag::quickRender);
    // Filtering is dropped only when the deliverable allows it and the host asks for a quick
    // render.
    context.bilinearFilter = (P.nearestTexelsInQuickRender && quickRender) ? 0 : 1;
    context.twoSidedLight = P.twoSidedLight ? 1 : 0;
    context.drawBackFaces = P.drawBackFaces ? 1 : 0;

    const Rgb light = packedColourToRgb(settingBits<Setting::lightColour>());
    // Scaled from 0..255 to percent, blue first like the pixel bytes: 255 gives 100.0 and 51 gives
    // 20.0.
    context.lightRgb[0] = static_cast<double>(light.blue) * 100.0 / 255.0;
    context.lightRgb[1] = static_cast<double>(light.green) * 100.0 / 255.0;
    context.lightRgb[2] = static_cast<double>(light.red) * 100.0 / 255.0;
}

void fillColourTexture(LightState& light) {
    uint8_t* const colourTexture = light.colourTexture;
    const Rgb colour = packedColourToRgb(settingBits<Setting::objectColour>());
    for (int i = 0; i < kColourTextureSize * kColourTextureSize; ++i) {
        colourTexture[4 * i + 0] = colour.blue;
        colourTexture[4 * i + 1] = colour.green;
        colourTexture[4 * i + 2] = colour.red;
        colourTexture[4 * i + 3] = 0;
    }
}

}  // namespace kvr
