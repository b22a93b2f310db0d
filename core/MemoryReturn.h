#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <thread>

// Freed memory given back to the kernel. The C allocator keeps what the program frees in its heaps
// for reuse and gives back only a free top of a heap, so after a burst of large replies, or once a
// table of many aircraft has emptied, the process would go on holding hundreds of MiB it no longer
// uses. A thread of its own looks once a second at how much of the resident memory the heaps do
// not use and, when that has grown well beyond what the last trim left, hands their free pages
// back, off the paths of frames and replies.
namespace memoryreturn {

// Resident but unused beyond what the last trim left before the heaps are trimmed again: a trim
// walks every free block of every heap, which is not worth it for a few small frees.
constexpr std::size_t kTrimAfterFreedBytes = 16 << 20;
// Between two trims at least, so a process that frees and allocates much all along is not trimmed
// at every look.
constexpr std::chrono::seconds kMinTrimInterval(5);
// A smaller rest is given back too once the last trim is this old: the freeing of a large table,
// aircraft by aircraft over a minute, would otherwise leave up to the amount above for good.
constexpr std::size_t kTrimLeftoverBytes = 2 << 20;
constexpr std::chrono::seconds kLeftoverTrimInterval(30);
constexpr std::chrono::seconds kLookInterval(1);

// When to trim, from the bytes resident but not in use at each look.
class TrimPolicy {
  public:
    // True when the heaps are to be trimmed now.
    bool look(std::size_t unused, std::chrono::steady_clock::time_point now);
    // What a trim left resident but not in use: the measure for the next one.
    void trimmed(std::size_t unused) { floor = unused; }

  private:
    std::size_t floor = std::numeric_limits<std::size_t>::max();
    bool looked = false;
    bool trimmedBefore = false;
    std::chrono::steady_clock::time_point lastTrim;  // or the first look, before any trim
};

// Bytes of the process's resident memory the C allocator does not hold in use: its free blocks
// not yet given back, and what is not the allocator's at all (code, stacks).
std::size_t residentUnusedBytes();
// Gives the free pages of every heap back to the kernel.
void trimHeaps();

// The looking thread, from construction to destruction. What is unused at construction is the
// first measure.
class MemoryReturn {
  public:
    MemoryReturn();
    ~MemoryReturn();
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;

  private:
    void run();

    TrimPolicy policy;
    std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread thread;
};

}  // namespace memoryreturn
