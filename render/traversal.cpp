#include "render/traversal.h"

#include "render/context.h"
#include "render/rasterizer.h"
#include "scene/entry_list.h"
#include "scene/scene.h"

namespace kvr {

void drawObject(RenderContext& context, const PolygonRecord* polygons, int32_t pointCount,
                const Point3* screenPoints, const Point3* cameraPoints) {
    // Source-textured polygons first: at equal depth the first drawn keeps
    // the pixel, so a source picture wins over a coplanar flat polygon.
    for (const PolygonRecord* p = polygons; p->vertexIndex[0] != -1; ++p)
        if (carriesSource(*p)) drawTriangle(context, *p, screenPoints, cameraPoints, pointCount);
    for (const PolygonRecord* p = polygons; p->vertexIndex[0] != -1; ++p)
        if (!carriesSource(*p)) drawTriangle(context, *p, screenPoints, cameraPoints, pointCount);
}

void drawObject(RenderContext& context, const PolygonRecord* polygons, int32_t pointCount) {
    drawObject(context, polygons, pointCount, context.screenPoints, context.cameraPoints);
}

const Scene* drawableScene(const SceneSlots& scenes, int32_t sceneSlot) {
    if (sceneSlot < 0 || sceneSlot >= kSceneSlotCount) return nullptr;
    const Scene& scene = scenes[sceneSlot];
    if (scene.entries == nullptr || scene.objects == nullptr) return nullptr;
    return &scene;
}

bool entryIsDrawn(const Scene& scene, int i) {
    // An object that failed to load has no geometry and is passed over
    // like a null entry.
    return !isNullEntry(scene.entries[i]) && isLoaded(scene.objects[i]);
}

void renderScene(RenderContext& context, const SceneSlots& scenes, int32_t sceneSlot, int32_t mirrorX,
                 int32_t mirrorY) {
    context.mirrorX = mirrorX;
    context.mirrorY = mirrorY;
    forEachDrawnEntry(context, scenes, sceneSlot, [&context](const ObjectModel& model) {
        drawObject(context, model.polygons, model.pointCount);
    });
}

}  // namespace kvr
