#include "jsonserver/ReplyWorkers.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

ReplyWorkers& ReplyWorkers::shared() {
    // Two cores stay for the relay's main thread and the web thread itself.
    static ReplyWorkers instance([] {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores > 2 ? std::min<std::size_t>(6, cores - 2) : std::size_t{0};
    }());
    return instance;
}

ReplyWorkers::ReplyWorkers(std::size_t count) {
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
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
    std::unique_lock<std::mutex> guard(lock);
    task = &job;
    count = tasks;
    next = 0;
    failure = nullptr;
    ++generation;
    if (tasks > 1) started.notify_all();
    drain(guard);
    finished.wait(guard, [this] { return running == 0; });
    task = nullptr;
    count = 0;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void ReplyWorkers::drain(std::unique_lock<std::mutex>& guard) {
    while (next < count) {
        const std::size_t i = next++;
        ++running;
        const auto* job = task;
        guard.unlock();
        std::exception_ptr thrown;
        try {
            (*job)(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        guard.lock();
        if (thrown) {
            if (!failure) failure = thrown;
            next = count;
        }
        if (--running == 0 && next >= count) finished.notify_all();
    }
}

void ReplyWorkers::work() {
    std::unique_lock<std::mutex> guard(lock);
    std::size_t seen = generation;
    for (;;) {
        started.wait(guard, [&] { return stopping || (generation != seen && next < count); });
        if (stopping) return;
        seen = generation;
        drain(guard);
    }
}
