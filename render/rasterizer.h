// The polygon rasterizer: one triangle of the current object into the
// colour target, with a depth test, perspective-correct texturing, light
// and edge marks.
#ifndef KVR_RENDER_RASTERIZER_H
#define KVR_RENDER_RASTERIZER_H

#include <cstdint>

#include "render/context.h"
#include "scene/object_model.h"

namespace kvr {

// Draws the triangle of the polygon's first three vertex indices with the
// current object's projected and camera-space points. `pointCount` is the
// object's vertex count: a polygon that addresses a vertex outside it
// draws nothing. Reads the render context; writes its colour target,
// depth buffer and edge map.
void drawTriangle(const PolygonRecord& polygon, const Point3* screenPoints, const Point3* cameraPoints,
                  int32_t pointCount);

// Empties the slot cache that polygons of surface kind -1 draw with, as it
// is when the operator is loaded.
void resetSlotCache();

// True when the context's drawing area and buffers can be drawn into: the
// buffers exist, rows fit the stride and the area fits the full-size
// buffers. Nothing is drawn otherwise.
bool drawingAreaFits(const RenderContext& context);

}  // namespace kvr

#endif
