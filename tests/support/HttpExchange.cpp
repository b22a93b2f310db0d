#include "support/HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace testsupport {

std::string HttpReply::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (h.first == name) return h.second;
    }
    return "(none)";
}

std::vector<std::string> HttpReply::names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

HttpReply parseHttpReply(const std::string& text, bool headRequest, bool closed) {
    HttpReply reply;
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    const size_t firstLine = text.find("\r\n");
    reply.statusLine = text.substr(0, firstLine);
    if (reply.statusLine.size() >= 12) reply.status = std::atoi(reply.statusLine.c_str() + 9);
    for (size_t at = firstLine + 2; at < end;) {
        const size_t lineEnd = text.find("\r\n", at);
        const std::string line = text.substr(at, lineEnd - at);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = lineEnd + 2;
    }
    const size_t bodyStart = end + 4;
    size_t bodyLength = 0;
    const std::string length = reply.header("Content-Length");
    if (headRequest || reply.status == 304) {
        bodyLength = 0;
    } else if (length != "(none)") {
        bodyLength = std::strtoul(length.c_str(), nullptr, 10);
    } else if (closed) {
        bodyLength = text.size() - bodyStart;
    } else {
        return reply;
    }
    if (text.size() < bodyStart + bodyLength) return reply;
    reply.body = text.substr(bodyStart, bodyLength);
    reply.length = bodyStart + bodyLength;
    reply.complete = true;
    return reply;
}

HttpConnection::HttpConnection(int port, int receiveBuffer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    HttpReply reply = parseHttpReply(buffer, headRequest, closed);
    while (!reply.complete && !closed && std::chrono::steady_clock::now() < deadline) {
        readSome(1 << 20, std::chrono::milliseconds(50));
        reply = parseHttpReply(buffer, headRequest, closed);
    }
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
    return "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

std::string httpPostJson(const std::string& body, const std::string& extraHeaders) {
    return "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

std::string base64Encode(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const size_t left = in.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? std::string(1, kAlphabet[(v >> 6) & 63]) + "=" : std::string("==");
    }
    return out;
}

}  // namespace testsupport
