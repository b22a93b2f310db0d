/*
 * Takes each received frame through filtering, decoding and per-format encoding to the output
 * servers, and runs the Beast keepalive and a periodic address purge on the io_service.
 * passMessageToOutputs copies the frame into a reused Message, computes the CRC residual once into
 * frameResidual for the filter and the SBS binary encoder, decodes into a reused ModesData,
 * updates the globe, FATSV and stats stages, then calls fanOut. fanOut walks the registered
 * formats, or the open batch's formats, encode builds each format's bytes once into a pooled
 * shared buffer, and sendToFormat hands that buffer to every server of the format or gathers it
 * into the batch. Spare objects are reused only while nothing downstream still holds them.
 */
#include "feeds/ServerManager.h"

#include <algorithm>
#include <chrono>

#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/decode/Crc24.h"
#include "core/decode/ModesDecoder.h"
#include "core/filter/MessageFilter.h"
#include "core/filter/SameDBFilter.h"
#include "core/globe/GlobeTable.h"
#include "core/model/FrameBytes.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "core/model/ModesMessage.h"
#include "core/model/ReceiveTime.h"
#include "feeds/BaseInputServer.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ModesDataDump.h"
#include "feeds/encode/AvrEncoder.h"
#include "feeds/encode/BeastEncoder.h"
#include "feeds/encode/SbsBinaryEncoder.h"
#include "feeds/encode/SbsTextEncoder.h"
#include "feeds/output/FatsvTracker.h"

// Indexes the name table by the format number; anything below zero or above FORMAT_FATSV gives
// "unknown" instead of reading past the table.
const char* messageFormatName(int format) {
    static const char* const kNames[] = {"none",    "beast", "sbs10001", "sbs30006", "avr",
                                         "avrmlat", "msg",   "bin",      "fatsv"};
    return (format >= 0 && format <= static_cast<int>(FORMAT_FATSV)) ? kNames[format] : "unknown";
}

ServerManager::ServerManager(boost::asio::io_service& ioService)
    : ioService(ioService), keepaliveTimer(ioService), quietPurgeTimer(ioService) {}

void ServerManager::addInput(const std::shared_ptr<BaseInputServer>& server) {
    inputs.insert(server);
}

// Servers of one format stay in the order added, which is the order sendToFormat hands them each
// buffer.
void ServerManager::addOutput(int format, const std::shared_ptr<BaseOutputServer>& server) {
    // A multimap keeps equal keys in insertion order when inserting at the end of their range.
    outputs.emplace_hint(outputs.upper_bound(format), format, server);
    // formatCounts drives fanOut's walk outside a batch; a format is encoded only while its count
    // is above zero.
    formatCounts[format] += 1;
}

const std::shared_ptr<Message>& ServerManager::copyMessage(const ModesMessage& source) {
    // The previous message's copy is reused when nobody downstream kept it.
    if (!spareMessage || spareMessage.use_count() > 1) spareMessage = std::make_shared<Message>();
    Message& copy = *spareMessage;
    assignFrameBytes(copy.data, source.data.data(), source.length);
    copy.length = source.length;
    copy.signal = source.signal;
    copy.timestamp = source.timestamp;
    copy.isSbsText = source.format == FORMAT_MSG;
    copy.fromSbsText = source.fromSbsText;
    copy.time = source.time;
    copy.millis = source.millis;
    copy.estimator = source.estimator;
    copy.hasId = source.hasId;
    // Most inputs carry no id: an empty text needs no copy.
    if (!source.id.empty() || !copy.id.empty()) copy.id = source.id;
    copy.mlat = source.mlat;
    // Cleared here and set again by passMessageToOutputs after the CRC pass.
    copy.residualKnown = false;
    return spareMessage;
}

const std::shared_ptr<ModesData>& ServerManager::emptyData() {
    // Same sole-owner rule as copyMessage; a freshly made ModesData needs no clearing.
    if (!spareData || spareData.use_count() > 1) {
        spareData = std::make_shared<ModesData>();
    } else if (!stages.decoder) {
        // Decoding clears every field first; only without a decoder is it left to do here.
        spareData->clear();
    }
    return spareData;
}

void ServerManager::passMessageToOutputs(const std::shared_ptr<ModesMessage>& modesMessage) {
    const ModesMessage& source = *modesMessage;
    // Messages without a format do no work at all: no copy, filter or stats.
    if (source.format == FORMAT_NONE) return;

    const std::shared_ptr<Message>& message = copyMessage(source);
    // One CRC pass serves the filter and the SBS binary encoder.
    frameResidual = !message->isSbsText && message->length > 2
                        ? modesCrcResidual(message->data.data(), message->length)
                        : 0;
    // For SBS text the residual stays unknown; frames of 2 bytes or fewer record 0 as known.
    message->residual = frameResidual;
    message->residualKnown = !message->isSbsText;
    // A rejected frame leaves before decoding, so it reaches no stage and no output.
    if (!message->isSbsText && stages.messageFilter && !stages.messageFilter->accept(message, frameResidual))
        return;
    // The aircraft's record comes into the cache while the frame is decoded.
    if (stages.stats) stages.stats->aircraftTable->prefetchLatest();

    const std::shared_ptr<ModesData>& data = emptyData();
    // Without a decoder, decoded is false and the message still goes on to the outputs.
    const bool decoded = stages.decoder && stages.decoder->decode(message, data);
    if (!decoded) {
        // Undecoded data gets TIMESTAMP 0; only frames of length 2 count toward MODEAC_MSG.
        data->TIMESTAMP = 0;
        if (stages.stats && message->length == 2) stages.stats->add(MODEAC_MSG, 1);
    } else {
        // A decoded message refused by the same-DB filter is dropped before any stage or output
        // sees it.
        if (stages.sameDbFilter && !stages.sameDbFilter->accept(data)) return;

        if (stages.globeTable) stages.globeTable->update(*data);
        if (stages.fatsvTracker) stages.fatsvTracker->update(*data);

        // Checked first so that neither debugLazy call, nor its lambda, is made when DEBUG is off.
        if (Logger::isDebugEnabled()) {
            Logger::debugLazy([&message] {
                // Carriage returns and newlines in the AVR text are removed so the debug output
                // stays on one line.
                std::string line(avrTextSize(message->length), '\0');
                writeAvr(message->data.data(), message->length, line.data());
                line.erase(
                    std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
                    line.end());
                return line;
            });
            Logger::debugLazy([&data] { return dumpModesData(*data); });
        }

        if (stages.stats) stages.stats->update(*message, *data);
    }
    // The plain relay, Beast alone and gathered into batches, needs no walk over the formats.
    const bool soleBeastBatch = batchDepth > 0 && openFormatCount == 1 &&
                                openFormats[0].format == FORMAT_BEAST && openFormats[0].count != 0;
    // When the batch cannot take the frame, the message falls through to the full fan-out.
    if (soleBeastBatch && appendToBatch(FORMAT_BEAST, source)) return;
    fanOut(source, data, decoded);
}

void ServerManager::fanOut(const ModesMessage& message, const std::shared_ptr<ModesData>& data,
                           bool decoded) {
    // Set by encode when an SBS binary format is built, so sbs30006 can reuse those bytes for the
    // same message.
    const EncodedBufferPtr* sbsBinary = nullptr;  // "sbs10001" and "sbs30006" carry the same bytes
    // False ends the fan-out.
    const auto toFormat = [&](int format, int count) {
        // The FATSV tracker writes its own lines once a second.
        if (count == 0 || format == FORMAT_FATSV) return true;
        // Beast inside a batch goes through appendToBatch; encode runs only when that fails.
        if (format == FORMAT_BEAST && batchDepth > 0 && appendToBatch(format, message)) return true;
        const EncodedBufferPtr* encoded = nullptr;
        if (!encode(format, message, data, decoded, encoded, sbsBinary)) {
            Logger::debugLazy([format] {
                return std::string("ServerManager::passMessageToOutputs(): unable to get message of type ") +
                       messageFormatName(format);
            });
            return false;
        }
        // encoded stays null when a format built nothing; nothing is sent, yet the walk goes on.
        if (encoded) sendToFormat(format, *encoded, message.mlat);
        return true;
    };
    // Inside a batch only the batch's open formats are walked, in their stored order, instead of
    // every registered format.
    if (batchDepth > 0 && openFormatCount >= 0) {
        for (int i = 0; i < openFormatCount; ++i) {
            if (!toFormat(openFormats[i].format, openFormats[i].count)) return;
        }
        return;
    }
    // Outside a batch every registered format is walked in the map's ascending format order.
    for (const auto& [format, count] : formatCounts) {
        if (!toFormat(format, count)) return;
    }
}

bool ServerManager::encode(int format, const ModesMessage& message, const std::shared_ptr<ModesData>& data,
                           bool decoded, const EncodedBufferPtr*& encoded,
                           const EncodedBufferPtr*& sbsBinary) {
    // Both SBS binary formats carry identical bytes, so sbs30006 takes the buffer already built
    // for this message.
    if (format == FORMAT_SBS30006 && sbsBinary) {
        encoded = sbsBinary;
        return true;
    }
    // No encoder here for these formats; false ends the fan-out for the remaining formats.
    if (format <= static_cast<int>(FORMAT_NONE) || format >= static_cast<int>(FORMAT_BIN)) return false;
    EncodedBuffer* buffer = nullptr;
    // The pool returns a slot plus its writable view; the encoder overwrites the contents, so
    // nothing is cleared first.
    const EncodedBufferPtr& shared = pools[format].take(buffer);
    bool built = false;
    switch (format) {
        case FORMAT_BEAST:
            built = encodeBeast(message, *buffer);
            break;
        case FORMAT_SBS10001:
        case FORMAT_SBS30006:
            // Uses the residual from passMessageToOutputs instead of computing the CRC again.
            built = encodeSbsBinary(message, *buffer, frameResidual);
            if (built) sbsBinary = &shared;
            break;
        case FORMAT_AVR:
            built = encodeAvr(message, *buffer);
            break;
        case FORMAT_AVRMLAT:
            built = encodeAvrMlat(message, *buffer);
            break;
        case FORMAT_MSG:
            // SBS text input is passed on as its own line, decoded binary frames get a line from
            // sbsTextEncoder, and frames marked fromSbsText get none.
            if (message.format == FORMAT_MSG) {
                built = encodeSbsTextLine(message, *buffer);
            } else if (!message.fromSbsText && decoded && stages.sbsTextEncoder) {
                built = stages.sbsTextEncoder->encode(*data, *buffer);
            }
            // No line for this message: the fan-out ends here, msg being the last format encoded.
            if (!built) return false;
            break;
        // Other formats build nothing: encoded stays null and the walk continues.
        default:
            break;
    }
    if (built) encoded = &shared;
    return true;
}

void ServerManager::sendToFormat(int format, const EncodedBufferPtr& buffer, bool mlat) {
    const auto range = outputs.equal_range(format);
    bool batched = false;
    for (auto it = range.first; it != range.second; ++it) {
        // Counted for every server of the format, the mlat-only ones too; within a batch once for all.
        if (batchDepth > 0) {
            batchOutputBytes += buffer->size();
        } else if (stages.stats) {
            stages.stats->add(OUTPUT_BYTES, buffer->size());
        }
        BaseOutputServer& server = *it->second;
        // mlat-only servers get only multilateration results, though their bytes were already
        // counted above.
        if (!mlat && server.mlatOnly) continue;
        // Batch-taking servers are not sent to one by one; the buffer is gathered once after the
        // loop for all of them.
        if (batchDepth > 0 && server.takesBatches()) {
            batched = true;
            continue;
        }
        server.send(buffer);
    }
    if (batched) gatherIntoBatch(format, buffer, mlat);
}

void ServerManager::startKeepaliveTimer(int64_t microseconds) {
    // No timer is armed once the manager has stopped running, which ends the keepalive chain.
    if (!running) return;
    boost::system::error_code error;
    // The error-code overload keeps a failure from throwing; after a failure no keepalive is sent
    // again.
    keepaliveTimer.expires_from_now(boost::posix_time::microseconds(microseconds), error);
    if (error) {
        Logger::error("unable to set BEAST keepalive timer - no keepalive");
        return;
    }
    // The weak pointer lets the manager be destroyed while a wait is pending; the callback then
    // does nothing.
    std::weak_ptr<ServerManager> weak = weak_from_this();
    keepaliveTimer.async_wait([weak](const boost::system::error_code& e) {
        if (const auto self = weak.lock()) self->onKeepaliveTimer(e);
    });
}

void ServerManager::onKeepaliveTimer(const boost::system::error_code&) {
    // Built on first use and kept; being const and shared, one buffer serves every Beast server.
    if (!keepaliveFrame) keepaliveFrame = std::make_shared<const EncodedBuffer>(beastKeepaliveFrame());
    const auto range = outputs.equal_range(FORMAT_BEAST);
    for (auto it = range.first; it != range.second; ++it) {
        // Each server's send is counted as output bytes.
        if (stages.stats) stages.stats->add(OUTPUT_BYTES, keepaliveFrame->size());
        it->second->send(keepaliveFrame);
    }
    // Re-arms itself, so a keepalive goes out every kKeepaliveMicros while running.
    startKeepaliveTimer(kKeepaliveMicros);
}

void ServerManager::startQuietPurgeTimer() {
    if (!running) return;
    // Re-armed from the callback below, so the purge repeats every kQuietPurgeSeconds while
    // running.
    quietPurgeTimer.expires_after(std::chrono::seconds(kQuietPurgeSeconds));
    std::weak_ptr<ServerManager> weak = weak_from_this();
    quietPurgeTimer.async_wait([weak](const boost::system::error_code& error) {
        const auto self = weak.lock();
        // A cancelled or failed wait, or a destroyed manager, ends the purge chain.
        if (!self || error) return;
        self->purgeAddressesAt(readReceiveClock().seconds);
        self->startQuietPurgeTimer();
    });
}

void ServerManager::purgeAddressesAt(uint32_t now) {
    // Frames carry the receive clock's seconds: this is the purge the next frame would run, and
    // frames that keep coming have mostly run it already this second.
    if (stages.messageFilter) stages.messageFilter->addressTable.purgeAt(now);
    if (stages.decoder) stages.decoder->positionCache().purge(now);
    if (stages.sameDbFilter) stages.sameDbFilter->purgeAt(now);
}
