/*
 * Passes frames through two bounded queues and two threads to an inner sink. An item goes from
 * push through incoming_ to convertFrames, then through prepared_ to writeFrames. The queues,
 * flags and kept exception are shared under mutex_, and one condition variable announces changes
 * to all three threads; the inner sink's work runs outside the lock, so the stages overlap. finish
 * is called once, after the last frame: it drains the queues and joins the threads before it
 * finishes the inner sink.
 */
#include "tools/job/async_sink.h"

#include <optional>

#include "tools/job/convert.h"

#include <utility>
#include <variant>

namespace kvrtool {

namespace {
// Frames waiting at most before each thread: enough to smooth out the
// encoder, few enough that 4K frames do not pile up in memory: up to
// three, as many as fit 80 MB at four bytes a pixel, at least one (two of
// 3840 x 2160).
constexpr size_t kQueueDepth = 3;
constexpr size_t kQueueBytes = size_t{80} << 20;

// 1920 x 1080 takes 8294400 bytes, so ten would fit and the cap makes it three; at 7680 x 4320
// none fits and one is still allowed. Sizes below 1 count as 1, which keeps the divisor above
// zero.
size_t queueDepthFor(int width, int height) {
    const size_t bytes = static_cast<size_t>(width > 0 ? width : 1) * static_cast<size_t>(height > 0 ? height : 1) * 4;
    const size_t fit = kQueueBytes / bytes;
    return fit < 1 ? 1 : (fit > kQueueDepth ? kQueueDepth : fit);
}
}  // namespace

AsyncSink::AsyncSink(std::unique_ptr<FrameSink> inner, StageTimes* times)
    : inner_(std::move(inner)), times_(times) {
    converter_ = std::thread([this] { convertFrames(); });
    writer_ = std::thread([this] { writeFrames(); });
}

// A frame already being converted or written is completed first, as the joins wait for it. After
// finish the threads are no longer joinable and the joins are skipped.
AsyncSink::~AsyncSink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        abandoned_ = true;
        incoming_.clear();
        prepared_.clear();
    }
    changed_.notify_all();
    if (converter_.joinable()) converter_.join();
    if (writer_.joinable()) writer_.join();
}

// Reads error_ without locking: the caller holds mutex_ (push) or has joined both threads
// (finish).
void AsyncSink::rethrow() {
    if (error_) std::rethrow_exception(error_);
}

// Call only from a catch block and without mutex_ held. The first failure wins; the wake-up lets a
// waiting push throw it.
void AsyncSink::fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
    incoming_.clear();
    prepared_.clear();
    changed_.notify_all();
}

void AsyncSink::push(Item item) {
    // The queue holds as many frames as fit its bytes; a copied stretch
    // (packets, no pictures) keeps the depth of the frames around it.
    std::optional<std::pair<int, int>> size;
    if (const auto* frame = std::get_if<kvrmedia::RgbFrame>(&item)) size = {frame->width, frame->height};
    if (const auto* picture = std::get_if<kvrhost::YcbcrImage>(&item)) size = {picture->width, picture->height};
    std::unique_lock<std::mutex> lock(mutex_);
    // The depth can shrink below what is already queued when larger frames follow, hence >= and <
    // rather than equality.
    if (size) depth_ = queueDepthFor(size->first, size->second);
    if (incoming_.size() >= depth_ && !error_) {
        StageTimes::Scope scope(times_, StageTimes::wait);
        changed_.wait(lock, [this] { return incoming_.size() < depth_ || error_; });
    }
    rethrow();
    incoming_.push_back(std::move(item));
    changed_.notify_all();
}

void AsyncSink::write(const kvrmedia::RgbFrame& frame) { push(frame); }

void AsyncSink::writeHost(kvrhost::YcbcrImage picture) { push(std::move(picture)); }

void AsyncSink::copy(kvrmedia::CopyStretch stretch) { push(std::move(stretch)); }

void AsyncSink::convertFrames() {
    while (true) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waiting for room in prepared_ lets a slow writer hold back this thread, then push
            // through a full incoming_.
            changed_.wait(lock, [this] {
                return abandoned_ || error_ || (!incoming_.empty() && prepared_.size() < depth_) ||
                       (closing_ && incoming_.empty());
            });
            if (abandoned_ || error_) return;
            if (incoming_.empty()) {  // closing with nothing left
                converted_ = true;
                changed_.notify_all();
                return;
            }
            item = std::move(incoming_.front());
            incoming_.pop_front();
        }
        changed_.notify_all();
        try {
            kvrmedia::RgbFrame rgb;
            if (auto* stretch = std::get_if<kvrmedia::CopyStretch>(&item)) {
                std::unique_ptr<PreparedFrame> prepared = inner_->prepareCopy(*stretch);
                std::lock_guard<std::mutex> lock(mutex_);
                // The writer may have failed, or the destructor begun, during the unlocked work;
                // the cleared queue must then stay empty.
                if (!error_ && !abandoned_) prepared_.push_back(std::move(prepared));
                changed_.notify_all();
                continue;
            }
            if (auto* host = std::get_if<kvrhost::YcbcrImage>(&item)) {
                StageTimes::Scope scope(times_, StageTimes::convert);
                rgb = toRgb(*host);
            } else {
                rgb = std::move(std::get<kvrmedia::RgbFrame>(item));
            }
            std::unique_ptr<PreparedFrame> prepared = inner_->prepare(std::move(rgb));
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_ && !abandoned_) prepared_.push_back(std::move(prepared));
        } catch (...) {
            fail();
            return;
        }
        changed_.notify_all();
    }
}

void AsyncSink::writeFrames() {
    while (true) {
        std::unique_ptr<PreparedFrame> frame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return abandoned_ || error_ || !prepared_.empty() || converted_; });
            if (abandoned_ || error_ || prepared_.empty()) return;
            frame = std::move(prepared_.front());
            prepared_.pop_front();
        }
        changed_.notify_all();
        try {
            // Can run while the other thread is inside prepare or prepareCopy, so the inner sink
            // must allow both at once.
            inner_->writePrepared(std::move(frame));
        } catch (...) {
            fail();
            return;
        }
    }
}

void AsyncSink::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    converter_.join();
    writer_.join();
    // Comes before the inner finish, so that a failed run is not finished as if complete.
    rethrow();
    inner_->finish();
}

}  // namespace kvrtool
