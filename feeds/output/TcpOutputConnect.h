#pragma once

#include <memory>
#include <string>

#include "feeds/BaseOutputServer.h"
#include "feeds/net/TcpConnecting.h"
#include "feeds/net/TcpStreamSession.h"

class TcpOutputConnect;

// The one connection of a connecting output; what the peer sends is thrown away.
class TcpOutputConnectSession : public TcpStreamSession {
public:
    TcpOutputConnectSession(boost::asio::io_service& ioService, const std::shared_ptr<TcpOutputConnect>& owner)
        : TcpStreamSession(ioService), owner(owner) {}

protected:
    void onStopped() override;

private:
    std::weak_ptr<TcpOutputConnect> owner;
};

// Pushes one format to host:port over TCP. An "outConnectId" output sends its greeting first
// on every new connection.
class TcpOutputConnect : public TcpConnecting<BaseOutputServer> {
  public:
    TcpOutputConnect(ServerManager* hub, std::string name, bool mlatOnly, std::string host, int port,
                     std::string greeting = std::string());

    // Dropped while not connected.
    void send(const EncodedBufferPtr& buffer) override;
    bool takesBatches() const override { return true; }

protected:
    std::shared_ptr<TcpStreamSession> makeSession() override;
    void onConnected(const std::shared_ptr<TcpStreamSession>& session) override;

private:
    std::string greeting;
};
