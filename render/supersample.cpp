#include "render/supersample.h"

#include <cstdint>
#include <cstring>

#include "render/context.h"
#include "render/rasterizer.h"
#include "render/traversal.h"
#include "render/truncate.h"
#include "scene/entry_list.h"
#include "scene/scene.h"
#include "scene/transform.h"

namespace kvr {

namespace {

constexpr int kMaxPasses = 2;

// Every tile of a field draws the same passes with the same projection:
// only the tile offsets change, and the rasterizer subtracts those from
// the screen points itself. So each drawn entry of each pass is posed and
// projected once per field, on the first selected pixel, and every tile
// draws from these copies. They hold the camera points after projection
// (which snaps near-zero coordinates to 0) and the screen points, exactly
// the values a fresh transformObject and projectPoints give for the tile.
struct CachedEntry {
    const PolygonRecord* polygons;
    int32_t pointCount;
    int32_t first;  // index of its first point in the pools
};

struct CachedPass {
    int32_t entryCount;
    CachedEntry entries[kSceneObjects];
};

// At most kSceneObjects entries of at most kMaxObjectVertices points per
// pass (the end marker is not kept: no polygon reads it).
constexpr int kPoolPoints = kMaxPasses * kSceneObjects * kMaxObjectVertices;
Point3 cachedCamera[kPoolPoints];
Point3 cachedScreen[kPoolPoints];
CachedPass cachedPasses[kMaxPasses];

// Poses and projects every entry renderScene would draw for the first
// `passCount` passes, in the order renderScene would, and keeps the
// points. Leaves the mirror flags and the context's point lists as the
// last pass of a tile does.
void cachePasses(RenderContext& context, int32_t passCount) {
    int32_t used = 0;
    for (int32_t p = 0; p < passCount; ++p) {
        const RenderPass& pass = context.passes[p];
        CachedPass& cached = cachedPasses[p];
        cached.entryCount = 0;
        context.mirrorX = pass.mirrorX;
        context.mirrorY = pass.mirrorY;
        Scene* scene = drawableScene(pass.sceneSlot);
        if (scene == nullptr) continue;
        const int count = sceneEntryCount(*scene);
        for (int i = 0; i < count; ++i) {
            if (!entryIsDrawn(*scene, i)) continue;
            const ObjectModel& model = scene->objects[i];
            transformObject(pass.sceneSlot, i);
            projectPoints();
            // The rasterizer reads only points below the vertex count (the
            // loader counts the points of the list, so they are all posed),
            // and never more than the lists hold.
            int32_t points = model.pointCount < kMaxObjectVertices ? model.pointCount : kMaxObjectVertices;
            if (points < 0) points = 0;
            std::memcpy(cachedCamera + used, context.cameraPoints, sizeof(Point3) * points);
            std::memcpy(cachedScreen + used, context.screenPoints, sizeof(Point3) * points);
            cached.entries[cached.entryCount++] = CachedEntry{model.polygons, model.pointCount, used};
            used += points;
        }
    }
}

// Draws pass `p` into the current tile from the cache: what renderScene
// does for it, without posing and projecting again.
void drawCachedPass(RenderContext& context, int32_t p) {
    const RenderPass& pass = context.passes[p];
    context.mirrorX = pass.mirrorX;
    context.mirrorY = pass.mirrorY;
    const CachedPass& cached = cachedPasses[p];
    for (int32_t e = 0; e < cached.entryCount; ++e) {
        const CachedEntry& entry = cached.entries[e];
        drawObject(entry.polygons, entry.pointCount, cachedScreen + entry.first, cachedCamera + entry.first);
    }
}

// True when pixel (j, i) or one of its four neighbours inside the picture
// is marked as an edge pixel.
bool isSelected(const uint8_t* edgeMap, int32_t j, int32_t i, int32_t stride, int32_t height) {
    const uint8_t* at = edgeMap + static_cast<size_t>(i) * stride + j;
    if (at[0] == 0xFF) return true;
    if (j + 1 < stride && at[1] == 0xFF) return true;
    if (i + 1 < height && at[stride] == 0xFF) return true;
    if (j >= 1 && at[-1] == 0xFF) return true;
    if (i >= 1 && at[-stride] == 0xFF) return true;
    return false;
}

}  // namespace

void supersampleEdges() {
    RenderContext& context = renderContext;
    const int32_t n = context.supersampleSize;
    // Nothing to do without a grid; a grid larger than the quality choice
    // offers is not one the tile buffer was made for.
    if (n <= 0 || n > kMaxSupersampleSize) return;
    if (context.supersampleTile == nullptr || context.background == nullptr) return;
    if (!drawingAreaFits(context)) return;

    uint8_t* const frame = context.colourTarget;
    const float savedWidth = context.screenWidth;
    const float savedHeight = context.screenHeight;
    const int32_t width = truncToInt32(context.screenWidth);
    const int32_t height = truncToInt32(context.screenHeight);
    const int32_t stride = context.rowStride;
    const float savedScaleX = context.projScaleX;
    const float savedScaleY = context.projScaleY;
    const float savedCentreX = context.centreX;
    const float savedCentreY = context.centreY;

    // The projection of a picture n times larger in each direction.
    context.colourTarget = context.supersampleTile;
    context.projScaleY = static_cast<float>(height * n);
    context.projScaleX = 0.8f * static_cast<float>(width * n);
    context.centreX = 0.5f * static_cast<float>(width * n);
    context.centreY = 0.5f * static_cast<float>(height * n);
    context.supersampling = 1;

    const int32_t passCount =
        context.passCount < 0 ? 0 : (context.passCount > kMaxPasses ? kMaxPasses : context.passCount);
    const bool fromCache = context.referencePaths == 0;
    bool cached = false;
    const uint32_t samples = static_cast<uint32_t>(n * n);
    uint8_t* const tile = context.supersampleTile;

    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < stride; ++j) {
            if (!isSelected(context.edgeMap, j, i, stride, height)) continue;
            const size_t at = static_cast<size_t>(i) * stride + j;

            context.screenWidth = static_cast<float>(n);
            context.screenHeight = static_cast<float>(n);
            context.rowStride = n;
            for (uint32_t k = 0; k < samples; ++k) std::memcpy(tile + k * 4, context.background + at * 4, 4);
            context.tileOffsetX = j * n + n / 2;
            context.tileOffsetY = i * n + n / 2;
            for (uint32_t k = 0; k < samples; ++k) context.depthBuffer[k] = 0.0f;

            if (fromCache && !cached) {
                cachePasses(context, passCount);
                cached = true;
            }
            for (int32_t p = 0; p < passCount; ++p) {
                const RenderPass& pass = context.passes[p];
                restorePass(context, pass);
                if (fromCache)
                    drawCachedPass(context, p);
                else
                    renderScene(pass.sceneSlot, pass.mirrorX, pass.mirrorY);
            }

            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < samples; ++k)
                for (int c = 0; c < 4; ++c) sum[c] += tile[k * 4 + c];
            for (int c = 0; c < 4; ++c) frame[at * 4 + c] = static_cast<uint8_t>(sum[c] / samples);
        }
    }

    context.rowStride = stride;
    context.screenWidth = savedWidth;
    context.screenHeight = savedHeight;
    context.projScaleX = savedScaleX;
    context.projScaleY = savedScaleY;
    context.centreX = savedCentreX;
    context.centreY = savedCentreY;
    context.colourTarget = frame;
    context.supersampling = 0;
    context.tileOffsetX = 0;
    context.tileOffsetY = 0;
}

}  // namespace kvr
