#include "fuzz/working_buffers.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "fuzz/fuzz_support.h"

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* p);
extern "C" void* __real_realloc(void* p, size_t size);

namespace kvrfuzz {

namespace {

struct Pooled {
    uint8_t* p = nullptr;
    size_t size = 0;
    size_t usable = 0;  // what the current holder may touch
    bool inUse = false;
};

constexpr int kPoolSize = 32;

struct Pool {
    std::mutex lock;
    Pooled entries[kPoolSize];
    size_t usable = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: frees may come after exit starts
    return *p;
}

size_t roundUp(size_t n) { return (n + 7) & ~size_t{7}; }

// Hands out `e` with `usable` bytes open to its holder.
void* handOut(Pooled& e, size_t usable) {
    if (usable == 0 || usable > e.size) usable = e.size;
    usable = roundUp(usable) < e.size ? roundUp(usable) : e.size;
    if (e.usable != usable) {
        // The tail beyond the usable part stays poisoned while it is held.
        ASAN_UNPOISON_MEMORY_REGION(e.p, e.size);
        ASAN_POISON_MEMORY_REGION(e.p + usable, e.size - usable);
        e.usable = usable;
    } else {
        ASAN_UNPOISON_MEMORY_REGION(e.p, usable);
    }
    std::memset(e.p, 0xbe, usable < kFillBytes ? usable : kFillBytes);
    e.inUse = true;
    return e.p;
}

Pooled* find(Pool& pl, const void* p) {
    for (Pooled& e : pl.entries) {
        if (e.p != nullptr && e.p == p) return &e;
    }
    return nullptr;
}

void* allocate(size_t size) {
    Pool& pl = pool();
    std::lock_guard<std::mutex> hold(pl.lock);
    Pooled* empty = nullptr;
    for (Pooled& e : pl.entries) {
        if (e.p != nullptr && !e.inUse && e.size == size) return handOut(e, pl.usable);
        if (e.p == nullptr && empty == nullptr) empty = &e;
    }
    void* fresh = __real_malloc(size);
    if (fresh == nullptr || empty == nullptr) return fresh;  // a full pool: not pooled
    empty->p = static_cast<uint8_t*>(fresh);
    empty->size = size;
    empty->usable = size;  // as the sanitizer hands it out
    return handOut(*empty, pl.usable);
}

// True when `p` was pooled (and is now poisoned and free for reuse).
bool release(void* p) {
    Pool& pl = pool();
    std::lock_guard<std::mutex> hold(pl.lock);
    Pooled* e = find(pl, p);
    if (e == nullptr) return false;
    if (!e->inUse) finding("a pooled working buffer freed twice");
    ASAN_POISON_MEMORY_REGION(e->p, e->usable);
    e->inUse = false;
    return true;
}

// The bytes of pooled `p` its holder could use, or 0 when `p` is not pooled.
size_t pooledUsable(const void* p) {
    Pool& pl = pool();
    std::lock_guard<std::mutex> hold(pl.lock);
    const Pooled* e = find(pl, p);
    if (e == nullptr) return 0;
    if (!e->inUse) finding("a freed pooled working buffer reallocated");
    return e->usable;
}

}  // namespace

void setUsableBytes(size_t bytes) {
    Pool& pl = pool();
    std::lock_guard<std::mutex> hold(pl.lock);
    pl.usable = bytes;
}

int pooledBuffersInUse() {
    Pool& pl = pool();
    std::lock_guard<std::mutex> hold(pl.lock);
    int n = 0;
    for (const Pooled& e : pl.entries) n += e.inUse ? 1 : 0;
    return n;
}

}  // namespace kvrfuzz

extern "C" void* __wrap_malloc(size_t size) {
    if (size < kvrfuzz::kPooledFrom) return __real_malloc(size);
    return kvrfuzz::allocate(size);
}

extern "C" void __wrap_free(void* p) {
    if (p == nullptr) return;
    if (!kvrfuzz::release(p)) __real_free(p);
}

extern "C" void* __wrap_realloc(void* p, size_t size) {
    const size_t usable = p != nullptr ? kvrfuzz::pooledUsable(p) : 0;
    if (usable == 0) return __real_realloc(p, size);
    void* moved = __wrap_malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, usable < size ? usable : size);
    __wrap_free(p);
    return moved;
}
