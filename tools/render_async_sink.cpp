/*
 * Passes frames from the rendering thread to one writing thread through a short bounded queue, so
 * that a slow encoder holds the renderer back instead of filling memory. One mutex and one
 * condition variable serve both directions. After the first failure the writing thread stops, and
 * the stored exception reaches the caller from the next push or from finish.
 */
#include "tools/render_async_sink.h"

#include "tools/render_convert.h"

namespace kvrtool {

namespace {
// Frames waiting at most: enough to smooth out the encoder, few enough
// that 4K frames do not pile up in memory.
constexpr size_t kQueueDepth = 4;
}  // namespace

AsyncSink::AsyncSink(std::unique_ptr<FrameSink> inner, StageTimes* times)
    : inner_(std::move(inner)), times_(times) {
    // Started in the body, once the members that drain uses are initialised.
    thread_ = std::thread([this] { drain(); });
}

AsyncSink::~AsyncSink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    // After finish the thread is already joined, and joining it again would throw.
    if (thread_.joinable()) thread_.join();
}

void AsyncSink::rethrow() {
    if (error_) std::rethrow_exception(error_);
}

void AsyncSink::push(Item item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.size() >= kQueueDepth && !error_) {
        StageTimes::Scope scope(times_, StageTimes::wait);
        // An error ends the wait too, because a stopped writer will never make room.
        changed_.wait(lock, [this] { return queue_.size() < kQueueDepth || error_; });
    }
    rethrow();
    queue_.push_back(std::move(item));
    changed_.notify_all();
}

void AsyncSink::write(const kvrmedia::RgbFrame& frame) { push(frame); }

void AsyncSink::writeHost(kvrhost::YcbcrImage picture) { push(std::move(picture)); }

void AsyncSink::drain() {
    while (true) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;  // closing with nothing left
            item = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so that finish cannot take the empty queue for
            // completed work while this item is still being written.
            busy_ = true;
        }
        changed_.notify_all();
        try {
            if (auto* host = std::get_if<kvrhost::YcbcrImage>(&item)) {
                kvrmedia::RgbFrame rgb;
                {
                    StageTimes::Scope scope(times_, StageTimes::convert);
                    rgb = toRgb(*host);
                }
                inner_->write(rgb);
            } else {
                inner_->write(std::get<kvrmedia::RgbFrame>(item));
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            queue_.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
        if (error_) return;
    }
}

void AsyncSink::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || error_; });
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    rethrow();
    // Reached only without an error, and after the join, so it cannot overlap a write.
    inner_->finish();
}

}  // namespace kvrtool
