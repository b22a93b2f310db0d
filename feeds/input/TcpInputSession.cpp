#include "feeds/input/TcpInputSession.h"

#include "core/Application.h"
#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"

std::unique_ptr<ModesDemultiplexor> makeDemultiplexor(Application* application, const std::string& sessionName,
                                                      const BaseInputServer* server, bool withId) {
    DemuxSource source;
    source.name = sessionName;
    if (withId && server && server->hasId) {
        source.hasId = true;
        source.id = server->id;
    }
    ServerManager* manager = application->serverManager.get();
    return std::make_unique<ModesDemultiplexor>(
        [manager](const std::shared_ptr<ModesMessage>& message) { manager->passMessageToOutputs(message); },
        source);
}

TcpInputSession::TcpInputSession(Application* application, const std::shared_ptr<BaseInputServer>& owner,
                                 bool sbsDetection)
    : TcpStreamSession(*application->ioService), application(application), owner(owner), sbsDetection(sbsDetection) {}

bool TcpInputSession::onStarting() {
    auto server = owner.lock();
    demultiplexer = makeDemultiplexor(application, name, server.get(), true);
    demultiplexer->setSbsDetection(sbsDetection);
    return true;
}

void TcpInputSession::received(const uint8_t* bytes, std::size_t count) {
    if (!demultiplexer) return;
    ServerManager::Batch batch(*application->serverManager);
    demultiplexer->feed(bytes, count);
}

void TcpInputSession::onStopped() {
    demultiplexer.reset();
    if (auto server = owner.lock()) closed(server);
}
