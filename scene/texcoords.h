// Planar texture coordinates for the source polygons of a scene.
#ifndef KVR_SCENE_TEXCOORDS_H
#define KVR_SCENE_TEXCOORDS_H

#include <cstdint>

#include "base/points.h"
#include "scene/scene.h"

namespace kvr {

// One pass: poses `scene` at `time` into `points`, boxes the polygons of
// surface kind `kind` and gives their vertices coordinates inside the box.
// Without a point list (null) the scene only takes the time.
void assignTextureCoordinates(Scene& scene, int32_t kind, float time, Point3* points);

// The deliverable's passes, run by the scene loader after the objects of
// the first scene are loaded. The kinds are the loader's two kind
// arguments, used by deliverables whose passes take them.
void runTextureCoordinatePasses(Scene& scene, const TexturePasses& passes);

}  // namespace kvr

#endif
