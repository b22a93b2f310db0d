/*
 * Writes a stream of shared buffers to one socket with at most one async_write in flight. send()
 * queues the buffer and counts its bytes. writeQueued() moves everything queued into inFlight_ and
 * sends it as one gathered write, and the completion starts the next round. A read loop runs
 * alongside only to notice a hang-up. close() acts once, drops queued data, zeroes the byte count
 * and reports the reason through onClosed_. The handlers hold shared_from_this, so the peer must
 * be owned by a shared_ptr before start().
 */
#include "tools/simulator/TcpPeer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace sim {

TcpPeer::TcpPeer(boost::asio::ip::tcp::socket socket, std::string name, ClosedHandler onClosed)
    : socket_(std::move(socket)), name_(std::move(name)), onClosed_(std::move(onClosed)) {}

void TcpPeer::start() {
    boost::system::error_code ignored;
    // no_delay sends small bursts without waiting to merge them into larger segments.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    readSome();
}

void TcpPeer::send(std::shared_ptr<const std::string> bytes) {
    // Once closed, data is discarded silently; empty buffers are skipped so no zero-length write
    // is started.
    if (!open_ || bytes->empty()) {
        return;
    }
    // pendingBytes_ covers both queued and in-flight bytes until the write completes.
    pendingBytes_ += bytes->size();
    queue_.push_back(std::move(bytes));
    if (!writing_) {
        writeQueued();
    }
}

void TcpPeer::close(const std::string& reason) {
    if (!open_) {
        return;
    }
    open_ = false;
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    queue_.clear();
    pendingBytes_ = 0;
    if (onClosed_) {
        onClosed_(this, reason);
    }
}

void TcpPeer::writeQueued() {
    if (!open_ || queue_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // inFlight_ keeps the strings alive for the whole write, since the const_buffers only point
    // into them.
    inFlight_.assign(queue_.begin(), queue_.end());
    queue_.clear();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(inFlight_.size());
    for (const auto& bytes : inFlight_) {
        buffers.emplace_back(bytes->data(), bytes->size());
    }
    auto self = shared_from_this();
    boost::asio::async_write(socket_, buffers,
                             [this, self](const boost::system::error_code& error, std::size_t sent) {
                                 // After close() the completion is ignored; pendingBytes_ was
                                 // already set to 0 there.
                                 if (!open_) {
                                     return;
                                 }
                                 if (error) {
                                     close("write failed: " + error.message());
                                     return;
                                 }
                                 // On success, sent is the whole gathered size, so this removes
                                 // exactly what went out.
                                 pendingBytes_ -= sent;
                                 inFlight_.clear();
                                 writeQueued();
                             });
}

void TcpPeer::readSome() {
    auto self = shared_from_this();
    socket_.async_read_some(
        boost::asio::buffer(readBuffer_), [this, self](const boost::system::error_code& error, std::size_t) {
            if (!open_) {
                return;
            }
            if (error) {
                // End of file from the peer is reported as "closed by peer"; other errors give
                // their own message.
                close(error == boost::asio::error::eof ? "closed by peer" : error.message());
                return;
            }
            readSome();
        });
}

}  // namespace sim
