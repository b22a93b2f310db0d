// Runs the real skyloom fed by skyloom-sim (500 aircraft by default, paced) and measures its
// CPU time in alternating phases without and with a client that polls "flights" once a
// second the way the web page does (gzip accepted, the previous reply's epoch sent back).
//
// Usage: web_poll_load [seconds per phase] [aircraft] [rounds]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "SkyloomChild.h"
#include "core/Gzip.h"

namespace {

using Clock = std::chrono::steady_clock;

// One keep-alive HTTP connection to the web port.
class JsonClient {
  public:
    explicit JsonClient(int port) : fd(connectLoopback(port)) {}
    ~JsonClient() {
        if (fd >= 0) close(fd);
    }
    bool connected() const { return fd >= 0; }

    // The decompressed reply body, or "" when the exchange failed.
    std::string post(const std::string& body) {
        const std::string request =
            "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (!sendAll(fd, request.data(), request.size())) return "";
        std::string in;
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        char buffer[65536];
        while (headerEnd == std::string::npos || in.size() < headerEnd + 4 + length) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return "";
            in.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = in.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) return "";
                length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
            }
        }
        const std::string payload = in.substr(headerEnd + 4, length);
        if (in.find("Content-Encoding: gzip") > headerEnd) return payload;
        std::string plain;
        gunzipString(payload, plain);
        replyBytes += payload.size();
        return plain;
    }

    std::size_t replyBytes = 0;

  private:
    int fd;
};

double cpuPercent(const SkyloomChild& skyloom, int seconds, JsonClient* poller, double* pollMs, int* polls) {
    const int64_t cpuStart = skyloom.cpuMicros();
    const Clock::time_point start = Clock::now();
    uint32_t epoch = 0;
    double pollTotal = 0;
    int count = 0;
    for (int s = 0; s < seconds; ++s) {
        if (poller) {
            const Clock::time_point before = Clock::now();
            const std::string reply = poller->post(
                "{\"req\":\"getStats\",\"data\":{\"statsType\":\"flights\",\"id\":" + std::to_string(epoch) +
                "}}");
            pollTotal += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
            ++count;
            const std::size_t at = reply.find("\"epoch\":");
            if (at == std::string::npos) {
                std::fprintf(stderr, "bad reply: %.200s\n", reply.c_str());
                std::exit(1);
            }
            epoch = static_cast<uint32_t>(std::strtoul(reply.c_str() + at + 8, nullptr, 10));
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (pollMs) *pollMs = count ? pollTotal / count : 0;
    if (polls) *polls = count;
    return 100.0 * static_cast<double>(skyloom.cpuMicros() - cpuStart) / 1e6 / wall;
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

    SkyloomChild skyloom(
        SKYLOOM_EXECUTABLE,
        {"--web", std::to_string(web), "--inServer", std::to_string(in), "--location", "52.0:4.5"}, log);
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

    JsonClient poller(web);
    if (!poller.connected()) {
        std::fprintf(stderr, "no connection to the web port\n");
        return 1;
    }
    std::printf("%-6s %12s %12s %10s %12s\n", "round", "idle CPU %", "polled CPU %", "poll ms", "gzip bytes");
    double idleSum = 0;
    double polledSum = 0;
    for (int r = 0; r < rounds; ++r) {
        const double idle = cpuPercent(skyloom, seconds, nullptr, nullptr, nullptr);
        double pollMs = 0;
        int polls = 0;
        poller.replyBytes = 0;
        const double polled = cpuPercent(skyloom, seconds, &poller, &pollMs, &polls);
        std::printf("%-6d %12.2f %12.2f %10.2f %12zu\n", r + 1, idle, polled, pollMs,
                    polls ? poller.replyBytes / static_cast<std::size_t>(polls) : 0);
        idleSum += idle;
        polledSum += polled;
    }
    std::printf("poller costs %.2f %% of a core (mean over %d rounds of %d s)\n",
                (polledSum - idleSum) / rounds, rounds, seconds);
    simulator.stop();
    const int status = skyloom.stop();
    unlink(log.c_str());
    unlink((dir + "-sim.log").c_str());
    return status == 0 ? 0 : 1;
}
