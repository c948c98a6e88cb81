// The one thread that calls the plug-ins. Every panel run and render of the
// studio is a task queued here, so that calls into a plug-in never overlap
// and all of them come from the same thread. Interactive tasks go before
// exports, exports before gallery pictures. An interactive task queued
// under a key replaces a task of the same key that has not started yet.
#ifndef KVR_TOOLS_STUDIO_WORKER_H
#define KVR_TOOLS_STUDIO_WORKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kvrstudio {

// What a replaced task's caller gets instead of its result.
class Superseded : public std::runtime_error {
public:
    Superseded() : std::runtime_error("replaced by a newer request") {}
};

enum class Priority { interactive = 0, exporting = 1, gallery = 2 };

class Worker {
public:
    Worker();
    ~Worker();  // finishes the running task, drops the rest
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `body`; the future holds its result, its exception, or
    // Superseded when a newer task of the same key replaced it.
    template <class R>
    std::future<R> submit(Priority priority, const std::string& key, std::function<R()> body) {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        Task task;
        task.run = [promise, body = std::move(body)] {
            try {
                if constexpr (std::is_void_v<R>) {
                    body();
                    promise->set_value();
                } else {
                    promise->set_value(body());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
        task.drop = [promise] { promise->set_exception(std::make_exception_ptr(Superseded())); };
        task.key = key;
        enqueue(priority, std::move(task));
        return result;
    }

    // Tasks waiting, of every priority.
    size_t pending() const;
    // True on the worker thread itself.
    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Task {
        std::function<void()> run;
        std::function<void()> drop;
        std::string key;
    };
    void enqueue(Priority priority, Task task);
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queues_[3];
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kvrstudio

#endif
