/*
 * Writes prepared Beast bytes into the relay's input socket, either in large back-to-back writes
 * or paced against the steady clock in one batch per millisecond. Paced sends record each frame's
 * send time in SendTimes at its stamp index, which is what OutputClients reads for latency. The
 * sender owns its descriptor and closes it on destruction.
 */
#include "FrameSender.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "LoopbackSocket.h"

namespace {

constexpr std::size_t kUnpacedWrite = 4u
                                      << 20;  // few system calls, still well inside the socket buffers' reach
constexpr std::chrono::microseconds kTick(1000);  // a batch a millisecond: 50 frames at 50,000 a second
// A paced run that needs this much longer than planned has stopped being paced.
constexpr double kOverrunFactor = 2.0;
constexpr std::chrono::seconds kOverrunSlack(5);

}  // namespace

FrameSender::~FrameSender() {
    if (fd >= 0) close(fd);
}

bool FrameSender::sendUnpaced(const std::string& bytes, int repeats) {
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t at = 0; at < bytes.size(); at += kUnpacedWrite) {
            if (!sendAll(fd, bytes.data() + at, std::min(kUnpacedWrite, bytes.size() - at))) return false;
        }
    }
    return true;
}

std::size_t FrameSender::sendPaced(const BeastStream& stream, double rate, SendTimes& sendTimes) {
    using Clock = std::chrono::steady_clock;
    const std::size_t total = stream.ends.size();
    // The planned time is frames over rate: 500,000 frames at 50,000 a second plan 10 s, so the
    // sender gives up after 25 s.
    const auto planned = std::chrono::duration<double>(static_cast<double>(total) / rate);
    const auto start = Clock::now();
    const auto giveUp =
        start + std::chrono::duration_cast<Clock::duration>(planned * kOverrunFactor) + kOverrunSlack;
    std::size_t sent = 0;
    auto nextTick = start;
    while (sent < total) {
        const auto now = Clock::now();
        if (now > giveUp) break;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Counts the frames due by now, plus one so the first batch goes out at once: 0.0123 s at
        // 50,000 a second makes 616 due.
        const std::size_t due = std::min(total, static_cast<std::size_t>(elapsed * rate) + 1);
        if (due > sent) {
            const int64_t stamp = steadyNanos();
            // Every frame in a batch gets the same send time, taken before the write.
            for (std::size_t i = sent; i < due; ++i) sendTimes[i].store(stamp, std::memory_order_relaxed);
            // ends[k] is the byte just past frame k, so the batch runs from the end of the last
            // sent frame to the end of the last due one.
            const std::size_t from = sent == 0 ? 0 : stream.ends[sent - 1];
            if (!sendAll(fd, stream.bytes.data() + from, stream.ends[due - 1] - from)) break;
            sent = due;
        }
        nextTick += kTick;
        // Sleeping to an absolute tick keeps the schedule from drifting. If a send ran late, the
        // next ticks are already past and catch-up batches go out at once.
        std::this_thread::sleep_until(nextTick);
    }
    return sent;
}
