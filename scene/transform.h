// Posing an entry's object into camera space.
#ifndef KVR_SCENE_TRANSFORM_H
#define KVR_SCENE_TRANSFORM_H

#include "base/points.h"
#include "scene/scene.h"

namespace kvr {

// Poses entry `entry` of `scene` at the scene's time into `points` (a list
// of kPointListCapacity points). Only for entries with a loaded object;
// any other entry leaves an empty list.
void poseEntry(const Scene& scene, int entry, Point3* points);

}  // namespace kvr

#endif
