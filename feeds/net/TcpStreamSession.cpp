#include "feeds/net/TcpStreamSession.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "core/Logger.h"
#include "feeds/net/FlushTick.h"
#include "feeds/net/SocketOptions.h"

TcpStreamSession::TcpStreamSession(boost::asio::io_service& ioService) : socket(ioService) {}

TcpStreamSession::~TcpStreamSession() {
    boost::system::error_code ignored;
    if (socket.is_open()) socket.close(ignored);
}

void TcpStreamSession::start() {
    stopped = false;
    if (!onStarting()) {
        stop();
        return;
    }
    const boost::system::error_code error = enableKeepalive(socket);
    if (error) {
        Logger::error(name + " set_option: " + error.message());
        stop();
        return;
    }
    // Writes are already gathered here; the kernel must not hold them back for an acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    if (holdsReadsForTick()) {
        // The kernel's own figure (Boost halves it on Linux).
        int receiveBuffer = 0;
        socklen_t size = sizeof receiveBuffer;
        if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size) == 0) {
            heldLowWater = std::max(1, std::min(kHeldLowWater, receiveBuffer / 4));
        }
    }
    startRead();
    Logger::info(name + " connected");
}

void TcpStreamSession::stop() {
    if (stopped) return;
    stopped = true;
    queued.clear();  // nothing more will be written; let the buffers go now
    pendingBytes = 0;
    boost::system::error_code error;
    socket.close(error);
    if (error) Logger::error(name + " close: " + error.message());
    slot.release();
    Logger::info(name + " disconnected");
    onStopped();
}

void TcpStreamSession::send(const EncodedBufferPtr& buffer) {
    if (stopped || !buffer || buffer->empty()) return;
    pendingBytes += buffer->size();
    if (pendingBytes + (queued.size() + 1) * kQueuedBufferCost > kMaxPendingBytes) {
        Logger::error(name + " is not reading: " + std::to_string(pendingBytes) +
                      " bytes unsent, connection closed");
        stop();
        return;
    }
    queued.push_back(buffer);
    if (!flushPending) scheduleFlush();
}

void TcpStreamSession::scheduleFlush() {
    flushPending = true;
    auto self = std::static_pointer_cast<TcpStreamSession>(shared_from_this());
    FlushTick& tick = boost::asio::use_service<FlushTick>(socket.get_executor().context());
    const std::chrono::microseconds interval = tick.interval(kCoalesceInterval);
    // What an input reads at a tick goes out with that tick.
    if (!tick.isCatchingUp() && Clock::now() - lastFlush >= interval) {
        // After the handler that is running: every frame it hands on goes out in the same call.
        boost::asio::post(socket.get_executor(), [self] { self->flush(); });
        return;
    }
    tick.join(std::move(self), interval);
}

void TcpStreamSession::flush() {
    if (stopped) return;
    flushPending = false;
    lastFlush = Clock::now();
    writeQueued();
}

void TcpStreamSession::writeQueued() {
    std::array<iovec, kMaxGather> gather;
    while (!queued.empty()) {
        std::size_t count = 0;
        std::size_t offered = 0;
        for (auto it = queued.begin(); it != queued.end() && count < kMaxGather; ++it, ++count) {
            const std::size_t skip = count == 0 ? frontWritten : 0;
            gather[count].iov_base = const_cast<char*>((*it)->data() + skip);
            gather[count].iov_len = (*it)->size() - skip;
            offered += gather[count].iov_len;
        }
        msghdr message{};
        message.msg_iov = gather.data();
        message.msg_iovlen = count;
        const ssize_t written = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitWritable();
            } else {
                stop();
            }
            return;
        }
        std::size_t left = static_cast<std::size_t>(written);
        pendingBytes -= left;
        while (left > 0) {
            const std::size_t rest = queued.front()->size() - frontWritten;
            if (left < rest) {
                frontWritten += left;
                break;
            }
            left -= rest;
            frontWritten = 0;
            queued.pop_front();
        }
        if (static_cast<std::size_t>(written) < offered) {
            // The socket is full: the peer reads slower than we write.
            waitWritable();
            return;
        }
    }
}

void TcpStreamSession::waitWritable() {
    flushPending = true;
    auto self = shared_from_this();
    socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                      [this, self](const boost::system::error_code& error) {
                          if (stopped) return;
                          if (error) {
                              if (!isAborted(error)) stop();
                              return;
                          }
                          flushPending = false;
                          writeQueued();
                      });
}

void TcpStreamSession::startRead() {
    auto self = shared_from_this();
    socket.async_read_some(boost::asio::buffer(readBuffer),
                           [this, self](const boost::system::error_code& error, std::size_t count) {
                               handleRead(error, count);
                           });
}

void TcpStreamSession::handleRead(const boost::system::error_code& error, std::size_t count) {
    if (stopped) return;
    if (error) {
        if (!isAborted(error)) stop();
        return;
    }
    received(reinterpret_cast<const uint8_t*>(readBuffer.data()), count);
    if (stopped) return;
    if (count == readBuffer.size()) {
        // More may be waiting: read on at once, with room for more.
        growReadBuffer();
        startRead();
        return;
    }
    afterReads(false);
}

void TcpStreamSession::readPending() {
    bool empty = false;
    std::size_t caught = 0;
    while (caught < kMaxCatchUpBytes && !stopped) {
        const std::size_t wanted = std::min(readBuffer.size(), kMaxCatchUpBytes - caught);
        const ssize_t count = ::recv(socket.native_handle(), readBuffer.data(), wanted, MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                empty = true;
                break;
            }
            stop();
            return;
        }
        if (count == 0) {
            stop();  // the peer closed
            return;
        }
        caught += static_cast<std::size_t>(count);
        received(reinterpret_cast<const uint8_t*>(readBuffer.data()), static_cast<std::size_t>(count));
        if (static_cast<std::size_t>(count) < wanted) {
            empty = true;
            break;
        }
        if (wanted == readBuffer.size()) growReadBuffer();
    }
    if (stopped) return;
    if (caught > 0 && empty) {
        afterReads(true);
        return;
    }
    // Nothing came since the last tick, or more comes than a catch-up takes: read as it comes.
    setLowWater(1);
    startRead();
}

void TcpStreamSession::growReadBuffer() {
    if (readBuffer.size() < kMaxReadSize) readBuffer.resize(std::min(kMaxReadSize, readBuffer.size() * 2));
}

void TcpStreamSession::afterReads(bool atTick) {
    if (holdsReadsForTick()) {
        FlushTick& tick = boost::asio::use_service<FlushTick>(socket.get_executor().context());
        const std::chrono::microseconds interval = tick.interval(kCoalesceInterval);
        const Clock::time_point now = Clock::now();
        // Busy: data came at the tick, or sooner than a tick after the last, or a tick is
        // coming anyway for the sessions that wait to write.
        const bool busy = atTick || tick.isArmed() || now - lastData < interval;
        lastData = now;
        if (busy) {
            // No wake-up for every piece that comes meanwhile: nobody reads it before the tick.
            setLowWater(heldLowWater);
            tick.holdReader(std::static_pointer_cast<TcpStreamSession>(shared_from_this()), interval);
            return;
        }
    }
    setLowWater(1);
    startRead();
}

void TcpStreamSession::setLowWater(int bytes) {
    if (bytes == lowWater) return;
    // Only fewer wake-ups hang on it: a kernel that refuses it still delivers every byte.
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        lowWater = bytes;
}
