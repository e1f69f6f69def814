// SPDX-License-Identifier: MIT
// Worker threads whose results come back in order.
#include "tools/ordered_workers.h"

#include <algorithm>

namespace quvira::tools {

unsigned OrderedWorkers::DefaultThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

OrderedWorkers::OrderedWorkers(unsigned count)
    : threads(std::clamp(count, 1u, kMostThreads)), limit(2 * size_t(threads)) {
    if (threads > 1)
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([this] { WorkerLoop(); });
}

OrderedWorkers::~OrderedWorkers() {
    Finish();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void OrderedWorkers::Submit(std::function<void()> work, std::function<void()> done) {
    if (workers.empty()) {
        if (work)
            work();
        if (done)
            done();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    Retire(lock, false);
    while (queue.size() >= limit)
        Retire(lock, true);
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    task->done = std::move(done);
    queue.push_back(std::move(task));
    lock.unlock();
    changed.notify_all();
}

void OrderedWorkers::Finish() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!queue.empty())
        Retire(lock, true);
}

void OrderedWorkers::Retire(std::unique_lock<std::mutex> &lock, bool wait) {
    if (wait)
        changed.wait(lock, [this] { return queue.empty() || queue.front()->finished; });
    while (!queue.empty() && queue.front()->finished) {
        std::shared_ptr<Task> task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        // A worker may take a new task meanwhile: the queue has room again.
        changed.notify_all();
        if (task->done)
            task->done();
        lock.lock();
    }
}

void OrderedWorkers::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::shared_ptr<Task> next;
        changed.wait(lock, [&] {
            if (stopping)
                return true;
            for (const auto &task : queue)
                if (!task->started) {
                    next = task;
                    return true;
                }
            return false;
        });
        if (!next)
            return;
        next->started = true;
        lock.unlock();
        if (next->work)
            next->work();
        lock.lock();
        next->finished = true;
        changed.notify_all();
    }
}

} // namespace quvira::tools
