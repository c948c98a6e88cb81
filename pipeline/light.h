// The light and the object colour of a field: preset position, strength,
// mode, colour, the renderer's fixed switches and the colour texture.
#ifndef KVR_PIPELINE_LIGHT_H
#define KVR_PIPELINE_LIGHT_H

#include <cstdint>

#include "render/context.h"

namespace kvr {

inline constexpr int kColourTextureSize = 32;  // texels per side

// What the light keeps from field to field.
struct LightState {
    // The object colour as a 32 x 32 RGB texture (B, G, R, 0), bound to
    // the slots of untextured surface kinds.
    uint8_t colourTexture[kColourTextureSize * kColourTextureSize * 4] = {};

    // The preset light position (x, y, z). It starts at 0 and keeps its x
    // and y from field to field while the setting holds no valid preset.
    double presetLight[3] = {0.0, 0.0, 0.0};
};

// Sets the preset position from `lightPreset`: z is always 8.37; x and y
// come from the preset table for 0..8 and stay as they were otherwise.
void updateLightPreset(LightState& light);

// Writes lightFactor, flatLight/pixelLight (from lightMode; other values
// leave both), the deliverable's fixed switches and lightRgb into
// `context`. `flags` is the host's per-call flags word.
void prepareLight(RenderContext& context, uint32_t flags);

// Fills the colour texture with the objectColour setting.
void fillColourTexture(LightState& light);

}  // namespace kvr

#endif
