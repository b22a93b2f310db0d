#pragma once

#include <memory>
#include <string>

#include "feeds/BaseOutputServer.h"
#include "feeds/net/TcpListening.h"
#include "feeds/net/TcpStreamSession.h"

class TcpOutputListen;

// A client of a listening output; what it sends is thrown away.
class TcpOutputListenSession : public TcpStreamSession {
public:
    TcpOutputListenSession(boost::asio::io_service& ioService, const std::shared_ptr<TcpOutputListen>& owner)
        : TcpStreamSession(ioService), owner(owner) {}

protected:
    void onStopped() override;

private:
    std::weak_ptr<TcpOutputListen> owner;
};

// Listens on a TCP port and streams one output format to every client that connects.
class TcpOutputListen : public TcpListening<BaseOutputServer> {
  public:
    TcpOutputListen(ServerManager* hub, std::string name, bool mlatOnly, int port);

    // Hands the one shared buffer to every client, no copy per client.
    void send(const EncodedBufferPtr& buffer) override;
    bool takesBatches() const override { return true; }

protected:
    std::shared_ptr<TcpStreamSession> makeSession() override;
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
    std::shared_ptr<TcpStreamSession> makeSession() override;
};
