/*
 * Sends JSON POST requests to /json over one loopback keep-alive connection and reads each reply
 * by its Content-Length. poll builds a getStats request for flights that carries the stored epoch,
 * times the exchange, unzips the body when the headers say gzip and keeps the reply's epoch for
 * the next request. reconnect must succeed before poll, because exchange fails on a closed
 * descriptor. Every failure leaves its reason in lastError.
 */
#include "JsonPoller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "LoopbackSocket.h"
#include "core/Gzip.h"

JsonPoller::~JsonPoller() {
    closeConnection();
}

// Resetting fd to -1 after closing lets the destructor and reconnect call this again without
// closing the same descriptor twice.
void JsonPoller::closeConnection() {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool JsonPoller::reconnect() {
    closeConnection();
    fd = connectLoopback(port);
    if (fd < 0) lastError = "no connection to the web port";
    return fd >= 0;
}

bool JsonPoller::exchange(const std::string& body, std::string& payload, bool& gzipped) {
    const std::string request =
        "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    if (fd < 0 || !sendAll(fd, request.data(), request.size())) {
        lastError = "request not sent";
        return false;
    }
    std::string in;
    std::size_t headerEnd = std::string::npos;
    std::size_t length = 0;
    char buffer[65536];
    // Keeps reading until the header end is known and the buffer holds headers, the blank line and
    // length body bytes. For example, a header end at offset 100 with Content-Length 50 needs 154
    // bytes. Until then length stays 0 and only the search decides.
    while (headerEnd == std::string::npos || in.size() < headerEnd + 4 + length) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            lastError = "connection closed before the reply was complete";
            return false;
        }
        in.append(buffer, static_cast<std::size_t>(n));
        // The separator is searched in the whole buffer, so one split across two recv calls is
        // still found. Content-Length only counts when it appears before the header end.
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            const std::size_t at = in.find("Content-Length: ");
            if (at == std::string::npos || at > headerEnd) {
                lastError = "reply without Content-Length";
                return false;
            }
            // 16 is the length of "Content-Length: ".
            length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
        }
    }
    // Bytes past the body, such as the start of another reply, are dropped.
    payload = in.substr(headerEnd + 4, length);
    // When the header is absent, find returns npos, which is never below headerEnd, so gzipped
    // becomes false.
    gzipped = in.find("Content-Encoding: gzip") < headerEnd;
    return true;
}

bool JsonPoller::poll() {
    std::string payload;
    bool gzipped = false;
    const auto start = std::chrono::steady_clock::now();
    if (!exchange("{\"req\":\"getStats\",\"data\":{\"statsType\":\"flights\",\"id\":" +
                      std::to_string(epoch) + "}}",
                  payload, gzipped)) {
        return false;
    }
    // Only a complete exchange is timed. A failed one leaves lastExchangeMs and lastReplyBytes
    // from the previous poll.
    lastExchangeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    lastReplyBytes = payload.size();
    std::string plain;
    if (gzipped) {
        gunzipString(payload, plain);
    } else {
        plain.swap(payload);
    }
    // A text search, not JSON parsing: the first "epoch": key anywhere in the reply is used, and 8
    // skips its characters.
    const std::size_t at = plain.find("\"epoch\":");
    if (at == std::string::npos) {
        lastError = "reply without epoch: " + plain.substr(0, 200);
        return false;
    }
    epoch = static_cast<uint32_t>(std::strtoul(plain.c_str() + at + 8, nullptr, 10));
    return true;
}
