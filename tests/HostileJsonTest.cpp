// Hostile JSON and "api" traffic against the real binary: nested JSON in requests and in outside
// replies, bursts of "api" requests against a stalled service, replies that would fill the
// cache, and the largest replies to many clients at once. During each attack a Beast relay runs
// through the same process and a well-behaved client polls "flights" on fresh connections; the
// figures of each attack are printed as "[attack]".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/JsonInput.h"
#include "infoservices/OutsideServices.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/client/ReplyBudget.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/JsonProxy.h"
#include "infoservices/proxy/ResponseCache.h"
#include "infoservices/tests/support/StandInServer.h"
#include "support/AttackWatch.h"
#include "support/HttpExchange.h"
#include "support/IsolatedNetwork.h"
#include "support/ProcessProbe.h"
#include "support/RelayProbe.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using standin::countWithLine;
using standin::okReply;
using standin::Reply;
using standin::requestLine;
using standin::stallReply;
using standin::StandInServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// The sanitizer's allocator keeps freed blocks in quarantine and pads every one.
constexpr long kMaxGrowthKb = (kSanitized ? 768 : 64) * 1024;
// Left after an attack whose replies are not cached: a few MiB of allocator slack, not its inputs.
constexpr long kMaxKeptKb = kSanitized ? kMaxGrowthKb : 16 * 1024;
// Generous: a poll is normally answered in milliseconds, and the test must not flake when loaded.
constexpr milliseconds kServedWithin(5000);
constexpr milliseconds kFrameInterval(5);
constexpr milliseconds kPollInterval(100);
constexpr std::size_t kHostileDepth = 100000;
constexpr milliseconds kHostilePause(100);  // between two requests of one hostile client

std::string deepObject(std::size_t depth) {
    std::string text;
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

std::string deepArray(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string api(const std::string& kind, const std::string& q) {
    return R"({"req":"api","data":{"api":")" + kind + R"(","q":")" + q + R"("}})";
}

// The reply writer escapes "/" in values.
std::string errorReply(const std::string& message) {
    return "{\"message\":\"" + message + "\",\"status\":\"ERROR\"}\n";
}

// One "/json" request on a fresh connection; the reply's body, "" when none came complete.
std::string askJson(int port, const std::string& body) {
    HttpConnection connection(port);
    const HttpReply reply = connection.exchange(httpPostJson(body));
    return reply.complete ? reply.body : std::string();
}

// Sends one request and closes at once, as a client that leaves without its answer.
void sendAndLeave(int port, const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = httpPostJson(body);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    close(fd);
}

// Runs work(i) for i = 0, 1, ... on `threads` threads until count calls were made or, when a
// duration is given, it has passed; returns the number of calls.
int inParallel(int threads, int count, const std::function<void(int)>& work,
               Clock::duration duration = Clock::duration::max()) {
    const auto end = duration == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + duration;
    std::atomic<int> next{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&] {
            for (int i; Clock::now() < end && (i = next++) < count;) work(i);
        });
    }
    for (auto& thread : running) thread.join();
    return std::min<int>(next, count);
}

struct Figures : AttackFigures {
    long settledKb = 0;      // once the attack's connections are closed and the memory stopped falling
    double webCpuShare = 0;  // of one core, over the watch
    uint32_t framesSent = 0;
    bool framesKept = false;

    void print(const char* attack) const {
        std::printf(
            "[%s] resident peak +%ld KiB, settled +%ld KiB (base %ld KiB), descriptors %d -> peak %d, web "
            "thread %.1f %% of a core, flights poll worst %.0f ms over %d polls (%d unanswered), %u relay "
            "frames %s\n",
            attack, peakKb - baseKb, settledKb - baseKb, baseKb, baseDescriptors, peakDescriptors,
            100 * webCpuShare, worstPollSeconds * 1000, polls, unanswered, framesSent,
            framesKept ? "all kept" : "NOT all kept");
        std::fflush(stdout);
    }

    // What every attack must leave intact.
    void expectServedThrough() const {
        EXPECT_LT(peakKb - baseKb, kMaxGrowthKb);
        EXPECT_LT(settledKb - baseKb, kMaxGrowthKb);
        EXPECT_GT(polls, 0);
        EXPECT_EQ(unanswered, 0);
        EXPECT_LT(worstPollSeconds, std::chrono::duration<double>(kServedWithin).count());
        EXPECT_GT(framesSent, 0u);
        EXPECT_TRUE(framesKept);
    }

    // For an attack whose inputs must all be gone once it ends.
    void expectNothingKept() const { EXPECT_LT(settledKb - baseKb, kMaxKeptKb); }
};

// skyloom with a web port and a Beast relay. While watched, a feeder sends a frame every few ms,
// all of which must come out; a well-behaved client polls "flights" on a fresh connection; the
// process's memory, descriptors and web thread CPU are sampled; its console is kept drained.
class WatchedServer {
  public:
    WatchedServer() {
        process = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--web", std::to_string(webPort), "--inServer", std::to_string(beastIn),
                                     "--outServer", "beast:" + std::to_string(beastOut)});
        EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(beastIn) + ") started"))
            << process->output();
        EXPECT_TRUE(relay.connect(*process, beastIn, beastOut));
        restDescriptors = openDescriptors(process->pid());
        // The web thread answers.
        EXPECT_TRUE(waitUntil([&] { return pollFlights(webPort) >= 0; }));
    }

    ~WatchedServer() {
        if (attack) figures();
        if (process) {
            process->signal(SIGKILL);
            process->waitExit();
        }
    }

    void watch() {
        // At rest: the first request's connection closed, what it made lazily is in the base.
        EXPECT_TRUE(waitForRest(*process, restDescriptors)) << openDescriptors(process->pid());
        attack = std::make_unique<AttackWatch>(*process, webPort, kPollInterval);
        webCpu = std::make_unique<CpuShare>(process->pid(), "skyloom-web");
        relay.start(kFrameInterval);
        attack->start();
    }

    // Ends the watch: every frame fed must have come out of the relay. The settled memory is read
    // once the process is back at rest, but for `keptOpen` descriptors the attack still holds.
    Figures figures(int keptOpen = 0) {
        Figures result;
        result.framesKept = relay.finish();
        result.framesSent = relay.framesSent();
        static_cast<AttackFigures&>(result) = attack->stop();
        attack.reset();
        result.webCpuShare = webCpu->share();
        EXPECT_TRUE(waitForRest(*process, restDescriptors + keptOpen)) << openDescriptors(process->pid());
        result.settledKb = residentKb(process->pid());
        return result;
    }

    // What the process holds at rest, the relay connected.
    int restDescriptors = 0;

    // SIGTERM: the process must end cleanly.
    void stop() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(seconds(20)), 0) << process->output().substr(0, 4096);
    }

    const int webPort = freeTcpPort();
    const int beastIn = freeTcpPort();
    const int beastOut = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;

  private:
    RelayProbe relay;
    std::unique_ptr<AttackWatch> attack;
    std::unique_ptr<CpuShare> webCpu;
};

// The outside services' host names lead to stand-ins on this machine (needs root).
std::string isolate() {
    return isolateNetwork({kAirportDataHost, kMetarTextHost, kAviationWeatherHost, kNotamSearchHost});
}

char hexDigit(int value) {
    return "0123456789ABCDEF"[value & 15];
}

// Distinct six-digit aircraft addresses.
std::string address(int n) {
    std::string code(6, '0');
    for (int i = 5; i >= 0; --i, n >>= 4) code[static_cast<std::size_t>(i)] = hexDigit(n);
    return code;
}

// Airport codes: `letter` and `digits` digits of n, distinct for n below 10^digits.
std::string airport(char letter, int n, int digits = 3) {
    return letter + std::to_string(1000 + n % 1000).substr(static_cast<std::size_t>(4 - digits));
}

std::string thumbnailPath(const std::string& code) {
    return "/api/ac_thumb.json?n=1&m=" + code;
}

std::string metarPath(const std::string& code) {
    return "/data/observations/metar/stations/" + code + ".TXT";
}

}  // namespace

TEST(HostileJsonTest, DeepOrHugeJsonRequestsAreAnsweredAsUnparsable) {
    WatchedServer server;
    // 600 KB, 200 KB and 800 KB (a tree of 150 MiB, were it parsed), all within the body limit.
    std::string wide = "[0";
    for (std::size_t i = 0; i < 40 * jsoninput::kMaxValues; ++i) wide += ",0";
    wide += "]";
    const std::string bodies[] = {deepObject(kHostileDepth), deepArray(kHostileDepth), wide};
    const std::string prefix = "{\"status\":\"ERROR\",\"message\":\"Can't parse json ";
    std::atomic<int> refused{0};
    server.watch();
    const int sent = inParallel(
        4, 100000,
        [&](int i) {
            if (askJson(server.webPort, bodies[i % 3]).rfind(prefix, 0) == 0) ++refused;
            // About 20 MB/s in all: a fast network's worth, not the loopback's.
            std::this_thread::sleep_for(kHostilePause);
        },
        seconds(5));
    const Figures figures = server.figures();
    figures.print("deep JSON requests");
    std::printf("[deep JSON requests] %d requests of 200-800 KB, all refused: %s\n", sent,
                refused == sent ? "yes" : "no");
    EXPECT_EQ(refused, sent);
    figures.expectServedThrough();
    figures.expectNothingKept();
    server.stop();
}

class HostileJsonServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = isolate();
        if (!why.empty()) GTEST_SKIP() << "needs root to run in a network namespace of its own: " << why;
    }
};

TEST_F(HostileJsonServiceTest, DeepJsonFromAServiceIsAnInvalidReply) {
    StandInServer plain(80, [](const std::string& request) {
        const bool objects = requestLine(request).find("icao=") != std::string::npos;
        return okReply(objects ? deepObject(kHostileDepth) : deepArray(kHostileDepth));
    });
    WatchedServer server;
    std::atomic<int> invalid{0};
    std::atomic<int> objects{0};
    server.watch();
    const int asked = inParallel(
        2, 200,  // distinct codes for each kind
        [&](int i) {
            // Four letters ask by ICAO code (answered with objects), three by IATA code (arrays).
            const bool icao = i % 2 == 0;
            const std::string q = icao ? airport('E', i / 2) : airport('F', i / 2, 2);
            if (askJson(server.webPort, api("airport", q)) == errorReply("Invalid api reponse")) ++invalid;
            objects += icao;
            std::this_thread::sleep_for(kHostilePause);
        },
        seconds(5));
    const Figures figures = server.figures();
    // Every reply that did not parse has its line.
    const auto parseFailures = [&](const std::string& start) {
        return countLines(server.process->output(), "Cant't parse response " + start);
    };
    waitUntil([&] {
        server.process->waitForOutput(std::string(1, '\0'), milliseconds(1));
        return parseFailures("{\"a\":{\"a\":") >= objects &&
               parseFailures(std::string(100, '[')) >= asked - objects;
    });
    figures.print("deep JSON from a service");
    std::printf("[deep JSON from a service] %d replies of 200-600 KB, all answered as invalid: %s\n", asked,
                invalid == asked ? "yes" : "no");
    EXPECT_EQ(invalid, asked);
    EXPECT_EQ(plain.requestCount(), static_cast<std::size_t>(asked));
    figures.expectServedThrough();
    figures.expectNothingKept();
    // The same line on standard output as for any reply that does not parse.
    EXPECT_EQ(parseFailures("{\"a\":{\"a\":"), objects.load());
    EXPECT_EQ(parseFailures(std::string(100, '[')), asked - objects);
    server.stop();
}

TEST_F(HostileJsonServiceTest, ABurstOfLeavingClientsAgainstAStalledServiceMakesFewFetches) {
    constexpr int kRequests = 1500;
    constexpr int kKeys = 100;
    StandInServer plain(80, [](const std::string&) { return stallReply(); });
    WatchedServer server;
    server.watch();
    inParallel(4, kRequests, [&](int i) { sendAndLeave(server.webPort, api("image", address(i % kKeys))); });
    // The fetches got under way, one per key, no more than the cap: once every leaving client's
    // connection is closed, the process holds the fetches' sockets and nothing more.
    constexpr int kFetchSockets = static_cast<int>(FetchesInFlight::kMaxFetches);
    EXPECT_TRUE(plain.waitForRequests(FetchesInFlight::kMaxFetches));
    EXPECT_TRUE(waitUntil([&] {
        return openDescriptors(server.process->pid()) <= server.restDescriptors + kFetchSockets;
    })) << openDescriptors(server.process->pid());
    const std::vector<std::string> fetched = plain.requests();
    std::set<std::string> lines;
    for (const auto& request : fetched) lines.insert(requestLine(request));
    EXPECT_EQ(fetched.size(), FetchesInFlight::kMaxFetches);
    EXPECT_EQ(lines.size(), fetched.size());
    // Beyond the cap the answer comes at once.
    const auto asked = Clock::now();
    EXPECT_EQ(askJson(server.webPort, api("image", "ABCDEF")), errorReply(kProxyBusy));
    const double busySeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    const Figures figures = server.figures(kFetchSockets);
    figures.print("api burst against a stalled service");
    std::printf(
        "[api burst against a stalled service] %zu outside requests, refusal beyond the cap in %.0f ms\n",
        fetched.size(), busySeconds * 1000);
    figures.expectServedThrough();

    // The orphaned fetches end at their deadline without being repeated; then a key fetches anew.
    EXPECT_TRUE(waitForRest(*server.process, server.restDescriptors, kHttpRequestDeadline + kEventDeadline))
        << openDescriptors(server.process->pid());
    EXPECT_EQ(plain.requestCount(), FetchesInFlight::kMaxFetches);
    std::thread late([&] { askJson(server.webPort, api("image", "ABCDEF")); });
    EXPECT_TRUE(plain.waitForRequests(FetchesInFlight::kMaxFetches + 1));
    EXPECT_EQ(countWithLine(plain, "GET " + thumbnailPath("ABCDEF") + " HTTP/1.0"), 1);
    EXPECT_EQ(plain.requestCount(), FetchesInFlight::kMaxFetches + 1);
    server.stop();
    late.join();
}

TEST_F(HostileJsonServiceTest, ManyDistinctCodesKeepTheCacheWithinItsEntries) {
    const int kCodes = static_cast<int>(ResponseCache::kMaxEntries) + 1000;
    StandInServer plain(80, [](const std::string& request) {
        const std::string line = requestLine(request);
        return okReply(R"({"status":200,"count":1,"data":[{"image":")" + line.substr(29, 6) + R"(.jpg"}]})");
    });
    WatchedServer server;
    std::atomic<int> answered{0};
    server.watch();
    // As many clients as fetches may run, so none is refused.
    inParallel(static_cast<int>(FetchesInFlight::kMaxFetches), kCodes, [&](int i) {
        if (askJson(server.webPort, api("image", address(i))).find("\"status\":\"OK\"") != std::string::npos)
            ++answered;
    });
    const Figures figures = server.figures();
    figures.print("distinct api codes");
    EXPECT_EQ(answered, kCodes);
    figures.expectServedThrough();
    // The newest answers from the cache; the oldest went out and is fetched again.
    EXPECT_NE(askJson(server.webPort, api("image", address(kCodes - 1))).find("OK"), std::string::npos);
    EXPECT_EQ(countWithLine(plain, "GET " + thumbnailPath(address(kCodes - 1)) + " HTTP/1.0"), 1);
    EXPECT_NE(askJson(server.webPort, api("image", address(0))).find("OK"), std::string::npos);
    EXPECT_EQ(countWithLine(plain, "GET " + thumbnailPath(address(0)) + " HTTP/1.0"), 2);
    server.stop();
}

TEST_F(HostileJsonServiceTest, LargeRepliesKeepTheCacheWithinItsBytes) {
    constexpr int kHuge = 40;   // the largest reply a fetch takes: answered, never kept
    constexpr int kLarge = 24;  // kept, but together far more than the cache holds
    // One at a time, as a page asks: each reply in flight passes through a few copies of its
    // size (the fetched body, its JSON text, the connection's output), which is not the cache's.
    constexpr int kClients = 1;
    const std::size_t hugeBytes = 8u << 20;
    const std::size_t largeBytes = ResponseCache::kMaxValueBytes - 4096;
    StandInServer plain(80, [&](const std::string& request) {
        const bool huge = requestLine(request).find("/stations/H") != std::string::npos;
        return okReply(std::string(huge ? hugeBytes : largeBytes, 'M'));
    });
    WatchedServer server;
    std::atomic<int> answered{0};
    server.watch();
    inParallel(kClients, kHuge + kLarge, [&](int i) {
        const std::string code = i < kHuge ? airport('H', i) : airport('L', i - kHuge);
        const std::string body = askJson(server.webPort, api("metar", code));
        if (body.size() > largeBytes && body.find("\"status\":\"OK\"") != std::string::npos) ++answered;
    });
    const Figures figures = server.figures();
    figures.print("large api replies");
    EXPECT_EQ(answered, kHuge + kLarge);
    figures.expectServedThrough();
    // A huge reply was not kept; of the large ones only the most recent few are.
    const auto fetchesOf = [&](const std::string& code) {
        askJson(server.webPort, api("metar", code));
        return countWithLine(plain, "GET " + metarPath(code) + " HTTP/1.0");
    };
    EXPECT_EQ(fetchesOf(airport('H', 0)), 2);
    // Newest first: asking for one that went out brings it back and pushes out the oldest.
    int kept = 0;
    for (int i = kLarge - 1; i >= 0; --i) kept += fetchesOf(airport('L', i)) == 1;
    EXPECT_GT(kept, 0);
    EXPECT_LE(static_cast<std::size_t>(kept), ResponseCache::kMaxBytes / largeBytes);
    server.stop();
}

TEST_F(HostileJsonServiceTest, ParallelClientsOfHugeRepliesStayWithinTheMemoryBound) {
    // Every fetch is answered with the largest reply a fetch takes, as a hostile service or a
    // man-in-the-middle on plain HTTP could answer; as many clients as fetches may run ask for
    // codes of their own, of the text and the JSON kinds. What does not fit the replies' memory
    // bound is answered as a failed fetch.
    constexpr int kClients = static_cast<int>(FetchesInFlight::kMaxFetches);
    constexpr int kCodes = 10 * kClients;
    const std::size_t hugeBytes = kMaxReplyBodyBytes;
    const Reply text = okReply(std::string(hugeBytes, 'M'));
    const Reply json = okReply("{\"data\":\"" + std::string(hugeBytes - 12, 'M') + "\"}");
    StandInServer plain(80, [&](const std::string& request) {
        return requestLine(request).find("/stations/") != std::string::npos ? text : json;
    });
    WatchedServer server;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    server.watch();
    const int asked = inParallel(
        kClients, kCodes,
        [&](int i) {
            const bool isText = i % 2 == 0;
            const std::string body = askJson(
                server.webPort, isText ? api("metar", airport('H', i)) : api("airport", airport('J', i)));
            if (body.size() > hugeBytes && body.find("\"status\":\"OK\"") != std::string::npos) ++answered;
            if (body == errorReply(kReplyBudgetExceeded)) ++refused;
        },
        seconds(30));
    const Figures figures = server.figures();
    figures.print("huge api replies in parallel");
    std::printf(
        "[huge api replies in parallel] %d clients, %d requests of 8 MiB replies: %d answered whole, %d "
        "refused for memory\n",
        kClients, asked, answered.load(), refused.load());
    EXPECT_EQ(answered + refused, asked);
    EXPECT_GT(answered, 0);
    figures.expectServedThrough();
    server.stop();
}
