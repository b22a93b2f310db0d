/*
 * Makes IPv4 loopback sockets bound to a chosen source address before they connect or send, so the
 * server sees that address as the peer. Both functions use endpoint to build addresses and
 * boundSocket to create and bind. The TCP descriptor passes to the returned TcpPeer, while the UDP
 * socket is closed right after its one datagram.
 */
#include "support/SourceAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in endpoint(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A socket of the type bound to source:sourcePort, or -1.
int boundSocket(int type, const std::string& source, int sourcePort) {
    // SOCK_CLOEXEC keeps the descriptor out of child processes the tests start.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // SO_REUSEADDR lets a fixed source port be bound again soon after an earlier socket on it
    // closed.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in from = endpoint(source, sourcePort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TcpPeer connectFrom(const std::string& source, int port) {
    // Source port 0 lets the kernel pick one.
    const int fd = boundSocket(SOCK_STREAM, source, 0);
    if (fd < 0) return TcpPeer();
    const sockaddr_in to = endpoint("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return TcpPeer();
    }
    return TcpPeer(fd);
}

bool sendDatagramFrom(const std::string& source, int sourcePort, int port, const std::string& bytes) {
    const int fd = boundSocket(SOCK_DGRAM, source, sourcePort);
    if (fd < 0) return false;
    const sockaddr_in to = endpoint("127.0.0.1", port);
    const ssize_t sent =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    // A datagram sent only in part counts as a failure.
    return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace testsupport
