#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/DescriptorBudget.h"
#include "feeds/BaseSession.h"

// A client that stops reading is dropped here instead of growing memory without bound.
constexpr std::size_t kMaxPendingBytes = 4u << 20;
// What one queued buffer costs beside its bytes (its slot, its record, the allocator's share):
// counted against the limit above, so that a queue of tiny frames is bounded in memory too.
constexpr std::size_t kQueuedBufferCost = 64;
// A session writes at most this often: frames that come meanwhile go out in one system call.
// An idle session writes at once, so a quiet feed gets no delay; a busy one at most this much.
// A steady feed is also read at this pace: each wake-up, read and write costs the same however
// few its frames, and at this spacing they cost less than the frames themselves.
constexpr std::chrono::microseconds kCoalesceInterval(4000);
// Buffers gathered into one system call (the platform's limit on one call).
constexpr std::size_t kMaxGather = 1024;
// Bytes of one catch-up at a tick, which reach each client as one buffer: a stream faster than
// this is read on as it comes instead.
constexpr std::size_t kMaxCatchUpBytes = 64 << 10;
// A read takes at most this much at first; a read that fills it doubles it, up to the most a
// busy feed brings in one tick, so that a steady stream is read with one call a tick.
constexpr std::size_t kMinReadSize = 1024;
constexpr std::size_t kMaxReadSize = 64 << 10;
// While an input holds its reads, the kernel wakes the relay for it only once this much waits
// (at most a quarter of the receive buffer, so that the window is never narrowed for it).
constexpr int kHeldLowWater = 32 << 10;

// How readily a connection of a listening port gives its place up to a new one when the port is short
// of descriptors. Only an unfinished connection may: one that has not yet shown it is what the port
// is for. One that had its time to finish and did not goes first, then the one silent longest.
struct GiveWay {
    using Clock = std::chrono::steady_clock;

    bool may = false;
    bool overdue = false;
    Clock::time_point silentSince;

    // True when this one goes before `other`.
    bool before(const GiveWay& other) const {
        if (may != other.may) return may;
        if (overdue != other.overdue) return overdue;
        return silentSince < other.silentSince;
    }
};

// One feed connection over TCP. Writes: the shared buffers queue up and go out whole and in
// order, gathered into as few system calls as possible, each buffer shared, not copied.
// Reads: each chunk goes to received(); output sessions throw it away, input sessions demultiplex it.
class TcpStreamSession : public BaseSession {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TcpStreamSession(boost::asio::io_service& ioService);
    ~TcpStreamSession() override;

    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    boost::asio::ip::tcp::socket socket;
    // Its place in the process's descriptor budget, given back when it stops.
    DescriptorSlot slot;
    bool isStopped() const { return stopped; }
    // Whether it may give its place up to a new connection now; a feed client never does.
    virtual GiveWay giveWay(Clock::time_point now) const {
        (void)now;
        return {};
    }
    // Writes what is queued now (the delayed-write tick calls it).
    void flush();
    // Reads what the socket holds now, then holds its reads for the next tick while the feed is
    // busy, or waits for more (the delayed-write tick calls it for a session that holds its reads).
    virtual void readPending();

  protected:
    // Called by start() before the first read; false ends the session.
    virtual bool onStarting() { return true; }
    // One chunk read from the peer.
    virtual void received(const uint8_t* bytes, std::size_t count) {
        (void)bytes;
        (void)count;
    }
    // Called once by stop(), after the socket is closed and " disconnected" logged.
    virtual void onStopped() = 0;
    // True for a session whose reads wait for the coming delayed-write tick once its socket is
    // empty while its feed is busy: what it reads then goes out with that tick, and a steady
    // stream costs one wake-up a tick, whatever the size and spacing of its writes.
    virtual bool holdsReadsForTick() const { return false; }

  private:
    void startRead();
    void handleRead(const boost::system::error_code& error, std::size_t count);
    // A read filled the buffer: the next may take more.
    void growReadBuffer();
    // After reading the socket empty: a busy input holds its next reads for the coming tick,
    // any other waits for the socket. `atTick`: the reads were the tick's catch-up.
    void afterReads(bool atTick);
    void scheduleFlush();
    // Writes what the socket takes now; waits for room when it takes no more.
    void writeQueued();
    void waitWritable();
    // How many bytes must wait before the socket counts as readable (best effort).
    void setLowWater(int bytes);

    bool stopped = true;
    bool flushPending = false;  // a flush is posted or timed, or the socket is full
    std::size_t pendingBytes = 0;
    std::size_t frontWritten = 0;  // bytes of the first queued buffer already written
    std::deque<EncodedBufferPtr> queued;
    Clock::time_point lastFlush;
    Clock::time_point lastData;  // when reads last brought something
    int heldLowWater = 1;        // the low-water mark while reads are held
    int lowWater = 1;            // the socket's low-water mark now
    std::vector<char> readBuffer = std::vector<char>(kMinReadSize);
};
