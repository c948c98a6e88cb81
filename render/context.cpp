/*
 * Keeps the render context's drawing area, projection and texture bindings consistent as drawing
 * moves between the whole field and supersampling tiles. A field sets its area first; a
 * TileDrawing then redirects the context to a small tile and puts the saved values back when it is
 * destroyed, while restorePass rebinds what a pass was drawn with.
 */
#include "render/context.h"

#include "render/truncate.h"

namespace kvr {


void setProjection(RenderContext& context, int32_t width, int32_t height) {
    context.projScaleX = 0.8f * static_cast<float>(width);
    context.projScaleY = static_cast<float>(height);
    context.centreX = 0.5f * static_cast<float>(width);
    context.centreY = 0.5f * static_cast<float>(height);
}

void setDrawingArea(RenderContext& context, int32_t width, int32_t height) {
    context.screenWidth = static_cast<float>(width);
    context.screenHeight = static_cast<float>(height);
    context.rowStride = width;
    setProjection(context, width, height);
}

TileDrawing::TileDrawing(RenderContext& context, uint8_t* tile, int32_t n)
    : context_(context),
      screenWidth_(context.screenWidth),
      screenHeight_(context.screenHeight),
      rowStride_(context.rowStride),
      projScaleX_(context.projScaleX),
      projScaleY_(context.projScaleY),
      centreX_(context.centreX),
      centreY_(context.centreY),
      colourTarget_(context.colourTarget) {
    // Must come before the screen size is overwritten, since it scales the field's size: 1920 x
    // 1080 with n = 8 projects as 15360 x 8640, giving projScaleX 12288 and centreX 7680.
    setProjection(context, truncToInt32(context.screenWidth) * n, truncToInt32(context.screenHeight) * n);
    context.screenWidth = static_cast<float>(n);
    context.screenHeight = static_cast<float>(n);
    context.rowStride = n;
    context.colourTarget = tile;
    context.supersampling = 1;
}

TileDrawing::~TileDrawing() {
    context_.screenWidth = screenWidth_;
    context_.screenHeight = screenHeight_;
    context_.rowStride = rowStride_;
    context_.projScaleX = projScaleX_;
    context_.projScaleY = projScaleY_;
    context_.centreX = centreX_;
    context_.centreY = centreY_;
    context_.colourTarget = colourTarget_;
    // The switch and offsets go to zero, not to saved values, so two of these objects must not
    // overlap on one context.
    context_.supersampling = 0;
    context_.tileOffsetX = 0;
    context_.tileOffsetY = 0;
}

void restorePass(RenderContext& context, const RenderPass& pass) {
    for (const SlotAssignment& slot : pass.slots) {
        // An index outside the table is skipped, and table entries the pass does not name keep
        // their earlier binding.
        if (slot.slotIndex < 0 || slot.slotIndex >= kTextureSlotCount) continue;
        context.textureSlots[slot.slotIndex] = TextureSlot{slot.pixels, slot.width, slot.height};
    }
    for (int k = 0; k < 3; ++k) context.lightPosition[k] = pass.lightPosition[k];
}

}  // namespace kvr
