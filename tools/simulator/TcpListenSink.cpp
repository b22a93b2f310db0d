/*
 * Serves the stream to any number of TCP clients. start() binds and listens on an IPv4 address,
 * and accept() then keeps taking connections. Each connection becomes a TcpPeer held in peers_
 * until its closed handler erases it. write() gives the same shared buffer to every peer and
 * closes any peer whose queue would pass 8 MiB. readyForMore() holds unpaced output back while
 * there is no client, or while any client has 256 KiB or more queued. finish() closes the
 * acceptor, waits up to five seconds for all queues to empty, then closes every client and calls
 * done.
 */
#include "tools/simulator/TcpListenSink.h"

#include <chrono>
#include <iostream>

namespace sim {

namespace {

constexpr std::size_t kMaxPendingBytes = 8u
                                         << 20;  // a client this far behind is dropped, not buffered forever
constexpr std::size_t kReadyBelowBytes = 256u << 10;  // unpaced output waits for the slowest client here
constexpr auto kDrainCheck = std::chrono::milliseconds(20);
constexpr int kMaxDrainChecks = 250;  // five seconds to hand the tail of the stream over at the end

}  // namespace

TcpListenSink::TcpListenSink(boost::asio::io_context& io, std::string host, unsigned short port)
    : host_(std::move(host)), port_(port), acceptor_(io), drainTimer_(io) {}

// host_ must be a numeric IPv4 address; a name that would need resolving is rejected here with the
// parser's message.
bool TcpListenSink::start(std::string& error) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(host_, ec);
    if (ec) {
        error = "bad listen address " + host_ + ": " + ec.message();
        return false;
    }
    const boost::asio::ip::tcp::endpoint endpoint(address, port_);
    // Each step runs only if the previous one succeeded, and the first error is reported along
    // with host and port.
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        // reuse_address lets the same port be bound again straight after an earlier run.
        acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + host_ + ":" + std::to_string(port_) + ": " + ec.message();
        return false;
    }
    accept();
    return true;
}

// Returns 0 when the acceptor is not open.
unsigned short TcpListenSink::localPort() const {
    boost::system::error_code ec;
    const auto endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool TcpListenSink::readyForMore() const {
    if (peers_.empty()) {
        return false;  // nobody to send to: an unpaced run waits for its first client
    }
    for (const auto& peer : peers_) {
        if (peer->pendingBytes() >= kReadyBelowBytes) {
            return false;
        }
    }
    return true;
}

void TcpListenSink::write(std::shared_ptr<const std::string> bytes) {
    // Copy first: closing a peer removes it from the set.
    const std::set<std::shared_ptr<TcpPeer>> peers = peers_;
    for (const auto& peer : peers) {
        // A lagging client is closed rather than sent part of the stream; the other clients still
        // get this chunk.
        if (peer->pendingBytes() + bytes->size() > kMaxPendingBytes) {
            peer->close("too slow, more than " + std::to_string(kMaxPendingBytes >> 20) + " MiB behind");
            continue;
        }
        // Every peer shares the one buffer, so the bytes exist once however many clients there
        // are.
        peer->send(bytes);
    }
}

void TcpListenSink::finish(std::function<void()> done) {
    boost::system::error_code ignored;
    // Closing the acceptor ends the accept loop; connected clients stay open to drain.
    acceptor_.close(ignored);
    drainChecks_ = 0;
    waitForDrain(std::move(done));
}

void TcpListenSink::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error,
                                  boost::asio::ip::tcp::socket socket) {
        // Once the acceptor is closed the loop ends. Any other accept error is logged and
        // accepting goes on.
        if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        if (error) {
            std::cerr << "skyloom-sim: accept failed: " << error.message() << "\n";
        } else {
            boost::system::error_code ec;
            const auto remote = socket.remote_endpoint(ec);
            // When the remote endpoint cannot be read, the peer is just called "client" in
            // messages.
            const std::string name = ec ? std::string("client")
                                        : remote.address().to_string() + ":" + std::to_string(remote.port());
            auto peer = std::make_shared<TcpPeer>(
                std::move(socket), name, [this](TcpPeer* closed, const std::string& reason) {
                    std::cerr << "skyloom-sim: client " << closed->name() << " gone: " << reason << "\n";
                    // The handler only has a raw pointer, and the set is keyed by shared_ptr, so
                    // it searches for the matching entry. Erasing here may release the last owner
                    // outside any pending callback.
                    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
                        if (it->get() == closed) {
                            peers_.erase(it);
                            break;
                        }
                    }
                });
            peers_.insert(peer);
            peer->start();
            std::cerr << "skyloom-sim: client " << name << " connected\n";
        }
        accept();
    });
}

void TcpListenSink::waitForDrain(std::function<void()> done) {
    bool drained = true;
    for (const auto& peer : peers_) {
        // The check passes only when every client's queue is empty; with no clients it passes at
        // once.
        drained = drained && peer->pendingBytes() == 0;
    }
    // The 251st check gives up, and clients with data still queued are closed anyway.
    if (drained || ++drainChecks_ > kMaxDrainChecks) {
        closeAll();
        done();
        return;
    }
    drainTimer_.expires_after(kDrainCheck);
    drainTimer_.async_wait([this, done](const boost::system::error_code&) { waitForDrain(done); });
}

void TcpListenSink::closeAll() {
    // The loop works on a copy because each close() runs the handler that erases from peers_.
    const std::set<std::shared_ptr<TcpPeer>> peers = peers_;
    for (const auto& peer : peers) {
        peer->close("stream ended");
    }
    peers_.clear();
}

}  // namespace sim
