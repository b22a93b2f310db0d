// The hub's batches: what one received chunk gives each stream output, gathered and handed on
// together.

#include "core/aircraft/Stats.h"
#include "core/model/ModesMessage.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/encode/BeastEncoder.h"

void ServerManager::noteFormatsInUse() {
    openFormatCount = 0;
    openBatchServers.fill(0);
    if (formatCounts.size() > openFormats.size()) {
        openFormatCount = -1;  // keys beyond the known formats: the map is walked
    } else {
        for (const auto& [format, count] : formatCounts) openFormats[openFormatCount++] = {format, count};
    }
    for (int format = 0; format < kFormatSlots; ++format) {
        const auto range = outputs.equal_range(format);
        std::size_t servers = 0;
        for (auto it = range.first; it != range.second; ++it, ++servers) {
            if (!it->second->takesBatches()) {
                servers = 0;
                break;
            }
        }
        openBatchServers[format] = servers;
    }
}

bool ServerManager::appendToBatch(int format, const ModesMessage& message) {
    // Only when every server of the format gathers batches: then the frame is encoded
    // straight into the batch, with no buffer of its own.
    const std::size_t servers = openBatchServers[format];
    if (servers == 0) return false;
    PendingBatch& pending = batches[format];
    if (!pending.all) pending.all = batchBuffers[format].take();
    const std::size_t size = appendBeast(message, *pending.all);
    if (size == 0) return true;  // no Beast form: nothing to send
    if (message.mlat) {
        if (!pending.mlat) pending.mlat = std::make_shared<EncodedBuffer>();
        pending.mlat->insert(pending.mlat->end(), pending.all->end() - static_cast<std::ptrdiff_t>(size),
                             pending.all->end());
    }
    // Counted for every server of the format, the mlat-only ones too.
    batchOutputBytes += size * servers;
    return true;
}

void ServerManager::gatherIntoBatch(int format, const EncodedBufferPtr& buffer, bool mlat) {
    PendingBatch& pending = batches[format];
    if (!pending.all) pending.all = batchBuffers[format].take();
    pending.all->insert(pending.all->end(), buffer->begin(), buffer->end());
    if (mlat) {
        if (!pending.mlat) pending.mlat = std::make_shared<EncodedBuffer>();
        pending.mlat->insert(pending.mlat->end(), buffer->begin(), buffer->end());
    }
}

void ServerManager::flushBatches() {
    if (batchOutputBytes != 0 && stages.stats) stages.stats->add(OUTPUT_BYTES, batchOutputBytes);
    batchOutputBytes = 0;
    for (int format = 0; format < kFormatSlots; ++format) {
        PendingBatch& pending = batches[format];
        if (!pending.all) continue;
        // Moving out leaves the slots empty for the next batch.
        const EncodedBufferPtr all = std::move(pending.all);
        const EncodedBufferPtr mlat = std::move(pending.mlat);
        const auto range = outputs.equal_range(format);
        for (auto it = range.first; it != range.second; ++it) {
            BaseOutputServer& server = *it->second;
            if (!server.takesBatches()) continue;
            const EncodedBufferPtr& buffer = server.mlatOnly ? mlat : all;
            if (buffer && !buffer->empty()) server.send(buffer);
        }
    }
}
