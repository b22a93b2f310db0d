#include "feeds/output/TcpOutputListen.h"

#include <chrono>
#include <vector>

#include <boost/system/system_error.hpp>

#include "core/Application.h"
#include "core/Logger.h"
#include "feeds/net/SocketOptions.h"

namespace {

// After an accept error (out of descriptors, say) wait this long instead of spinning.
constexpr std::chrono::seconds kAcceptRetryDelay(1);
constexpr int kListenBacklog = 128;

void check(const boost::system::error_code& error, const char* step) {
    if (error) throw boost::system::system_error(error, step);
}

}  // namespace

void TcpOutputListenSession::onStopped() {
    if (auto server = owner.lock()) server->removeSession(shared_from_this());
}

TcpOutputListen::TcpOutputListen(Application* application, std::string name, bool mlatOnly, int port)
    : BaseOutputServer(application, std::move(name), mlatOnly),
      ioService(*application->ioService),
      acceptor(ioService),
      acceptRetryTimer(ioService),
      port(port) {}

TcpOutputListen::~TcpOutputListen() {
    // Sessions hold only a weak reference back, so stopping them here is safe.
    const std::vector<std::shared_ptr<BaseSession>> left(sessions.begin(), sessions.end());
    for (const auto& session : left) session->stop();
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

void TcpOutputListen::start() {
    stopped = false;
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    acceptor.open(ip::tcp::v4(), error);
    check(error, "open");
    acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
    check(error, "set_option");
    acceptor.bind(ip::tcp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)), error);
    check(error, "bind");
    acceptor.listen(kListenBacklog, error);
    check(error, "listen");
    Logger::info(name + " started");
    startAccept();
}

void TcpOutputListen::stop() {
    if (stopped) return;
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptRetryTimer.cancel(ignored);
    const std::vector<std::shared_ptr<BaseSession>> left(sessions.begin(), sessions.end());
    for (const auto& session : left) session->stop();
    sessions.clear();
}

void TcpOutputListen::send(const EncodedBufferPtr& buffer) {
    // A session dropped at its cap removes itself; the iterator has already moved past it.
    for (auto it = sessions.begin(); it != sessions.end();) {
        auto session = *it++;
        session->send(buffer);
    }
}

std::shared_ptr<TcpOutputSession> TcpOutputListen::makeSession() {
    return std::make_shared<TcpOutputListenSession>(
        ioService, std::static_pointer_cast<TcpOutputListen>(shared_from_this()));
}

std::shared_ptr<TcpOutputSession> TcpOutputListenSbs::makeSession() {
    return std::make_shared<TcpOutputListenSbsSession>(
        *application->ioService, std::static_pointer_cast<TcpOutputListen>(shared_from_this()));
}

void TcpOutputListen::startAccept() {
    auto session = makeSession();
    auto self = shared_from_this();
    acceptor.async_accept(session->socket, [this, self, session](const boost::system::error_code& error) {
        handleAccept(session, error);
    });
}

void TcpOutputListen::handleAccept(const std::shared_ptr<TcpOutputSession>& session,
                                   const boost::system::error_code& error) {
    if (stopped) {
        session->stop();
        return;
    }
    if (error) {
        if (isAborted(error)) return;
        boost::system::error_code ignored;
        session->socket.close(ignored);
        Logger::error(name + " accept: " + error.message());
        auto self = shared_from_this();
        acceptRetryTimer.expires_after(kAcceptRetryDelay);
        acceptRetryTimer.async_wait([this, self](const boost::system::error_code& timerError) {
            if (!stopped && !timerError) startAccept();
        });
        return;
    }
    const std::string peer = peerText(session->socket);
    session->name = peer.empty() ? name + " Unknown" : name + " " + peer;
    sessions.insert(session);
    session->start();
    startAccept();
}
