// Triangles set up on the calling thread and filled by the worker pool.
// While the queue is open, drawTriangle sets each triangle up (with its
// abort poll and slot choice, in drawing order, on the calling thread) and
// appends it here instead of filling it; running the queue splits the
// field into bands of rows and fills every queued triangle, in order, into
// each band on the pool. A band's rows are drawn in the same order with
// the same values as by one fill, so the pictures are the same bytes.
#ifndef KVR_RENDER_FILL_QUEUE_H
#define KVR_RENDER_FILL_QUEUE_H

#include <cstddef>
#include <cstdint>

#include "render/context.h"
#include "render/triangle_state.h"

namespace kvr {

// The triangles the queue holds before it runs itself.
inline constexpr int32_t kFillQueueCapacity = 4096;

// Allocates the queue's storage (at set-up); false when it cannot, and the
// queue then never opens. releaseFillQueue gives it back.
bool allocateFillQueue();
void releaseFillQueue();

// Where drawTriangle sets the next triangle up: the queue's next entry
// while it is open, else a scratch record.
TriangleJob& fillQueueSlot();

bool fillQueueActive();

// Keeps the triangle just set up in fillQueueSlot(); runs the queue with
// `context` when it is full.
void queueFill(const RenderContext& context);

// Fills every queued triangle into the render context's buffers, with the
// context as it is now, and empties the queue.
void runFillQueue(const RenderContext& context);

// Opens the queue for one pass of the field pipeline when there is more
// than one worker and the context asks for the shortcuts; runs it with
// `context` and closes it when it goes out of scope, before anything reads
// the pictures. With
// `leavePending` (for the field's last pass) the queue is instead left
// pending with the context as it is then: the supersampler fills its bands
// beside its tiles (fillPendingBand), the writing of the frame with its
// rows (runPendingFillThen), and runPendingFill fills them for anyone else
// who reads the pictures. Work deferred to the fill is done by the first
// run of the queue, or at once when the queue does not open or stays
// empty.
class FillQueueScope {
public:
    explicit FillQueueScope(const RenderContext& context, bool leavePending = false);
    ~FillQueueScope();
    FillQueueScope(const FillQueueScope&) = delete;
    FillQueueScope& operator=(const FillQueueScope&) = delete;

private:
    const RenderContext& context_;
    bool leavePending_;
};

// The most bands a pending queue has.
inline constexpr int32_t kMaxPendingBands = 256;

// True while a queue is left pending; its bands cover the rows 0 ..
// pendingFillRows() - 1, band b from pendingFillTop(b) up to
// pendingFillTop(b + 1).
bool fillPending();
int32_t pendingFillBands();
int32_t pendingFillRows();
int32_t pendingFillTop(int32_t band);

// The band that holds row r (0 .. pendingFillRows() - 1).
int32_t pendingFillBandOfRow(int32_t r);

// Fills every queued triangle into band `band` (any thread; each band
// once), as runFillQueue does.
void fillPendingBand(int32_t band);

// Ends the pending queue once all its bands were filled.
void finishPendingFill();

// Fills a pending queue's bands now and ends it; nothing when none is
// pending.
void runPendingFill();

// ---- Row work done band by band with the fill ---------------------------
//
// Work on whole rows of the field's pictures whose rows are independent of
// each other: `run(data, top, bottom)` does rows top .. bottom - 1.
using RowWorkFunction = void (*)(const void* data, int32_t top, int32_t bottom);

// The most pieces of work deferred at once, and the bytes each keeps.
inline constexpr int32_t kMaxDeferredRowWork = 4;
inline constexpr size_t kRowWorkDataBytes = 64;

// Opens deferral for a field of `rows` rows, when there is more than one
// worker and the shortcuts are used (else nothing is deferred): work on
// the pictures the triangles are filled into that must precede the fill
// (clearing them, a background colour) is then kept, with a copy of its
// `size` bytes of `data`, and done band by band by the field's first fill,
// each band right before its triangles, while its rows are in the
// worker's cache. Whatever reads those pictures before that fill runs the
// deferred work first (runDeferredRowWork); every scope of the queue and
// every run of it does. Returns false, and keeps nothing, when the work is
// to be done now.
void openRowWorkDeferral(int32_t rows);
bool deferRowWork(RowWorkFunction run, const void* data, size_t size, int32_t rows);

// Does the deferred work now, on the pool, and closes deferral; nothing
// when none is kept.
void runDeferredRowWork();

// Fills a pending queue's bands and then does `finish` on each band's
// rows in the same task (the rows are final once filled); false, with
// nothing done, when no queue is pending.
bool runPendingFillThen(RowWorkFunction finish, const void* data);

// Work to do on rows once they are final, offered to the supersampler's
// run that draws the tiles beside the pending fill: that run does it on
// each row right after the row's tiles, and marks it taken. Null `run`
// withdraws the offer.
void offerRowFinish(RowWorkFunction run, const void* data);
bool takeRowFinish(RowWorkFunction& run, const void*& data);
bool rowFinishTaken();

}  // namespace kvr

#endif
