#include "render/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace kvr {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;      // a new batch of tasks, or stop
    std::condition_variable finished;  // the last worker left the batch
    uint64_t batch = 0;
    bool stopping = false;
    int32_t busy = 0;  // pool threads still in the current batch

    Task task = nullptr;
    void* data = nullptr;
    int32_t taskCount = 0;
    std::atomic<int32_t> next{0};

    std::thread threads[kMaxWorkers];
    int32_t threadCount = 0;  // threads beside the calling thread
};

Pool pool;

void runAvailable(Task task, void* data, int32_t taskCount, int32_t worker) {
    for (;;) {
        const int32_t index = pool.next.fetch_add(1);
        if (index >= taskCount) return;
        task(data, index, worker);
    }
}

// `seen` is the batch that was current when the thread was started: a
// pool started again after a stop must not take the last batch of the
// previous one for new work.
void workerLoop(int32_t worker, uint64_t seen) {
    for (;;) {
        Task task;
        void* data;
        int32_t count;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.wake.wait(lock, [&] { return pool.stopping || pool.batch != seen; });
            if (pool.stopping) return;
            seen = pool.batch;
            task = pool.task;
            data = pool.data;
            count = pool.taskCount;
        }
        runAvailable(task, data, count, worker);
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.busy == 0) pool.finished.notify_one();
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
    uint64_t current;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        current = pool.batch;
    }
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
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.threadCount == 0) return;
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (int32_t k = 0; k < pool.threadCount; ++k) pool.threads[k].join();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.threadCount = 0;
    pool.stopping = false;
}

int32_t workerCount() { return pool.threadCount + 1; }

void runTasks(int32_t taskCount, Task task, void* data) { runTasksBeside(taskCount, task, data, nullptr, nullptr); }

void runTasksBeside(int32_t taskCount, Task task, void* data, void (*callerWork)(void*), void* callerData) {
    if (taskCount <= 0) {
        if (callerWork != nullptr) callerWork(callerData);
        return;
    }
    if (pool.threadCount == 0 || (taskCount == 1 && callerWork == nullptr)) {
        if (callerWork != nullptr) callerWork(callerData);
        for (int32_t index = 0; index < taskCount; ++index) task(data, index, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.task = task;
        pool.data = data;
        pool.taskCount = taskCount;
        pool.next.store(0);
        pool.busy = pool.threadCount;
        ++pool.batch;
    }
    pool.wake.notify_all();
    if (callerWork != nullptr) callerWork(callerData);
    runAvailable(task, data, taskCount, 0);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.finished.wait(lock, [] { return pool.busy == 0; });
}

}  // namespace kvr
