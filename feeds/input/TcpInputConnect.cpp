#include "feeds/input/TcpInputConnect.h"

#include "feeds/ServerManager.h"

void TcpInputConnectSession::closed(const std::shared_ptr<BaseInputServer>& server) {
    std::static_pointer_cast<TcpInputConnect>(server)->onSessionClosed();
}

TcpInputConnect::TcpInputConnect(ServerManager* hub, std::string name, std::string host, int port, bool hasId,
                                 std::string id)
    : TcpConnecting<BaseInputServer>(hub->ioService, std::move(host), port, hub, std::move(name), hasId,
                                     std::move(id)) {}

std::shared_ptr<TcpStreamSession> TcpInputConnect::makeSession() {
    // A receiver we dial may speak SBS binary, so it is looked for here.
    return std::make_shared<TcpInputConnectSession>(hub, shared_from_this(), true);
}
