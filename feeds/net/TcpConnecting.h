/*
 * Drives one outgoing connection through resolve, connect and session, and goes back to resolving
 * after each failure or closed session. Every asynchronous handler captures a shared_ptr to the
 * endpoint, so the endpoint lives while any wait is pending, and each first returns when stopped
 * is set or its operation was aborted. Each step re-arms or cancels the one timer, so a superseded
 * wait ends with operation_aborted and only the latest wait acts.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/Logger.h"
#include "feeds/net/ReconnectDelay.h"
#include "feeds/net/SocketOptions.h"
#include "feeds/net/TcpStreamSession.h"

// A peer that neither resolves nor answers within this time is tried again.
constexpr std::chrono::seconds kResolveTimeout(10);
constexpr std::chrono::seconds kConnectTimeout(10);

// A connecting TCP endpoint, input or output (Base is BaseInputServer or BaseOutputServer):
// resolve, connect, keep one session, and after any failure or a lost connection try again
// after a growing, jittered delay. One timer serves the resolve time-out, the connect
// time-out and the reconnect delay in turn; each step cancels it before arming it again.
template <typename Base>
class TcpConnecting : public Base {
public:
    template <typename... BaseArgs>
    TcpConnecting(boost::asio::io_service& ioService, std::string host, int port, BaseArgs&&... args)
        : Base(std::forward<BaseArgs>(args)...),
          ioService(ioService),
          resolver(ioService),
          timer(ioService),
          host(std::move(host)),
          port(static_cast<unsigned>(port)) {}

    // stopped is set first so that onSessionClosed, if the session's stop reaches it, schedules no
    // reconnect, which would need shared_from_this during destruction.
    ~TcpConnecting() override {
        stopped = true;
        connected = false;
        if (session) session->stop();
    }

    // Also re-entered after a resolve time-out and after the reconnect delay; it clears stopped,
    // so those paths count as running again.
    void start() override {
        stopped = false;
        connected = false;
        auto self = this->shared_from_this();
        // The port is numeric, so no services database is needed to resolve it.
        resolver.async_resolve(boost::asio::ip::tcp::v4(), host, std::to_string(port),
                               boost::asio::ip::resolver_base::numeric_service,
                               [this, self](const boost::system::error_code& error,
                                            const boost::asio::ip::tcp::resolver::results_type& results) {
                                   handleResolve(error, results);
                               });
        // expires_after cancels any wait still pending on the shared timer; that handler then sees
        // operation_aborted and returns.
        timer.expires_after(kResolveTimeout);
        timer.async_wait([this, self](const boost::system::error_code& error) { onResolveTimeout(error); });
    }

    // Repeated calls do nothing. The handlers still pending return on stopped, so no further
    // attempt starts.
    void stop() override {
        if (stopped) return;
        stopped = true;
        boost::system::error_code ignored;
        timer.cancel(ignored);
        resolver.cancel();
        if (session) session->stop();
    }

    // Called by the session's stop: drop it and, unless stopping, try again after the delay.
    void onSessionClosed() {
        boost::system::error_code ignored;
        timer.cancel(ignored);
        connected = false;
        session.reset();
        if (!stopped) scheduleReconnect();
    }

    bool isConnected() const { return connected; }
    unsigned currentReconnectDelay() const { return reconnectDelay; }

protected:
    // Called once per connect attempt, so each attempt gets a fresh socket.
    virtual std::shared_ptr<TcpStreamSession> makeSession() = 0;
    // The connection is up and the session started.
    virtual void onConnected(const std::shared_ptr<TcpStreamSession>& session) { (void)session; }

    bool stopped = true;
    bool connected = false;
    boost::asio::io_service& ioService;
    std::shared_ptr<TcpStreamSession> session;

private:
    void handleResolve(const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results) {
        // An aborted resolve came from our own cancel, by the time-out or by stop(), and that path
        // already decides what follows.
        if (stopped || isAborted(error)) return;
        boost::system::error_code ignored;
        timer.cancel(ignored);
        if (error || results.empty()) {
            Logger::error(this->name + " can't resolve host " + host + " " +
                          (error ? error.message() : std::string("no IPv4 address")));
            scheduleReconnect();
            return;
        }
        // Only the first IPv4 result is tried, with the configured port; a host with several
        // addresses still retries only the first.
        connect(boost::asio::ip::tcp::endpoint(results.begin()->endpoint().address(),
                                               static_cast<unsigned short>(port)));
    }

    void connect(const boost::asio::ip::tcp::endpoint& endpoint) {
        auto self = this->shared_from_this();
        session = makeSession();
        session->socket.async_connect(endpoint,
                                      [this, self](const boost::system::error_code& e) { handleConnect(e); });
        timer.expires_after(kConnectTimeout);
        timer.async_wait([this, self](const boost::system::error_code& e) { onConnectTimeout(e); });
        Logger::info(this->name + " connecting " + endpoint.address().to_string() + ":" +
                     std::to_string(endpoint.port()));
    }

    // A null session means the connect time-out already dropped it; closing its socket aborts this
    // connect.
    void handleConnect(const boost::system::error_code& error) {
        if (stopped || isAborted(error) || !session) return;
        boost::system::error_code ignored;
        timer.cancel(ignored);
        if (error) {
            dropSession();
            Logger::error(this->name + " connect host " + host + ":" + std::to_string(port) + " error " +
                          error.message());
            scheduleReconnect();
            return;
        }
        // Only a successful connect resets the back-off, so failed resolves and connects keep
        // lengthening it.
        reconnectDelay = kFirstReconnectDelay;
        connected = true;
        session->name = this->name;
        // start() may stop the session at once, and that stop can reset `session`; the local copy
        // keeps it alive, and onConnected runs only if it is still running.
        auto current = session;
        current->start();
        if (!current->isStopped()) onConnected(current);
    }

    void onResolveTimeout(const boost::system::error_code& error) {
        if (stopped || isAborted(error)) return;
        // A resolve time-out retries at once through start(), without the back-off delay, and
        // leaves reconnectDelay unchanged.
        if (error) {
            Logger::error(this->name + " resolve timer " + error.message());
        } else {
            // The aborted resolve handler then returns, so only this path restarts.
            resolver.cancel();
            Logger::error(this->name + " resolve host " + host + " timeout");
        }
        start();
    }

    void onConnectTimeout(const boost::system::error_code& error) {
        if (stopped || isAborted(error)) return;
        if (error) {
            Logger::error(this->name + "Connect timer " + error.message());
            return;
        }
        // Closing the socket makes the pending async_connect end with operation_aborted, so the
        // reconnect is scheduled here and not again by handleConnect.
        dropSession();
        Logger::error(this->name + " host " + host + ":" + std::to_string(port) + " connect timeout");
        scheduleReconnect();
    }

    void scheduleReconnect() {
        Logger::info(this->name + " reconnect in " + std::to_string(reconnectDelay) + " seconds");
        auto self = this->shared_from_this();
        // The wait uses the delay before it grows: 10 s first, then the next value. From 10,
        // nextReconnectDelay gives 20 plus -10..+9, that is 10..29. From 600 it gives 590..609,
        // because the cap applies before the jitter.
        timer.expires_after(std::chrono::seconds(reconnectDelay));
        timer.async_wait([this, self](const boost::system::error_code& error) { onReconnectTimer(error); });
        reconnectDelay = nextReconnectDelay(reconnectDelay);
    }

    void onReconnectTimer(const boost::system::error_code& error) {
        if (stopped || isAborted(error)) return;
        if (error) {
            Logger::error(this->name + " reconnect timeout " + error.message());
            return;
        }
        // Starts a fresh resolve, so an address change of the host is picked up on each attempt.
        start();
    }

    // The session never started, so only its socket is closed, without session->stop().
    void dropSession() {
        if (!session) return;
        boost::system::error_code ignored;
        session->socket.close(ignored);
        session.reset();
    }

    boost::asio::ip::tcp::resolver resolver;
    boost::asio::steady_timer timer;
    std::string host;
    unsigned port;
    unsigned reconnectDelay = kFirstReconnectDelay;
};
