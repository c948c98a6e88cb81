#include "render/fill_queue.h"

#include <cstdint>
#include <cstdlib>

#include "render/context.h"
#include "render/rasterizer.h"
#include "render/test_seam.h"
#include "render/truncate.h"
#include "render/worker_pool.h"

namespace kvr {

namespace {

// Bands are at least this many rows high; a field has a few bands per
// worker, so that a worker that finishes early takes another.
constexpr int32_t kMinBandRows = 8;
constexpr int32_t kBandsPerWorker = 4;

TriangleJob* jobs = nullptr;
int32_t queued = 0;
bool open = false;
TriangleJob scratch;

// The context the queued triangles were set up with, read by every band.
RenderContext snapshot;

struct Bands {
    int32_t rows;
    int32_t count;
};

void fillBand(void* data, int32_t band, int32_t) {
    const Bands& bands = *static_cast<const Bands*>(data);
    const int32_t top = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * band / bands.count);
    const int32_t bottom = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * (band + 1) / bands.count);
    for (int32_t k = 0; k < queued; ++k) fillTriangle(snapshot, jobs[k], top, bottom);
}

}  // namespace

// Storage only: every entry is written whole by setUpTriangle before it is
// read, so nothing is constructed (or touched) at set-up.
bool allocateFillQueue() {
    if (jobs == nullptr) jobs = static_cast<TriangleJob*>(std::malloc(sizeof(TriangleJob) * kFillQueueCapacity));
    return jobs != nullptr;
}

// The queue is empty here: every scope runs it before it closes.
void releaseFillQueue() {
    queued = 0;
    open = false;
    std::free(jobs);
    jobs = nullptr;
}

TriangleJob& fillQueueSlot() { return open ? jobs[queued] : scratch; }

bool fillQueueActive() { return open; }

void queueFill(const RenderContext& context) {
    if (!open) return;
    if (++queued == kFillQueueCapacity) runFillQueue(context);
}

void runFillQueue(const RenderContext& context) {
    if (queued == 0) return;
    snapshot = context;
    const int32_t rows = truncToInt32(snapshot.screenHeight);
    int32_t count = workerCount() * kBandsPerWorker;
    if (count > rows / kMinBandRows) count = rows / kMinBandRows;
    if (count < 1) count = 1;
    Bands bands{rows, count};
    if (rows >= 1) runTasks(count, fillBand, &bands);
    queued = 0;
}

FillQueueScope::FillQueueScope(const RenderContext& context) : context_(context) {
    open = jobs != nullptr && workerCount() > 1 && !straightforwardForms() &&
           context.supersampling == 0;
    queued = 0;
}

FillQueueScope::~FillQueueScope() {
    runFillQueue(context_);
    open = false;
}

}  // namespace kvr
