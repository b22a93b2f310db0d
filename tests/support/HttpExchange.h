#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One HTTP reply as a client sees it.
struct HttpReply {
    bool complete = false;
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    size_t length = 0;  // bytes of the reply in the text it was parsed from

    std::string header(const std::string& name) const;  // first of that name, or "(none)"
    std::vector<std::string> names() const;
};

// Parses one reply from the front of text: by "Content-Length", none for HEAD and 304, up to the
// end when the connection closed without a length. complete is false while bytes are missing.
HttpReply parseHttpReply(const std::string& text, bool headRequest = false, bool closed = false);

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
std::string base64Encode(const std::string& bytes);

}  // namespace testsupport
