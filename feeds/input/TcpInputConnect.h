#pragma once

#include <memory>
#include <string>

#include "feeds/BaseInputServer.h"
#include "feeds/input/TcpInputSession.h"
#include "feeds/net/TcpConnecting.h"

// The connection a connecting input keeps to its receiver.
class TcpInputConnectSession : public TcpInputSession {
public:
    using TcpInputSession::TcpInputSession;

protected:
    void closed(const std::shared_ptr<BaseInputServer>& server) override;
};

// Connects to a receiver and reads its stream, reconnecting with a growing delay.
class TcpInputConnect : public TcpConnecting<BaseInputServer> {
  public:
    TcpInputConnect(ServerManager* hub, std::string name, std::string host, int port, bool hasId = false,
                    std::string id = std::string());

protected:
    std::shared_ptr<TcpStreamSession> makeSession() override;
};
