#include "feeds/input/TcpInputSession.h"

#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputFeed.h"

TcpInputSession::TcpInputSession(ServerManager* hub, const std::shared_ptr<BaseInputServer>& owner,
                                 bool sbsDetection)
    : TcpStreamSession(hub->ioService), hub(hub), owner(owner), sbsDetection(sbsDetection) {}

bool TcpInputSession::onStarting() {
    auto server = owner.lock();
    demultiplexer = makeDemultiplexor(hub, name, server.get(), true);
    demultiplexer->setSbsDetection(sbsDetection);
    return true;
}

void TcpInputSession::received(const uint8_t* bytes, std::size_t count) {
    if (demultiplexer) feedChunk(hub, *demultiplexer, bytes, count);
}

void TcpInputSession::readPending() {
    // Every chunk of the catch-up reaches each client as one buffer.
    ServerManager::Batch batch(*hub);
    TcpStreamSession::readPending();
}

void TcpInputSession::onStopped() {
    demultiplexer.reset();
    if (auto server = owner.lock()) closed(server);
}
