#pragma once

// A few threads that share the work of a large reply with the web thread: building its
// aircraft objects and compressing its text. A full copy for thousands of aircraft is several
// times what one thread does in the time a page waits for it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ReplyWorkers {
  public:
    // The program's workers: started on first use, one per core beyond the two of the relay's
    // main thread and the web thread, at most six; none on one or two cores (the caller then
    // does everything itself).
    static ReplyWorkers& shared();

    explicit ReplyWorkers(std::size_t workers);
    ~ReplyWorkers();
    ReplyWorkers(const ReplyWorkers&) = delete;
    ReplyWorkers& operator=(const ReplyWorkers&) = delete;

    // Threads that take part in a run, the caller's included.
    std::size_t threads() const { return workers.size() + 1; }

    // Calls task(i) once for every i below `count`, on the workers and the calling thread, and
    // returns when every call has returned. When a call throws, the tasks not yet started are
    // skipped and the first exception is thrown here. Runs of several callers take turns. A
    // single task runs on the caller without waking a worker.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

  private:
    void work();
    // Takes tasks of the current run until none is left; the hand-out itself takes no lock.
    void drain(const std::function<void(std::size_t)>& job, std::size_t tasks);

    std::mutex runTurn;  // one run at a time
    std::mutex lock;     // guards what follows up to the atomics, and the waits
    std::condition_variable started;
    std::condition_variable finished;
    const std::function<void(std::size_t)>* task = nullptr;  // null between runs
    std::size_t count = 0;
    std::size_t generation = 0;
    std::size_t joined = 0;  // workers inside the current run
    std::exception_ptr failure;
    bool stopping = false;
    std::atomic<std::size_t> next{0};  // the next task to hand out
    std::atomic<std::size_t> done{0};  // tasks returned or skipped
    std::atomic<bool> failed{false};   // skip the tasks not yet started
    std::vector<std::thread> workers;
};
