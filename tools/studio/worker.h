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
#include <variant>

namespace kvrstudio {

// What a replaced task's caller gets instead of its result.
class Superseded : public std::runtime_error {
public:
    Superseded() : std::runtime_error("replaced by a newer request") {}
};

// A task's failure as a value: its kind and its words. Exceptions do not
// cross from the worker to the waiting thread; valueOf() throws a new one
// of the same kind there.
struct TaskError {
    enum Kind { usage, failure, superseded, other } kind = other;
    std::string message;
};
template <class R>
using Outcome = std::variant<R, TaskError>;

// The task's failure on the calling thread.
[[noreturn]] void throwTaskError(const TaskError& error);
// The result, or the failure thrown (kvrtool::UsageError, kvrtool::Failure,
// Superseded or std::runtime_error).
template <class R>
R valueOf(Outcome<R> outcome) {
    if (TaskError* error = std::get_if<TaskError>(&outcome)) throwTaskError(*error);
    return std::move(std::get<R>(outcome));
}
// What the running exception is, as a TaskError (call inside a catch).
TaskError currentTaskError();

enum class Priority { interactive = 0, exporting = 1, gallery = 2 };

class Worker {
public:
    Worker();
    ~Worker();  // stop()
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Refuses new tasks, lets the running one finish, drops the waiting
    // ones (on the worker thread: what they hold may hold plug-in state)
    // and joins the thread. Called once, never from the worker itself.
    void stop();

    // Queues `body`; the future holds its result or its failure, also
    // when a newer task of the same key replaced it (superseded).
    template <class R>
    std::future<Outcome<R>> submit(Priority priority, const std::string& key, std::function<R()> body) {
        auto promise = std::make_shared<std::promise<Outcome<R>>>();
        std::future<Outcome<R>> result = promise->get_future();
        Task task;
        task.run = [promise, body = std::move(body)] {
            Outcome<R> outcome = TaskError{};
            try {
                outcome = body();
            } catch (...) {
                outcome = currentTaskError();
            }
            promise->set_value(std::move(outcome));
        };
        task.drop = [promise] {
            promise->set_value(TaskError{TaskError::superseded, Superseded().what()});
        };
        task.key = key;
        enqueue(priority, std::move(task));
        return result;
    }

    // Queues a task nobody waits for; it reports its own failures (one that
    // escapes is printed on standard error). A dropped one never runs.
    void post(Priority priority, std::function<void()> body);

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
