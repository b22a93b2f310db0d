#include "feeds/input/TcpInputConnect.h"

#include "core/Application.h"

void TcpInputConnectSession::closed(const std::shared_ptr<BaseInputServer>& server) {
    std::static_pointer_cast<TcpInputConnect>(server)->onSessionClosed();
}

TcpInputConnect::TcpInputConnect(Application* application, std::string name, std::string host, int port,
                                 bool hasId, std::string id)
    : TcpConnecting<BaseInputServer>(*application->ioService, std::move(host), port, application, std::move(name),
                                     hasId, std::move(id)) {}

std::shared_ptr<TcpStreamSession> TcpInputConnect::makeSession() {
    // A receiver we dial may speak SBS binary, so it is looked for here.
    return std::make_shared<TcpInputConnectSession>(application, shared_from_this(), true);
}
