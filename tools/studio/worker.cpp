/*
 * Runs queued tasks one at a time on a single thread and carries their failures to waiting callers
 * as plain values. A task enters through enqueue(), waits in the queue of its priority, and is
 * taken out by loop(), which calls either its run or, when stopping, its drop. The mutex guards
 * the queues and the stopping flag, and is released before a task's run or drop is called.
 */
#include "tools/studio/worker.h"

#include <cstdio>

#include "tools/media/media.h"
#include "tools/job/command_errors.h"

namespace kvrstudio {

void throwTaskError(const TaskError& error) {
    switch (error.kind) {
        case TaskError::usage:
            throw kvrtool::UsageError(error.message);
        case TaskError::failure:
            throw kvrtool::Failure(error.message);
        case TaskError::superseded:
            throw Superseded();
        case TaskError::other:
            break;
    }
    throw std::runtime_error(error.message);
}

TaskError currentTaskError() {
    // Rethrows the exception being handled so that its type picks the kind. Superseded derives
    // from std::runtime_error, so it must be caught before std::exception or it would come back as
    // "other".
    try {
        throw;
    } catch (const Superseded& e) {
        return {TaskError::superseded, e.what()};
    } catch (const kvrtool::UsageError& e) {
        return {TaskError::usage, e.what()};
    } catch (const kvrtool::Failure& e) {
        return {TaskError::failure, e.what()};
    } catch (const kvrmedia::MediaError& e) {
        return {TaskError::failure, e.what()};
    } catch (const std::exception& e) {
        return {TaskError::other, e.what()};
    } catch (...) {
        return {TaskError::other, "an unknown error"};
    }
}

// thread_ is the last member declared, so the mutex, queues and flag exist before loop() first
// uses them.
Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() { stop(); }

void Worker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Worker::post(Priority priority, std::function<void()> body) {
    Task task;
    task.run = [body = std::move(body)] {
        try {
            body();
        } catch (...) {
            std::fprintf(stderr, "kvr studio: %s\n", currentTaskError().message.c_str());
        }
    };
    // enqueue() and loop() call drop without testing it, and calling an empty std::function
    // throws.
    task.drop = [] {};
    enqueue(priority, std::move(task));
}

size_t Worker::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queues_[0].size() + queues_[1].size() + queues_[2].size();
}

void Worker::enqueue(Priority priority, Task task) {
    std::function<void()> replaced;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Task>& queue = queues_[static_cast<int>(priority)];
        if (!task.key.empty()) {
            // Only this priority's queue is searched. The new task goes to the back: with keys a,
            // b waiting, another a leaves b, a.
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (it->key == task.key) {
                    replaced = std::move(it->drop);
                    queue.erase(it);
                    break;
                }
            }
        }
        if (stopping_) {
            refused = true;
        } else {
            queue.push_back(std::move(task));
        }
    }
    if (refused) task.drop();
    wake_.notify_one();
    if (replaced) replaced();
}

void Worker::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] {
                return stopping_ || !queues_[0].empty() || !queues_[1].empty() || !queues_[2].empty();
            });
            if (stopping_) {
                // Dropped here, so that whatever the tasks hold ends on
                // this thread; nothing new is queued once stopping.
                std::deque<Task> dropped[3];
                for (int i = 0; i < 3; ++i) dropped[i].swap(queues_[i]);
                lock.unlock();
                for (std::deque<Task>& queue : dropped) {
                    for (Task& task : queue) task.drop();
                }
                return;
            }
            // The scan restarts at queue 0 for each task, so an interactive task that arrives
            // during a gallery picture runs next, ahead of gallery tasks already waiting.
            for (std::deque<Task>& queue : queues_) {
                if (!queue.empty()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                    break;
                }
            }
        }
        task.run();
    }
}

}  // namespace kvrstudio
