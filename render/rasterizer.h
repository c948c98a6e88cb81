// The polygon rasterizer: one triangle of the current object into the
// colour target, with a depth test, perspective-correct texturing, light
// and edge marks.
#ifndef KVR_RENDER_RASTERIZER_H
#define KVR_RENDER_RASTERIZER_H

#include <cstdint>

#include "render/context.h"
#include "render/triangle_state.h"
#include "scene/object_model.h"

namespace kvr {

// Draws the triangle of the polygon's first three vertex indices with the
// current object's projected and camera-space points. `pointCount` is the
// object's vertex count: a polygon that addresses a vertex outside it
// draws nothing. Polls the host's abort flag once. Reads the render
// context; writes its colour target, depth buffer and edge map, at once or,
// while the fill queue is open, when the queue is run.
void drawTriangle(RenderContext& context, const PolygonRecord& polygon, const Point3* screenPoints,
                  const Point3* cameraPoints, int32_t pointCount);

// The two stages of drawTriangle, without the host call, for drawing
// on any thread with a context and slot cache of its own.
//
// setUpTriangle: every test and all per-triangle values (rejection,
// facing, polygon light, colour source, gradients, edge marks) into `job`;
// updates `cache` as the colour source is chosen. False when the polygon
// draws nothing.
bool setUpTriangle(const RenderContext& context, SlotCache& cache, const PolygonRecord& polygon,
                   const Point3* screenPoints, const Point3* cameraPoints, int32_t pointCount, TriangleJob& job);

// The part of setUpTriangle that is the same in every supersampling tile
// of a field, for a polygon of a kind other than -1 drawn with `context`'s
// pass (slots, light, mirror flags); false for a polygon that draws
// nothing anywhere (kind -1 is not prepared).
bool prepareTriangle(const RenderContext& context, const PolygonRecord& polygon, const Point3* screenPoints,
                     const Point3* cameraPoints, int32_t pointCount, TrianglePreparation& preparation);

// setUpTriangle for a tile from the polygon's preparation, in a context
// whose drawing area is known to fit (drawingAreaFits is true, not tested
// again): the same job and the same slot cache afterwards, but for the
// edge marks, which a tile does not draw; false also (with the slot cache
// as setUpTriangle leaves it) where filling the triangle would test no
// pixel, as fillMissesArea tells. `context` must be drawing a tile.
bool setUpPreparedInFittingArea(const RenderContext& context, SlotCache& cache, const PolygonRecord& polygon,
                                const Point3* screenPoints, const TrianglePreparation& preparation,
                                TriangleJob& job);

// fillTriangle: the rows of a set-up triangle that lie in [bandTop,
// bandBottom), into the context's colour target, depth buffer and edge map.
// Every band steps the edges from the triangle's top row, so the rows of
// all bands together are the rows of one fill.
void fillTriangle(const RenderContext& context, const TriangleJob& job, int32_t bandTop, int32_t bandBottom);

// True when filling the set-up triangle into the whole drawing area tests
// no pixel at all: the area lies wholly beyond one of its sides. A test
// with room to spare; false when it cannot tell.
bool fillMissesArea(const RenderContext& context, const TriangleJob& job);

// fillTriangle of every row, stepping the job's own state: the job is
// used up (its state is no longer the set-up's).
void fillTriangleOnce(const RenderContext& context, TriangleJob& job);

// True when filling the set-up triangle into the whole drawing area can
// pass the depth test nowhere: `nearest` is the smallest depth value of
// the area, and no pixel of the triangle can come nearer than it. A test
// with room to spare; false when it cannot tell.
bool fillIsHidden(const RenderContext& context, const TriangleJob& job, float nearest);

// True when a polygon with these (valid) vertex indices lies wholly
// beyond one side of the context's drawing area, the test setUpTriangle
// begins with.
bool triviallyRejected(const RenderContext& context, const Point3* screenPoints, const int32_t index[3]);

// True when the polygon's first three vertex indices address vertices
// below `pointCount` (and the point lists' capacity).
bool hasDrawableIndices(const PolygonRecord& polygon, int32_t pointCount);

// The slot cache drawTriangle uses.
SlotCache& callingThreadSlotCache();

// True when the context's drawing area and buffers can be drawn into: the
// buffers exist, rows fit the stride and the area fits the full-size
// buffers. Nothing is drawn otherwise.
bool drawingAreaFits(const RenderContext& context);

}  // namespace kvr

#endif
