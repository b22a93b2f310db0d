#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// One TCP connection that the stream is written to: one write in flight, what arrives
// meanwhile goes out as one gathered write. Whatever the peer sends is read and ignored, so
// that a hang-up is noticed even while nothing is written.
class TcpPeer : public std::enable_shared_from_this<TcpPeer> {
  public:
    using ClosedHandler = std::function<void(TcpPeer*, const std::string& reason)>;

    TcpPeer(boost::asio::ip::tcp::socket socket, std::string name, ClosedHandler onClosed);

    void start();
    void send(std::shared_ptr<const std::string> bytes);
    void close(const std::string& reason);

    std::size_t pendingBytes() const { return pendingBytes_; }
    bool open() const { return open_; }
    const std::string& name() const { return name_; }

  private:
    void writeQueued();
    void readSome();

    boost::asio::ip::tcp::socket socket_;
    std::string name_;
    ClosedHandler onClosed_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::vector<std::shared_ptr<const std::string>> inFlight_;
    std::size_t pendingBytes_ = 0;
    bool writing_ = false;
    bool open_ = true;
    char readBuffer_[512];
};

}  // namespace sim
