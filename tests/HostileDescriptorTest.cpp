// Hostile clients that would take the descriptors of the running binary, at a low descriptor limit
// set for it: one port is flooded with connections beyond its share while the other ports are used
// as usual. Every other port still answers, the relay loses no frame, the process does not spin,
// and an established feed that falls silent keeps its connection. What each flood costs is printed
// for the record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AttackWatch.h"
#include "support/FeedPeers.h"
#include "support/LimitedProcess.h"
#include "support/ProcessProbe.h"
#include "support/RelayProbe.h"
#include "support/SkyloomProcess.h"
#include "support/WebRelayServer.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kDescriptorLimit = 256;
// More than any one port's share of the budget at that limit.
constexpr int kFloodConnections = 300;
constexpr int kRounds = 30;
constexpr auto kRound = milliseconds(200);
constexpr int kRoundsBetweenTrickles = 10;  // a byte every two seconds
// What the other ports must answer while one is flooded.
constexpr double kMinAnsweredShare = 0.95;
// Of one core: far above a loop at rest, far below one that spins.
constexpr double kMaxProcessShare = 0.5;
constexpr auto kServedWithin = seconds(10);
// A connection the kernel does not complete within this never will while the flood lasts.
constexpr auto kConnectWithin = seconds(2);
// However slowly a starved port answers, the attack ends by then.
constexpr auto kAttackDeadline = seconds(60);

// One connection of a flood: sends what it is told without waiting, reads and drops what comes.
class FloodClient {
  public:
    explicit FloodClient(int port) {
        TcpPeer peer;
        if (peer.connect(port, kConnectWithin)) {
            fd = dup(peer.descriptor());
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        }
    }
    ~FloodClient() {
        if (fd >= 0) close(fd);
    }
    FloodClient(const FloodClient&) = delete;
    FloodClient& operator=(const FloodClient&) = delete;

    void send(const std::string& bytes) {
        if (fd >= 0 && !bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void drain() {
        char chunk[4096];
        while (fd >= 0 && recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
        }
    }
    bool connected() const { return fd >= 0; }
    // True once the server closed or reset the connection.
    bool closedByServer() {
        if (fd < 0) return true;
        char byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }

  private:
    int fd = -1;
};

using Flood = std::vector<std::unique_ptr<FloodClient>>;

// A feed port logs every connection: the console is read as they come.
Flood flood(WebRelayServer& server, int port, const std::string& opening) {
    Flood clients;
    for (int i = 0; i < kFloodConnections; ++i) {
        auto client = std::make_unique<FloodClient>(port);
        // The kernel's queue is full too: the server takes no more.
        if (!client->connected()) break;
        client->send(opening);
        clients.push_back(std::move(client));
        if (i % 20 == 19) server.drainConsole();
    }
    return clients;
}

int closedByServer(Flood& clients) {
    int closed = 0;
    for (auto& client : clients) closed += client->closedByServer();
    return closed;
}

struct Tally {
    int asked = 0;
    int answered = 0;
    void count(bool ok) {
        ++asked;
        answered += ok;
    }
    double share() const { return asked == 0 ? 1 : static_cast<double>(answered) / asked; }
};

struct Starvation {
    const char* name;
    int WebRelayServer::*flooded;
    std::string opening;  // what each flooding connection sends first
    std::string trickle;  // and then every two seconds
    bool webPolls;        // the page's polls are made meanwhile
    bool tables;          // the Vadez-E table is fetched meanwhile
    // The relay starts once the port is flooded: a new feeder whose frames must come out through a
    // new output client. A flood of the feed output takes every place its share has, so there the
    // relay is in place before.
    bool relayAfterFlood;
};

const std::vector<Starvation> kStarvations = {
    {"Vadez-E port: unfinished requests", &WebRelayServer::globes, "GET /table HTTP/1.1\r\nX-Slow: ", "s",
     true, false, true},
    {"feed input port: connections trickling a byte every 2 s", &WebRelayServer::in, "*", "8", true, true,
     true},
    {"web port: unfinished requests", &WebRelayServer::web, "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ", "s",
     false, true, true},
    {"feed output port: clients that only read", &WebRelayServer::out, "", "", true, true, false},
};

void runStarvation(const Starvation& starvation) {
    SCOPED_TRACE(starvation.name);
    WebRelayServer server(kDescriptorLimit);
    RelayProbe relay;
    auto startRelay = [&] { return relay.start(*server.process, server.in, server.out); };
    if (!starvation.relayAfterFlood) {
        ASSERT_TRUE(startRelay()) << server.tail();
    }
    Flood clients = flood(server, server.*starvation.flooded, starvation.opening);
    if (starvation.relayAfterFlood) {
        ASSERT_TRUE(startRelay()) << server.tail();
    }
    const CpuShare process(server.process->pid());
    Tally polls;
    Tally tables;
    int peakDescriptors = 0;
    const auto deadline = std::chrono::steady_clock::now() + kAttackDeadline;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        for (auto& client : clients) {
            if (round % kRoundsBetweenTrickles == kRoundsBetweenTrickles - 1)
                client->send(starvation.trickle);
            client->drain();
        }
        if (starvation.webPolls) polls.count(pollFlights(server.web) >= 0);
        if (starvation.tables) tables.count(tableServed(server.globes, kServedWithin));
        peakDescriptors = std::max(peakDescriptors, openDescriptors(server.process->pid()));
        server.drainConsole();
        std::this_thread::sleep_for(kRound);
    }
    const double share = process.share();
    const int closed = closedByServer(clients);
    const bool relayWhole = relay.finish();

    std::printf(
        "[hostile] descriptor limit %d, %s: web polls %d of %d answered, Vadez-E tables %d of %d; relay "
        "%u of %u frames; process %.1f %% of a core; at most %d descriptors open; %d of %zu flooding "
        "connections closed by the server\n",
        kDescriptorLimit, starvation.name, polls.answered, polls.asked, tables.answered, tables.asked,
        relay.framesReceived(), relay.framesSent(), 100 * share, peakDescriptors, closed, clients.size());
    std::fflush(stdout);
    EXPECT_GE(polls.share(), kMinAnsweredShare);
    EXPECT_GE(tables.share(), kMinAnsweredShare);
    EXPECT_TRUE(relayWhole);
    EXPECT_LT(share, kMaxProcessShare);
    EXPECT_LT(peakDescriptors, kDescriptorLimit);
    EXPECT_GT(closed, 0) << "the flood never went beyond the port's share";
}

}  // namespace

TEST(HostileDescriptorTest, VadezEPortFloodedWhileThePageIsPolled) {
    runStarvation(kStarvations[0]);
}

TEST(HostileDescriptorTest, FeedInputFloodedWhileANewFeederANewClientAndThePageAreServed) {
    runStarvation(kStarvations[1]);
}

TEST(HostileDescriptorTest, WebPortFloodedWhileFeedsRelayAndTheTableIsServed) {
    runStarvation(kStarvations[2]);
}

TEST(HostileDescriptorTest, FeedOutputFloodedWhileThePageTheTableAndTheRelayAreServed) {
    runStarvation(kStarvations[3]);
}

// A receiver that has delivered frames and then falls silent, as on a quiet night, keeps its
// connection while the flood's connections, which never delivered one, make room for each other.
TEST(HostileDescriptorTest, AnEstablishedFeedThatFallsSilentKeepsItsConnectionUnderPressure) {
    WebRelayServer server(kDescriptorLimit);
    RelayProbe relay;
    ASSERT_TRUE(relay.connect(*server.process, server.in, server.out)) << server.tail();
    Flood clients = flood(server, server.in, "*");
    ASSERT_TRUE(
        server.process->waitForOutput("is short of descriptors: a connection without a whole frame closed"))
        << server.tail();
    const int closed = closedByServer(clients);
    relay.start();
    for (int round = 0; round < kRoundsBetweenTrickles; ++round) {
        server.drainConsole();
        std::this_thread::sleep_for(kRound);
    }
    const bool relayWhole = relay.finish();
    std::printf(
        "[hostile] descriptor limit %d, silent feed under a flood of %d connections without a frame: %d of "
        "them "
        "closed to make room; relay %u of %u frames after the silence\n",
        kDescriptorLimit, kFloodConnections, closed, relay.framesReceived(), relay.framesSent());
    std::fflush(stdout);
    EXPECT_GT(closed, 0);
    EXPECT_TRUE(relayWhole) << server.tail();
}

// The soft limit the program is started with is raised to the hard one, and the figure logged once.
TEST(HostileDescriptorTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &lowered);
    const int in = freeTcpPort();
    SkyloomProcess process(
        {"--inServer", std::to_string(in)});  // the child keeps the limit it is started with
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(process.waitForOutput("inServer(" + std::to_string(in) + ") started")) << process.output();

    std::ifstream limits("/proc/" + std::to_string(process.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    unsigned long soft = 0;
    unsigned long hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, saved.rlim_max);
    EXPECT_EQ(hard, saved.rlim_max);
    EXPECT_EQ(
        countLines(process.output(), "INFO     Descriptor limit " + std::to_string(saved.rlim_max) + ":"), 1)
        << process.output();
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(seconds(20)), 0);
}
