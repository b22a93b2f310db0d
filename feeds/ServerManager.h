#pragma once

#include <array>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "feeds/OutputBufferPools.h"
#include "feeds/encode/EncodedBuffer.h"

class AddressBook;
class BaseInputServer;
class BaseOutputServer;
class FatsvTracker;
class GlobeTable;
class Message;
class MessageFilter;
class ModesDecoder;
class ModesMessage;
class SameDBFilter;
class SbsTextEncoder;
class Stats;
struct ModesData;

// What a frame passes through on its way to the outputs, and what counts the bytes sent. Whoever
// builds the parts fills them in as they come to exist; a part that does not exist stays null.
struct HubStages {
    AddressBook* addressBook = nullptr;
    MessageFilter* messageFilter = nullptr;
    ModesDecoder* decoder = nullptr;
    SameDBFilter* sameDbFilter = nullptr;
    GlobeTable* globeTable = nullptr;
    FatsvTracker* fatsvTracker = nullptr;
    Stats* stats = nullptr;
    SbsTextEncoder* sbsTextEncoder = nullptr;
};

// The feed hub: holds every input and output server, and takes every received frame through
// filtering and decoding to the outputs, encoding it once per output format in use.
// Main thread only; no lock.
class ServerManager : public std::enable_shared_from_this<ServerManager> {
  public:
    // Idle Beast outputs get a keepalive frame this often so that readers can tell a quiet
    // sky from a dead link.
    static constexpr int64_t kKeepaliveMicros = 5000000;
    // What the filter, the CPR cache and the twin check hold of an address expires by the
    // seconds of the frames; when frames stop, a tick this often expires it by the clock.
    static constexpr int kQuietPurgeSeconds = 10;

    explicit ServerManager(boost::asio::io_service& ioService);

    // A second insertion of the same server is ignored.
    void addInput(const std::shared_ptr<BaseInputServer>& server);
    // Registers the server under the format it serves, after the servers already there.
    void addOutput(int format, const std::shared_ptr<BaseOutputServer>& server);

    // The one road of a received frame: filter, decode, tables, then one encoding per format.
    void passMessageToOutputs(const std::shared_ptr<ModesMessage>& message);

    // Open while an input hands over one received chunk: the messages for stream outputs are
    // gathered per format and handed on together when the outermost batch closes, so a client
    // queues one buffer per chunk instead of one per message. Datagram outputs still get one
    // buffer per message, at once.
    class Batch {
      public:
        explicit Batch(ServerManager& manager) : manager(manager) {
            if (manager.batchDepth++ == 0) manager.noteFormatsInUse();
        }
        ~Batch() {
            if (--manager.batchDepth == 0) manager.flushBatches();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        ServerManager& manager;
    };
    void flushBatches();

    // Looks ahead in a received chunk for the Beast frames that announce their address and starts
    // bringing what the main thread keeps of those addresses into the cache: the frames then find
    // it there one after the other instead of each waiting for memory in turn.
    void prefetchFrames(const uint8_t* bytes, std::size_t count);

    // Arms the keepalive tick; does nothing unless running.
    void startKeepaliveTimer(int64_t microseconds);
    void onKeepaliveTimer(const boost::system::error_code& error);

    // Arms the quiet purge tick; does nothing unless running.
    void startQuietPurgeTimer();
    // The purges a frame received at `now` would run.
    void purgeAddressesAt(uint32_t now);

    boost::asio::io_service& ioService;  // every server's and session's
    boost::asio::deadline_timer keepaliveTimer;
    boost::asio::steady_timer quietPurgeTimer;
    std::set<std::shared_ptr<BaseInputServer>> inputs;
    std::multimap<int, std::shared_ptr<BaseOutputServer>> outputs;
    std::map<int, int> formatCounts;  // only formats with an entry are encoded
    HubStages stages;
    bool running = false;

  private:
    // The records are reused from message to message while nobody downstream keeps them.
    const std::shared_ptr<Message>& copyMessage(const ModesMessage& source);
    const std::shared_ptr<ModesData>& emptyData();
    void fanOut(const ModesMessage& message, const std::shared_ptr<ModesData>& data, bool decoded);
    // False when the format has no encoder (or no msg line) and the fan-out ends here.
    // encoded is left null when the format's encoder yields nothing for this message.
    bool encode(int format, const ModesMessage& message, const std::shared_ptr<ModesData>& data, bool decoded,
                const EncodedBufferPtr*& encoded, const EncodedBufferPtr*& sbsBinary);
    void sendToFormat(int format, const EncodedBufferPtr& buffer, bool mlat);

    // The batches (ServerManagerBatches.cpp).
    // Encodes the message into the open batch of the format; false when some server of the
    // format wants a buffer of its own, and the usual path must run.
    bool appendToBatch(int format, const ModesMessage& message);
    // Adds a message's buffer to the open batch of the format, and to its mlat part for mlat.
    void gatherIntoBatch(int format, const EncodedBufferPtr& buffer, bool mlat);
    // The servers do not change while a batch is open: which formats are encoded, and which
    // gather batches, are read from the maps once per batch instead of once per message.
    void noteFormatsInUse();

    static constexpr int kFormatSlots = 9;  // MessageFormat none to fatsv
    struct FormatInUse {
        int format;
        int count;
    };
    std::array<FormatInUse, kFormatSlots> openFormats{};
    int openFormatCount = 0;
    // Servers of a format while every one of them gathers batches; 0 otherwise.
    std::array<std::size_t, kFormatSlots> openBatchServers{};
    std::array<EncodedBufferPool, kFormatSlots> pools;
    // Bytes gathered in the open batch: every message, and the mlat results alone.
    struct PendingBatch {
        std::shared_ptr<EncodedBuffer> all;
        std::shared_ptr<EncodedBuffer> mlat;
    };
    std::array<PendingBatch, kFormatSlots> batches;
    std::array<BatchBufferPool, kFormatSlots> batchBuffers;
    int batchDepth = 0;
    uint64_t batchOutputBytes = 0;  // output bytes counted in the open batch, added once at its end
    std::shared_ptr<Message> spareMessage;
    std::shared_ptr<ModesData> spareData;
    uint32_t frameResidual = 0;  // CRC residual of the frame being passed on
    EncodedBufferPtr keepaliveFrame;
};

// The name of an output format as the command line spells it; "unknown" for values past fatsv.
const char* messageFormatName(int format);
