#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A client that asks for "flights" the way the web page does: one keep-alive connection, gzip
// accepted, and the epoch of the previous reply sent back so that only changes come.
class JsonPoller {
  public:
    explicit JsonPoller(int port) : port(port) {}
    ~JsonPoller();
    JsonPoller(const JsonPoller&) = delete;
    JsonPoller& operator=(const JsonPoller&) = delete;

    // A fresh connection: the server closes one that stayed silent for 30 s.
    bool reconnect();
    // One request and its whole reply; false when the exchange or the reply was bad.
    bool poll();

    uint32_t epoch = 0;
    std::size_t lastReplyBytes = 0;  // as sent, compressed
    double lastExchangeMs = 0;       // from sending the request to the reply's last byte
    std::string lastError;

  private:
    bool exchange(const std::string& body, std::string& payload, bool& gzipped);
    void closeConnection();

    int port;
    int fd = -1;
};
