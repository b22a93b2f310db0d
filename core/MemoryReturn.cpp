/*
 * Measures how much resident memory the C allocator is not using and, on a thread of its own,
 * trims the heaps whenever TrimPolicy judges that enough has been freed since the last trim.
 */
#include "core/MemoryReturn.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/Logger.h"

namespace memoryreturn {
namespace {

std::size_t residentBytes() {
    long size = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    // The second field of statm counts resident pages; a missing file or an unreadable line gives
    // 0, and residentUnusedBytes then reports nothing unused.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool TrimPolicy::look(std::size_t unused, std::chrono::steady_clock::time_point now) {
    if (!looked) {
        looked = true;
        lastTrim = now;
    }
    // Freed memory taken up again lowers the measure.
    floor = std::min(floor, unused);
    // If a trim left 40 MiB unused and 60 MiB are unused now, 20 MiB count as freed: enough for a
    // trim once 5 s have passed since the last one, or at once if none came before.
    const std::size_t freed = unused - floor;
    const auto sinceTrim = now - lastTrim;
    const bool much = freed >= kTrimAfterFreedBytes && (!trimmedBefore || sinceTrim >= kMinTrimInterval);
    const bool leftover = freed >= kTrimLeftoverBytes && sinceTrim >= kLeftoverTrimInterval;
    if (!much && !leftover) return false;
    trimmedBefore = true;
    lastTrim = now;
    return true;
}

std::size_t residentUnusedBytes() {
    const struct mallinfo2 heaps = mallinfo2();
    const std::size_t used = heaps.uordblks + heaps.hblkhd;
    const std::size_t resident = residentBytes();
    return resident > used ? resident - used : 0;
}

void trimHeaps() {
    malloc_trim(0);
}

MemoryReturn::MemoryReturn() {
    policy.look(residentUnusedBytes(), std::chrono::steady_clock::now());
    thread = std::thread([this] { run(); });
}

MemoryReturn::~MemoryReturn() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    stopped.notify_all();
    thread.join();
}

void MemoryReturn::run() {
    pthread_setname_np(pthread_self(), "skyloom-memory");
    std::unique_lock<std::mutex> guard(lock);
    // wait_for with the predicate returns true only once stopping is set, which ends the loop;
    // otherwise it wakes every kLookInterval. The lock stays held through a trim, so the
    // destructor waits for it.
    while (!stopped.wait_for(guard, kLookInterval, [this] { return stopping; })) {
        const std::size_t before = residentUnusedBytes();
        if (!policy.look(before, std::chrono::steady_clock::now())) continue;
        trimHeaps();
        const std::size_t after = residentUnusedBytes();
        policy.trimmed(after);
        Logger::debugLazy([&] {
            return "Gave " + std::to_string((before - std::min(before, after)) >> 20) +
                   " MiB of freed memory back to the system";
        });
    }
}

}  // namespace memoryreturn
