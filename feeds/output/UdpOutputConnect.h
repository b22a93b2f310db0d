/*
 * Declares a UDP output whose readiness depends on an asynchronous IPv4 resolve. A single steady
 * timer serves as both the resolve timeout and the retry delay. A failed resolve or send clears
 * ready until the next resolve succeeds.
 */
#pragma once

#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feeds/BaseOutputServer.h"

// Sends every encoded buffer as one UDP datagram to host:port.
class UdpOutputConnect : public BaseOutputServer {
  public:
    UdpOutputConnect(ServerManager* hub, std::string name, bool mlatOnly, std::string host, int port);
    ~UdpOutputConnect() override;

    // Throws a system error "open" when the socket cannot be opened.
    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    // True only after a successful resolve, and until stop or a failed send.
    bool isReady() const { return ready; }

private:
    void startResolve();
    void handleResolve(const boost::system::error_code& error,
                       const boost::asio::ip::udp::resolver::results_type& results);
    void onResolveTimeout(const boost::system::error_code& error);
    void scheduleResolveRetry();
    void onRetryTimer(const boost::system::error_code& error);
    void handleSend(const boost::system::error_code& error);

    // Starts true, so every handler and send does nothing until start is called.
    bool stopped = true;
    std::string host;
    unsigned port;
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::resolver resolver;
    // Shared by the resolve timeout and the retry delay; arming one cancels the other.
    boost::asio::steady_timer timer;
    // Meaningful only while ready is true.
    boost::asio::ip::udp::endpoint destination;
    bool ready = false;
};
