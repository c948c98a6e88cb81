// The clips the studio's previews read, kept open between previews with
// their decoded frames: moving the slider back and forth or playing
// decodes each frame once, not every clip for every preview. The frames
// are kept within a bound on their bytes, the least recently used going
// first, and so are the open clips. While the page plays, the frames of
// the coming fields are decoded ahead on threads of the cache's own, one
// for each clip (they never call the host or a plug-in).
#ifndef KVR_TOOLS_STUDIO_CLIP_CACHE_H
#define KVR_TOOLS_STUDIO_CLIP_CACHE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/job/transition_job.h"
#include "tools/media/media.h"

namespace kvrstudio {

struct ClipCacheStats {
    uint64_t opened = 0;     // clips opened from their files
    uint64_t decoded = 0;    // frames decoded
    uint64_t reused = 0;     // frames given from the cache
    uint64_t bytes = 0;      // the frames' bytes kept now
};

class ClipCache {
public:
    static constexpr uint64_t kDefaultFrameBytes = uint64_t{256} << 20;
    static constexpr size_t kDefaultOpenClips = 8;

    explicit ClipCache(uint64_t frameBytes = kDefaultFrameBytes, size_t openClips = kDefaultOpenClips);
    ~ClipCache();  // stops the read-ahead thread
    ClipCache(const ClipCache&) = delete;
    ClipCache& operator=(const ClipCache&) = delete;

    // A clip by name as kvrtool::openInput opens it (the same checks and
    // failures), opened once and then shared: every frame asked of it is
    // decoded once and then given from the cache. Safe to read from
    // several threads (one at a time per clip).
    kvrtool::ClipInput open(const std::string& name);

    // Decodes `count` frames of each clip (as a job gives them: retimed
    // and fitted) at `width` x `height` ahead of their previews, from
    // frame `first` on, going round to frame 0 after frame `total` - 1
    // (the transition's frames), one clip to a thread. A later call
    // replaces what is still to do; pause() stops it at once (after the
    // frame being decoded) until the next call.
    void readAhead(std::vector<std::shared_ptr<kvrmedia::Clip>> clips, int64_t first, int count, int64_t total,
                   int width, int height);
    void pause();
    // The same unless `frame` is one of the next few being decoded ahead:
    // then the preview that needs it takes it as it comes (playing).
    void pauseUnlessAhead(int64_t frame);

    ClipCacheStats stats() const;
    uint64_t frameBound() const;  // bytes

    struct Store;

private:
    std::shared_ptr<Store> store_;
    void runAhead(size_t reader);

    // Clips up to kReaders read ahead at once, reader r taking clip r.
    static constexpr size_t kReaders = 3;
    static constexpr int kNearReaders = 4;  // frames a preview waits for the readers to reach
    struct Ahead {
        std::vector<std::shared_ptr<kvrmedia::Clip>> clips;
        int64_t first = 0, total = 1;
        int count = 0, width = 0, height = 0;
        int done[kReaders] = {};
        uint64_t generation = 0;
    };
    std::mutex aheadMutex_;
    std::condition_variable aheadChanged_;
    Ahead ahead_;
    bool stopping_ = false;
    std::vector<std::thread> readers_;
};

}  // namespace kvrstudio

#endif
