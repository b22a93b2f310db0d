#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// Bytes of a hex text ("8D4840D6...").
std::string fromHex(const std::string& hex);
// The hex text with its 24-bit parity appended (frame given without its last three bytes).
std::string withParity(const std::string& hexWithoutParity);
// One Beast frame (type '2' or '3' by length) with a zero timestamp and 0x1A doubled.
std::string beastFrame(const std::string& hex, uint8_t signal = 0x80);
// Distinct, valid extended squitters of one address (hex): frame n carries n in its payload.
std::string numberedFrame(uint32_t n);

// A blocking TCP client on 127.0.0.1.
class TcpPeer {
public:
    TcpPeer() = default;
    explicit TcpPeer(int fd) : fd(fd) {}
    ~TcpPeer();
    TcpPeer(TcpPeer&& other) noexcept : fd(other.fd) { other.fd = -1; }
    TcpPeer& operator=(TcpPeer&& other) noexcept;

    // Tries for up to `timeout` (the server may still be starting).
    bool connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool sendAll(const std::string& bytes);
    // Reads until `size` bytes have come, the peer closes or the time is up.
    std::string read(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads everything that arrives within `duration`.
    std::string readFor(std::chrono::milliseconds duration);
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();
    int descriptor() const { return fd; }

private:
    int fd = -1;
};

// A listening socket on 127.0.0.1 that accepts one peer at a time.
class TcpListener {
public:
    explicit TcpListener(int port);
    ~TcpListener();
    // Accepts the next connection within the time, or returns an unconnected peer.
    TcpPeer accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd = -1;
};

// Sends one UDP datagram from a socket bound to its own port; returns that port.
class UdpSender {
public:
    UdpSender();
    ~UdpSender();
    void sendTo(int port, const std::string& bytes);
    int localPort() const;

private:
    int fd = -1;
};

}  // namespace testsupport
