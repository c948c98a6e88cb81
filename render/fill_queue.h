// Triangles set up on the calling thread and filled by the worker pool.
// While the queue is open, drawTriangle sets each triangle up (with its
// abort poll and slot choice, in drawing order, on the calling thread) and
// appends it here instead of filling it; running the queue splits the
// field into bands of rows and fills every queued triangle, in order, into
// each band on the pool. A band's rows are drawn in the same order with
// the same values as by one fill, so the pictures are the same bytes.
#ifndef KVR_RENDER_FILL_QUEUE_H
#define KVR_RENDER_FILL_QUEUE_H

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
// `leavePending` (for the field's last pass, when the supersampler comes
// next) the queue is instead left pending with the context as it is then:
// the supersampler fills its bands beside its tiles (fillPendingBand), and
// runPendingFill fills them for anyone else who reads the pictures.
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

}  // namespace kvr

#endif
