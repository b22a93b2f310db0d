/*
 * Keeps one outgoing TCP connection for the stream. connect() resolves host_ for IPv4 and
 * connects; a failed resolve, a failed connect or a lost connection each lead back there through
 * retryLater(), one second later. While peer_ is null, write() discards the bytes and adds their
 * size to droppedBytes_, and readyForMore() stays false. Once finish() sets finishing_, every
 * callback returns without retrying. finish() then polls up to 250 times at 20 ms for the peer's
 * queue to empty before closing it and calling done.
 */
#include "tools/simulator/TcpConnectSink.h"

#include <boost/asio/connect.hpp>
#include <chrono>
#include <iostream>

namespace sim {

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(1);
// 8u << 20 is 8 MiB. A chunk that would push the queue past it is dropped whole, never sent in
// part.
constexpr std::size_t kMaxPendingBytes = 8u << 20;    // beyond this a paced stream drops, not buffers
constexpr std::size_t kReadyBelowBytes = 256u << 10;  // unpaced output waits for the peer here
constexpr auto kDrainCheck = std::chrono::milliseconds(20);
// 250 checks of 20 ms each give the five seconds.
constexpr int kMaxDrainChecks = 250;  // five seconds to hand the tail of the stream over at the end

}  // namespace

TcpConnectSink::TcpConnectSink(boost::asio::io_context& io, std::string host, unsigned short port)
    : io_(io), host_(std::move(host)), port_(port), resolver_(io), socket_(io), timer_(io) {}

// Always reports success and leaves error untouched, because resolving and connecting happen
// later, in the background.
bool TcpConnectSink::start(std::string&) {
    connect();
    return true;
}

bool TcpConnectSink::readyForMore() const {
    // Below 256 KiB queued, more may come; with no connection the answer is no, so an unpaced run
    // waits until connected.
    return peer_ && peer_->pendingBytes() < kReadyBelowBytes;
}

void TcpConnectSink::write(std::shared_ptr<const std::string> bytes) {
    // For example, with 7.9 MiB queued, a 200 KiB chunk would exceed the cap, so it is counted as
    // dropped and the queue is left as it was.
    if (!peer_ || peer_->pendingBytes() + bytes->size() > kMaxPendingBytes) {
        droppedBytes_ += bytes->size();
        return;
    }
    peer_->send(std::move(bytes));
}

void TcpConnectSink::finish(std::function<void()> done) {
    finishing_ = true;
    timer_.cancel();
    resolver_.cancel();
    boost::system::error_code ignored;
    // This closes only a socket still connecting. An established peer owns its own socket, which
    // was moved out of socket_, so it keeps draining.
    socket_.close(ignored);
    drainChecks_ = 0;
    waitForDrain(std::move(done));
}

void TcpConnectSink::connect() {
    if (finishing_) {
        return;
    }
    resolver_.async_resolve(
        boost::asio::ip::tcp::v4(), host_, std::to_string(port_),
        [this](const boost::system::error_code& error, boost::asio::ip::tcp::resolver::results_type results) {
            // An aborted operation, or one finishing after finish(), schedules no retry.
            if (finishing_ || error == boost::asio::error::operation_aborted) {
                return;
            }
            if (error) {
                const std::string failure = "cannot resolve " + host_ + ": " + error.message();
                // The same failure repeated across attempts is printed only once, until a success
                // clears lastFailure_.
                if (failure != lastFailure_) {
                    std::cerr << "skyloom-sim: " << failure << "; retrying\n";
                    lastFailure_ = failure;
                }
                retryLater();
                return;
            }
            // Each attempt connects on a fresh socket.
            socket_ = boost::asio::ip::tcp::socket(io_);
            boost::asio::async_connect(
                socket_, results,
                [this](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
                    if (finishing_ || ec == boost::asio::error::operation_aborted) {
                        return;
                    }
                    const std::string where = host_ + ":" + std::to_string(port_);
                    if (ec) {
                        const std::string failure = "cannot connect to " + where + ": " + ec.message();
                        if (failure != lastFailure_) {
                            std::cerr << "skyloom-sim: " << failure << "; retrying every second\n";
                            lastFailure_ = failure;
                        }
                        retryLater();
                        return;
                    }
                    lastFailure_.clear();
                    std::cerr << "skyloom-sim: connected to " << where << "\n";
                    // The socket moves into the peer. Its closed handler drops peer_ and schedules
                    // a reconnect; retryLater() does nothing once finishing_ is set.
                    peer_ = std::make_shared<TcpPeer>(
                        std::move(socket_), where, [this](TcpPeer*, const std::string& reason) {
                            if (!finishing_) {
                                std::cerr << "skyloom-sim: connection to " << host_ << ":" << port_
                                          << " lost: " << reason << "\n";
                            }
                            peer_.reset();
                            retryLater();
                        });
                    peer_->start();
                });
        });
}

void TcpConnectSink::retryLater() {
    if (finishing_) {
        return;
    }
    timer_.expires_after(kRetryDelay);
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
            connect();
        }
    });
}

void TcpConnectSink::waitForDrain(std::function<void()> done) {
    // Stops waiting when there is no peer, when its queue is empty, or on the 251st check. For
    // example, a queue that empties after 60 ms ends on the fourth call.
    if (!peer_ || peer_->pendingBytes() == 0 || ++drainChecks_ > kMaxDrainChecks) {
        if (peer_) {
            // The local copy keeps the peer alive through close(), whose handler resets peer_.
            auto peer = peer_;
            peer->close("stream ended");
        }
        done();
        return;
    }
    timer_.expires_after(kDrainCheck);
    // The error code is ignored, so even a cancelled wait goes on checking.
    timer_.async_wait([this, done](const boost::system::error_code&) { waitForDrain(done); });
}

}  // namespace sim
