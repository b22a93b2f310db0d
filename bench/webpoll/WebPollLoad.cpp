// Runs the real skyloom fed by skyloom-sim (500 aircraft by default, paced) and measures its
// CPU time in alternating phases without and with a client that polls "flights" once a second
// the way the web page does (gzip accepted, the previous reply's epoch sent back).
//
// Per poll it records the wall time from sending the request to the end of the reply, and the
// CPU time the web thread spent around it (the whole of the request's work happens there). Each
// polled phase starts with one unmeasured poll that catches up with the idle phase's changes.
// Per phase it records the CPU time of the process, of the web thread and of the main thread; the
// columns "extra", "web" and "main" are what each used more while polled than while idle.
//
// Usage: web_poll_load [seconds per phase] [aircraft] [rounds] [skyloom binary, to compare builds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "JsonPoller.h"
#include "LoopbackSocket.h"
#include "SkyloomChild.h"
#include "ThreadClock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWebThreadName[] = "skyloom-web";

struct Phase {
    double processPercent = 0;  // of one core, over the phase
    double webPercent = 0;
    double mainPercent = 0;      // the main thread: feeds, decoder, aircraft table
    std::vector<double> wallMs;  // per poll
    std::vector<double> cpuMs;   // per poll, web thread
    std::size_t replyBytes = 0;  // compressed, summed over the polls
    bool failed = false;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double millis(int64_t nanos) {
    return static_cast<double>(nanos) / 1e6;
}

Phase runPhase(const ThreadClock& clock, pid_t mainThread, pid_t webThread, int seconds, JsonPoller* poller) {
    Phase phase;
    // A fresh connection, since the server closes one that stayed silent for 30 s, and one poll
    // that catches up with the idle phase's changes, so that every measured poll is a steady one.
    if (poller && (!poller->reconnect() || !poller->poll())) {
        phase.failed = true;
        return phase;
    }
    if (poller) std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t processStart = clock.processNanos();
    const int64_t webStart = clock.threadNanos(webThread);
    const int64_t mainStart = clock.threadNanos(mainThread);
    const Clock::time_point start = Clock::now();
    for (int s = 0; s < seconds; ++s) {
        if (poller) {
            const int64_t cpuBefore = clock.threadNanos(webThread);
            if (!poller->poll()) {
                phase.failed = true;
                return phase;
            }
            phase.wallMs.push_back(poller->lastExchangeMs);
            phase.cpuMs.push_back(millis(clock.threadNanos(webThread) - cpuBefore));
            phase.replyBytes += poller->lastReplyBytes;
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
    }
    const double wallNanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    phase.processPercent = 100.0 * static_cast<double>(clock.processNanos() - processStart) / wallNanos;
    phase.webPercent = 100.0 * static_cast<double>(clock.threadNanos(webThread) - webStart) / wallNanos;
    phase.mainPercent = 100.0 * static_cast<double>(clock.threadNanos(mainThread) - mainStart) / wallNanos;
    return phase;
}

// The thread that did the most work for one poll: the web thread of a binary that does not
// name its threads.
pid_t busiestThread(const std::map<pid_t, int64_t>& before, const std::map<pid_t, int64_t>& after) {
    pid_t busiest = -1;
    int64_t most = -1;
    for (const auto& entry : after) {
        const auto earlier = before.find(entry.first);
        const int64_t grown = entry.second - (earlier == before.end() ? 0 : earlier->second);
        if (grown > most) {
            most = grown;
            busiest = entry.first;
        }
    }
    return busiest;
}

int measure(const SkyloomChild& skyloom, int web, int seconds, int rounds) {
    const ThreadClock clock(skyloom.pid());
    JsonPoller poller(web);
    // The first reply carries every aircraft; the rounds measure the steady state after it.
    const std::map<pid_t, int64_t> before = clock.threadNanos();
    if (!poller.reconnect() || !poller.poll()) {
        std::fprintf(stderr, "first poll failed: %s\n", poller.lastError.c_str());
        return 1;
    }
    pid_t webThread = clock.findThread(kWebThreadName);
    if (webThread < 0) webThread = busiestThread(before, clock.threadNanos());
    std::printf("%-5s %8s %8s %8s %8s %8s | %9s %9s %9s %9s %9s\n", "round", "idle %", "polled %", "extra %",
                "web %", "main %", "cpu/poll", "wall/poll", "wall mean", "wall max", "gzip B");
    std::vector<double> idles, extras, webExtras, mainExtras, allCpu, allWall;
    for (int r = 0; r < rounds; ++r) {
        const Phase idle = runPhase(clock, skyloom.pid(), webThread, seconds, nullptr);
        const Phase polled = runPhase(clock, skyloom.pid(), webThread, seconds, &poller);
        if (polled.failed) {
            std::fprintf(stderr, "poll failed: %s\n", poller.lastError.c_str());
            return 1;
        }
        const double extra = polled.processPercent - idle.processPercent;
        const double webExtra = polled.webPercent - idle.webPercent;
        idles.push_back(idle.processPercent);
        extras.push_back(extra);
        webExtras.push_back(webExtra);
        const double mainExtra = polled.mainPercent - idle.mainPercent;
        mainExtras.push_back(mainExtra);
        allCpu.insert(allCpu.end(), polled.cpuMs.begin(), polled.cpuMs.end());
        allWall.insert(allWall.end(), polled.wallMs.begin(), polled.wallMs.end());
        std::printf("%-5d %8.2f %8.2f %8.2f %8.2f %8.2f | %9.2f %9.2f %9.2f %9.2f %9zu\n", r + 1,
                    idle.processPercent, polled.processPercent, extra, webExtra, mainExtra,
                    median(polled.cpuMs), median(polled.wallMs), mean(polled.wallMs), maximum(polled.wallMs),
                    polled.wallMs.empty() ? 0 : polled.replyBytes / polled.wallMs.size());
    }
    std::printf(
        "poller costs %.2f %% of a core (median of %d rounds of %d s; web thread %.2f %%, main thread "
        "%.2f %%; idle process %.2f %%)\n",
        median(extras), rounds, seconds, median(webExtras), median(mainExtras), median(idles));
    std::printf(
        "per poll over %zu polls: web thread CPU median %.2f ms, mean %.2f ms; wall median %.2f ms, "
        "mean %.2f ms, max %.2f ms\n",
        allCpu.size(), median(allCpu), mean(allCpu), median(allWall), mean(allWall), maximum(allWall));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int aircraft = argc > 2 ? std::atoi(argv[2]) : 500;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int web = freeTcpPort();
    const int in = freeTcpPort();
    const std::string dir = "/tmp/skyloom-webpoll-" + std::to_string(getpid());
    const std::string log = dir + ".log";

    const std::string binary = argc > 4 ? argv[4] : SKYLOOM_EXECUTABLE;
    SkyloomChild skyloom(
        binary, {"--web", std::to_string(web), "--inServer", std::to_string(in), "--location", "52.0:4.5"},
        log);
    if (!skyloom.waitForLog("inServer(" + std::to_string(in) + ") started", 1, std::chrono::seconds(10))) {
        std::fprintf(stderr, "skyloom did not start; log in %s\n", log.c_str());
        return 1;
    }
    SkyloomChild simulator(
        SKYLOOM_SIM_EXECUTABLE,
        {"--seed", "5", "--aircraft", std::to_string(aircraft), "--rate", std::to_string(aircraft * 5),
         "--connect", "127.0.0.1:" + std::to_string(in), "-q"},
        dir + "-sim.log");
    std::fprintf(stderr, "skyloom pid %d, %d aircraft at %d frames/s\n", skyloom.pid(), aircraft,
                 aircraft * 5);
    // Every aircraft appears and the table reaches its steady size.
    std::this_thread::sleep_for(std::chrono::seconds(10));

    const int measured = measure(skyloom, web, seconds, rounds);
    simulator.stop();
    const int status = skyloom.stop();
    unlink(log.c_str());
    unlink((dir + "-sim.log").c_str());
    return measured == 0 && status == 0 ? 0 : 1;
}
