#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/ThrottledError.h"
#include "feeds/BaseInputServer.h"
#include "feeds/BaseSession.h"
#include "feeds/demux/ModesDemultiplexor.h"
#include "feeds/net/OwedCountTimer.h"

class ServerManager;

// The lines of the sessions of one UDP input: any host can make a new sender with every datagram
// (a new source port or address), so each kind is written whole a few times a second, and beyond
// that counted.
struct UdpSessionLines {
    ThrottledLine connected{LOG_INFO};
    ThrottledLine detected{LOG_INFO};
    ThrottledLine disconnected{LOG_INFO};

    // When the first count owed is due; Clock::time_point::max() while none is.
    ThrottledLine::Clock::time_point flushDue() const {
        return std::min({connected.flushDue(), detected.flushDue(), disconnected.flushDue()});
    }
    void flush(ThrottledLine::Clock::time_point now) {
        connected.flush(now);
        detected.flush(now);
        disconnected.flush(now);
    }
};

// One sender of datagrams to a UDP input, with its own stream recognition.
class InputUdpSession : public BaseSession {
  public:
    InputUdpSession(ServerManager* hub, UdpSessionLines& lines) : hub(hub), lines(lines) {}

    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr&) override {}

    // Hands one received chunk to the demultiplexer, its messages batched for the outputs.
    void feed(const uint8_t* bytes, std::size_t count);

    std::chrono::steady_clock::time_point lastSeen;

  private:
    ServerManager* hub;
    UdpSessionLines& lines;
    std::unique_ptr<ModesDemultiplexor> demultiplexer;
};

// Receives datagrams on a local UDP port; each sender address and port is its own session.
class InputUdpListen : public BaseInputServer {
  public:
    // A sender silent this long is forgotten, so a peer that rotates source ports cannot grow memory.
    static constexpr std::chrono::minutes kSenderIdleLimit{10};
    // Senders kept at once; the longest-silent one makes room for a new one.
    static constexpr std::size_t kMaxSenders = 1024;
    static constexpr std::size_t kDatagramSize = 4096;

    InputUdpListen(ServerManager* hub, std::string name, int port);
    ~InputUdpListen() override;

    // Throws a system error named "open", "set_option" or "bind".
    void start() override;
    void stop() override;

    std::size_t senderCount() const { return sessions.size(); }

  private:
    void startReceive();
    void handleReceive(const boost::system::error_code& error, std::size_t count);
    std::shared_ptr<InputUdpSession> sessionFor(const boost::asio::ip::udp::endpoint& from,
                                                std::chrono::steady_clock::time_point now);
    void dropIdleSenders(std::chrono::steady_clock::time_point now);
    void watchOwedCounts();

    bool stopped = true;
    UdpSessionLines sessionLines;  // before the sessions: it outlives them
    std::map<boost::asio::ip::udp::endpoint, std::shared_ptr<InputUdpSession>> sessions;
    uint16_t port;
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint sender;
    std::array<uint8_t, kDatagramSize> datagram{};
    std::chrono::steady_clock::time_point lastIdleCheck;
    OwedCountTimer owedCounts;
};
