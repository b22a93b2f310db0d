#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include "core/Logger.h"
#include "tests/support/WaitUntil.h"

namespace nettest {

// Runs an io_service on its own thread; work is handed to it with call().
class IoThread {
public:
    explicit IoThread(boost::asio::io_service& io) : io(io), guard(boost::asio::make_work_guard(io)) {
        thread = std::thread([this] { this->io.run(); });
    }
    ~IoThread() { finish(); }
    void finish() {
        if (!thread.joinable()) return;
        guard.reset();
        io.stop();
        thread.join();
    }
    // Runs fn on the I/O thread and waits for it.
    template <typename Fn>
    auto call(Fn fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(fn);
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }

private:
    boost::asio::io_service& io;
    boost::asio::executor_work_guard<boost::asio::io_service::executor_type> guard;
    std::thread thread;
};

// A port for a test server, below the kernel's ephemeral range so that no outgoing connection
// takes it as its local port. The TCP port stays reserved by this process for its lifetime: a
// socket bound with SO_REUSEADDR but not listening keeps parallel tests (whose checks bind
// without it) off the port, while the server under test, which sets SO_REUSEADDR, binds and
// listens on it as usual.
inline int freePort(int type = SOCK_STREAM) {
    (void)type;
    constexpr int kLowest = 20000;
    constexpr int kCount = 12000;  // up to 31999; Linux hands out ephemeral ports from 32768
    static std::mt19937 random(static_cast<unsigned>(getpid()) * 2654435761u ^
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = kLowest + static_cast<int>(random() % kCount);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        const bool udpFree = bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(udp);
        if (!udpFree) continue;
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(tcp);
            continue;
        }
        const int one = 1;
        setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        return port;  // `tcp` is left open on purpose: the reservation
    }
    return 0;
}

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A blocking client socket connected to 127.0.0.1:port, or -1.
inline int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1:port.
inline int listenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    return fd;
}

inline bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// Reads until `size` bytes arrived, the peer closed, or the time is up.
inline std::string readBytes(int fd, std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (out.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd, left)) break;
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// True when the peer has closed: a read returns 0 or an error within the time.
inline bool peerClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        if (!waitReadable(fd, std::chrono::milliseconds(50))) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return true;
    }
    return false;
}

// Messages (after the time stamp and level) currently in the web log, oldest first.
inline std::list<std::string> logMessages() {
    std::list<std::string> messages;
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
        for (auto it = log.rbegin(); it != log.rend(); ++it) messages.push_back(it->line.substr(25));
    });
    return messages;
}

// Waits until some log message contains `text`.
inline bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return testsupport::waitUntil(
        [&] {
            for (const std::string& m : logMessages()) {
                if (m.find(text) != std::string::npos) return true;
            }
            return false;
        },
        timeout);
}

}  // namespace nettest
