// Planar texture coordinates for the source polygons of scene slot 0.
#ifndef KVR_SCENE_TEXCOORDS_H
#define KVR_SCENE_TEXCOORDS_H

#include <cstdint>

namespace kvr {

// One pass: poses slot 0 at `time`, boxes the polygons of surface kind
// `kind` and gives their vertices coordinates inside the box.
void assignTextureCoordinates(int32_t kind, float time);

// The deliverable's passes, run by the scene loader after the objects of
// slot 0 are loaded. The kinds are the loader's two kind arguments, used
// by deliverables whose passes take them.
void runTextureCoordinatePasses(int32_t firstKind, int32_t secondKind);

}  // namespace kvr

#endif
