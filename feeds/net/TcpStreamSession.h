#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "feeds/BaseSession.h"

// A client that stops reading is dropped here instead of growing memory without bound.
constexpr std::size_t kMaxPendingBytes = 4u << 20;

// One feed connection over TCP. Writes: one in flight at a time, and what is queued meanwhile
// goes out as one gathered write, so bytes stay whole and in order with few system calls.
// Reads: each chunk goes to received(); output sessions throw it away, input sessions demultiplex it.
class TcpStreamSession : public BaseSession {
public:
    explicit TcpStreamSession(boost::asio::io_service& ioService);
    ~TcpStreamSession() override;

    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    boost::asio::ip::tcp::socket socket;
    bool isStopped() const { return stopped; }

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

private:
    void startRead();
    void handleRead(const boost::system::error_code& error, std::size_t count);
    void startWrite();
    void handleWrite(const boost::system::error_code& error);

    bool stopped = true;
    bool writing = false;
    std::size_t pendingBytes = 0;  // queued plus in flight
    std::vector<EncodedBufferPtr> queued;
    std::vector<EncodedBufferPtr> inFlight;
    std::vector<boost::asio::const_buffer> gather;
    std::array<char, 1024> readBuffer{};
};
