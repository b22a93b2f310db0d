#pragma once

#include <chrono>
#include <memory>

#include "feeds/demux/ModesDemultiplexor.h"
#include "feeds/net/TcpStreamSession.h"

class ServerManager;
class BaseInputServer;

// A receiver that hears anything sends its first frame within seconds of connecting; a connection
// without one this long after it opened is the first to give its place up when descriptors are short.
constexpr std::chrono::seconds kFirstFrameBound(60);

// A TCP connection from a receiver: every chunk read goes to the session's own demultiplexer,
// which exists from start to stop.
class TcpInputSession : public TcpStreamSession {
  public:
    TcpInputSession(ServerManager* hub, const std::shared_ptr<BaseInputServer>& owner, bool sbsDetection);

    std::shared_ptr<BaseInputServer> inputServer() override { return owner.lock(); }

    void readPending() override;
    // Until it has delivered one whole frame; an established feed never gives way, however quiet.
    GiveWay giveWay(Clock::time_point now) const override;

  protected:
    bool onStarting() override;
    bool holdsReadsForTick() const override { return true; }
    void received(const uint8_t* bytes, std::size_t count) override;
    void onStopped() override;
    // Tells the owner the session has ended.
    virtual void closed(const std::shared_ptr<BaseInputServer>& server) = 0;

  private:
    ServerManager* hub;
    std::weak_ptr<BaseInputServer> owner;
    bool sbsDetection;
    std::unique_ptr<ModesDemultiplexor> demultiplexer;
    bool established = false;  // a whole frame has come
    Clock::time_point connectedAt;
    Clock::time_point lastHeard;  // kept only until established
};
