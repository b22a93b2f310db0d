/*
 * Loopback TCP helpers: picking unused ports, connecting with retries while the relay comes up,
 * and writing a whole buffer.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

int freeTcpPort() {
    // The kernel may offer a port it offered a moment ago: one relay's endpoints must differ.
    static std::set<int> handedOut;
    // If the kernel keeps offering used ports, the last one is returned after 100 tries even
    // though it was handed out before.
    constexpr int kTries = 100;
    int port = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        // Binding to port 0 lets the kernel choose; getsockname reads the chosen port back before
        // the socket is closed.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        port = ntohs(address.sin_port);
        // The set is static, so ports stay unique across every call in the process.
        if (handedOut.insert(port).second) break;
    }
    return port;
}

int connectLoopback(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Retries every 20 ms while nothing listens yet; at least one attempt is made even with a zero
    // timeout.
    do {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Small paced writes must not wait for the peer's delayed acknowledgement.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a result of
        // zero or less ends the write with false.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
