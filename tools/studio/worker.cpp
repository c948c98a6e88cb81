#include "tools/studio/worker.h"

namespace kvrstudio {

Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (std::deque<Task>& queue : queues_) {
        for (Task& task : queue) task.drop();
    }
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
            if (stopping_) return;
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
