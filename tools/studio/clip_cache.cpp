/*
 * Keeps opened clips and their decoded frames in one Store that every CachedClip shares, so a clip
 * handed out can outlive the ClipCache itself. A frame request looks in the store first, then
 * decodes under the clip's own lock and files the result. Reader threads do the same ahead of
 * time, taking their work from ahead_ and throwing their results away, since the store keeps them.
 * Where two locks are needed, an entry's decoding lock is taken before the store's mutex;
 * aheadMutex_ is released before a reader decodes.
 */
#include "tools/studio/clip_cache.h"

#include <algorithm>
#include <bit>
#include <list>
#include <map>
#include <tuple>

#include "tools/job/options.h"

namespace kvrstudio {

namespace {

// What a frame is asked by: its index, or its time's bits, and the size.
struct FrameKey {
    // The entry's id, not its name: ids are not reused, so a file that is dropped and opened again
    // never meets frames of its earlier entry.
    uint64_t clip = 0;
    int kind = 0;  // 0 frame(index), 1 frameAt(seconds)
    uint64_t where = 0;
    int width = 0, height = 0;
    bool operator<(const FrameKey& o) const {
        return std::tie(clip, kind, where, width, height) < std::tie(o.clip, o.kind, o.where, o.width, o.height);
    }
};

// Used both when a frame is added and when it is removed, so that stats.bytes comes out even.
uint64_t frameBytesOf(const kvrmedia::RgbFrame& frame) { return frame.rgb.size() + sizeof frame; }

}  // namespace

struct ClipCache::Store {
    // What a clip tells of itself, read once when it is opened: a job
    // asks it without waiting for a frame being decoded.
    struct Shape {
        int width = 0, height = 0;
        double frameRate = 0;
        int64_t frameCount = -1;
        kvrmedia::Rate nominalRate;
        kvrmedia::Ratio sampleAspect;
        kvrmedia::Interlacing interlacing = kvrmedia::Interlacing::progressive;
        kvrmedia::ColourTags colours;
    };
    // The key, id and shape are set before the entry joins the list and stay unchanged after, so
    // they are read without a lock; only the clip needs decoding.
    struct Entry {
        std::string key;
        uint64_t id = 0;
        Shape shape;
        std::mutex decoding;  // one read of the clip at a time
        std::shared_ptr<kvrmedia::Clip> clip;
    };

    uint64_t frameLimit;
    size_t clipLimit;
    mutable std::mutex mutex;  // guards what follows
    uint64_t nextId = 1;
    std::list<std::shared_ptr<Entry>> entries;  // the most recently used first
    using Frames = std::list<std::pair<FrameKey, std::shared_ptr<const kvrmedia::RgbFrame>>>;
    Frames frames;  // the most recently used first
    // Points into frames. Splicing a list leaves its iterators valid, so moving a frame to the
    // front needs no change here, but erasing one must remove it from both.
    std::map<FrameKey, Frames::iterator> index;
    ClipCacheStats stats;

    Store(uint64_t bytes, size_t clips) : frameLimit(bytes), clipLimit(clips) {}

    // The clip of `key`, opened by `open` when it is not open yet.
    template <class Open>
    std::shared_ptr<Entry> entry(const std::string& key, Open&& open) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if ((*it)->key != key) continue;
                std::shared_ptr<Entry> found = *it;
                entries.splice(entries.begin(), entries, it);
                return found;
            }
        }
        auto made = std::make_shared<Entry>();
        made->key = key;
        // Runs with the mutex released, so a slow open does not hold up threads that look for
        // other clips or frames.
        made->clip = open();  // may throw; nothing is kept then
        const kvrmedia::Clip& c = *made->clip;
        made->shape = Shape{c.width(),       c.height(),           c.frameRate(),   c.frameCount(),
                            c.nominalRate(), c.sampleAspectRatio(), c.interlacing(), c.colourTags()};
        std::lock_guard<std::mutex> lock(mutex);
        made->id = nextId++;
        ++stats.opened;
        entries.push_front(made);
        // Clips no job holds go beyond the bound, with their frames.
        for (auto it = std::prev(entries.end()); entries.size() > clipLimit && it != entries.begin();) {
            auto before = std::prev(it);
            // A count of one is the list's own reference. With a limit of 8, a ninth clip pushes
            // out the oldest unheld one; if all are held, the list stays over the limit until a
            // later open.
            if (it->use_count() == 1) {
                dropFrames((*it)->id);
                entries.erase(it);
            }
            it = before;
        }
        return made;
    }

    // The caller must hold the mutex already; taking it here would deadlock entry().
    void dropFrames(uint64_t clip) {
        for (auto it = frames.begin(); it != frames.end();) {
            if (it->first.clip == clip) {
                stats.bytes -= frameBytesOf(*it->second);
                index.erase(it->first);
                it = frames.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::shared_ptr<const kvrmedia::RgbFrame> find(const FrameKey& key) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = index.find(key);
        if (it == index.end()) return nullptr;
        frames.splice(frames.begin(), frames, it->second);
        ++stats.reused;
        return it->second->second;
    }

    // Counts the frame as decoded even when it is then not kept, because it is larger than the
    // whole bound or already there.
    void keep(const FrameKey& key, std::shared_ptr<const kvrmedia::RgbFrame> frame) {
        std::lock_guard<std::mutex> lock(mutex);
        ++stats.decoded;
        const uint64_t bytes = frameBytesOf(*frame);
        if (bytes > frameLimit || index.count(key) != 0) return;
        frames.emplace_front(key, std::move(frame));
        index[key] = frames.begin();
        stats.bytes += bytes;
        // The new frame is at the front and fits the bound alone, so the loop ends before reaching
        // it.
        while (stats.bytes > frameLimit && !frames.empty()) {
            stats.bytes -= frameBytesOf(*frames.back().second);
            index.erase(frames.back().first);
            frames.pop_back();
        }
    }
};

namespace {

// A clip of the cache: its frames come from the cache, else from the one
// open clip of its file (read under that clip's lock) and then are kept.
class CachedClip final : public kvrmedia::Clip {
public:
    CachedClip(std::shared_ptr<ClipCache::Store> store, std::string name, std::shared_ptr<ClipCache::Store::Entry> entry)
        : store_(std::move(store)), name_(std::move(name)) {
        take(std::move(entry));
    }

    int width() const override { return entry_->shape.width; }
    int height() const override { return entry_->shape.height; }
    double frameRate() const override { return entry_->shape.frameRate; }
    int64_t frameCount() const override { return entry_->shape.frameCount; }
    kvrmedia::Rate nominalRate() const override { return entry_->shape.nominalRate; }
    kvrmedia::Ratio sampleAspectRatio() const override { return entry_->shape.sampleAspect; }
    kvrmedia::Interlacing interlacing() const override { return entry_->shape.interlacing; }
    kvrmedia::ColourTags colourTags() const override { return entry_->shape.colours; }

    double duration() override {
        std::lock_guard<std::mutex> lock(entry_->decoding);
        return entry_->clip->duration();
    }
    int64_t missingFrames() override {
        std::lock_guard<std::mutex> lock(entry_->decoding);
        return entry_->clip->missingFrames();
    }

    // Converted frames come from a clip of their own, opened for that
    // conversion: the plain one stays as it is for the jobs that use it.
    bool convertColoursTo(const kvrmedia::ColourTags& to) override {
        // Keyed apart from the plain name, so the converted clip has its own id and its frames are
        // not mixed with unconverted ones.
        const std::string key = name_ + "\n" + to.primaries + "/" + to.transfer + "/" + to.matrix;
        try {
            take(store_->entry(key, [&] {
                std::shared_ptr<kvrmedia::Clip> clip = kvrtool::openInput(name_).clip;
                if (!clip->convertColoursTo(to)) throw kvrmedia::MediaError("cannot convert");
                return clip;
            }));
        } catch (const std::exception&) {
            // take() runs only once entry() has returned, so after a failure this clip still reads
            // its former entry.
            return false;
        }
        return true;
    }

    kvrmedia::RgbFrame frame(int64_t index, int width, int height) override {
        return cached(FrameKey{entry_->id, 0, static_cast<uint64_t>(index), width, height},
                      [&](kvrmedia::Clip& clip) { return clip.frame(index, width, height); });
    }

    // Keyed by the time's exact bits: two times that differ in the last bit are cached apart, even
    // if they show the same picture.
    kvrmedia::RgbFrame frameAt(double seconds, int width, int height) override {
        return cached(FrameKey{entry_->id, 1, std::bit_cast<uint64_t>(seconds), width, height},
                      [&](kvrmedia::Clip& clip) { return clip.frameAt(seconds, width, height); });
    }

private:
    template <class Read>
    kvrmedia::RgbFrame cached(const FrameKey& key, Read&& read) {
        if (auto kept = store_->find(key)) return *kept;
        std::lock_guard<std::mutex> lock(entry_->decoding);
        if (auto kept = store_->find(key)) return *kept;  // read meanwhile by another thread
        auto frame = std::make_shared<const kvrmedia::RgbFrame>(read(*entry_->clip));
        store_->keep(key, frame);
        // Callers get a copy, so changing it leaves the cached frame as it was.
        return *frame;
    }

    void take(std::shared_ptr<ClipCache::Store::Entry> entry) { entry_ = std::move(entry); }

    std::shared_ptr<ClipCache::Store> store_;
    std::string name_;
    std::shared_ptr<ClipCache::Store::Entry> entry_;
};

}  // namespace

ClipCache::ClipCache(uint64_t frameBytes, size_t openClips) : store_(std::make_shared<Store>(frameBytes, openClips)) {
    // Started in the body, when the members the readers use are all constructed.
    for (size_t r = 0; r < kReaders; ++r) readers_.emplace_back([this, r] { runAhead(r); });
}

ClipCache::~ClipCache() {
    {
        std::lock_guard<std::mutex> lock(aheadMutex_);
        // Set under the lock, so a reader about to wait cannot miss the wake-up. The join then
        // lasts until any frame being decoded is finished.
        stopping_ = true;
        ++ahead_.generation;
    }
    aheadChanged_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

kvrtool::ClipInput ClipCache::open(const std::string& name) {
    std::shared_ptr<Store::Entry> entry = store_->entry(name, [&] { return kvrtool::openInput(name).clip; });
    kvrtool::ClipInput input;
    input.name = name;
    input.clip = std::make_shared<CachedClip>(store_, name, std::move(entry));
    return input;
}

void ClipCache::readAhead(std::vector<std::shared_ptr<kvrmedia::Clip>> clips, int64_t first, int count, int64_t total,
                          int width, int height) {
    total = std::max<int64_t>(1, total);
    // Brings any start into 0 to total - 1, negative ones too: with 100 frames, -3 becomes 97 and
    // 205 becomes 5.
    first = ((first % total) + total) % total;
    // No more than one round, or the same frames would be asked for twice.
    count = static_cast<int>(std::min<int64_t>(count, total));
    {
        std::lock_guard<std::mutex> lock(aheadMutex_);
        const uint64_t generation = ahead_.generation + 1;
        if (clips.size() > kReaders) clips.resize(kReaders);
        // Replacing the whole plan sets every reader's progress back to 0; the new generation
        // tells a reader still decoding that its frame belonged to the old plan.
        ahead_ = Ahead{std::move(clips), first, total, count, width, height, {}, generation};
    }
    aheadChanged_.notify_all();
}

void ClipCache::pause() {
    std::lock_guard<std::mutex> lock(aheadMutex_);
    ++ahead_.generation;
    ahead_.count = 0;
    ahead_.clips.clear();
}

void ClipCache::pauseUnlessAhead(int64_t frame) {
    std::lock_guard<std::mutex> lock(aheadMutex_);
    // Near where the readers are: they will have it soonest. Further on
    // or behind, a reader's clip would have to seek there and back.
    int done = ahead_.count;
    // The slowest reader counts, since a preview needs the frame from every clip.
    for (size_t r = 0; r < ahead_.clips.size() && r < kReaders; ++r) done = std::min(done, ahead_.done[r]);
    // The distance from the plan's start, going round the end. With first 10, total 100, count 12
    // and 3 done, frame 14 is at 4, within 3 to 6, and reading goes on; frame 17 is at 7 and stops
    // it.
    const int64_t from = ((frame - ahead_.first) % ahead_.total + ahead_.total) % ahead_.total;
    if (from < ahead_.count && from >= done && from < done + kNearReaders) return;  // on its way
    ++ahead_.generation;
    ahead_.count = 0;
    ahead_.clips.clear();
}

// Needs no lock: the limit is set at construction and not changed after.
uint64_t ClipCache::frameBound() const { return store_->frameLimit; }

ClipCacheStats ClipCache::stats() const {
    std::lock_guard<std::mutex> lock(store_->mutex);
    return store_->stats;
}

// The loop of one reader thread. It holds aheadMutex_ except while decoding, so readAhead() and
// pause() need not wait for a frame.
void ClipCache::runAhead(size_t reader) {
    std::unique_lock<std::mutex> lock(aheadMutex_);
    for (;;) {
        aheadChanged_.wait(lock, [this, reader] {
            return stopping_ || (reader < ahead_.clips.size() && ahead_.done[reader] < ahead_.count);
        });
        if (stopping_) return;
        const uint64_t generation = ahead_.generation;
        // A copy of the pointer keeps the clip alive if the plan is replaced during the decoding.
        const std::shared_ptr<kvrmedia::Clip> clip = ahead_.clips[reader];
        const int64_t frame = (ahead_.first + ahead_.done[reader]) % ahead_.total;
        const int width = ahead_.width, height = ahead_.height;
        lock.unlock();
        try {
            clip->frame(frame, width, height);  // kept by the cache
        } catch (const std::exception&) {
            // the preview that needs the frame says what is wrong
        }
        lock.lock();
        // Without this test a reader returning from an old plan would skip the first frame of the
        // new one. A frame that failed counts as done too, so it is not tried over and over.
        if (ahead_.generation == generation) ++ahead_.done[reader];
    }
}

}  // namespace kvrstudio
