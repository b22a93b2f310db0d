#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feeds/BaseOutputServer.h"
#include "feeds/output/TcpOutputSession.h"

class TcpOutputConnect;

// The one connection of a connecting output.
class TcpOutputConnectSession : public TcpOutputSession {
public:
    TcpOutputConnectSession(boost::asio::io_service& ioService, const std::shared_ptr<TcpOutputConnect>& owner)
        : TcpOutputSession(ioService), owner(owner) {}

protected:
    void onStopped() override;

private:
    std::weak_ptr<TcpOutputConnect> owner;
};

// Keeps one TCP connection to host:port and streams one format to it, reconnecting with a
// growing, jittered delay. An "outConnectId" output sends its greeting first on every connection.
class TcpOutputConnect : public BaseOutputServer {
public:
    TcpOutputConnect(Application* application, std::string name, bool mlatOnly, std::string host, int port,
                     std::string greeting = std::string());
    ~TcpOutputConnect() override;

    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    void sessionEnded();
    bool isConnected() const { return connected; }
    unsigned currentReconnectDelay() const { return reconnectDelay; }

private:
    void handleResolve(const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results);
    void handleConnect(const boost::system::error_code& error);
    void onResolveTimeout(const boost::system::error_code& error);
    void onConnectTimeout(const boost::system::error_code& error);
    void scheduleReconnect();
    void onReconnectTimer(const boost::system::error_code& error);
    void dropSession();

    bool stopped = true;
    boost::asio::io_service& ioService;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::steady_timer timer;
    std::shared_ptr<TcpOutputConnectSession> session;
    bool connected = false;
    std::string host;
    unsigned port;
    unsigned reconnectDelay;
    std::string greeting;
};
