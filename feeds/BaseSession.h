#pragma once

#include <memory>
#include <string>

#include "feeds/encode/EncodedBuffer.h"

class BaseInputServer;

// One input or output connection. Created through shared ownership: every asynchronous
// completion keeps the session alive and tests its stopped flag first.
class BaseSession : public std::enable_shared_from_this<BaseSession> {
  public:
    virtual ~BaseSession() = default;

    virtual void start() = 0;
    // Runs once; later calls do nothing.
    virtual void stop() {}
    // The input server that owns the session; none for output sessions.
    virtual std::shared_ptr<BaseInputServer> inputServer() { return nullptr; }
    // Writes the shared buffer to the peer; the session holds it until the write completes.
    virtual void send(const EncodedBufferPtr& buffer) = 0;

    // Starts every log line of the session: the endpoint, and for an accepted connection
    // or a UDP sender a blank, the peer's address, ":" and its port.
    std::string name;
};
