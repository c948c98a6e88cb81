// One clip fed to the host field by field. The clip is read on a thread of
// its own that decodes and converts the frames of the coming fields ahead
// of the plug-in, a few at a time; the render thread only takes finished
// frames. Nothing on the feed's thread calls the host or the plug-in.
#ifndef KVR_TOOLS_JOB_FEED_H
#define KVR_TOOLS_JOB_FEED_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/host.h"
#include "tools/job/convert.h"
#include "tools/job/timings.h"

namespace kvrtool {

struct ClipInput;

class FieldFeed {
public:
    // Field `index` of the clip as the host counts it shows the clip's frame
    // input.first + index / fields per frame. The feed reads ahead for the
    // steps first..end-1 (the fields of a job, in order); step s needs the
    // host's field hostIndex(s) (s itself when hostIndex is empty). `times`
    // (may be null) gets the decoding, converting and waiting.
    FieldFeed(const ClipInput& input, int width, int height, FieldOrder order, uint32_t first,
              uint32_t end, std::function<uint32_t(uint32_t)> hostIndex, StageTimes* times);
    ~FieldFeed();  // stops the thread after the frame it is working on
    FieldFeed(const FieldFeed&) = delete;
    FieldFeed& operator=(const FieldFeed&) = delete;

    // Waits for the frame of step `step`; throws Failure naming the clip
    // when it cannot be read. Steps in order are taken from the read-ahead;
    // any other step is read on its own.
    void prepare(uint32_t step);

    // The field the host lends for `index`; called from inside the plug-in,
    // so it never throws: a frame that cannot be read shows as mid grey.
    kvrhost::YcbcrImage field(uint32_t index);

    int fieldHeight() const { return order_ == FieldOrder::progressive ? height_ : height_ / 2; }

private:
    // A decoded frame and the steps [stepBegin, stepEnd) that show it.
    struct Item {
        int64_t frame = -1;
        uint32_t stepBegin = 0, stepEnd = 0;
        kvrhost::YcbcrImage picture;
        std::string error;  // set when the frame could not be read
    };

    int64_t frameOfStep(uint32_t step) const;
    int64_t frameOfIndex(uint32_t index) const;
    Item read(int64_t frame);          // on the feed's thread
    Item readOnItsOwn(int64_t frame);  // asks the feed's thread and waits
    void run();                        // the feed's thread

    // Fixed at construction.
    std::shared_ptr<kvrmedia::Clip> clip_;
    std::string name_;
    int64_t firstFrame_;
    int width_, height_;
    FieldOrder order_;
    uint32_t end_;
    std::function<uint32_t(uint32_t)> hostIndex_;
    StageTimes* times_;

    // Shared with the feed's thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> ready_;             // read ahead, in step order
    uint32_t cursor_;                    // the first step not yet in ready_
    std::optional<int64_t> request_;     // a frame to read on its own
    std::optional<Item> answer_;         // ... and what came of it
    bool stopping_ = false;

    // The render thread's own.
    std::optional<Item> current_;

    std::thread thread_;
};

}  // namespace kvrtool

#endif
