// Scene traversal: poses, projects and draws every object of a scene slot.
#ifndef KVR_RENDER_TRAVERSAL_H
#define KVR_RENDER_TRAVERSAL_H

#include <cstdint>

#include "render/context.h"
#include "render/projection.h"
#include "scene/entry_list.h"
#include "scene/object_model.h"
#include "scene/scene.h"
#include "scene/transform.h"

namespace kvr {

// Draws scene slot `sceneSlot` of `scenes` at its stored time into the
// render context's colour target. The mirror flags are stored in the
// context first, for the projection and the rasterizer.
void renderScene(RenderContext& context, const SceneSlots& scenes, int32_t sceneSlot, int32_t mirrorX,
                 int32_t mirrorY);

// The scene renderScene walks for `sceneSlot`, or null when it draws
// nothing (no such slot, or nothing loaded into it).
const Scene* drawableScene(const SceneSlots& scenes, int32_t sceneSlot);

// True when renderScene poses and draws entry `i` (below sceneEntryCount)
// of `scene`: not a "NULL" entry and its object loaded.
bool entryIsDrawn(const Scene& scene, int i);

// Poses and projects, into the context's point lists, every entry of
// scene slot `sceneSlot` of `scenes` that renderScene draws, in its order, and calls
// `visit` with the entry's model after each. The walk ends at the first
// empty name and, because entry i draws object slot i, after the last
// object slot.
template <typename Visit>
void forEachDrawnEntry(RenderContext& context, const SceneSlots& scenes, int32_t sceneSlot, Visit&& visit) {
    const Scene* scene = drawableScene(scenes, sceneSlot);
    if (scene == nullptr) return;
    const int count = sceneEntryCount(*scene);
    for (int i = 0; i < count; ++i) {
        if (!entryIsDrawn(*scene, i)) continue;
        poseEntry(*scene, i, context.cameraPoints);
        projectPoints(context, context.cameraPoints, context.screenPoints);
        visit(scene->objects[i]);
    }
}

// True for a polygon that carries a source picture (kinds 1 and 2); an
// object draws those first.
inline bool carriesSource(const PolygonRecord& polygon) {
    return polygon.surfaceKind == 1 || polygon.surfaceKind == 2;
}

// Draws one object's polygons (up to the record whose first vertex index
// is -1) with the context's current screen and camera points: those that
// carry a source picture (kinds 1 and 2) first, then all others.
// `pointCount` is the object's vertex count.
void drawObject(RenderContext& context, const PolygonRecord* polygons, int32_t pointCount);

// The same with the object's projected and camera-space points given, for
// points posed and projected earlier (the supersampler's cache).
void drawObject(RenderContext& context, const PolygonRecord* polygons, int32_t pointCount,
                const Point3* screenPoints, const Point3* cameraPoints);

}  // namespace kvr

#endif
