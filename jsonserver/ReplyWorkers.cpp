/*
 * Splits a batch of indexed tasks between fixed worker threads and the caller. run() publishes the
 * job and bumps a generation, then woken workers and the caller pull indices from one atomic
 * counter in drain(). run() returns only once every index is counted done and no worker is still
 * inside the batch.
 */
#include "jsonserver/ReplyWorkers.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

ReplyWorkers& ReplyWorkers::shared() {
    // Two cores stay for the relay's main thread and the web thread itself.
    static ReplyWorkers instance([] {
        const unsigned cores = std::thread::hardware_concurrency();
        // Eight cores give six workers and four give two; two or fewer cores, or a reported count
        // of 0, give none.
        return cores > 2 ? std::min<std::size_t>(6, cores - 2) : std::size_t{0};
    }());
    return instance;
}

ReplyWorkers::ReplyWorkers(std::size_t workerCount) {
    workers.reserve(workerCount);
    for (std::size_t i = 0; i < workerCount; ++i) {
        workers.emplace_back([this] { work(); });
        pthread_setname_np(workers.back().native_handle(), "skyloom-reply");
    }
}

ReplyWorkers::~ReplyWorkers() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    started.notify_all();
    for (auto& worker : workers) worker.join();
}

void ReplyWorkers::run(std::size_t tasks, const std::function<void(std::size_t)>& job) {
    if (tasks == 0) return;
    std::lock_guard<std::mutex> turn(runTurn);
    {
        std::lock_guard<std::mutex> guard(lock);
        task = &job;
        count = tasks;
        next.store(0);
        done.store(0);
        failed.store(false);
        failure = nullptr;
        // Workers wake on a changed generation rather than on task, so a run that passes the same
        // job object again is still seen as new.
        ++generation;
    }
    if (tasks > 1) started.notify_all();
    drain(job, tasks);
    std::unique_lock<std::mutex> guard(lock);
    // Workers that joined may still be between their last task and leaving.
    finished.wait(guard, [&] { return done.load() == tasks && joined == 0; });
    task = nullptr;
    count = 0;
    // Clearing task first lets a worker that wakes late skip this run. The first exception caught
    // is rethrown, and its slot is emptied for the next run.
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void ReplyWorkers::drain(const std::function<void(std::size_t)>& job, std::size_t tasks) {
    for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= tasks) return;
        if (!failed.load(std::memory_order_relaxed)) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!failure) failure = std::current_exception();
                failed.store(true);
            }
        }
        // Skipped tasks are counted too, so done still reaches tasks after a failure. Notifying
        // under the lock keeps run() from missing the wake between its check and its wait.
        if (done.fetch_add(1) + 1 == tasks) {
            std::lock_guard<std::mutex> guard(lock);
            finished.notify_all();
        }
    }
}

void ReplyWorkers::work() {
    std::unique_lock<std::mutex> guard(lock);
    std::size_t seen = generation;
    for (;;) {
        started.wait(guard, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        // A run that ended before this worker woke has nothing left.
        if (task == nullptr) continue;
        const auto* job = task;
        const std::size_t tasks = count;
        ++joined;
        guard.unlock();
        drain(*job, tasks);
        guard.lock();
        if (--joined == 0) finished.notify_all();
    }
}
