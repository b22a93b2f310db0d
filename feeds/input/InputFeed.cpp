#include "feeds/input/InputFeed.h"

#include "core/aircraft/Stats.h"
#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"

std::unique_ptr<ModesDemultiplexor> makeDemultiplexor(ServerManager* hub, const std::string& sessionName,
                                                      const BaseInputServer* server, bool withId) {
    DemuxSource source;
    source.name = sessionName;
    if (withId && server && server->hasId) {
        source.hasId = true;
        source.id = server->id;
    }
    return std::make_unique<ModesDemultiplexor>(
        [hub](const std::shared_ptr<ModesMessage>& message) { hub->passMessageToOutputs(message); }, source);
}

int feedChunk(ServerManager* hub, ModesDemultiplexor& demultiplexer, const uint8_t* bytes,
              std::size_t count) {
    // The statistics and the aircraft table are held for the whole chunk, and released after
    // the batch has gone out.
    Stats::ChunkHold hold(hub->stages.stats);
    ServerManager::Batch batch(*hub);
    hub->prefetchFrames(bytes, count);
    return demultiplexer.feed(bytes, count);
}
