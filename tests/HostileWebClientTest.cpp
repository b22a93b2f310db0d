// Hostile clients of the web port and the Vadez-E port against the running binary: replies piling
// up unread, heads trickling in at a low descriptor limit, bodies held open. Through every attack
// the process stays up and bounded, a normal client is served, a new feed client gets in and the
// feed relay loses no frame. What each attack costs is printed for the record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jsonserver/core/WebServer.h"
#include "support/AttackWatch.h"
#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/LimitedProcess.h"
#include "support/ProcessProbe.h"
#include "support/RelayProbe.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"
#include "support/WebRelayServer.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The sanitizer's allocator keeps up to 256 MiB of freed memory in quarantine on top of what is live.
constexpr long kMaxGrowthKb = (kSanitized ? 384 : 64) * 1024;
constexpr auto kAttackTime = seconds(4);
constexpr auto kRound = milliseconds(50);
constexpr int kRoundsBetweenPolls = 20;
// Generous, for a loaded machine and a sanitized build; the figures printed tell the real time.
constexpr double kServedWithinSeconds = 10;
constexpr auto kServedWithin = seconds(static_cast<long>(kServedWithinSeconds));
// Of one core: far above a loop at rest, far below one that spins.
constexpr double kMaxThreadShare = 0.5;
constexpr int kLowDescriptorLimit = 256;
constexpr char kWebThread[] = "skyloom-web";
constexpr char kGlobesThread[] = "skyloom-globes";

// A client that sends what its socket takes and reads nothing unless told to.
class RawClient {
  public:
    // receiveBuffer > 0 sets SO_RCVBUF before connecting: a small window keeps replies out of the kernel.
    explicit RawClient(int port, int receiveBuffer = 0) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        } else {
            gone = true;
        }
    }
    ~RawClient() {
        if (fd >= 0) close(fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void queue(const std::string& bytes) { pending += bytes; }
    // `unit` `count` times after what is queued, made up as the socket takes it.
    void queueRepeated(const std::string& bytes, long count) {
        unit = bytes;
        repeats = count;
    }
    // Sends what the socket takes now.
    void push() {
        while (!gone) {
            while (pending.size() < 65536 && repeats > 0) {
                pending += unit;
                --repeats;
            }
            if (pending.empty()) return;
            const ssize_t sent = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EINTR) gone = true;
                return;
            }
            pending.erase(0, static_cast<std::size_t>(sent));
        }
    }
    // Reads and drops what came (a refusal, say).
    void dropReplies() {
        char chunk[4096];
        while (!gone && recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
        }
    }
    // True once the server closed or reset the connection; reads nothing.
    bool closedByServer() {
        char byte;
        const ssize_t n = gone ? 0 : recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone = true;
        return gone;
    }

  private:
    int fd;
    bool gone = false;
    std::string pending;
    std::string unit;
    long repeats = 0;
};

using Clients = std::vector<std::unique_ptr<RawClient>>;

// A feed client that connects now still gets frames.
bool newFeedClientServed(WebRelayServer& server) {
    TcpPeer client;
    return client.connect(server.out) && !client.read(1, kServedWithin).empty();
}

struct Attack {
    const char* name;
    int descriptorLimit;  // 0: the test's own
    std::function<void(WebRelayServer&, Clients&)> begin;
    std::function<void(Clients&, int round)> keepUp;  // every round of the attack
};

void pushAll(Clients& clients) {
    for (auto& client : clients) client->push();
}

// `count` clients of one port that pipeline `request` without end and never read; with a
// receiveBuffer, each with a receive window that small.
Attack pipeliningWithoutReading(const char* name, int WebRelayServer::*port, int count,
                                const std::string& request, int receiveBuffer = 0) {
    return {name, 0,
            [=](WebRelayServer& server, Clients& clients) {
                for (int i = 0; i < count; ++i) {
                    clients.push_back(std::make_unique<RawClient>(server.*port, receiveBuffer));
                    clients.back()->queueRepeated(request, 1L << 30);
                }
            },
            [](Clients& clients, int) { pushAll(clients); }};
}

const std::string kLargeFileGet = "GET /js/jquery-ui.min.js HTTP/1.1\r\nHost: x\r\n\r\n";

const std::vector<Attack> kAttacks = {
    pipeliningWithoutReading("web port: pipelined GETs of a large file, never read", &WebRelayServer::web, 3,
                             kLargeFileGet),
    pipeliningWithoutReading("web port: pipelined GETs on 40 connections with small windows, never read",
                             &WebRelayServer::web, 40, kLargeFileGet, 4096),
    pipeliningWithoutReading("Vadez-E port: pipelined GETs of the table, never read", &WebRelayServer::globes,
                             3, "GET /table HTTP/1.1\r\n\r\n"),
    {"both ports: half-open heads beyond a descriptor limit of 256", kLowDescriptorLimit,
     [](WebRelayServer& server, Clients& clients) {
         for (int i = 0; i < 600; ++i) {
             clients.push_back(std::make_unique<RawClient>(i % 4 == 3 ? server.globes : server.web));
             clients.back()->queue("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
             clients.back()->push();
         }
     },
     [](Clients& clients, int round) {
         if (round % kRoundsBetweenPolls != 0) return;
         for (auto& client : clients) {
             client->queue("s");
             client->push();
         }
     }},
    {"web port: 300 unfinished bodies of 1 MiB", 0,
     [](WebRelayServer& server, Clients& clients) {
         const std::string head =
             "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
             "1048576\r\n\r\n";
         for (int i = 0; i < 300; ++i) {
             clients.push_back(std::make_unique<RawClient>(server.web));
             clients.back()->queue(head);
             clients.back()->queueRepeated(std::string(1023, '['), 1025);  // one byte short
             clients.back()->push();
         }
     },
     [](Clients& clients, int) {
         for (auto& client : clients) {
             client->push();
             client->dropReplies();  // the refusals
         }
     }},
};

void runAttack(const Attack& attack) {
    SCOPED_TRACE(attack.name);
    raiseOwnDescriptorLimit();
    WebRelayServer server(attack.descriptorLimit);
    RelayProbe relay;
    ASSERT_TRUE(relay.start(*server.process, server.in, server.out)) << server.tail();
    const int restDescriptors = openDescriptors(server.pid());
    // Once before the attack, so that what a first request makes lazily is in the baseline; the
    // base is taken once their connections are closed.
    ASSERT_GE(pollFlights(server.web), 0);
    ASSERT_TRUE(tableServed(server.globes, kServedWithin));
    ASSERT_TRUE(waitForRest(*server.process, restDescriptors)) << openDescriptors(server.pid());
    AttackWatch watch(*server.process, server.web, kRound * kRoundsBetweenPolls);

    Clients clients;
    const CpuShare webWithSetUp(server.pid(), kWebThread);
    attack.begin(server, clients);
    const CpuShare web(server.pid(), kWebThread);
    const CpuShare globes(server.pid(), kGlobesThread);
    const auto start = Clock::now();
    watch.start();
    bool tablesServed = true;
    for (int round = 0; Clock::now() - start < kAttackTime; ++round) {
        attack.keepUp(clients, round);
        if (watch.growthKb() >= kMaxGrowthKb) break;  // failed already: spare the machine
        if (round % kRoundsBetweenPolls == kRoundsBetweenPolls / 2) {
            tablesServed = tablesServed && tableServed(server.globes, kServedWithin);
        }
        std::this_thread::sleep_for(kRound);
    }
    const AttackFigures figures = watch.stop();
    const bool feedServed = newFeedClientServed(server);
    const double webShare = web.share();
    const double globesShare = globes.share();
    const double webShareWithSetUp = webWithSetUp.share();
    int closed = 0;
    for (auto& client : clients) closed += client->closedByServer();
    const bool relayWhole = relay.finish();

    std::printf(
        "[hostile] %s: resident %+.1f MiB at peak (from %.1f MiB); web thread %.1f %% (%.1f %% with the "
        "set-up), Vadez-E thread %.1f %% of a core; slowest flights poll %.0f ms; %d of %zu attackers "
        "closed by the server; relay %u of %u frames\n",
        attack.name, (figures.peakKb - figures.baseKb) / 1024.0, figures.baseKb / 1024.0, 100 * webShare,
        100 * webShareWithSetUp, 100 * globesShare, 1000 * figures.worstPollSeconds, closed, clients.size(),
        relay.framesReceived(), relay.framesSent());
    std::fflush(stdout);
    EXPECT_EQ(kill(server.pid(), 0), 0) << "the process is gone\n" << server.tail();
    EXPECT_LT(figures.peakKb - figures.baseKb, kMaxGrowthKb);
    EXPECT_EQ(figures.unanswered, 0);
    EXPECT_LT(figures.worstPollSeconds, kServedWithinSeconds);
    EXPECT_TRUE(tablesServed);
    EXPECT_TRUE(feedServed);
    EXPECT_TRUE(relayWhole);
    EXPECT_GE(webShare, 0);
    EXPECT_LT(webShare, kMaxThreadShare);
    EXPECT_LT(globesShare, kMaxThreadShare);
    clients.clear();
}

}  // namespace

TEST(HostileWebClientTest, WebPortPipeliningWithoutReading) {
    runAttack(kAttacks[0]);
}

TEST(HostileWebClientTest, WebPortPipeliningOnManyConnectionsWithoutReading) {
    runAttack(kAttacks[1]);
}

TEST(HostileWebClientTest, VadezEPortPipeliningWithoutReading) {
    runAttack(kAttacks[2]);
}

TEST(HostileWebClientTest, HalfOpenHeadsAtALowDescriptorLimit) {
    runAttack(kAttacks[3]);
}

TEST(HostileWebClientTest, ManyUnfinishedBodies) {
    runAttack(kAttacks[4]);
}

// The one case that waits out the request time: heads that trickle a byte every ten seconds are
// closed within a few seconds after it, while a client idle between two requests keeps its connection.
TEST(HostileWebClientTest, HeadsThatTrickleAreClosedWhileAnIdleClientStays) {
    WebRelayServer server(0);
    Clients tricklers;
    for (int i = 0; i < 20; ++i) {
        tricklers.push_back(std::make_unique<RawClient>(i % 4 == 3 ? server.globes : server.web));
        tricklers.back()->queue("GET /table HTTP/1.1\r\nX-Slow: ");
        tricklers.back()->push();
    }
    std::unique_ptr<HttpConnection> idle;
    const auto start = Clock::now();
    // Paced as a trickling client sends: a byte every ten seconds, up to the request time.
    for (int second = 1; second <= kRequestTimeoutSeconds; ++second) {
        std::this_thread::sleep_for(start + seconds(second) - Clock::now());
        server.drainConsole();
        if (second % 10 == 0) {
            for (auto& trickler : tricklers) {
                trickler->queue("s");
                trickler->push();
            }
        }
        if (second == 12) {
            idle = std::make_unique<HttpConnection>(server.web);
            ASSERT_EQ(idle->exchange(httpGet("/")).status, 200);
        }
        if (second == 28) {
            for (auto& trickler : tricklers) EXPECT_FALSE(trickler->closedByServer()) << "closed too early";
        }
    }
    const auto allClosed = [&] {
        server.drainConsole();
        int closed = 0;
        for (auto& trickler : tricklers) closed += trickler->closedByServer();
        return closed == static_cast<int>(tricklers.size());
    };
    EXPECT_TRUE(waitUntil(allClosed, start + seconds(kRequestTimeoutSeconds + 4) - Clock::now()));
    EXPECT_EQ(idle->exchange(httpGet("/")).status, 200);
}
