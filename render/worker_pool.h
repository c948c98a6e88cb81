// The renderer's worker threads: one pool per loaded library, started at
// set-up and joined at tear-down. A field's work is split into tasks that
// the pool's threads and the calling thread run together; the call that
// hands them out returns when every task is done. Tasks never call the
// host: every host call stays on the calling thread.
#ifndef KVR_RENDER_WORKER_POOL_H
#define KVR_RENDER_WORKER_POOL_H

#include <cstdint>

namespace kvr {

// The most threads the pool runs, the calling thread included.
inline constexpr int32_t kMaxWorkers = 64;

// How many threads a pool should use: the processors this process may run
// on (its affinity mask), capped by a whole number 1 or more in
// `threadsSetting` (the KVR_THREADS environment variable; null, empty or
// not such a number caps nothing), and by kMaxWorkers.
int32_t chooseWorkerCount(const char* threadsSetting);

// Starts `count` - 1 threads beside the calling thread (count is clamped
// to 1 .. kMaxWorkers); fewer when the system refuses more. Stops a pool
// that is running first. Returns the number of workers, at least 1.
int32_t startWorkers(int32_t count);

// Joins every thread of the pool; afterwards tasks run on the calling
// thread alone. Safe when no pool runs.
void stopWorkers();

// Workers that run tasks, the calling thread included: 1 without a pool.
int32_t workerCount();

// A task: `index` is the task's number, `worker` the running worker's
// (0 for the calling thread, below workerCount()).
using Task = void (*)(void* data, int32_t index, int32_t worker);

// Runs task(data, index, worker) for every index in 0 .. taskCount - 1,
// each exactly once, and returns when all are done. With one worker the
// calling thread runs them in index order. Not reentrant.
void runTasks(int32_t taskCount, Task task, void* data);

// The same, for tasks whose data lies in the order of their indices (rows
// of a picture, top to bottom): the indices are split into one range per
// worker and each worker runs the tasks of its own range first, then takes
// those left in the others. So a worker runs the same tasks batch after
// batch as far as the work allows, with their data in its cache. With
// `callerWork`, as runTasksBeside.
void runTasksByRange(int32_t taskCount, Task task, void* data, void (*callerWork)(void*) = nullptr,
                     void* callerData = nullptr);

// The same as runTasks, with the calling thread first doing work of its own,
// `callerWork(callerData)` (such as calls to the host), while the pool's
// threads start on the tasks; it then joins them. With one worker,
// callerWork runs first and then the tasks in order.
void runTasksBeside(int32_t taskCount, Task task, void* data, void (*callerWork)(void*), void* callerData);

}  // namespace kvr

#endif
