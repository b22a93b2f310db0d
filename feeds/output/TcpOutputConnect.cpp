/*
 * Connects out to a host and port and pushes encoded buffers to that one connection. The session
 * holds only a weak pointer to its output, so when it stops it notifies the output only if the
 * output still exists. Each new connection first receives the configured greeting when one is set.
 */
#include "feeds/output/TcpOutputConnect.h"

#include "feeds/ServerManager.h"

void TcpOutputConnectSession::onStopped() {
    if (auto server = owner.lock()) server->onSessionClosed();
}

TcpOutputConnect::TcpOutputConnect(ServerManager* hub, std::string name, bool mlatOnly, std::string host,
                                   int port, std::string greeting)
    : TcpConnecting<BaseOutputServer>(hub->ioService, std::move(host), port, hub, std::move(name), mlatOnly),
      greeting(std::move(greeting)) {}

// The buffer is dropped whenever the output is stopped, not connected or has no session.
void TcpOutputConnect::send(const EncodedBufferPtr& buffer) {
    if (!stopped && connected && session) session->send(buffer);
}

std::shared_ptr<TcpStreamSession> TcpOutputConnect::makeSession() {
    return std::make_shared<TcpOutputConnectSession>(ioService,
                                                     std::static_pointer_cast<TcpOutputConnect>(shared_from_this()));
}

// The greeting is copied into a new buffer for each connection.
void TcpOutputConnect::onConnected(const std::shared_ptr<TcpStreamSession>& current) {
    if (!greeting.empty()) current->send(std::make_shared<const EncodedBuffer>(greeting.begin(), greeting.end()));
}
