#include "render/render_workers.h"

#include <cstdlib>

#include "render/fill_queue.h"
#include "render/simd_level.h"
#include "render/supersample.h"
#include "render/worker_pool.h"

namespace kvr {

void startRenderWorkers(const char* threadsSetting) {
    stopRenderWorkers();
    // The lanes' width, before any worker draws with them.
    useSimdLevel(chooseSimdLevel(std::getenv("KVR_SIMD")));
    int32_t workers = startWorkers(chooseWorkerCount(threadsSetting));
    if (workers > 1 && !allocateFillQueue()) {
        stopWorkers();
        workers = 1;
    }
    if (!allocateSupersampleWorkers(workers) && workers > 1) {
        // Without scratch for every worker the field runs on one thread.
        stopWorkers();
        releaseFillQueue();
        allocateSupersampleWorkers(1);
    }
}

// The pool is joined first, so no worker still draws with the memory released after it.
void stopRenderWorkers() {
    stopWorkers();
    releaseFillQueue();
    releaseSupersampleWorkers();
}

}  // namespace kvr
