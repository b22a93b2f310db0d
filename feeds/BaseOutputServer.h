#pragma once

#include <memory>
#include <string>

#include "feeds/encode/EncodedBuffer.h"

class ServerManager;

// An output endpoint: hands each encoded message of its format to its sessions.
class BaseOutputServer : public std::enable_shared_from_this<BaseOutputServer> {
  public:
    BaseOutputServer(ServerManager* hub, std::string name, bool mlatOnly)
        : name(std::move(name)), hub(hub), mlatOnly(mlatOnly) {}
    virtual ~BaseOutputServer() = default;

    // Opens the endpoint; throws after logging its ERROR line when it cannot.
    virtual void start() = 0;
    // Runs once; later calls do nothing.
    virtual void stop() {}
    // Hands the shared buffer to every session without copying it.
    virtual void send(const EncodedBufferPtr& buffer) = 0;
    // A stream output may be handed several messages' bytes in one buffer; a datagram output
    // needs exactly one message per buffer.
    virtual bool takesBatches() const { return false; }

    std::string name;  // the endpoint's description
    ServerManager* hub;
    bool mlatOnly;  // "beastmlat" and "msgmlat": only multilateration results are sent
};
