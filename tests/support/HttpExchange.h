#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "jsonserver/tests/support/HttpReply.h"

namespace testsupport {

// A blocking loopback HTTP client over one connection; every wait is bounded.
class HttpConnection {
  public:
    // receiveBuffer > 0 sets SO_RCVBUF before connecting (a small window makes a slow reader).
    explicit HttpConnection(int port, int receiveBuffer = 0);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return fd >= 0; }
    bool send(const std::string& bytes);
    // Waits for the next whole reply (a pipelined one may already be buffered).
    HttpReply next(bool headRequest = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    HttpReply exchange(const std::string& request, bool headRequest = false);
    // Reads up to max bytes into the buffer, waiting at most timeout; false once the peer closed.
    bool readSome(size_t max, std::chrono::milliseconds timeout);
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::string buffer;  // received and not yet taken by next()
    bool closed = false;

  private:
    int fd = -1;
};

std::string httpGet(const std::string& uri, const std::string& extraHeaders = "");
std::string httpPostJson(const std::string& body, const std::string& extraHeaders = "");

}  // namespace testsupport
