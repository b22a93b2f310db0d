#pragma once

#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feeds/BaseOutputServer.h"
#include "feeds/output/TcpOutputSession.h"

class TcpOutputListen;

// A client of a listening output.
class TcpOutputListenSession : public TcpOutputSession {
public:
    TcpOutputListenSession(boost::asio::io_service& ioService, const std::shared_ptr<TcpOutputListen>& owner)
        : TcpOutputSession(ioService), owner(owner) {}

protected:
    void onStopped() override;

private:
    std::weak_ptr<TcpOutputListen> owner;
};

// Listens on a TCP port and streams one output format to every client that connects.
class TcpOutputListen : public BaseOutputServer {
public:
    TcpOutputListen(Application* application, std::string name, bool mlatOnly, int port);
    ~TcpOutputListen() override;

    // Throws a system error whose text starts with the failed step: "open", "set_option", "bind", "listen".
    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    void removeSession(const std::shared_ptr<BaseSession>& session) { sessions.erase(session); }
    std::size_t sessionCount() const { return sessions.size(); }

protected:
    virtual std::shared_ptr<TcpOutputSession> makeSession();

private:
    void startAccept();
    void handleAccept(const std::shared_ptr<TcpOutputSession>& session, const boost::system::error_code& error);

    bool stopped = true;
    boost::asio::io_service& ioService;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptRetryTimer;
    std::set<std::shared_ptr<BaseSession>> sessions;
    int port;
};

// A client of an "sbs10001" listening output.
class TcpOutputListenSbsSession : public TcpOutputListenSession {
public:
    using TcpOutputListenSession::TcpOutputListenSession;
};

// The "sbs10001" listening output: the same behaviour under its own name.
class TcpOutputListenSbs : public TcpOutputListen {
public:
    using TcpOutputListen::TcpOutputListen;

protected:
    std::shared_ptr<TcpOutputSession> makeSession() override;
};
