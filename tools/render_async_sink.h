// A FrameSink that converts and encodes on its own thread, so that the
// plug-in can render the next field meanwhile. Frames keep their order.
#ifndef KVR_TOOLS_RENDER_ASYNC_SINK_H
#define KVR_TOOLS_RENDER_ASYNC_SINK_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "host/host.h"
#include "tools/render_output.h"
#include "tools/render_timings.h"

namespace kvrtool {

class AsyncSink final : public FrameSink {
public:
    // `times` (may be null) gets the conversion to RGB and the writer's
    // waits for room in the queue.
    explicit AsyncSink(std::unique_ptr<FrameSink> inner, StageTimes* times = nullptr);
    ~AsyncSink() override;  // drops what is queued; the inner sink cleans up

    void write(const kvrmedia::RgbFrame& frame) override;
    // A frame of host pixels, converted to RGB on the writing thread.
    void writeHost(kvrhost::YcbcrImage picture);
    // Waits for every queued frame, then finishes the inner sink. Any
    // failure of the writing thread is thrown here (or at the next write).
    void finish() override;
    std::string summary() const override { return inner_->summary(); }
    std::string note() const override { return inner_->note(); }

private:
    using Item = std::variant<kvrmedia::RgbFrame, kvrhost::YcbcrImage>;
    void push(Item item);
    void drain();  // the writing thread
    void rethrow();

    std::unique_ptr<FrameSink> inner_;
    StageTimes* times_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    bool closing_ = false;
    bool busy_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace kvrtool

#endif
