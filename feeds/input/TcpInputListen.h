#pragma once

#include <memory>
#include <string>

#include "feeds/BaseInputServer.h"
#include "feeds/input/TcpInputSession.h"
#include "feeds/net/TcpListening.h"

// A receiver that connected to a listening input.
class TcpInputListenSession : public TcpInputSession {
public:
    using TcpInputSession::TcpInputSession;

protected:
    void closed(const std::shared_ptr<BaseInputServer>& server) override;
};

// Accepts any number of receivers on a local TCP port; each gets its own session and stream recognition.
class TcpInputListen : public TcpListening<BaseInputServer> {
  public:
    TcpInputListen(ServerManager* hub, std::string name, int port, bool hasId = false,
                   std::string id = std::string());

protected:
    std::shared_ptr<TcpStreamSession> makeSession() override;
};
