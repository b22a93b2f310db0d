#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <set>
#include <string>

#include "tools/simulator/OutputSink.h"
#include "tools/simulator/TcpPeer.h"

namespace sim {

// Listens on a port and sends the stream to every client from the moment it connects.
class TcpListenSink : public OutputSink {
  public:
    TcpListenSink(boost::asio::io_context& io, std::string host, unsigned short port);

    bool start(std::string& error) override;
    bool readyForMore() const override;
    void write(std::shared_ptr<const std::string> bytes) override;
    bool failed() const override { return false; }
    void finish(std::function<void()> done) override;

    unsigned short localPort() const;  // the bound port, also when 0 was asked for
    std::size_t clients() const { return peers_.size(); }

  private:
    void accept();
    void waitForDrain(std::function<void()> done);
    void closeAll();

    std::string host_;
    unsigned short port_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer drainTimer_;
    std::set<std::shared_ptr<TcpPeer>> peers_;
    int drainChecks_ = 0;
};

}  // namespace sim
