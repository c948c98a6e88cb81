/*
 * Reads one clip's frames on a second thread and hands them out as fields. run fills ready_ in
 * step order, up to kReadAhead items, while prepare drops passed items, takes the one covering its
 * step into current_, and field cuts fields from that. A frame outside the read-ahead goes through
 * request_ and answer_, still read on the feed's thread. Both sides share mutex_ and changed_, and
 * neither holds the lock while a frame is decoded.
 */
#include "tools/job/feed.h"

#include "tools/job/command_errors.h"
#include "tools/job/options.h"
#include "tools/job/transition_job.h"

namespace kvrtool {

namespace {
// Frames read ahead at most: enough to keep the plug-in busy while a
// frame is decoded, few enough that 4K frames do not pile up.
constexpr size_t kReadAhead = 2;
}  // namespace

FieldFeed::FieldFeed(const ClipInput& input, int width, int height, FieldOrder order, uint32_t first,
                     uint32_t end, std::function<uint32_t(uint32_t)> hostIndex, StageTimes* times)
    : clip_(input.clip),
      name_(input.name),
      firstFrame_(input.first),
      width_(width),
      height_(height),
      order_(order),
      end_(end),
      hostIndex_(std::move(hostIndex)),
      times_(times),
      cursor_(first) {
    // Started last, when every member that run uses has been set.
    thread_ = std::thread([this] { run(); });
}

FieldFeed::~FieldFeed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The join waits for a read in progress; run sees stopping_ when it next waits.
    thread_.join();
}

// With firstFrame_ 10, index 5 gives frame 12 when interlaced (10 + 5 / 2) and 15 when
// progressive.
int64_t FieldFeed::frameOfIndex(uint32_t index) const {
    return firstFrame_ + index / static_cast<uint32_t>(fieldsPerFrame(order_));
}

int64_t FieldFeed::frameOfStep(uint32_t step) const {
    return frameOfIndex(hostIndex_ ? hostIndex_(step) : step);
}

// Errors are kept as text in the item, because an exception leaving the thread would end the
// program; prepare throws them on the caller's side.
FieldFeed::Item FieldFeed::read(int64_t frame) {
    Item item;
    item.frame = frame;
    try {
        kvrmedia::RgbFrame rgb;
        {
            StageTimes::Scope scope(times_, StageTimes::decode);
            rgb = clip_->frame(frame, width_, height_);
        }
        StageTimes::Scope scope(times_, StageTimes::convert);
        item.picture = toYcbcr(rgb);
    } catch (const kvrmedia::MediaError& error) {
        item.error = "cannot read " + name_ + ": " + mediaReason(error.what(), name_);
    } catch (const std::exception& error) {
        item.error = "cannot read " + name_ + ": " + error.what();
    }
    return item;
}

void FieldFeed::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] {
            return stopping_ || request_ || (cursor_ < end_ && ready_.size() < kReadAhead);
        });
        if (stopping_) return;
        // A request goes before the read-ahead, since the render thread is blocked until it is
        // answered.
        if (request_) {
            const int64_t frame = *request_;
            request_.reset();
            lock.unlock();
            Item item = read(frame);
            lock.lock();
            answer_ = std::move(item);
            changed_.notify_all();
            continue;
        }
        // The next frame of the plan, with every following step that shows it.
        const uint32_t begin = cursor_;
        const int64_t frame = frameOfStep(begin);
        uint32_t stepEnd = begin + 1;
        while (stepEnd < end_ && frameOfStep(stepEnd) == frame) ++stepEnd;
        lock.unlock();
        Item item = read(frame);
        item.stepBegin = begin;
        item.stepEnd = stepEnd;
        lock.lock();
        ready_.push_back(std::move(item));
        // Moved only once the item is in ready_: while a step is being read it still counts as
        // coming, so prepare waits for it instead of asking for a second read.
        cursor_ = stepEnd;
        changed_.notify_all();
    }
}

FieldFeed::Item FieldFeed::readOnItsOwn(int64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    request_ = frame;
    answer_.reset();
    changed_.notify_all();
    changed_.wait(lock, [this] { return answer_.has_value(); });
    Item item = std::move(*answer_);
    answer_.reset();
    return item;
}

void FieldFeed::prepare(uint32_t step) {
    const int64_t frame = frameOfStep(step);
    if (!current_ || current_->frame != frame) {
        StageTimes::Scope scope(times_, StageTimes::wait);
        std::optional<Item> taken;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (true) {
                // Frames of steps already passed are not needed any more.
                while (!ready_.empty() && ready_.front().stepEnd <= step) ready_.pop_front();
                // Dropping items may have made room, which the feed's thread is waiting for.
                changed_.notify_all();
                if (!ready_.empty()) {
                    // The front item ends after this step, so if it also begins at or before it,
                    // it shows the step.
                    if (ready_.front().stepBegin <= step) {
                        taken = std::move(ready_.front());
                        ready_.pop_front();
                        changed_.notify_all();
                    }
                    break;  // else a step behind the read-ahead
                }
                if (step < cursor_ || step >= end_) break;  // outside what is read ahead
                changed_.wait(lock);
            }
        }
        // Called after the lock's block has ended, because readOnItsOwn takes mutex_ itself.
        current_ = taken ? std::move(taken) : readOnItsOwn(frame);
    }
    // The failed item stays in current_, so asking again for the same frame throws without another
    // read.
    if (!current_->error.empty()) throw Failure(current_->error);
}

// Takes the host's index, not a step, so hostIndex_ is not applied. After prepare for the same
// frame, current_ is used without waiting.
kvrhost::YcbcrImage FieldFeed::field(uint32_t index) {
    const int64_t frame = frameOfIndex(index);
    if (!current_ || current_->frame != frame) {
        StageTimes::Scope scope(times_, StageTimes::wait);
        current_ = readOnItsOwn(frame);
    }
    if (!current_->error.empty()) {
        return kvrhost::solidImage(width_, fieldHeight(), kvrhost::Ycbcr{128, 128, 128});
    }
    return fieldOf(current_->picture, order_, index);
}

}  // namespace kvrtool
