// The renderer's shared state: screen geometry, buffers, texture slots,
// light and drawing switches. One instance per operator, in its field
// state, handed to every drawing call.
#ifndef KVR_RENDER_CONTEXT_H
#define KVR_RENDER_CONTEXT_H

#include <cstdint>

#include "base/points.h"

namespace kvr {

inline constexpr int kMaxFieldWidth = 3840;
inline constexpr int kMaxFieldHeight = 2160;
inline constexpr int kMaxFieldPixels = kMaxFieldWidth * kMaxFieldHeight;
inline constexpr int kTextureSlotCount = 10;
inline constexpr int kPassSlotCount = 6;         // slots 0 to 5 are bound per pass

// RGB pictures: 4 bytes per pixel, blue, green, red, spare.
struct TextureSlot {
    uint8_t* pixels;
    uint32_t width;   // the renderer uses the low 16 bits, unsigned
    uint32_t height;  // likewise
};

struct SlotAssignment {
    int32_t slotIndex;
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
};

// One scene drawn into a field, kept so the supersampler can draw it again.
struct RenderPass {
    int32_t sceneSlot;
    int32_t mirrorX;
    int32_t mirrorY;
    SlotAssignment slots[kPassSlotCount];
    double lightPosition[3];
};

struct RenderContext {
    // Drawing area.
    float screenWidth;
    float screenHeight;
    int32_t rowStride;
    float projScaleX;  // 0.8 x width
    float projScaleY;  // height
    float centreX;     // 0.5 x width
    float centreY;     // 0.5 x height
    int32_t mirrorX;
    int32_t mirrorY;

    // Buffers, allocated at set-up for the largest field.
    uint8_t* colourTarget;
    uint8_t* background;
    float* depthBuffer;  // 2000 - z of the nearest surface, 0 where nothing is drawn
    uint8_t* edgeMap;    // 0xFF on outer polygon edges
    uint8_t* supersampleTile;
    int32_t supersampleSize;  // 0, 4, 8 or 16
    int32_t supersampling;
    int32_t tileOffsetX;
    int32_t tileOffsetY;
    Point3* cameraPoints;
    Point3* screenPoints;
    TextureSlot* textureSlots;  // kTextureSlotCount entries

    // Light and switches.
    double lightPosition[3];
    double lightRgb[3];  // percent, blue, green, red
    double lightFactor;
    int32_t flatLight;
    int32_t pixelLight;
    int32_t twoSidedLight;
    int32_t drawBackFaces;
    int32_t bilinearFilter;
    double progress;

    // The passes of the current field, in drawing order.
    RenderPass passes[2];
    int32_t passCount;
};

// Sets the drawing-area fields for a W x H area: sizes, stride, projection
// scales and centre, in single precision as the projection expects.
void setDrawingArea(RenderContext& context, int32_t width, int32_t height);

// The projection scales and centre of a W x H picture, as setDrawingArea
// sets them.
void setProjection(RenderContext& context, int32_t width, int32_t height);

// While it lives, the context draws supersampling tiles: n x n sample
// areas into `tile`, with the projection of its drawing area n times
// larger in each direction and the supersampling switch on. When it ends,
// the drawing area, projection and target are as before, with no tile
// offset and the switch off.
class TileDrawing {
public:
    TileDrawing(RenderContext& context, uint8_t* tile, int32_t n);
    ~TileDrawing();
    TileDrawing(const TileDrawing&) = delete;
    TileDrawing& operator=(const TileDrawing&) = delete;

private:
    RenderContext& context_;
    float screenWidth_, screenHeight_;
    int32_t rowStride_;
    float projScaleX_, projScaleY_, centreX_, centreY_;
    uint8_t* colourTarget_;
};

// Writes a pass's slot assignments into the slot table and its light
// position into the context.
void restorePass(RenderContext& context, const RenderPass& pass);

}  // namespace kvr

#endif
