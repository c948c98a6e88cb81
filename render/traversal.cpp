#include "render/traversal.h"

#include "render/context.h"
#include "render/rasterizer.h"
#include "scene/entry_list.h"
#include "scene/scene.h"
#include "scene/transform.h"

namespace kvr {

namespace {

bool carriesSource(const PolygonRecord& polygon) {
    return polygon.surfaceKind == 1 || polygon.surfaceKind == 2;
}

}  // namespace

void drawObject(const PolygonRecord* polygons, int32_t pointCount) {
    RenderContext& context = renderContext;
    // Source-textured polygons first: at equal depth the first drawn keeps
    // the pixel, so a source picture wins over a coplanar flat polygon.
    for (const PolygonRecord* p = polygons; p->vertexIndex[0] != -1; ++p)
        if (carriesSource(*p)) drawTriangle(*p, context.screenPoints, context.cameraPoints, pointCount);
    for (const PolygonRecord* p = polygons; p->vertexIndex[0] != -1; ++p)
        if (!carriesSource(*p)) drawTriangle(*p, context.screenPoints, context.cameraPoints, pointCount);
}

void renderScene(int32_t sceneSlot, int32_t mirrorX, int32_t mirrorY) {
    RenderContext& context = renderContext;
    context.mirrorX = mirrorX;
    context.mirrorY = mirrorY;
    if (sceneSlot < 0 || sceneSlot >= kSceneSlotCount) return;
    Scene& scene = scenes[sceneSlot];
    if (scene.entries == nullptr || scene.objects == nullptr) return;

    // The walk ends at the first empty name and, because entry i draws
    // object slot i, after the last object slot.
    const int count = sceneEntryCount(scene);
    for (int i = 0; i < count; ++i) {
        if (isNullEntry(scene.entries[i])) continue;
        // An object that failed to load has no geometry and is passed over
        // like a null entry.
        const ObjectModel& model = scene.objects[i];
        if (!isLoaded(model)) continue;
        transformObject(sceneSlot, i);
        projectPoints();
        drawObject(model.polygons, model.pointCount);
    }
}

}  // namespace kvr
