/*
 * Accepts receivers on a TCP port: each connection gets a TcpInputListenSession with SBS binary
 * detection off, which removes itself from the listener when it stops.
 */
#include "feeds/input/TcpInputListen.h"

#include "feeds/ServerManager.h"

void TcpInputListenSession::closed(const std::shared_ptr<BaseInputServer>& server) {
    std::static_pointer_cast<TcpInputListen>(server)->removeSession(shared_from_this());
}

TcpInputListen::TcpInputListen(ServerManager* hub, std::string name, int port, bool hasId, std::string id)
    : TcpListening<BaseInputServer>(hub->ioService, port, hub, std::move(name), hasId, std::move(id)) {}

std::shared_ptr<TcpStreamSession> TcpInputListen::makeSession() {
    // Receivers that dial in are not searched for SBS binary.
    return std::make_shared<TcpInputListenSession>(hub, shared_from_this(), false);
}
