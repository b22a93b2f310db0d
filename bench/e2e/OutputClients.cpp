/*
 * Connects clients to the relay's output ports and reads them all on one epoll thread launched by
 * start(), counting bytes per client. Only the probe's bytes pass through BeastStampReader. Each
 * stamp is checked for gaps and order and matched with the sender's SendTimes to build the latency
 * list. Clients must be added before start(), since the loop registers them once. probe(), bytesOf
 * and closedCount read fields the thread writes, so they belong after stop() has joined it.
 */
#include "OutputClients.h"

#include <sys/epoll.h>
#include <unistd.h>

#include "LoopbackSocket.h"

namespace {

constexpr std::size_t kReadSize = 256 * 1024;  // large reads keep the reader far ahead of the relay
constexpr int kEpollTimeoutMs = 20;            // how often the loop looks at its stop flag

}  // namespace

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

OutputClients::~OutputClients() {
    stop();
    for (Client& client : clients) {
        if (client.fd >= 0) close(client.fd);
    }
}

bool OutputClients::add(int port, int count, Kind kind) {
    for (int i = 0; i < count; ++i) {
        Client client;
        client.fd = connectLoopback(port);
        client.port = port;
        client.kind = kind;
        if (client.fd < 0) return false;
        // The first Beast client connected becomes the probe; a silent client never can.
        if (kind == BEAST && probeIndex < 0) probeIndex = static_cast<int>(clients.size());
        clients.push_back(client);
    }
    return true;
}

void OutputClients::start(const SendTimes* times) {
    sendTimes = times;
    // running is set before the thread exists, so readLoop does not exit at once.
    running = true;
    thread = std::thread([this] { readLoop(); });
}

bool OutputClients::waitForProbe(std::size_t frames, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // probeFrames is the only probe figure shared across threads; the loop stores it after each
    // probe read.
    while (probeFrames.load() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void OutputClients::stop() {
    running = false;
    if (thread.joinable()) thread.join();
}

std::vector<uint64_t> OutputClients::bytesOf(int port) const {
    std::vector<uint64_t> bytes;
    for (const Client& client : clients) {
        if (client.port == port && client.kind != SILENT) bytes.push_back(client.bytes);
    }
    return bytes;
}

int OutputClients::closedCount() const {
    int closed = 0;
    for (const Client& client : clients) closed += client.closed;
    return closed;
}

void OutputClients::onProbeStamp(uint64_t stamp, int64_t now) {
    if (stamp == kWarmUpStamp) return;
    // Stamps are expected in order from 0. Getting 7 after 4 records 2 missing (5 and 6); a stamp
    // below the expected one counts as disordered.
    if (stamp > nextStamp) found.missing += stamp - nextStamp;
    if (stamp < nextStamp) ++found.disordered;
    nextStamp = stamp + 1;
    // Only stamps inside the send-time table with a non-zero send time yield a latency. Frames
    // never stamped by the paced sender add none.
    if (sendTimes && stamp < sendTimes->size()) {
        const int64_t sent = (*sendTimes)[stamp].load(std::memory_order_relaxed);
        if (sent > 0) found.latencies.push_back(now - sent);
    }
    ++found.frames;
    found.lastArrival = now;
}

void OutputClients::readLoop() {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Silent clients are never registered, so their sockets are never read.
        if (clients[i].kind == SILENT) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
    }
    std::vector<char> buffer(kReadSize);
    // One slot more than there are clients holds every ready descriptor in a single wait.
    std::vector<epoll_event> events(clients.size() + 1);
    while (running) {
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), kEpollTimeoutMs);
        for (int e = 0; e < ready; ++e) {
            Client& client = clients[events[e].data.u64];
            const ssize_t n = read(client.fd, buffer.data(), buffer.size());
            // A read of zero or an error marks the client closed and stops watching it; the
            // descriptor stays open until the destructor.
            if (n <= 0) {
                client.closed = true;
                epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
                continue;
            }
            client.bytes += static_cast<uint64_t>(n);
            if (static_cast<int>(events[e].data.u64) != probeIndex) continue;
            // All frames from one read share one arrival time, taken after the read returns.
            const int64_t now = steadyNanos();
            reader.feed(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<std::size_t>(n),
                        [this, now](uint64_t stamp) { onProbeStamp(stamp, now); });
            probeFrames.store(found.frames);
        }
    }
    close(epoll);
}
