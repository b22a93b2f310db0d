#pragma once

#include <array>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "feeds/encode/EncodedBuffer.h"

class Application;
class BaseInputServer;
class BaseOutputServer;
class Message;
class ModesMessage;
struct ModesData;

// The feed hub: holds every input and output server, and takes every received frame through
// filtering and decoding to the outputs, encoding it once per output format in use.
// Main thread only; no lock.
class ServerManager : public std::enable_shared_from_this<ServerManager> {
  public:
    // Idle Beast outputs get a keepalive frame this often so that readers can tell a quiet
    // sky from a dead link.
    static constexpr int64_t kKeepaliveMicros = 5000000;

    ServerManager(boost::asio::io_service& ioService, Application* application);

    // A second insertion of the same server is ignored.
    void addInput(const std::shared_ptr<BaseInputServer>& server);
    // Registers the server under the format it serves, after the servers already there.
    void addOutput(int format, const std::shared_ptr<BaseOutputServer>& server);

    // The one road of a received frame: filter, decode, tables, then one encoding per format.
    void passMessageToOutputs(const std::shared_ptr<ModesMessage>& message);

    // Arms the keepalive tick; does nothing unless running.
    void startKeepaliveTimer(int64_t microseconds);
    void onKeepaliveTimer(const boost::system::error_code& error);

    boost::asio::deadline_timer keepaliveTimer;
    std::set<std::shared_ptr<BaseInputServer>> inputs;
    std::multimap<int, std::shared_ptr<BaseOutputServer>> outputs;
    std::map<int, int> formatCounts;  // only formats with an entry are encoded
    Application* application;
    bool running = false;

  private:
    // Buffers of one format, reused once every session has let go of them, so that a steady
    // stream encodes without allocating.
    class BufferPool {
      public:
        std::shared_ptr<EncodedBuffer> take();

      private:
        static constexpr std::size_t kSlots = 8;  // messages whose writes may still be in flight cheaply
        std::array<std::shared_ptr<EncodedBuffer>, kSlots> slots;
        std::size_t next = 0;
    };

    std::shared_ptr<Message> copyMessage(const ModesMessage& source);
    std::shared_ptr<ModesData> emptyData();
    void fanOut(const ModesMessage& message, const std::shared_ptr<ModesData>& data, bool decoded);
    // False when the format has no encoder (or no msg line) and the fan-out ends here.
    bool encode(int format, const ModesMessage& message, const std::shared_ptr<ModesData>& data, bool decoded,
                EncodedBufferPtr& encoded, EncodedBufferPtr& sbsBinary);
    void sendToFormat(int format, const EncodedBufferPtr& buffer, bool mlat);

    static constexpr int kFormatSlots = 9;  // MessageFormat none to fatsv
    std::array<BufferPool, kFormatSlots> pools;
    std::shared_ptr<Message> spareMessage;
    std::shared_ptr<ModesData> spareData;
    std::string textLine;
    EncodedBufferPtr keepaliveFrame;
};

// The name of an output format as the command line spells it; "unknown" for values past fatsv.
const char* messageFormatName(int format);
