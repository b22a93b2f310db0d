/*
 * Builds the test's side of a feed: hex frames given their 24-bit parity, Beast framing with 0x1A
 * doubled, and plain loopback sockets that send and read bytes. TcpPeer owns one descriptor and
 * closes it on destruction or move-assignment, so a peer returned by TcpListener::accept can be
 * handed on by value. Every wait is bounded by a deadline that is turned into poll timeouts.
 * UdpSender binds an ephemeral loopback port first, so a test can learn which port its datagrams
 * come from.
 */
#include "support/FeedPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "core/decode/Crc24.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Clamps to 0 once the deadline has passed, since a negative poll timeout would wait with no end.
int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string fromHex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, and a trailing odd digit is dropped, so "8D4" gives one byte.
    // std::stoi throws on a pair that is not hex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string withParity(const std::string& hexWithoutParity) {
    std::string bytes = fromHex(hexWithoutParity) + std::string(3, '\0');
    // The CRC length leaves out the three zero bytes just appended, so the CRC covers only the
    // given frame. Its low 24 bits are printed as six uppercase hex digits.
    const uint32_t crc =
        modesCrc(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size() - 3));
    char tail[8];
    snprintf(tail, sizeof tail, "%06X", crc & 0xFFFFFF);
    return hexWithoutParity + tail;
}

std::string numberedFrame(uint32_t n) {
    char hex[32];
    // Ten fixed hex digits and then n as twelve, so n = 1 ends in "000000000001". That makes
    // eleven bytes, and fourteen once the parity is added.
    snprintf(hex, sizeof hex, "8D4840D6E1%012X", n);
    return withParity(hex);
}

std::string beastFrame(const std::string& hex, uint8_t signal) {
    const std::string data = fromHex(hex);
    std::string frame = "\x1a";
    // A seven-byte frame is type '2' and any other length '3'. The leading 0x1A and the type byte
    // are not escaped.
    frame.push_back(data.size() == 7 ? '2' : '3');
    std::string body(6, '\0');
    body.push_back(static_cast<char>(signal));
    body += data;
    // Escaping covers the timestamp, the signal and the data, so a signal of 0x1A is doubled too.
    // A fourteen-byte frame with no 0x1A comes out as 2 + 6 + 1 + 14 = 23 bytes.
    for (char c : body) {
        frame.push_back(c);
        if (c == '\x1a') frame.push_back(c);
    }
    return frame;
}

TcpPeer::~TcpPeer() { close(); }

TcpPeer& TcpPeer::operator=(TcpPeer&& other) noexcept {
    if (this != &other) {
        // The self-check keeps a self-move from closing the descriptor it would then keep.
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

bool TcpPeer::connect(int port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A fresh socket is made for each try, because one whose connect failed is not reused. The
    // do-while makes even a zero timeout try once, and retries come 20 ms apart.
    do {
        close();
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    close();
    return false;
}

bool TcpPeer::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string TcpPeer::read(std::size_t size, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (out.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, millisLeft(deadline)) <= 0) break;
        // Asks for no more than is still missing, so bytes past `size` stay queued for the next
        // call.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string TcpPeer::readFor(std::chrono::milliseconds duration) {
    std::string out;
    const auto deadline = Clock::now() + duration;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int left = millisLeft(deadline);
        // Ends only at the deadline, or when the peer closes or fails; a quiet spell before the
        // deadline just keeps polling.
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool TcpPeer::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Slices of at most 50 ms recheck the deadline. Data that still arrives is read and
        // dropped, and a read of 0 or an error counts as closed.
        if (poll(&p, 1, std::min(50, millisLeft(deadline))) <= 0) continue;
        if (::read(fd, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
}

void TcpPeer::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

TcpListener::TcpListener(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // SO_REUSEADDR lets a test bind a port that a previous listener left in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on test port");
    }
}

TcpListener::~TcpListener() {
    if (fd >= 0) ::close(fd);
}

TcpPeer TcpListener::accept(std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // On timeout the returned peer has descriptor -1, and a failed ::accept gives the same.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return TcpPeer();
    return TcpPeer(::accept(fd, nullptr, nullptr));
}

UdpSender::UdpSender() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = loopback(0);
    // Port 0 lets the kernel choose the port, and localPort() reads that choice back with
    // getsockname.
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

UdpSender::~UdpSender() {
    if (fd >= 0) ::close(fd);
}

void UdpSender::sendTo(int port, const std::string& bytes) {
    const sockaddr_in a = loopback(port);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int UdpSender::localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace testsupport
