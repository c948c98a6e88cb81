// Projecting posed points to pixels of the drawing area.
#ifndef KVR_RENDER_PROJECTION_H
#define KVR_RENDER_PROJECTION_H

#include "base/points.h"
#include "render/context.h"

namespace kvr {

// Projects the posed points `camera` into `screen` with the context's
// scales and centre; a mirror flag negates its scale. Coordinates within
// 0.01 of 0 are set to 0 in the camera points too.
void projectPoints(const RenderContext& context, Point3* camera, Point3* screen);

}  // namespace kvr

#endif
