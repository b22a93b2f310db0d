#include "feeds/input/TcpInputSession.h"

#include "core/Application.h"
#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputFeed.h"

TcpInputSession::TcpInputSession(Application* application, const std::shared_ptr<BaseInputServer>& owner,
                                 bool sbsDetection)
    : TcpStreamSession(*application->ioService),
      application(application),
      owner(owner),
      sbsDetection(sbsDetection) {}

bool TcpInputSession::onStarting() {
    auto server = owner.lock();
    demultiplexer = makeDemultiplexor(application, name, server.get(), true);
    demultiplexer->setSbsDetection(sbsDetection);
    return true;
}

void TcpInputSession::received(const uint8_t* bytes, std::size_t count) {
    if (demultiplexer) feedChunk(application, *demultiplexer, bytes, count);
}

void TcpInputSession::readPending() {
    // Every chunk of the catch-up reaches each client as one buffer.
    ServerManager::Batch batch(*application->serverManager);
    TcpStreamSession::readPending();
}

void TcpInputSession::onStopped() {
    demultiplexer.reset();
    if (auto server = owner.lock()) closed(server);
}
