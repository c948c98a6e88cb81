// The worker pool: every task exactly once, the call returning only when
// all are done (handed out one by one or by ranges), on pools stopped and
// started again; the worker count
// from the affinity mask and KVR_THREADS.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "render/worker_pool.h"

namespace {

struct Tally {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> done{0};
    explicit Tally(int count) : runs(count) {}
};

void countTask(void* data, int32_t index, int32_t worker) {
    Tally& tally = *static_cast<Tally*>(data);
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, kvr::workerCount());
    tally.runs[index].fetch_add(1);
    tally.done.fetch_add(1);
}

TEST(WorkerPool, EveryTaskOnceAndDoneOnReturnAcrossRestarts) {
    for (int round = 0; round < 2000; ++round) {
        // Started again right after the last batch of the previous pool:
        // its new threads meet the batch counter where it was left, while
        // the first batch of the new pool begins.
        ASSERT_EQ(kvr::startWorkers(4), 4);
        // Plain batches, then batches by ranges: more tasks than workers
        // in ranges of unequal sizes, and fewer tasks than workers.
        for (int batch = 0; batch < 4; ++batch) {
            const int count = batch < 2 ? 64 + batch * 5 : (batch == 2 ? 67 : 3);
            Tally tally(count);
            if (batch < 2)
                kvr::runTasks(count, countTask, &tally);
            else
                kvr::runTasksByRange(count, countTask, &tally);
            ASSERT_EQ(tally.done.load(), count) << "round " << round << " batch " << batch;
            for (int k = 0; k < count; ++k) ASSERT_EQ(tally.runs[k].load(), 1);
        }
    }
    kvr::stopWorkers();
    EXPECT_EQ(kvr::workerCount(), 1);

    // Without a pool, the calling thread runs them in order.
    std::vector<int> order;
    kvr::runTasks(
        4, [](void* data, int32_t index, int32_t worker) {
            EXPECT_EQ(worker, 0);
            static_cast<std::vector<int>*>(data)->push_back(index);
        },
        &order);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Batches that follow each other at once (the threads still looking for
// work) and after pauses long enough for every thread to have gone to
// sleep, with the calling thread's own work beside them.
TEST(WorkerPool, BatchesAfterPausesWakeSleepingThreads) {
    ASSERT_EQ(kvr::startWorkers(4), 4);
    for (int round = 0; round < 40; ++round) {
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        Tally tally(37);
        std::atomic<int> callerRuns{0};
        kvr::runTasksBeside(
            37, countTask, &tally, [](void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); },
            &callerRuns);
        ASSERT_EQ(tally.done.load(), 37) << "round " << round;
        ASSERT_EQ(callerRuns.load(), 1);
        for (int k = 0; k < 37; ++k) ASSERT_EQ(tally.runs[k].load(), 1);
    }
    kvr::stopWorkers();
}

TEST(WorkerPool, CountFromTheAffinityMaskCappedBySetting) {
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int available = std::min(CPU_COUNT(&cpus), static_cast<int>(kvr::kMaxWorkers));
    EXPECT_EQ(kvr::chooseWorkerCount(nullptr), available);
    EXPECT_EQ(kvr::chooseWorkerCount(""), available);
    EXPECT_EQ(kvr::chooseWorkerCount("1"), 1);
    EXPECT_EQ(kvr::chooseWorkerCount("100000"), available);
    for (const char* ignored : {"0", "-3", "two", "2x", " "}) EXPECT_EQ(kvr::chooseWorkerCount(ignored), available) << ignored;

    // A process allowed one processor gets one worker whatever it asks.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(kvr::chooseWorkerCount("8"), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
}

}  // namespace
