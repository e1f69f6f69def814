// SPDX-License-Identifier: MIT
// OrderedWorkers: tasks run on worker threads, their results handled on the calling thread in
// the order the tasks were given. The pull command encodes and writes pictures on the workers
// while its own thread reads and develops the next ones, and reports every picture in number
// order, as it would with one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quvira::tools {

class OrderedWorkers {
public:
    // Workers for every core this process may run on, at most kMostThreads.
    static constexpr unsigned kMostThreads = 16;
    static unsigned DefaultThreads();

    // `threads` 1 runs every task at once on the calling thread, with no worker at all; more
    // start that many workers. At most 2 x threads tasks wait or run at a time, which bounds the
    // memory their pictures hold.
    explicit OrderedWorkers(unsigned threads);
    // Finishes every task given (Finish) and stops the workers.
    ~OrderedWorkers();
    OrderedWorkers(const OrderedWorkers &) = delete;
    OrderedWorkers &operator=(const OrderedWorkers &) = delete;

    // Runs `work` on a worker (`work` may be empty), then `done` on this thread once every task
    // given before has had its `done`. Calls the `done` of the tasks that have finished. While
    // the queue is full this thread runs a waiting task itself rather than sleep, so it never
    // idles while there is work: when other programs hold the cores, the workers cost no more
    // than one thread would.
    void Submit(std::function<void()> work, std::function<void()> done);
    // Waits for every task and calls the `done` of each still due.
    void Finish();

    unsigned Threads() const { return threads; }

private:
    struct Task {
        std::function<void()> work;
        std::function<void()> done;
        bool started = false;
        bool finished = false;
    };
    void WorkerLoop();
    // The first task no thread has started, or null. Called with the lock held.
    std::shared_ptr<Task> NextWaiting();
    // Runs `task`'s work with the lock released and marks it finished.
    void Run(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Task> &task);
    // Calls the `done` of the finished tasks at the head of the queue; with `wait`, first waits
    // for the head to finish. Called with `lock` held; releases it around each `done`.
    void Retire(std::unique_lock<std::mutex> &lock, bool wait);

    unsigned threads;
    size_t limit;
    std::mutex mutex;
    // Workers wait for a task to start; the calling thread for the head of the queue to finish.
    // Apart, so that each hand-over wakes one thread, not every one.
    std::condition_variable taskWaiting;
    std::condition_variable headFinished;
    std::deque<std::shared_ptr<Task>> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
};

} // namespace quvira::tools
