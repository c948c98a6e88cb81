// Posing an entry's object into camera space and projecting it to pixels.
#ifndef KVR_SCENE_TRANSFORM_H
#define KVR_SCENE_TRANSFORM_H

namespace kvr {

// Poses entry `entry` of scene slot `slot` at the slot's time into the
// render context's camera points. Only for entries with a loaded object.
void transformObject(int slot, int entry);

// Projects the camera points into the render context's screen points.
void projectPoints();

}  // namespace kvr

#endif
