#include "render/context.h"

namespace kvr {

RenderContext renderContext = {};

void setDrawingArea(RenderContext& context, int32_t width, int32_t height) {
    context.screenWidth = static_cast<float>(width);
    context.screenHeight = static_cast<float>(height);
    context.rowStride = width;
    context.projScaleX = 0.8f * static_cast<float>(width);
    context.projScaleY = static_cast<float>(height);
    context.centreX = 0.5f * static_cast<float>(width);
    context.centreY = 0.5f * static_cast<float>(height);
}

void restorePass(RenderContext& context, const RenderPass& pass) {
    for (const SlotAssignment& slot : pass.slots) {
        if (slot.slotIndex < 0 || slot.slotIndex >= kTextureSlotCount) continue;
        context.textureSlots[slot.slotIndex] = TextureSlot{slot.pixels, slot.width, slot.height};
    }
    for (int k = 0; k < 3; ++k) context.lightPosition[k] = pass.lightPosition[k];
}

}  // namespace kvr
