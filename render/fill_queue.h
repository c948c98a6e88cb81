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
// the pictures.
class FillQueueScope {
public:
    explicit FillQueueScope(const RenderContext& context);
    ~FillQueueScope();
    FillQueueScope(const FillQueueScope&) = delete;
    FillQueueScope& operator=(const FillQueueScope&) = delete;

private:
    const RenderContext& context_;
};

}  // namespace kvr

#endif
