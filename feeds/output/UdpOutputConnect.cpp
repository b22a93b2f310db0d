/*
 * Sends encoded buffers as UDP datagrams to a host resolved to an IPv4 address. start opens the
 * socket and begins resolution. One steady timer serves both as the resolve timeout and as the
 * retry delay. A successful resolve stores the destination and sets ready, and send drops buffers
 * until then. A send error clears ready and starts a new resolve after the delay. Each handler
 * holds a shared pointer to the object and returns early once stop has set stopped.
 */
#include "feeds/output/UdpOutputConnect.h"

#include <chrono>

#include <boost/system/system_error.hpp>

#include "core/Logger.h"
#include "feeds/ServerManager.h"
#include "feeds/net/SocketOptions.h"

namespace {

// Resolution is given this long, and a failed one is tried again after the same time.
constexpr std::chrono::seconds kUdpResolveTimeout(15);
// Wait between a failed resolve or send and the next resolve attempt.
constexpr std::chrono::seconds kUdpRetryDelay(15);

}  // namespace

UdpOutputConnect::UdpOutputConnect(ServerManager* hub, std::string name, bool mlatOnly, std::string host,
                                   int port)
    : BaseOutputServer(hub, std::move(name), mlatOnly),
      host(std::move(host)),
      port(static_cast<unsigned>(port)),
      socket(hub->ioService),
      resolver(hub->ioService),
      timer(hub->ioService) {}

// Cancels any pending wait and closes the socket; errors are ignored.
UdpOutputConnect::~UdpOutputConnect() {
    boost::system::error_code ignored;
    timer.cancel(ignored);
    socket.close(ignored);
}

// Opening a socket that is already open is reported as already_open and thrown like any other open
// error.
void UdpOutputConnect::start() {
    stopped = false;
    boost::system::error_code error;
    if (socket.is_open()) error = boost::asio::error::already_open;
    if (!error) socket.open(boost::asio::ip::udp::v4(), error);
    if (error) throw boost::system::system_error(error, "open");
    startResolve();
}

void UdpOutputConnect::stop() {
    if (stopped) return;
    stopped = true;
    ready = false;
    boost::system::error_code ignored;
    timer.cancel(ignored);
    resolver.cancel();
    socket.close(ignored);
}

// The lambda captures buffer, so the bytes stay alive until the asynchronous send completes.
void UdpOutputConnect::send(const EncodedBufferPtr& buffer) {
    if (stopped || !ready || !buffer) return;
    auto self = std::static_pointer_cast<UdpOutputConnect>(shared_from_this());
    socket.async_send_to(boost::asio::buffer(*buffer), destination,
                         [self, buffer](const boost::system::error_code& error, std::size_t) {
                             self->handleSend(error);
                         });
}

// numeric_service makes the port string be read as a number. The timeout is armed after the
// resolve starts; whichever finishes first cancels the other.
void UdpOutputConnect::startResolve() {
    auto self = std::static_pointer_cast<UdpOutputConnect>(shared_from_this());
    resolver.async_resolve(boost::asio::ip::udp::v4(), host, std::to_string(port),
                           boost::asio::ip::resolver_base::numeric_service,
                           [self](const boost::system::error_code& error,
                                  const boost::asio::ip::udp::resolver::results_type& results) {
                               self->handleResolve(error, results);
                           });
    timer.expires_after(kUdpResolveTimeout);
    timer.async_wait([self](const boost::system::error_code& error) { self->onResolveTimeout(error); });
}

// The timer is cancelled before the abort check, so the timeout cannot fire. A resolve aborted by
// the timeout returns without retrying, because onResolveTimeout has already scheduled the retry.
// Only the first result's address is used, with the configured port.
void UdpOutputConnect::handleResolve(const boost::system::error_code& error,
                                     const boost::asio::ip::udp::resolver::results_type& results) {
    if (stopped) return;
    boost::system::error_code ignored;
    timer.cancel(ignored);
    if (isAborted(error)) return;
    if (error || results.empty()) {
        Logger::error(name + " can't resolve host " + host + " " +
                      (error ? error.message() : std::string("no IPv4 address")));
        scheduleResolveRetry();
        return;
    }
    Logger::info(name + " start sending");
    destination = boost::asio::ip::udp::endpoint(results.begin()->endpoint().address(),
                                                 static_cast<unsigned short>(port));
    ready = true;
}

// A wait cancelled by handleResolve arrives here as aborted and is ignored.
void UdpOutputConnect::onResolveTimeout(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + " resolve timer " + error.message());
        return;
    }
    resolver.cancel();
    Logger::error(name + " resolve host " + host + " timeout");
    scheduleResolveRetry();
}

// Re-arming the shared timer with expires_after cancels any wait still pending on it.
void UdpOutputConnect::scheduleResolveRetry() {
    Logger::info(name + " try resolve in " + std::to_string(kUdpRetryDelay.count()) + " seconds");
    auto self = std::static_pointer_cast<UdpOutputConnect>(shared_from_this());
    timer.expires_after(kUdpRetryDelay);
    timer.async_wait([self](const boost::system::error_code& error) { self->onRetryTimer(error); });
}

void UdpOutputConnect::onRetryTimer(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + " reconnect timer " + error.message());
        return;
    }
    startResolve();
}

// Successful and aborted sends are ignored; other failures are logged.
void UdpOutputConnect::handleSend(const boost::system::error_code& error) {
    if (stopped || !error || isAborted(error)) return;
    Logger::error(name + " write " + error.message());
    // Only the first failure of a burst schedules the retry; later ones find ready already clear.
    if (!ready) return;
    ready = false;
    scheduleResolveRetry();
}
