/*
 * Measures how a running skyloom stays usable, and what it holds, while under load. AttackWatch
 * takes memory and descriptor counts at construction, and start() then runs two threads: one
 * samples peaks while draining the console, the other times a "flights" request every interval.
 * Both check `stopping` under `mutex`; stop() sets it, wakes the poller, joins both and gathers
 * the counters into one AttackFigures.
 */
#include "support/AttackWatch.h"

#include <algorithm>

#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/ProcessProbe.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

double pollFlights(int webPort) {
    const auto start = Clock::now();
    HttpConnection http(webPort);
    if (!http.connected()) return -1;
    const HttpReply reply =
        http.exchange(httpPostJson(R"({"req":"getStats","data":{"statsType":"flights","id":0}})"));
    if (!reply.complete || reply.status != 200 || reply.body.find(R"("status":"OK")") == std::string::npos)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool tableServed(int globesPort, std::chrono::milliseconds within) {
    TcpPeer client;
    if (!client.connect(globesPort) || !client.sendAll("GET /table HTTP/1.0\r\n\r\n")) return false;
    // Reads up to 1 MiB within `within`; rfind from position 0 only tests that the reply begins
    // with the 200 status line.
    return client.read(1 << 20, within).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

AttackWatch::AttackWatch(SkyloomProcess& process, int webPort, std::chrono::milliseconds pollInterval)
    : process(process), webPort(webPort), pollInterval(pollInterval) {
    base.baseKb = residentKb(process.pid());
    base.baseDescriptors = openDescriptors(process.pid());
    peakKb = base.baseKb;
    peakDescriptors = base.baseDescriptors;
}

AttackWatch::~AttackWatch() {
    stop();
}

void AttackWatch::start() {
    threads.emplace_back([this] { sample(); });
    threads.emplace_back([this] { poll(); });
}

AttackFigures AttackWatch::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    stopped.notify_all();
    // A second call, such as the destructor's after an explicit stop, finds no threads left and
    // returns the same figures.
    for (auto& thread : threads) thread.join();
    threads.clear();
    AttackFigures figures = base;
    figures.peakKb = peakKb;
    figures.peakDescriptors = peakDescriptors;
    figures.polls = polls;
    figures.unanswered = unanswered;
    figures.worstPollSeconds = worstPollSeconds;
    return figures;
}

void AttackWatch::sample() {
    const std::string nothing(1, '\0');
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping) return;
        }
        // Reading the console also keeps the process from blocking on a full pipe.
        process.waitForOutput(nothing, std::chrono::milliseconds(20));
        // peakKb is atomic so that growthKb can read it from the test's thread while this one
        // writes it.
        peakKb = std::max(peakKb.load(), residentKb(process.pid()));
        peakDescriptors = std::max(peakDescriptors, openDescriptors(process.pid()));
    }
}

void AttackWatch::poll() {
    std::unique_lock<std::mutex> lock(mutex);
    // The first half an interval in: the attack's own set-up is not what is watched.
    stopped.wait_for(lock, pollInterval / 2, [this] { return stopping; });
    while (!stopping) {
        // The lock is released during the request so that stop() is not held up by a slow reply.
        lock.unlock();
        const double took = pollFlights(webPort);
        lock.lock();
        ++polls;
        if (took < 0) ++unanswered;
        // An unanswered poll's -1 never lowers the worst figure, which starts at 0: polls of 0.4
        // then -1 leave 0.4.
        worstPollSeconds = std::max(worstPollSeconds, took);
        stopped.wait_for(lock, pollInterval, [this] { return stopping; });
    }
}

}  // namespace testsupport
