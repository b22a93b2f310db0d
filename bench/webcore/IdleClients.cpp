// Opens many idle connections to 127.0.0.1:<port>, holds them, then asks one request on each
// to show they were all kept. Usage: webcore_idle_clients <port> <count> <holdSeconds>.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// main clamps its arguments to these bounds: a larger count or hold is cut down, not rejected.
constexpr int kMaxCount = 10000;
constexpr int kMaxHoldSeconds = 120;
// After the requests are sent, main waits at most this long. Connections still silent then count
// as neither answered nor closed.
constexpr int kReplyWaitSeconds = 20;

// Returns a socket connected to the loopback address on port, or -1. A socket whose connect fails
// is closed before returning.
int connectTo(uint16_t port) {
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s port count holdSeconds\n", argv[0]);
        return 2;
    }
    // atoi reads a non-numeric argument as 0. With a count of 0 nothing is opened, and main
    // returns 0 because answered equals the zero sockets held.
    auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    int count = std::min(std::atoi(argv[2]), kMaxCount);
    int hold = std::min(std::atoi(argv[3]), kMaxHoldSeconds);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft open-file limit to the hard one so that thousands of sockets can stay open
    // at once.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    std::vector<int> sockets;
    // The loop stops at the first failed connect, so every later count refers to the sockets that
    // actually connected.
    for (int i = 0; i < count; ++i) {
        int descriptor = connectTo(port);
        if (descriptor < 0) {
            std::perror("connect");
            break;
        }
        sockets.push_back(descriptor);
    }
    std::printf("opened %zu connections, holding them %d s\n", sockets.size(), hold);
    std::fflush(stdout);
    sleep(static_cast<unsigned>(hold));

    const char request[] = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
    int sent = 0;
    // MSG_NOSIGNAL stops a connection the server already closed from raising SIGPIPE. The send
    // just fails, and that socket isn't counted as sent.
    for (int descriptor : sockets) {
        if (send(descriptor, request, sizeof(request) - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof(request) - 1)) {
            ++sent;
        }
    }
    std::vector<pollfd> waiting;
    for (int descriptor : sockets) waiting.push_back({descriptor, POLLIN, 0});
    int answered = 0;
    int closed = 0;
    time_t deadline = time(nullptr) + kReplyWaitSeconds;
    size_t open = waiting.size();
    while (open > 0 && time(nullptr) < deadline) {
        // The one-second timeout brings the loop back to check the deadline even when nothing
        // arrives.
        if (poll(waiting.data(), waiting.size(), 1000) <= 0) continue;
        for (pollfd& entry : waiting) {
            if (entry.fd < 0 || entry.revents == 0) continue;
            char reply[512];
            // Only the first recv is examined. A reply starting with a 200 status line counts as
            // answered; end of stream, an error or any other status counts as closed early.
            ssize_t n = recv(entry.fd, reply, sizeof(reply), 0);
            if (n > 0 && std::strncmp(reply, "HTTP/1.1 200", 12) == 0) {
                ++answered;
            } else {
                ++closed;
            }
            // poll ignores entries with a negative fd, so each connection is counted once.
            entry.fd = -1;
            --open;
        }
    }
    for (int descriptor : sockets) close(descriptor);
    std::printf("held %zu, requests sent %d, answered %d, closed early %d\n", sockets.size(), sent, answered,
                closed);
    // Succeeds only when every held connection got a 200 reply.
    return answered == static_cast<int>(sockets.size()) ? 0 : 1;
}
