#include "render/fill_queue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
static_assert(kMaxWorkers * kBandsPerWorker <= kMaxPendingBands);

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

// The queue left pending and its bands.
bool pending = false;
Bands pendingBands{0, 0};

struct RowWork {
    RowWorkFunction run;
    alignas(16) unsigned char data[kRowWorkDataBytes];
};

// Work deferred to the field's first fill: `deferred` pieces for rows 0 ..
// deferredRows - 1, accepted while `deferring`; the fill that does them
// sets `bandWork` to their count for its bands.
RowWork deferredWork[kMaxDeferredRowWork];
int32_t deferred = 0;
int32_t deferredRows = 0;
bool deferring = false;
int32_t bandWork = 0;

// What the bands of a run of a pending fill do after their triangles.
RowWorkFunction bandFinish = nullptr;
const void* bandFinishData = nullptr;

// The finish offered to the supersampler, and whether it took it.
RowWorkFunction offeredFinish = nullptr;
const void* offeredFinishData = nullptr;
bool finishTaken = false;

void doBand(const Bands& bands, int32_t band) {
    const int32_t top = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * band / bands.count);
    const int32_t bottom = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * (band + 1) / bands.count);
    for (int32_t w = 0; w < bandWork; ++w) deferredWork[w].run(deferredWork[w].data, top, bottom);
    for (int32_t k = 0; k < queued; ++k) fillTriangle(snapshot, jobs[k], top, bottom);
    if (bandFinish != nullptr) bandFinish(bandFinishData, top, bottom);
}

void fillBand(void* data, int32_t band, int32_t) { doBand(*static_cast<const Bands*>(data), band); }

// The deferred work goes with the bands of a fill of `rows` rows when it
// covers the same rows; else it is done first, on its own.
void takeDeferredWork(int32_t rows) {
    deferring = false;
    if (deferred > 0 && deferredRows != rows) runDeferredRowWork();
    bandWork = deferred;
    deferred = 0;
}

// After a fill whose bands did the deferred work.
void deferredWorkDone() { bandWork = 0; }

void runDeferredBand(void* data, int32_t band, int32_t) {
    const Bands& bands = *static_cast<const Bands*>(data);
    const int32_t top = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * band / bands.count);
    const int32_t bottom = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * (band + 1) / bands.count);
    for (int32_t w = 0; w < deferred; ++w) deferredWork[w].run(deferredWork[w].data, top, bottom);
}

}  // namespace

// Storage only: every entry is written whole by setUpTriangle before it is
// read, so nothing is constructed (or touched) at set-up.
bool allocateFillQueue() {
    if (jobs == nullptr) jobs = static_cast<TriangleJob*>(std::malloc(sizeof(TriangleJob) * kFillQueueCapacity));
    return jobs != nullptr;
}

// The queue is empty here: every scope runs it (or leaves it pending, and
// the field fills it) before it closes.
void releaseFillQueue() {
    pending = false;
    deferring = false;
    deferred = 0;
    bandWork = 0;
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

namespace {

// The bands of the queue for the context as it is now.
Bands bandsNow(const RenderContext& context) {
    const int32_t rows = truncToInt32(context.screenHeight);
    int32_t count = workerCount() * kBandsPerWorker;
    if (count > rows / kMinBandRows) count = rows / kMinBandRows;
    if (count < 1) count = 1;
    return Bands{rows, count};
}


}  // namespace

void runFillQueue(const RenderContext& context) {
    runPendingFill();
    Bands bands = bandsNow(context);
    if (queued == 0 || bands.rows < 1) {
        runDeferredRowWork();
        queued = 0;
        return;
    }
    snapshot = context;
    takeDeferredWork(bands.rows);
    runTasksByRange(bands.count, fillBand, &bands);
    deferredWorkDone();
    queued = 0;
}

FillQueueScope::FillQueueScope(const RenderContext& context, bool leavePending)
    : context_(context), leavePending_(leavePending) {
    runPendingFill();
    open = jobs != nullptr && workerCount() > 1 && !straightforwardForms() &&
           context.supersampling == 0;
    if (!open) runDeferredRowWork();
    queued = 0;
}

FillQueueScope::~FillQueueScope() {
    if (leavePending_ && open && queued > 0 && bandsNow(context_).rows >= 1) {
        snapshot = context_;
        pendingBands = bandsNow(context_);
        takeDeferredWork(pendingBands.rows);
        pending = true;
    } else {
        runFillQueue(context_);
    }
    open = false;
}

bool fillPending() { return pending; }

int32_t pendingFillBands() { return pendingBands.count; }

int32_t pendingFillRows() { return pendingBands.rows; }

int32_t pendingFillTop(int32_t band) {
    return static_cast<int32_t>(static_cast<int64_t>(pendingBands.rows) * band / pendingBands.count);
}

int32_t pendingFillBandOfRow(int32_t r) {
    int32_t band = static_cast<int32_t>(static_cast<int64_t>(r) * pendingBands.count / pendingBands.rows);
    while (band > 0 && pendingFillTop(band) > r) --band;
    while (band + 1 < pendingBands.count && pendingFillTop(band + 1) <= r) ++band;
    return band;
}

void fillPendingBand(int32_t band) { doBand(pendingBands, band); }

void finishPendingFill() {
    pending = false;
    queued = 0;
    deferredWorkDone();
}

void runPendingFill() {
    if (!pending) return;
    Bands bands = pendingBands;
    runTasksByRange(bands.count, fillBand, &bands);
    finishPendingFill();
}

bool runPendingFillThen(RowWorkFunction finish, const void* data) {
    if (!pending) return false;
    bandFinish = finish;
    bandFinishData = data;
    runPendingFill();
    bandFinish = nullptr;
    bandFinishData = nullptr;
    return true;
}

void openRowWorkDeferral(int32_t rows) {
    runDeferredRowWork();
    deferring = jobs != nullptr && workerCount() > 1 && !straightforwardForms() && rows >= 1;
    deferredRows = rows;
}

bool deferRowWork(RowWorkFunction run, const void* data, size_t size, int32_t rows) {
    if (!deferring || rows != deferredRows || deferred == kMaxDeferredRowWork || size > kRowWorkDataBytes)
        return false;
    RowWork& work = deferredWork[deferred++];
    work.run = run;
    std::memcpy(work.data, data, size);
    return true;
}

void runDeferredRowWork() {
    deferring = false;
    if (deferred == 0) return;
    int32_t count = workerCount() * kBandsPerWorker;
    if (count > deferredRows / kMinBandRows) count = deferredRows / kMinBandRows;
    if (count < 1) count = 1;
    Bands bands{deferredRows, count};
    runTasksByRange(bands.count, runDeferredBand, &bands);
    deferred = 0;
}

void offerRowFinish(RowWorkFunction run, const void* data) {
    offeredFinish = run;
    offeredFinishData = data;
    finishTaken = false;
}

bool takeRowFinish(RowWorkFunction& run, const void*& data) {
    if (offeredFinish == nullptr) return false;
    run = offeredFinish;
    data = offeredFinishData;
    offeredFinish = nullptr;
    offeredFinishData = nullptr;
    finishTaken = true;
    return true;
}

bool rowFinishTaken() { return finishTaken; }

}  // namespace kvr
