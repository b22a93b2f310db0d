#include "feeds/input/InputFeed.h"

#include "core/Application.h"
#include "core/aircraft/Stats.h"
#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"

std::unique_ptr<ModesDemultiplexor> makeDemultiplexor(Application* application,
                                                      const std::string& sessionName,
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

void feedChunk(Application* application, ModesDemultiplexor& demultiplexer, const uint8_t* bytes,
               std::size_t count) {
    // The statistics and the aircraft table are held for the whole chunk, and released after
    // the batch has gone out.
    Stats::ChunkHold hold(application->stats.get());
    ServerManager::Batch batch(*application->serverManager);
    application->serverManager->prefetchFrames(bytes, count);
    demultiplexer.feed(bytes, count);
}
