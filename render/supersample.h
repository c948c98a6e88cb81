// Edge supersampling: re-renders the marked edge pixels of a finished
// field, and their neighbours, at a finer grid and averages the samples.
#ifndef KVR_RENDER_SUPERSAMPLE_H
#define KVR_RENDER_SUPERSAMPLE_H

#include <cstdint>

#include "render/context.h"
#include "scene/scene.h"

namespace kvr {

// Largest supersampling grid the quality choice offers.
inline constexpr int kMaxSupersampleSize = 16;

// Works on the field just drawn into the context's colour target, with
// the render passes recorded in the context and the scenes they drew. Restores the geometry, the projection
// and the colour target; leaves the last pass's slots and light and the
// last tile's depths behind.
void supersampleEdges(RenderContext& context, const SceneSlots& scenes);

// The draw list and the per-worker tiles, depth values, contexts and slot
// caches for `workers` workers, allocated at set-up. Without them (or when
// they cannot be had) the tiles are drawn one by one on the calling thread.
bool allocateSupersampleWorkers(int32_t workers);
void releaseSupersampleWorkers();

}  // namespace kvr

#endif
