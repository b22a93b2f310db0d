#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "tools/simulator/OutputSink.h"
#include "tools/simulator/TcpPeer.h"

namespace sim {

// Connects to host:port and sends the stream there, reconnecting after a failure or a
// hang-up. What is produced while not connected is dropped: the feed is live.
class TcpConnectSink : public OutputSink {
  public:
    TcpConnectSink(boost::asio::io_context& io, std::string host, unsigned short port);

    bool start(std::string& error) override;
    bool readyForMore() const override;
    void write(std::shared_ptr<const std::string> bytes) override;
    bool failed() const override { return false; }
    void finish(std::function<void()> done) override;

    bool connected() const { return peer_ != nullptr; }
    std::uint64_t droppedBytes() const { return droppedBytes_; }

  private:
    void connect();
    void retryLater();
    void waitForDrain(std::function<void()> done);

    boost::asio::io_context& io_;
    std::string host_;
    unsigned short port_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    std::shared_ptr<TcpPeer> peer_;
    std::string lastFailure_;
    std::uint64_t droppedBytes_ = 0;
    bool finishing_ = false;
    int drainChecks_ = 0;
};

}  // namespace sim
