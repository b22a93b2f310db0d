/*
 * Listens on a port and copies each encoded buffer to every connected client session. A session
 * removes itself from its output's session set when it stops, through a weak pointer so it does
 * nothing once the output is gone. The sbs variant differs only in the session type it creates.
 */
#include "feeds/output/TcpOutputListen.h"

#include "feeds/ServerManager.h"

void TcpOutputListenSession::onStopped() {
    if (auto server = owner.lock()) server->removeSession(shared_from_this());
}

TcpOutputListen::TcpOutputListen(ServerManager* hub, std::string name, bool mlatOnly, int port)
    : TcpListening<BaseOutputServer>(hub->ioService, port, hub, std::move(name), mlatOnly) {}

void TcpOutputListen::send(const EncodedBufferPtr& buffer) {
    // A session dropped at its cap removes itself; the iterator has already moved past it.
    for (auto it = sessions.begin(); it != sessions.end();) {
        // The iterator is advanced before send, because send may remove the current session from
        // the set.
        auto session = *it++;
        session->send(buffer);
    }
}

std::shared_ptr<TcpStreamSession> TcpOutputListen::makeSession() {
    return std::make_shared<TcpOutputListenSession>(ioService,
                                                    std::static_pointer_cast<TcpOutputListen>(shared_from_this()));
}

// Same as the base, but creates a TcpOutputListenSbsSession.
std::shared_ptr<TcpStreamSession> TcpOutputListenSbs::makeSession() {
    return std::make_shared<TcpOutputListenSbsSession>(
        ioService, std::static_pointer_cast<TcpOutputListen>(shared_from_this()));
}
