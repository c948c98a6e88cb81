// A FrameSink fed from the render thread that converts and writes on two
// threads of its own, so that the plug-in can render the next field
// meanwhile: one converts each frame to RGB and prepares it for the sink
// (for a video: the encoder's pixels), the other hands it to the sink (the
// encoder, the file). Frames keep their order.
#ifndef KVR_TOOLS_JOB_ASYNC_SINK_H
#define KVR_TOOLS_JOB_ASYNC_SINK_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "host/host.h"
#include "tools/job/output.h"
#include "tools/job/timings.h"

namespace kvrtool {

class AsyncSink final : public FrameSink {
public:
    // `times` (may be null) gets the conversion to RGB and the render
    // thread's waits for room in the queue.
    explicit AsyncSink(std::unique_ptr<FrameSink> inner, StageTimes* times = nullptr);
    ~AsyncSink() override;  // drops what is queued; the inner sink cleans up

    void write(const kvrmedia::RgbFrame& frame) override;
    // A frame of host pixels, converted to RGB on the converting thread.
    void writeHost(kvrhost::YcbcrImage picture);
    // Pictures of a file copied as they are, in their place among the frames.
    void copy(kvrmedia::CopyStretch stretch);
    // Waits for every queued frame, then finishes the inner sink. Any
    // failure of either thread is thrown here (or at the next write).
    void finish() override;
    std::string summary() const override { return inner_->summary(); }
    std::string note() const override { return inner_->note(); }

private:
    using Item = std::variant<kvrmedia::RgbFrame, kvrhost::YcbcrImage, kvrmedia::CopyStretch>;
    void push(Item item);
    void convertFrames();  // the converting thread
    void writeFrames();    // the writing thread
    void fail();           // keeps the current exception and stops both threads
    void rethrow();

    std::unique_ptr<FrameSink> inner_;
    StageTimes* times_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> incoming_;                            // to convert
    std::deque<std::unique_ptr<PreparedFrame>> prepared_;  // to write
    size_t depth_ = 3;         // frames each queue holds at most, by the frames' size
    bool closing_ = false;     // no more frames come
    bool converted_ = false;   // the converting thread has converted all
    bool abandoned_ = false;   // leave what is queued
    std::exception_ptr error_;
    std::thread converter_, writer_;
};

}  // namespace kvrtool

#endif
