/*
 * Loads a server with many clients and records what it holds meanwhile. SlowReaders opens
 * connections that each send one request and are then read at a limited pace by a single thread,
 * which tracks how much of every reply arrived. FreshPolls times a "flights" request at a fixed
 * interval on its own thread, and PeakSampler keeps the field-wise maximum of memory and socket
 * queue figures. Each starts its thread in the constructor and ends it in stop() or leave(), which
 * the destructor also calls.
 */
#include "support/CrowdProbes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/AttackWatch.h"
#include "support/ProcessProbe.h"

namespace testsupport {

namespace {

// Blocking connect to loopback that returns -1 on any failure, with the socket closed;
// SOCK_CLOEXEC keeps the descriptor out of processes started later.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SlowReaders::SlowReaders(int port, const std::string& request, int count, std::size_t bytesPerSecond)
    : bytesPerSecond(bytesPerSecond) {
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        // Failed connections are skipped, so connected() can be below `count`.
        if (fd < 0) continue;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send counts
        // as a failure too.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        sockets.push_back(fd);
    }
    // One Reply per kept socket, index for index; they are sized before the thread starts, so the
    // thread never sees them grow.
    replies.resize(sockets.size());
    reader = std::thread([this] { readEverySecond(); });
}

SlowReaders::~SlowReaders() {
    leave();
}

int SlowReaders::connected() const {
    return static_cast<int>(sockets.size());
}

long long SlowReaders::bytesRead() const {
    std::lock_guard<std::mutex> guard(lock);
    return read;
}

void SlowReaders::pace(std::size_t perSecond) {
    std::lock_guard<std::mutex> guard(lock);
    bytesPerSecond = perSecond;
}

int SlowReaders::whole() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(
        std::count_if(replies.begin(), replies.end(), [](const Reply& r) { return r.whole(); }));
}

int SlowReaders::cutShort() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(
        std::count_if(replies.begin(), replies.end(), [](const Reply& r) { return r.closed && !r.whole(); }));
}

std::pair<long long, long long> SlowReaders::readRange() const {
    std::lock_guard<std::mutex> guard(lock);
    if (replies.empty()) return {0, 0};
    const auto [fewest, most] = std::minmax_element(
        replies.begin(), replies.end(), [](const Reply& a, const Reply& b) { return a.read < b.read; });
    return {fewest->read, most->read};
}

void SlowReaders::leave() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // A second call returns at once, so the destructor after an explicit leave() does not join
        // twice.
        if (leaving) return;
        leaving = true;
    }
    wake.notify_all();
    reader.join();
    // Sockets are closed only after the reader has stopped using them.
    for (int fd : sockets) close(fd);
}

void SlowReaders::Reply::take(const char* bytes, std::size_t n) {
    constexpr std::size_t kMaxHead = 16384;  // far beyond any head the server writes
    read += static_cast<long long>(n);
    // Once the head is complete, later bytes are body and are only counted.
    if (bodyLength >= 0) return;
    // The head keeps at most kMaxHead bytes: with 16380 held and 100 arriving, only 4 are
    // appended.
    head.append(bytes, std::min(n, kMaxHead - std::min(kMaxHead, head.size())));
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head.resize(end + 4);
    static const std::string kLength = "\r\nContent-Length: ";
    const std::size_t at = head.find(kLength);
    // A head without Content-Length gives a body length of 0.
    bodyLength = at == std::string::npos ? 0 : std::stoll(head.substr(at + kLength.size()));
}

void SlowReaders::readEverySecond() {
    std::vector<char> chunk;
    std::unique_lock<std::mutex> guard(lock);
    while (!wake.wait_for(guard, std::chrono::seconds(1), [this] { return leaving; })) {
        // pace(0) stalls reading: the loop still wakes each second but takes nothing.
        if (bytesPerSecond == 0) continue;
        chunk.resize(bytesPerSecond);
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (replies[i].closed) continue;
            // Each socket gets up to bytesPerSecond per round, so at 4096 a 1 MiB reply takes
            // about 256 seconds.
            const ssize_t n = recv(sockets[i], chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0) {
                read += n;
                replies[i].take(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                replies[i].closed = true;
            }
        }
    }
}

FreshPolls::FreshPolls(int webPort, std::chrono::milliseconds interval) {
    poller = std::thread([this, webPort, interval] {
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            // The lock is dropped while the request runs, so stop() can set the flag meanwhile.
            guard.unlock();
            const double took = pollFlights(webPort);
            guard.lock();
            seconds.push_back(took);
            wake.wait_for(guard, interval, [this] { return stopping; });
        }
    });
}

FreshPolls::~FreshPolls() {
    stop();
}

FreshPolls::Summary FreshPolls::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (poller.joinable()) poller.join();
    Summary summary;
    for (double took : seconds) {
        ++summary.polls;
        if (took < 0) {
            ++summary.unanswered;
            continue;
        }
        // withinSecond counts answered polls of up to 1.0 s: 0.2, -1 and 1.5 give 3 polls, 1
        // unanswered, 1 within a second and a worst of 1.5.
        if (took <= 1.0) ++summary.withinSecond;
        summary.worstSeconds = std::max(summary.worstSeconds, took);
    }
    return summary;
}

HeldFigures heldNow(const SkyloomProcess& process, int port) {
    HeldFigures figures;
    figures.residentKb = residentKb(process.pid());
    figures.kernelKb = kernelTcpMemoryKb();
    figures.queues = portQueues(port);
    return figures;
}

PeakSampler::PeakSampler(SkyloomProcess& process, int port) : process(process), port(port) {
    // Because the peak starts from the figures at rest, it is never below them.
    peak = heldNow(process, port);
    sampler = std::thread([this] {
        const std::string nothing(1, '\0');
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping) return;
            }
            // Reading the console is also what paces the samples.
            this->process.waitForOutput(nothing, std::chrono::milliseconds(50));
            const HeldFigures now = heldNow(this->process, this->port);
            std::lock_guard<std::mutex> guard(lock);
            peak.residentKb = std::max(peak.residentKb, now.residentKb);
            peak.kernelKb = std::max(peak.kernelKb, now.kernelKb);
            peak.queues.serverUnsent = std::max(peak.queues.serverUnsent, now.queues.serverUnsent);
            peak.queues.clientUnread = std::max(peak.queues.clientUnread, now.queues.clientUnread);
            peak.queues.serverConnections =
                std::max(peak.queues.serverConnections, now.queues.serverConnections);
        }
    });
}

PeakSampler::~PeakSampler() {
    stop();
}

HeldFigures PeakSampler::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    // Nothing wakes the sampler, so stop() waits for its current console read of up to 50 ms plus
    // one more sample.
    if (sampler.joinable()) sampler.join();
    return peak;
}

}  // namespace testsupport
