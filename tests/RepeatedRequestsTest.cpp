// Many clients asking for the same large reply, against the running binary: fifty clients (fewer
// under the sanitizer) that re-ask the whole aircraft list of 2,000 simulated aircraft and read
// every reply, and two hundred clients of one large cached "api" answer that never read. Each
// attack runs after an attack-free control phase of the same length in the same process; a
// well-behaved client polls the aircraft list on fresh connections meanwhile and a Beast relay runs
// through the process. The figures of both phases are printed (lines starting "[hostile]").

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Gzip.h"
#include "infoservices/OutsideServices.h"
#include "infoservices/tests/support/StandInServer.h"
#include "jsonserver/SharedReplies.h"
#include "support/AttackWatch.h"
#include "support/HttpExchange.h"
#include "support/IsolatedNetwork.h"
#include "support/PollRecorder.h"
#include "support/ProcessProbe.h"
#include "support/RelayProbe.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"
#include "support/StrictJson.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The sanitizer's allocator keeps freed blocks in quarantine and pads every one.
constexpr long kMaxGrowthKb = (kSanitized ? 768 : 64) * 1024;
constexpr int kAircraft = 2000;
constexpr int kListedAtLeast = kAircraft * 9 / 10;  // a few are always between two visits
// Fewer under the sanitizer, whose server is many times slower: the same attack would only
// measure how the machine copes.
constexpr int kRereaders = kSanitized ? 16 : 50;
// A reply the slowest machine still sends whole; the figures printed tell the real time.
constexpr auto kReplyWithin = seconds(kSanitized ? 60 : 30);
constexpr auto kPhase = seconds(8);
constexpr milliseconds kFreshPollInterval(200);
constexpr char kWebThread[] = "skyloom-web";
const std::string kFullList = R"({"req":"getStats","data":{"statsType":"flights","id":0}})";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The number after "key": in a JSON text, or -1.
long numberAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + key.size() + 3, nullptr, 10);
}

// The process's resident memory at its highest while sampled from a thread of the test's own.
class PeakMemory {
  public:
    explicit PeakMemory(pid_t pid) : pid(pid), baseKb(residentKb(pid)), peakKb(baseKb) {
        sampler = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopping) {
                peakKb = std::max(peakKb, residentKb(this->pid));
                stopped.wait_for(lock, milliseconds(20), [this] { return stopping; });
            }
        });
    }
    ~PeakMemory() { stop(); }
    // Growth at the peak, in KiB.
    long stop() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        stopped.notify_all();
        if (sampler.joinable()) sampler.join();
        return peakKb - baseKb;
    }
    const pid_t pid;
    const long baseKb;

  private:
    long peakKb;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread sampler;
};

// skyloom with a web port and a Beast relay, fed 2,000 simulated aircraft by skyloom-sim.
class FleetServer {
  public:
    FleetServer() {
        process = std::make_unique<SkyloomProcess>(std::vector<std::string>{
            "--web", std::to_string(web), "--inServer", std::to_string(in), "--outServer",
            "beast:" + std::to_string(out), "--location", "52.0:4.5"});
        EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started"))
            << process->output();
        simulator = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--seed", "5", "--aircraft", std::to_string(kAircraft), "--rate",
                                     std::to_string(kAircraft * 5), "--connect",
                                     "127.0.0.1:" + std::to_string(in), "-q"},
            SKYLOOM_SIM_EXECUTABLE);
    }
    ~FleetServer() {
        simulator->signal(SIGTERM);
        simulator->waitExit();
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(seconds(20)), 0);
    }

    // Waits until the list holds nearly every simulated aircraft; the list's last text.
    std::string waitForFleet() {
        std::string body;
        const auto deadline = Clock::now() + seconds(60);
        while (Clock::now() < deadline) {
            HttpConnection http(web);
            body = http.exchange(httpPostJson(kFullList)).body;
            if (countOf(body, "\"I\":") >= kListedAtLeast) return body;
            process->waitForOutput(std::string(1, '\0'), milliseconds(500));  // keeps the console drained
        }
        return body;
    }

    const int web = freeTcpPort();
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
    std::unique_ptr<SkyloomProcess> simulator;
};

// What the re-asking clients got.
struct Rereads {
    std::atomic<int> replies{0};
    std::atomic<int> bad{0};
    std::atomic<long long> bytes{0};
    std::mutex mutex;
    // The distinct bodies of the plain and the compressed lists, by digest: one per list built.
    std::set<std::size_t> bodies[2];
    std::string firstBad;

    // A whole reply; the first of its bytes is checked to be strict JSON listing every aircraft
    // (the same bytes again need no second look, which spares this process's cores for the server).
    void check(const HttpReply& reply, bool gzip) {
        ++replies;
        bytes += static_cast<long long>(reply.body.size());
        bool good = reply.complete && reply.status == 200 &&
                    reply.header("Content-Encoding") == (gzip ? "gzip" : "(none)");
        bool first = false;
        if (good) {
            const std::size_t digest = std::hash<std::string>()(reply.body);
            std::lock_guard<std::mutex> guard(mutex);
            first = bodies[gzip].insert(digest).second;
        }
        std::string body = reply.body;
        if (first) good = wholeList(body, gzip);
        if (good) return;
        ++bad;
        std::lock_guard<std::mutex> guard(mutex);
        if (firstBad.empty()) firstBad = reply.statusLine + " " + body.substr(0, 200);
    }

    static bool wholeList(std::string& body, bool gzip) {
        if (gzip) {
            std::string plain;
            try {
                gunzipString(body, plain);
            } catch (const std::exception&) {
                return false;
            }
            body.swap(plain);
        }
        return body.rfind(R"({"status":"OK","stats":{"M":)", 0) == 0 && numberAfter(body, "epoch") > 0 &&
               countOf(body, "\"I\":") >= kListedAtLeast && isStrictJson(body);
    }
};

}  // namespace

TEST(RepeatedRequestsTest, ClientsReaskingTheFullListShareItsBuilds) {
    FleetServer server;
    ASSERT_GE(countOf(server.waitForFleet(), "\"I\":"), kListedAtLeast);
    RelayProbe relay(RelayProbe::Traffic::Mixed);
    ASSERT_TRUE(relay.start(*server.process, server.in, server.out));
    const pid_t pid = server.process->pid();

    // The control: fresh polls alone. How often the table changes is what "until it changes"
    // would give a shared reply.
    HttpConnection epochs(server.web);
    const long firstEpoch = numberAfter(epochs.exchange(httpPostJson(kFullList)).body, "epoch");
    const auto controlStart = Clock::now();
    PeakMemory controlMemory(pid);
    const CpuShare controlCpu(pid, kWebThread);
    PollRecorder control(server.web, kFreshPollInterval);
    control.start();
    server.process->waitForOutput(std::string(1, '\0'), kPhase);
    const PollSummary controlPolls = control.stop();
    const double controlShare = controlCpu.share();
    const long controlGrowthKb = controlMemory.stop();
    const long lastEpoch = numberAfter(epochs.exchange(httpPostJson(kFullList)).body, "epoch");
    const double changesPerSecond = (lastEpoch - firstEpoch) / secondsSince(controlStart);

    // The attack: the clients re-ask the whole list and read every reply, half of them compressed.
    Rereads rereads;
    std::atomic<bool> stopping{false};
    PeakMemory attackMemory(pid);
    const CpuShare attackCpu(pid, kWebThread);
    PollRecorder fresh(server.web, kFreshPollInterval);
    const auto attackStart = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kRereaders; ++i) {
        clients.emplace_back([&, gzip = i % 2 == 1] {
            HttpConnection http(server.web);
            const std::string request = httpPostJson(kFullList, gzip ? "Accept-Encoding: gzip\r\n" : "");
            while (!stopping && http.send(request)) rereads.check(http.next(false, kReplyWithin), gzip);
        });
    }
    fresh.start();
    server.process->waitForOutput(std::string(1, '\0'), kPhase);
    const PollSummary attackPolls = fresh.stop();
    stopping = true;
    for (auto& client : clients) client.join();
    const double attackSeconds = secondsSince(attackStart);
    const double attackShare = attackCpu.share();
    const long attackGrowthKb = attackMemory.stop();
    const bool relayWhole = relay.finish();

    std::printf(
        "[hostile] control for %d clients re-asking the list of %d aircraft: %s; web thread %.1f %% of a "
        "core; resident %+.1f MiB at peak; the table changed %.0f times a second\n",
        kRereaders, kAircraft, controlPolls.text().c_str(), 100 * controlShare, controlGrowthKb / 1024.0,
        changesPerSecond);
    std::printf(
        "[hostile] %d clients re-asking the list of %d aircraft: %s; %d lists served to them (%.0f a "
        "second, %.0f MB), built %zu plain and %zu compressed; web thread %.1f %% of a core; resident %+.1f "
        "MiB at peak; relay %u of %u frames\n",
        kRereaders, kAircraft, attackPolls.text().c_str(), rereads.replies.load(),
        rereads.replies / attackSeconds, static_cast<double>(rereads.bytes) / 1e6, rereads.bodies[0].size(),
        rereads.bodies[1].size(), 100 * attackShare, attackGrowthKb / 1024.0, relay.framesReceived(),
        relay.framesSent());
    std::fflush(stdout);

    EXPECT_EQ(kill(pid, 0), 0) << "the process is gone";
    EXPECT_EQ(rereads.bad, 0) << rereads.firstBad;
    EXPECT_GT(rereads.replies, kRereaders);
    EXPECT_EQ(controlPolls.unanswered, 0);
    EXPECT_EQ(attackPolls.unanswered, 0);
    EXPECT_GT(attackPolls.polls, 0);
    // A list answers every identical request within its freshness window, so however many ask, at
    // most one is built per window for each encoding, while the table changes all the time.
    EXPECT_GT(changesPerSecond, 100);
    const std::size_t maxBuilds =
        static_cast<std::size_t>(1000 * attackSeconds / SharedReplies::kFreshMilliseconds) + 2;
    EXPECT_LE(rereads.bodies[0].size(), maxBuilds);
    EXPECT_LE(rereads.bodies[1].size(), maxBuilds);
    // The table itself still grows as tracks lengthen: the control's growth is the yardstick.
    EXPECT_LT(attackGrowthKb, controlGrowthKb + kMaxGrowthKb);
    EXPECT_TRUE(relayWhole) << relay.framesReceived() << " of " << relay.framesSent();
}

namespace {

constexpr int kSilentClients = 200;
constexpr int kSilentWindow = 4096;
constexpr std::size_t kMetarBytes = 2u << 20;
const std::string kMetarRequest = R"({"req":"api","data":{"api":"metar","q":"EDDF"}})";

class RepeatedRequestsServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The outside services' host names lead to stand-ins on this machine (needs root).
        const std::string why =
            isolateNetwork({kAirportDataHost, kMetarTextHost, kAviationWeatherHost, kNotamSearchHost});
        if (!why.empty()) GTEST_SKIP() << "needs root to run in a network namespace of its own: " << why;
    }
};

// skyloom with a web port and a Beast relay.
struct RelayServer {
    RelayServer() {
        process = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--web", std::to_string(web), "--inServer", std::to_string(in),
                                     "--outServer", "beast:" + std::to_string(out)});
        EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started"))
            << process->output();
    }
    ~RelayServer() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(seconds(20)), 0);
    }
    const int web = freeTcpPort();
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
};

struct Phase {
    AttackFigures figures;
    double webShare = 0;
};

// Watches the process for one phase while `during` runs; the console is drained meanwhile.
template <typename During>
Phase watchPhase(RelayServer& server, During during) {
    AttackWatch watch(*server.process, server.web, kFreshPollInterval);
    const CpuShare web(server.process->pid(), kWebThread);
    watch.start();
    during();
    Phase phase;
    phase.figures = watch.stop();
    phase.webShare = web.share();
    return phase;
}

std::string phaseText(const Phase& phase) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "resident %+.1f MiB at peak (from %.1f MiB), web thread %.1f %% of a core, %d fresh polls "
                  "(%d unanswered, worst %.0f ms)",
                  (phase.figures.peakKb - phase.figures.baseKb) / 1024.0, phase.figures.baseKb / 1024.0,
                  100 * phase.webShare, phase.figures.polls, phase.figures.unanswered,
                  1000 * phase.figures.worstPollSeconds);
    return line;
}

}  // namespace

TEST_F(RepeatedRequestsServiceTest, TwoHundredClientsOfALargeCachedMetarThatNeverRead) {
    // Control bytes: each takes six bytes of JSON text, so the answer is six times the METAR.
    standin::StandInServer metar(
        80, [](const std::string&) { return standin::okReply(std::string(kMetarBytes, '\x01')); });
    RelayServer server;
    RelayProbe relay;
    ASSERT_TRUE(relay.start(*server.process, server.in, server.out)) << server.process->output();
    std::string answer;
    {
        HttpConnection first(server.web);
        answer = first.exchange(httpPostJson(kMetarRequest)).body;
    }
    ASSERT_EQ(answer.rfind("{\"data\":\"\\u0001\\u0001", 0), 0u) << answer.substr(0, 200);
    ASSERT_GT(answer.size(), 6 * kMetarBytes);

    const Phase control = watchPhase(server, [&] { std::this_thread::sleep_for(seconds(4)); });
    std::vector<std::unique_ptr<HttpConnection>> silent;
    const Phase attack = watchPhase(server, [&] {
        for (int i = 0; i < kSilentClients; ++i) {
            // A small window: the replies stay in the server, not in this process's socket buffers.
            silent.push_back(std::make_unique<HttpConnection>(server.web, kSilentWindow));
            silent.back()->send(httpPostJson(kMetarRequest));
        }
        std::this_thread::sleep_for(seconds(4));
    });
    std::string again;
    {
        HttpConnection reader(server.web);
        again = reader.exchange(httpPostJson(kMetarRequest)).body;
    }
    const bool relayWhole = relay.finish();

    std::printf("[hostile] control for 200 clients of a cached %.1f MB api answer: %s\n", answer.size() / 1e6,
                phaseText(control).c_str());
    std::printf(
        "[hostile] 200 clients of a cached %.1f MB api answer that never read: %s; the service asked %zu "
        "time(s); relay %u of %u frames\n",
        answer.size() / 1e6, phaseText(attack).c_str(), metar.requestCount(), relay.framesReceived(),
        relay.framesSent());
    std::fflush(stdout);

    EXPECT_EQ(kill(server.process->pid(), 0), 0) << "the process is gone";
    EXPECT_EQ(metar.requestCount(), 1u);
    EXPECT_EQ(again, answer);
    EXPECT_LT(attack.figures.peakKb - attack.figures.baseKb, kMaxGrowthKb);
    EXPECT_EQ(attack.figures.unanswered, 0);
    EXPECT_TRUE(relayWhole) << relay.framesReceived() << " of " << relay.framesSent();
}
