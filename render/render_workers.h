// The renderer's threads and their scratch, for the life of one set-up.
#ifndef KVR_RENDER_RENDER_WORKERS_H
#define KVR_RENDER_RENDER_WORKERS_H

#include <cstdint>

namespace kvr {

// Chooses the SIMD level of the per-pixel lanes (chooseSimdLevel of the
// KVR_SIMD environment variable), starts the worker pool
// (chooseWorkerCount of `threadsSetting`) and allocates what its workers
// draw with: the fill queue and the supersampler's tiles. Whatever cannot be had is done without, on the
// calling thread; nothing of it is reported to the host.
void startRenderWorkers(const char* threadsSetting);

// Joins the pool and releases the scratch. Safe when nothing was started.
void stopRenderWorkers();

}  // namespace kvr

#endif
