// SPDX-License-Identifier: MIT
// Worker threads whose results come back in order.
#include "tools/ordered_workers.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quvira::tools {

unsigned OrderedWorkers::DefaultThreads() {
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    // The cores this process may use (taskset, a container's cpuset), not all the machine's.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        cores = unsigned(CPU_COUNT(&allowed));
#endif
    return std::clamp(cores, 1u, kMostThreads);
}

OrderedWorkers::OrderedWorkers(unsigned count)
    : threads(std::clamp(count, 1u, kMostThreads)), limit(2 * size_t(threads)) {
#if defined(__GLIBC__)
    // Each worker's allocator arena would hand the memory of every picture's encoder back to the
    // system when it is freed and fault it in afresh for the next one (thousands of page faults
    // a pull, measured). The tasks held at a time bound what is kept instead.
    if (threads > 1) {
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
#endif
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
    taskWaiting.notify_all();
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
    while (queue.size() >= limit) {
        // Every worker is busy and tasks wait: this thread takes one rather than sleep.
        if (const std::shared_ptr<Task> task = NextWaiting())
            Run(lock, task);
        Retire(lock, !NextWaiting());
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    task->done = std::move(done);
    queue.push_back(std::move(task));
    lock.unlock();
    taskWaiting.notify_one();
}

void OrderedWorkers::Finish() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!queue.empty())
        Retire(lock, true);
}

std::shared_ptr<OrderedWorkers::Task> OrderedWorkers::NextWaiting() {
    for (const auto &task : queue)
        if (!task->started)
            return task;
    return nullptr;
}

void OrderedWorkers::Run(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Task> &task) {
    task->started = true;
    lock.unlock();
    if (task->work)
        task->work();
    lock.lock();
    task->finished = true;
}

void OrderedWorkers::Retire(std::unique_lock<std::mutex> &lock, bool wait) {
    if (wait)
        headFinished.wait(lock, [this] { return queue.empty() || queue.front()->finished; });
    while (!queue.empty() && queue.front()->finished) {
        std::shared_ptr<Task> task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        if (task->done)
            task->done();
        lock.lock();
    }
}

void OrderedWorkers::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::shared_ptr<Task> next;
        taskWaiting.wait(lock, [&] {
            next = NextWaiting();
            return stopping || next;
        });
        if (!next)
            return;
        Run(lock, next);
        // Only the head's end lets the calling thread go on.
        if (next == queue.front())
            headFinished.notify_one();
    }
}

} // namespace quvira::tools
