/*
 * Speaks HTTP/1.1 to a server on loopback over one kept-open connection. Received bytes gather in
 * `buffer`, and next() parses replies off its front with parseHttpReply, erasing only a completed
 * one, so pipelined replies come out one per call. readSome is the only place that reads and the
 * only one that sets `closed`, which next() and closedByPeer() both stop on.
 */
#include "support/HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

HttpConnection::HttpConnection(int port, int receiveBuffer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Retries for five seconds; if no attempt connects, fd stays -1 and connected() is false.
    while (std::chrono::steady_clock::now() < deadline) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, so the smaller window is the one offered during the handshake.
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server may still be starting
    }
}

HttpConnection::~HttpConnection() {
    if (fd >= 0) ::close(fd);
}

bool HttpConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool HttpConnection::readSome(size_t max, std::chrono::milliseconds timeout) {
    if (closed) return false;
    pollfd entry{fd, POLLIN, 0};
    // A poll that times out or fails is not taken as a close: it returns true with nothing added.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return true;
    std::string chunk(max, '\0');
    const ssize_t n = ::recv(fd, &chunk[0], max, 0);
    if (n > 0) {
        buffer.append(chunk.data(), static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed = true;
    }
    return !closed;
}

HttpReply HttpConnection::next(bool headRequest, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Parsing before any read lets a reply that is already buffered behind the previous one return
    // at once.
    HttpReply reply = parseHttpReply(buffer, headRequest, closed);
    while (!reply.complete && !closed && std::chrono::steady_clock::now() < deadline) {
        readSome(1 << 20, std::chrono::milliseconds(50));
        reply = parseHttpReply(buffer, headRequest, closed);
    }
    // Only the bytes of a completed reply are removed; an incomplete one stays for the next call.
    if (reply.complete) buffer.erase(0, reply.length);
    return reply;
}

HttpReply HttpConnection::exchange(const std::string& request, bool headRequest) {
    if (!send(request)) return HttpReply();
    return next(headRequest);
}

bool HttpConnection::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed && std::chrono::steady_clock::now() < deadline)
        readSome(65536, std::chrono::milliseconds(50));
    return closed;
}

std::string httpGet(const std::string& uri, const std::string& extraHeaders) {
    // Each extra header must end in "\r\n", and the final "\r\n" ends the head.
    return "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

std::string httpPostJson(const std::string& body, const std::string& extraHeaders) {
    return "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace testsupport
