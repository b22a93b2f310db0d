#include "feeds/output/TcpOutputConnect.h"

#include <chrono>

#include "core/Application.h"
#include "core/Logger.h"
#include "feeds/net/SocketOptions.h"
#include "feeds/output/ReconnectDelay.h"

namespace {

// A peer that neither resolves nor answers within this time is tried again.
constexpr std::chrono::seconds kResolveTimeout(10);
constexpr std::chrono::seconds kConnectTimeout(10);

}  // namespace

void TcpOutputConnectSession::onStopped() {
    if (auto server = owner.lock()) server->sessionEnded();
}

TcpOutputConnect::TcpOutputConnect(Application* application, std::string name, bool mlatOnly, std::string host,
                                   int port, std::string greeting)
    : BaseOutputServer(application, std::move(name), mlatOnly),
      ioService(*application->ioService),
      resolver(ioService),
      timer(ioService),
      host(std::move(host)),
      port(static_cast<unsigned>(port)),
      reconnectDelay(kFirstReconnectDelay),
      greeting(std::move(greeting)) {}

TcpOutputConnect::~TcpOutputConnect() {
    stopped = true;
    connected = false;
    if (session) session->stop();
}

void TcpOutputConnect::start() {
    stopped = false;
    connected = false;
    auto self = std::static_pointer_cast<TcpOutputConnect>(shared_from_this());
    // The port is numeric, so no services database is needed to resolve it.
    resolver.async_resolve(boost::asio::ip::tcp::v4(), host, std::to_string(port),
                           boost::asio::ip::resolver_base::numeric_service,
                           [self](const boost::system::error_code& error,
                                  const boost::asio::ip::tcp::resolver::results_type& results) {
                               self->handleResolve(error, results);
                           });
    timer.expires_after(kResolveTimeout);
    timer.async_wait([self](const boost::system::error_code& error) { self->onResolveTimeout(error); });
}

void TcpOutputConnect::stop() {
    if (stopped) return;
    stopped = true;
    boost::system::error_code ignored;
    timer.cancel(ignored);
    resolver.cancel();
    if (session) session->stop();
}

void TcpOutputConnect::send(const EncodedBufferPtr& buffer) {
    if (!stopped && connected && session) session->send(buffer);
}

void TcpOutputConnect::handleResolve(const boost::system::error_code& error,
                                     const boost::asio::ip::tcp::resolver::results_type& results) {
    if (stopped || isAborted(error)) return;
    boost::system::error_code ignored;
    timer.cancel(ignored);
    if (error || results.empty()) {
        Logger::error(name + " can't resolve host " + host + " " +
                      (error ? error.message() : std::string("no IPv4 address")));
        scheduleReconnect();
        return;
    }
    auto self = std::static_pointer_cast<TcpOutputConnect>(shared_from_this());
    const boost::asio::ip::tcp::endpoint endpoint(results.begin()->endpoint().address(),
                                                  static_cast<unsigned short>(port));
    session = std::make_shared<TcpOutputConnectSession>(ioService, self);
    session->socket.async_connect(endpoint,
                                  [self](const boost::system::error_code& e) { self->handleConnect(e); });
    timer.expires_after(kConnectTimeout);
    timer.async_wait([self](const boost::system::error_code& e) { self->onConnectTimeout(e); });
    Logger::info(name + " connecting " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
}

void TcpOutputConnect::handleConnect(const boost::system::error_code& error) {
    if (stopped || isAborted(error) || !session) return;
    boost::system::error_code ignored;
    timer.cancel(ignored);
    if (error) {
        dropSession();
        Logger::error(name + " connect host " + host + ":" + std::to_string(port) + " error " + error.message());
        scheduleReconnect();
        return;
    }
    reconnectDelay = kFirstReconnectDelay;
    connected = true;
    session->name = name;
    auto current = session;
    current->start();
    if (!greeting.empty() && !current->isStopped()) {
        current->send(std::make_shared<const EncodedBuffer>(greeting.begin(), greeting.end()));
    }
}

void TcpOutputConnect::onResolveTimeout(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + " resolve timer " + error.message());
        start();
        return;
    }
    resolver.cancel();
    Logger::error(name + " resolve host " + host + " timeout");
    start();
}

void TcpOutputConnect::onConnectTimeout(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + "Connect timer " + error.message());
        return;
    }
    dropSession();
    Logger::error(name + " host " + host + ":" + std::to_string(port) + " connect timeout");
    scheduleReconnect();
}

void TcpOutputConnect::dropSession() {
    if (!session) return;
    boost::system::error_code ignored;
    session->socket.close(ignored);
    session.reset();
}

void TcpOutputConnect::scheduleReconnect() {
    Logger::info(name + " reconnect in " + std::to_string(reconnectDelay) + " seconds");
    auto self = std::static_pointer_cast<TcpOutputConnect>(shared_from_this());
    timer.expires_after(std::chrono::seconds(reconnectDelay));
    timer.async_wait([self](const boost::system::error_code& error) { self->onReconnectTimer(error); });
    reconnectDelay = nextReconnectDelay(reconnectDelay);
}

void TcpOutputConnect::onReconnectTimer(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + " reconnect timeout " + error.message());
        return;
    }
    start();
}

void TcpOutputConnect::sessionEnded() {
    boost::system::error_code ignored;
    timer.cancel(ignored);
    connected = false;
    session.reset();
    if (!stopped) scheduleReconnect();
}
