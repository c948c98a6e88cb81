#include "render/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <emmintrin.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace kvr {

namespace {

// How long a thread that has run out of work keeps looking for more before
// it sleeps: the phases of one field follow each other within a few
// microseconds, and a thread that is still looking starts on the next at
// once, without a wake-up through the kernel (tens of microseconds). For
// kSpinTime it looks without pause; after that, up to kYieldTime, it gives
// the processor to any other thread that wants it between looks, which
// keeps the pool awake from one field to the next of a host that asks for
// them one after another without costing that host's threads their time.
constexpr auto kSpinTime = std::chrono::microseconds(200);
constexpr auto kYieldTime = std::chrono::microseconds(2000);

// Looks at `word` until it differs from `seen`, for about kYieldTime, then
// sleeps on it (counted in `sleepers`, so that whoever changes it knows to
// wake the sleepers). Returns the new value.
uint32_t awaitChange(const std::atomic<uint32_t>& word, uint32_t seen, std::atomic<int32_t>& sleepers) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t spins = 0;; ++spins) {
        const uint32_t value = word.load(std::memory_order_acquire);
        if (value != seen) return value;
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() - start >= kSpinTime) break;
        _mm_pause();
    }
    for (;;) {
        const uint32_t value = word.load(std::memory_order_acquire);
        if (value != seen) return value;
        if (std::chrono::steady_clock::now() - start >= kYieldTime) break;
        sched_yield();
    }
    for (;;) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        word.wait(seen, std::memory_order_seq_cst);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        const uint32_t value = word.load(std::memory_order_acquire);
        if (value != seen) return value;
    }
}

// Changes `word` to `value` and wakes whoever sleeps on it.
void announce(std::atomic<uint32_t>& word, uint32_t value, const std::atomic<int32_t>& sleepers) {
    word.store(value, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0) word.notify_all();
}

struct alignas(64) Pool {
    // Written by the calling thread before it announces a batch, read by
    // the pool's threads after they see it.
    Task task = nullptr;
    void* data = nullptr;
    int32_t taskCount = 0;
    bool stopping = false;
    std::thread threads[kMaxWorkers];
    int32_t threadCount = 0;  // threads beside the calling thread

    // A new batch of tasks, or stop: the count of batches announced.
    alignas(64) std::atomic<uint32_t> batch{0};
    std::atomic<int32_t> batchSleepers{0};
    // The next task nobody has taken; in a batch by ranges, how many of
    // each worker's range were handed out (or more).
    alignas(64) std::atomic<int32_t> next{0};
    bool byRange = false;
    struct alignas(64) Range {
        std::atomic<int32_t> taken{0};
    };
    Range ranges[kMaxWorkers];
    // Pool threads still in the current batch; `left` counts batches every
    // pool thread has left, for the calling thread to wait on.
    alignas(64) std::atomic<int32_t> busy{0};
    std::atomic<uint32_t> left{0};
    std::atomic<int32_t> leftSleepers{0};
};

Pool pool;

int32_t rangeStart(int32_t taskCount, int32_t range, int32_t ranges) {
    return static_cast<int32_t>(static_cast<int64_t>(taskCount) * range / ranges);
}

void runAvailable(Task task, void* data, int32_t taskCount, int32_t worker) {
    if (!pool.byRange) {
        for (;;) {
            const int32_t index = pool.next.fetch_add(1, std::memory_order_relaxed);
            if (index >= taskCount) return;
            task(data, index, worker);
        }
    }
    // The worker's own range first, then each range after it in turn.
    const int32_t ranges = pool.threadCount + 1;
    for (int32_t k = 0; k < ranges; ++k) {
        const int32_t range = (worker + k) % ranges;
        const int32_t first = rangeStart(taskCount, range, ranges);
        const int32_t size = rangeStart(taskCount, range + 1, ranges) - first;
        std::atomic<int32_t>& taken = pool.ranges[range].taken;
        while (taken.load(std::memory_order_relaxed) < size) {
            const int32_t index = taken.fetch_add(1, std::memory_order_relaxed);
            if (index >= size) break;
            task(data, first + index, worker);
        }
    }
}

// `seen` is the batch that was current when the thread was started: a
// pool started again after a stop must not take the last batch of the
// previous one for new work.
void workerLoop(int32_t worker, uint32_t seen) {
    for (;;) {
        seen = awaitChange(pool.batch, seen, pool.batchSleepers);
        if (pool.stopping) return;
        runAvailable(pool.task, pool.data, pool.taskCount, worker);
        if (pool.busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
            announce(pool.left, seen, pool.leftSleepers);
    }
}

// Joins the threads when the library is unloaded or the process ends
// without a tear-down, so that no thread outlives the code it runs.
struct PoolGuard {
    ~PoolGuard() { stopWorkers(); }
};
PoolGuard guard;

int32_t processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

}  // namespace

int32_t chooseWorkerCount(const char* threadsSetting) {
    int32_t count = processorsAvailable();
    if (threadsSetting != nullptr && *threadsSetting != '\0') {
        char* end = nullptr;
        errno = 0;
        const long cap = std::strtol(threadsSetting, &end, 10);
        if (errno == 0 && end != threadsSetting && *end == '\0' && cap >= 1 && cap < count) {
            count = static_cast<int32_t>(cap);
        }
    }
    return count > kMaxWorkers ? kMaxWorkers : count;
}

int32_t startWorkers(int32_t count) {
    stopWorkers();
    if (count > kMaxWorkers) count = kMaxWorkers;
    // The threads take no signals: the host's threads keep receiving them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const uint32_t current = pool.batch.load(std::memory_order_acquire);
    for (int32_t worker = 1; worker < count; ++worker) {
        try {
            pool.threads[worker - 1] = std::thread(workerLoop, worker, current);
        } catch (const std::system_error&) {
            break;
        }
        pool.threadCount = worker;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pool.threadCount + 1;
}

void stopWorkers() {
    if (pool.threadCount == 0) return;
    pool.stopping = true;
    announce(pool.batch, pool.batch.load(std::memory_order_relaxed) + 1, pool.batchSleepers);
    for (int32_t k = 0; k < pool.threadCount; ++k) pool.threads[k].join();
    pool.threadCount = 0;
    pool.stopping = false;
}

int32_t workerCount() { return pool.threadCount + 1; }

namespace {

void runBatch(int32_t taskCount, Task task, void* data, void (*callerWork)(void*), void* callerData, bool byRange) {
    if (taskCount <= 0) {
        if (callerWork != nullptr) callerWork(callerData);
        return;
    }
    if (pool.threadCount == 0 || (taskCount == 1 && callerWork == nullptr)) {
        if (callerWork != nullptr) callerWork(callerData);
        for (int32_t index = 0; index < taskCount; ++index) task(data, index, 0);
        return;
    }
    pool.task = task;
    pool.data = data;
    pool.taskCount = taskCount;
    pool.next.store(0, std::memory_order_relaxed);
    pool.byRange = byRange;
    if (byRange)
        for (int32_t range = 0; range <= pool.threadCount; ++range)
            pool.ranges[range].taken.store(0, std::memory_order_relaxed);
    pool.busy.store(pool.threadCount, std::memory_order_relaxed);
    const uint32_t before = pool.left.load(std::memory_order_relaxed);
    announce(pool.batch, pool.batch.load(std::memory_order_relaxed) + 1, pool.batchSleepers);
    if (callerWork != nullptr) callerWork(callerData);
    runAvailable(task, data, taskCount, 0);
    awaitChange(pool.left, before, pool.leftSleepers);
}

}  // namespace

void runTasks(int32_t taskCount, Task task, void* data) { runBatch(taskCount, task, data, nullptr, nullptr, false); }

void runTasksBeside(int32_t taskCount, Task task, void* data, void (*callerWork)(void*), void* callerData) {
    runBatch(taskCount, task, data, callerWork, callerData, false);
}

void runTasksByRange(int32_t taskCount, Task task, void* data, void (*callerWork)(void*), void* callerData) {
    runBatch(taskCount, task, data, callerWork, callerData, true);
}

}  // namespace kvr
