// The field's background in the frame buffer and the background copy:
// solid colour, tile image or a host scene clip.
#ifndef KVR_PIPELINE_BACKGROUNDS_H
#define KVR_PIPELINE_BACKGROUNDS_H

#include <cstdint>

#include "base/host_api.h"
#include "base/operator_state.h"
#include "pipeline/colour_conversion.h"
#include "render/context.h"

namespace kvr {

// Writes `colour` into bytes 0..2 of the first width x height pixels of
// `colourTarget` and `background` (rows packed, stride `width`).
void fillBackgroundColour(RenderContext& context, int32_t width, int32_t height, Rgb colour);

// Converts the visible part of a host picture into rows 0..height-1 of
// `colourTarget` and `background`. A picture smaller than width x height
// (or whose visible part leaves its allocation) gives only the pixels it
// has; the rest of both pictures takes `fallback`.
void copyHostBackground(RenderContext& context, const FieldImage& image, int32_t width,
                        int32_t height, Rgb fallback);

// The background of one field for the deliverables with a background
// picture of their own: asks for the host scene's length (every field),
// turns a vanished host scene into the solid colour for good, and fills
// both pictures according to `backgroundKind`, a tile background from the
// tile pictures of `setup`.
void prepareBackground(RenderContext& context, const OperatorState& setup,
                       const OperatorContext& operatorContext, int32_t width, int32_t height);

}  // namespace kvr

#endif
