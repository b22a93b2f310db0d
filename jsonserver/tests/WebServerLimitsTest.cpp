// The web server core against clients that would take its memory or its descriptors: replies
// piling up unread, requests trickling in, bodies held open, descriptors running out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "WebServerHarness.h"

namespace {

time_t fakeNow = 1000;
time_t fakeClock() {
    return fakeNow;
}

// "/big?<n>" answers kBigReply bytes that begin with "<n>;", "/huge?<n>" kHugeReply bytes (more
// than the kernel's buffers of a connection take), "/small?<n>" a few bytes.
constexpr int kBigReply = 200 * 1024;
constexpr int kHugeReply = 8 << 20;

int answerNumbered(WebConnection* connection, int event) {
    if (event != kWebRequest) return answerTestRoutes(connection, event, false);
    std::string uri = connection->uri;
    if (uri != "/big" && uri != "/huge" && uri != "/small") return answerTestRoutes(connection, event, false);
    std::string body = std::string(connection->queryString) + ";";
    if (uri == "/big") body.resize(kBigReply, 'r');
    if (uri == "/huge") body.resize(kHugeReply, 'h');
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Length", std::to_string(body.size()).c_str());
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, body.data(), static_cast<int>(body.size()));
    return kWebDone;
}

SocketConnection* onlyConnection(TestServer& server) {
    return server.server->connections;
}

// Sends what the socket takes now, without reading anything.
void pushWithoutReading(LoopbackClient& client) {
    while (!client.pendingOutput.empty()) {
        ssize_t sent = ::send(client.socket, client.pendingOutput.data(), client.pendingOutput.size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) return;
        client.pendingOutput.erase(0, static_cast<size_t>(sent));
    }
}

// The numbers that begin the bodies of the whole replies in a text, taken as they complete.
struct ReplyNumbers {
    std::vector<std::string> numbers;
    size_t parsed = 0;

    void take(const std::string& text) {
        for (;;) {
            size_t headEnd = text.find("\r\n\r\n", parsed);
            if (headEnd == std::string::npos) return;
            size_t length = std::stoul(text.substr(text.find("Content-Length: ", parsed) + 16));
            size_t body = headEnd + 4;
            if (text.size() < body + length) return;
            numbers.push_back(text.substr(body, text.find(';', body) - body));
            parsed = body + length;
        }
    }
};

// Steps until the client has read `count` whole replies (or was closed); their numbers, in order.
std::vector<std::string> readReplies(TestServer& server, LoopbackClient& client, size_t count, int maxSteps) {
    ReplyNumbers replies;
    stepUntil(
        server, client,
        [&] {
            replies.take(client.received);
            return replies.numbers.size() >= count || client.closed;
        },
        maxSteps);
    return replies.numbers;
}

// Output waiting in the send buffers of all the server's connections.
int64_t unsentTotal(TestServer& server) {
    int64_t total = 0;
    for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next)
        total += c->toSend.length;
    return total;
}

TEST(WebServerLimitsTest, HoldsBackAPipeliningClientThatDoesNotReadAndLosesNothingOnceItReads) {
    TestFrontEnd frontEnd;
    frontEnd.respond = answerNumbered;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    std::vector<std::string> expected;
    constexpr int kBigRequests = 200;  // far more replies than the kernel's buffers take
    for (int i = 0; i < kBigRequests; ++i) {
        expected.push_back("b" + std::to_string(i));
        client.pendingOutput += "GET /big?" + expected.back() + " HTTP/1.1\r\n\r\n";
    }
    // Then requests with bulky heads, as many as the client manages to push while unread.
    const std::string filler(4000, 'f');
    for (int i = 0; i < 2000; ++i) {
        expected.push_back("s" + std::to_string(i));
        client.pendingOutput +=
            "GET /small?" + expected.back() + " HTTP/1.1\r\nX-Filler: " + filler + "\r\n\r\n";
    }

    int largestOutput = 0;
    int largestInput = 0;
    for (int i = 0; i < 400; ++i) {
        pushWithoutReading(client);
        server.step(1);
        SocketConnection* connection = onlyConnection(server);
        ASSERT_NE(connection, nullptr);
        largestOutput = std::max(largestOutput, connection->toSend.length);
        largestInput = std::max(largestInput, connection->received.length);
    }
    SocketConnection* connection = onlyConnection(server);
    EXPECT_TRUE(connection->flags & kFlagPaused);
    EXPECT_LT(largestOutput, kMaxUnsentBytes + kBigReply + 1024);
    // Unread, the client is held back by the network: what it pushed stays in the kernel.
    EXPECT_LE(largestInput, 2 * kReceiveChunkBytes + static_cast<int>(filler.size()));
    EXPECT_GT(client.pendingOutput.size(), 0u);
    EXPECT_LT(frontEnd.count(kWebRequest), kBigRequests);

    // Reading, it gets every reply, in order.
    EXPECT_EQ(readReplies(server, client, expected.size(), 200000), expected);
    EXPECT_FALSE(client.closed);
    EXPECT_FALSE(onlyConnection(server)->flags & kFlagPaused);
}

TEST(WebServerLimitsTest, BoundsTheOutputOfManyClientsThatDoNotReadTogether) {
    constexpr int kClients = 24;
    constexpr int kRequests = 30;
    TestFrontEnd frontEnd;
    frontEnd.respond = answerNumbered;
    TestServer server(frontEnd);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::vector<std::string> expected;
    for (int i = 0; i < kRequests; ++i) expected.push_back(std::to_string(i));
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        for (const std::string& number : expected)
            clients.back()->pendingOutput += "GET /big?" + number + " HTTP/1.1\r\n\r\n";
    }
    int64_t largestTotal = 0;
    for (int i = 0; i < 400; ++i) {
        for (auto& client : clients) pushWithoutReading(*client);
        server.step(1);
        largestTotal = std::max(largestTotal, unsentTotal(server));
    }
    // Each holds at most the reply it was given with nothing waiting, beyond the server's bound.
    EXPECT_GT(largestTotal, kMaxServerUnsentBytes);
    EXPECT_LT(largestTotal, kMaxServerUnsentBytes + kClients * (kBigReply + 1024));

    // A client that reads is served all the same, and one of the others once it reads too.
    LoopbackClient fresh(server.port());
    fresh.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(awaitBytes(server, fresh, 20).find("hello"), std::string::npos);
    EXPECT_EQ(readReplies(server, *clients.front(), expected.size(), 100000), expected);
}

TEST(WebServerLimitsTest, ClosesClientsThatAskOnceAndNeverReadOnceTheirRepliesAddUp) {
    // Enough to pass the bound on waiting output twice over, with half of each reply in the kernel.
    constexpr int kClients = static_cast<int>(4 * kMaxWaitingOutputBytes / kHugeReply);
    TestFrontEnd frontEnd;
    frontEnd.respond = answerNumbered;
    TestServer server(frontEnd);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    // A client that reads, asking for big replies all along.
    LoopbackClient reader(server.port());
    std::vector<std::string> expected;
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    // One a second, and then seconds until all but the last have waited the window unread.
    for (int second = 0; second < kClients + kStalledOutputSeconds - 1; ++second) {
        ++fakeNow;
        if (second < kClients) {
            expected.push_back(std::to_string(second));
            reader.send("GET /huge?" + expected.back() + " HTTP/1.1\r\n\r\n");
            silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
            silent.back()->send("GET /huge?" + expected.back() + " HTTP/1.1\r\n\r\n");
        }
        for (int i = 0; i < 3; ++i) {
            pushWithoutReading(*silent.back());
            reader.pump();
            server.step(1);
        }
        ASSERT_TRUE(awaitAcknowledged(server, *silent.back()));
    }
    EXPECT_EQ(readReplies(server, reader, expected.size(), 100000), expected);
    EXPECT_FALSE(reader.closed);
    // Those whose replies have waited unread longest went first.
    int closed = 0;
    for (auto& client : silent) {
        if (servedConnection(server, *client) != nullptr) continue;
        EXPECT_EQ(closed, &client - &silent.front()) << "closed before an older one";
        ++closed;
    }
    EXPECT_GE(closed, kClients / 4);
    EXPECT_EQ(servedConnection(server, *silent.front()), nullptr);
    EXPECT_NE(servedConnection(server, *silent.back()), nullptr);
}

TEST(WebServerLimitsTest, KeepsNothingOfWhatFollowsARequestAnsweredOverPolls) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /later HTTP/1.1\r\n\r\n");
    settle(server, client);
    // Its reply ends the connection, so what follows is never served.
    client.send(std::string(kMaxBodyBytes / 2, 'x'));
    int largestInput = 0;
    for (int i = 0; i < 2000 && !client.pendingOutput.empty(); ++i) {
        server.step(1);
        client.pump();
        largestInput = std::max(largestInput, onlyConnection(server)->received.length);
    }
    EXPECT_TRUE(client.pendingOutput.empty());
    EXPECT_LE(largestInput, kReceiveChunkBytes);
    frontEnd.laterReady = true;
    EXPECT_EQ(awaitClose(server, client).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);
}

TEST(WebServerLimitsTest, ClosesARequestThatTricklesPastItsTimeButKeepsAnIdleConnection) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    LoopbackClient head(server.port());
    LoopbackClient body(server.port());
    LoopbackClient idle(server.port());
    ASSERT_TRUE(stepUntil(server, idle, [&] { return server.server->connectionCount == 3; }));

    head.send("GET /hello HTTP/1.1\r\n");
    body.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n0");
    settle(server, body);
    fakeNow = 1015;
    idle.send("GET /hello HTTP/1.1\r\n\r\n");
    ASSERT_NE(awaitBytes(server, idle, 20).find("hello"), std::string::npos);
    // A byte every ten seconds keeps the idle rule away, not the request's own time.
    for (time_t at : {1010, 1020, 1030}) {
        fakeNow = at;
        head.send("X");
        body.send("1");
        settle(server, body);
        EXPECT_FALSE(head.closed);
        EXPECT_FALSE(body.closed);
    }
    fakeNow = 1031;
    awaitClose(server, head);
    awaitClose(server, body);
    EXPECT_TRUE(head.closed);
    EXPECT_TRUE(body.closed);
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);
    // The connection idle since its reply at 1015 is still served.
    settle(server, idle);
    EXPECT_FALSE(idle.closed);
    fakeNow = 1040;
    idle.received.clear();
    idle.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(awaitBytes(server, idle, 20).find("hello"), std::string::npos);
}

TEST(WebServerLimitsTest, RefusesBodiesBeyondTheServerBoundButAlwaysTakesSmallOnes) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    const std::string bigHead =
        "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n";
    const int fitting = static_cast<int>(kMaxHeldBodyBytes / kMaxBodyBytes);
    std::vector<std::unique_ptr<LoopbackClient>> holders;
    for (int i = 0; i <= fitting; ++i) {
        holders.push_back(std::make_unique<LoopbackClient>(server.port()));
        holders.back()->send(bigHead + "part");
        // One at a time, so that the last one is the one refused.
        ASSERT_TRUE(stepUntil(server, *holders.back(), [&] {
            return server.server->heldBodyBytes == static_cast<int64_t>(i + 1) * kMaxBodyBytes ||
                   holders.back()->closed;
        }));
    }
    EXPECT_EQ(server.server->heldBodyBytes, kMaxHeldBodyBytes);
    LoopbackClient& refused = *holders.back();
    EXPECT_EQ(awaitClose(server, refused).rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u);

    // A held body's buffer is made its size once, not doubled on the way.
    LoopbackClient& nearlyWhole = *holders.front();
    nearlyWhole.send(std::string(kMaxBodyBytes - 5, 'b'));
    auto nearlyWholeArrived = [&] {
        for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next) {
            if (c->received.length == kMaxBodyBytes - 1) return true;
        }
        return false;
    };
    ASSERT_TRUE(stepUntil(server, nearlyWhole, nearlyWholeArrived, 5000));
    for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next) {
        EXPECT_LE(c->received.capacity, kMaxBodyBytes + kReceiveChunkBytes);
    }

    LoopbackClient small(server.port());
    small.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
    settle(server, small);
    small.send("56789");
    EXPECT_NE(awaitBytes(server, small, 100).find("body=0123456789"), std::string::npos);

    // A holder that leaves gives its share back.
    holders[1].reset();
    for (int i = 0; i < 100 && server.server->heldBodyBytes == kMaxHeldBodyBytes; ++i) server.step();
    EXPECT_EQ(server.server->heldBodyBytes, kMaxHeldBodyBytes - kMaxBodyBytes);
    LoopbackClient next(server.port());
    next.send(bigHead + std::string(kMaxBodyBytes, 'n'));
    ASSERT_TRUE(stepUntil(
        server, next, [&] { return next.received.size() > 1000 || next.closed; }, 5000));
    EXPECT_EQ(next.received.rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Lowers the process's descriptor limit for one test and puts it back after.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }

  private:
    rlimit saved{};
};

// A budget of four descriptors for the ports' connections: a reserve of one for each of two ports
// and two shared. The other port, which holds its reserve, is a feed port of `otherKind`; the web
// server may hold three connections.
struct SmallBudget {
    explicit SmallBudget(DescriptorBudget::Kind otherKind) : budget(8), other(budget.addPort(otherKind)) {}

    DescriptorBudget budget;
    int other;
};

// Connects a client and steps until the server has it, at the clock's time now.
bool connectAtNow(TestServer& server, LoopbackClient& client) {
    return stepUntil(server, client, [&] {
        return server.server->connections != nullptr && server.server->connections->lastIo == fakeNow;
    });
}

// A web server that holds all the budget gives it: a connection trickling its head since 1000, one
// busy with a reply since 1001, one idle since 1002.
struct FullServer {
    explicit FullServer(DescriptorBudget::Kind otherKind) : small(otherKind), server(frontEnd) {
        shareDescriptorBudget(server.server, &small.budget, DescriptorBudget::Kind::Web);
        web = server.server->budgetPort;
        EXPECT_EQ(small.budget.capacity(), 4);
        EXPECT_EQ(small.budget.sharedPart(), 2);
        EXPECT_TRUE(small.budget.take(small.other));
        server.server->clock = fakeClock;
        fakeNow = 1000;
        trickler = connect();
        trickler->send("GET /hello HTTP/1.1\r\nX: ");
        settle(server, *trickler);
        fakeNow = 1001;
        busy = connect();
        busy->send("GET /later HTTP/1.1\r\n\r\n");
        settle(server, *busy);
        fakeNow = 1002;
        idle = connect();
        EXPECT_EQ(server.server->connectionCount, 3);
        EXPECT_EQ(small.budget.heldBy(web), 3);
    }

    std::unique_ptr<LoopbackClient> connect() {
        auto client = std::make_unique<LoopbackClient>(server.port());
        EXPECT_TRUE(connectAtNow(server, *client));
        return client;
    }

    // Made before the server, which gives its places back when it goes.
    SmallBudget small;
    TestFrontEnd frontEnd;
    TestServer server;
    int web = -1;
    std::unique_ptr<LoopbackClient> trickler, busy, idle;
};

TEST(WebServerLimitsTest, ConnectionsBeyondTheBudgetTakeTheLongestWaitingPlaceOrAreRefused) {
    FullServer full(DescriptorBudget::Kind::FeedOutput);
    TestServer& server = full.server;

    // The trickler has waited longest for its request.
    fakeNow = 1003;
    auto first = full.connect();
    EXPECT_TRUE(awaitClose(server, *full.trickler).empty());
    first->send("GET /later HTTP/1.1\r\n\r\n");
    settle(server, *first);
    fakeNow = 1004;
    auto second = full.connect();
    EXPECT_TRUE(awaitClose(server, *full.idle).empty());
    second->send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(awaitBytes(server, *second, 20).find("hello"), std::string::npos);
    second->send("GET /later HTTP/1.1\r\n\r\n");
    settle(server, *second);

    // Everybody busy: the newcomer is closed at once, and the other port is not asked, since its
    // clients never give way.
    fakeNow = 1005;
    LoopbackClient refused(server.port());
    EXPECT_EQ(awaitClose(server, refused), "");
    EXPECT_TRUE(refused.closed);
    settle(server, *full.busy);
    EXPECT_EQ(server.server->connectionCount, 3);
    EXPECT_EQ(full.small.budget.heldBy(full.web), 3);
    for (LoopbackClient* kept : {full.busy.get(), first.get(), second.get()}) EXPECT_FALSE(kept->closed);

    // A connection that ends gives its place back: the next one takes it without replacing anyone.
    full.busy.reset();
    ASSERT_TRUE(stepUntil(server, *first, [&] { return server.server->connectionCount == 2; }));
    EXPECT_EQ(full.small.budget.heldBy(full.web), 2);
    LoopbackClient next(server.port());
    ASSERT_TRUE(stepUntil(server, next, [&] { return server.server->connectionCount == 3; }));
    settle(server, *first);
    EXPECT_FALSE(first->closed);
    EXPECT_FALSE(second->closed);
}

// Every place taken by a connection busy with a reply: a newcomer is refused, and from then on the
// server watches what the clients take. Once one has taken nothing of its reply for the window, the
// next newcomer takes its place; a client that reads, however slowly, keeps its own.
TEST(WebServerLimitsTest, ANewConnectionTakesThePlaceOfAClientThatTakesNothingOfItsReply) {
    SmallBudget small(DescriptorBudget::Kind::FeedOutput);
    EXPECT_TRUE(small.budget.take(small.other));
    TestFrontEnd frontEnd;
    frontEnd.respond = answerNumbered;
    TestServer server(frontEnd);
    shareDescriptorBudget(server.server, &small.budget, DescriptorBudget::Kind::Web);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    LoopbackClient silent(server.port(), 4096);
    LoopbackClient reader(server.port(), 4096);
    LoopbackClient busy(server.port());
    silent.send("GET /big?1 HTTP/1.1\r\n\r\n");
    reader.send("GET /big?2 HTTP/1.1\r\n\r\n");
    busy.send("GET /later HTTP/1.1\r\n\r\n");  // waits for its reply
    // A second of the clock: the reader reads a little, above the floor, and the clients' kernels
    // have acknowledged what they took before the clock moves on.
    const auto second = [&] {
        ++fakeNow;
        for (int i = 0; i < 10; ++i) {
            server.step(1);
            if (i == 0) reader.pump();
        }
        for (LoopbackClient* client : {&silent, &reader}) EXPECT_TRUE(awaitAcknowledged(server, *client));
    };
    second();
    ASSERT_EQ(server.server->connectionCount, 3);
    ASSERT_GT(servedConnection(server, silent)->unsent, 0);

    LoopbackClient refused(server.port());
    EXPECT_EQ(awaitClose(server, refused), "");
    // The server first looks in the next second, and judges the window from then.
    for (time_t s = 0; s <= kStalledOutputSeconds; ++s) {
        EXPECT_EQ(server.server->closedStalled, 0);
        second();
    }
    LoopbackClient newcomer(server.port());
    newcomer.send("GET /small?3 HTTP/1.1\r\n\r\n");
    EXPECT_NE(awaitBytes(server, newcomer, 40).find("3;"), std::string::npos);
    EXPECT_EQ(servedConnection(server, silent), nullptr);
    EXPECT_EQ(server.server->closedStalled, 1);
    for (LoopbackClient* kept : {&reader, &busy}) EXPECT_NE(servedConnection(server, *kept), nullptr);
    EXPECT_EQ(small.budget.heldBy(server.server->budgetPort), 3);

    // The newcomer, its reply sent, waits for a request: the next one takes its place.
    LoopbackClient next(server.port());
    ASSERT_TRUE(stepUntil(server, next, [&] { return servedConnection(server, newcomer) == nullptr; }));
    for (LoopbackClient* kept : {&reader, &busy, &next}) EXPECT_NE(servedConnection(server, *kept), nullptr);
}

TEST(WebServerLimitsTest, ClosesItsLongestWaitingConnectionsWhenAPortThatHoldsLessNeedsRoom) {
    FullServer full(DescriptorBudget::Kind::FeedInput);
    TestServer& server = full.server;
    DescriptorBudget& budget = full.small.budget;

    // The other port, beyond its reserve, is let in at once; the web server, which holds the whole
    // shared part, makes the room at its next step.
    fakeNow = 1003;
    EXPECT_TRUE(budget.take(full.small.other));
    EXPECT_TRUE(awaitClose(server, *full.trickler).empty());
    settle(server, *full.idle);
    EXPECT_FALSE(full.idle->closed);
    EXPECT_FALSE(full.busy->closed);
    EXPECT_EQ(budget.heldBy(full.web), 2);

    // Now the two hold as much of the shared part each: the other port must make room among its own.
    EXPECT_FALSE(budget.take(full.small.other));
    settle(server, *full.idle);
    EXPECT_FALSE(full.idle->closed);
    EXPECT_EQ(server.server->connectionCount, 2);
}

TEST(WebServerLimitsTest, ANewConnectionBeyondTheServersShareTakesTheLongestWaitingPlace) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = 2 * kMaxConnections + 256;  // both ends of every connection, and a reserve
    DescriptorLimit raised(std::max(limit.rlim_cur, std::min(limit.rlim_max, needed)));
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) GTEST_SKIP() << "descriptor limit too low";

    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kMaxConnections; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(server.port()));
        ASSERT_TRUE(
            stepUntil(server, *clients.back(), [&] { return server.server->connectionCount == i + 1; }));
        fakeNow += i == 0 ? 1 : 0;  // the first has waited longest
    }
    LoopbackClient newcomer(server.port());
    ASSERT_TRUE(stepUntil(server, *clients.front(), [&] { return clients.front()->closed; }));
    EXPECT_EQ(server.server->connectionCount, kMaxConnections);
    newcomer.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(awaitBytes(server, newcomer, 20).find("hello"), std::string::npos);
    for (size_t i = 1; i < clients.size(); i += 97) EXPECT_FALSE(clients[i]->closed);
}

TEST(WebServerLimitsTest, ACrowdedServerTakesOnlySmallHeadsAndBodiesButServesTheRest) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = 2 * (kCrowdedConnections + 64) + 512;  // both ends, and the reserve
    DescriptorLimit raised(std::max(limit.rlim_cur, std::min(limit.rlim_max, needed)));
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) GTEST_SKIP() << "descriptor limit too low";

    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    // A head that has passed the crowd's allowance, well under the usual one, and is not done yet.
    const std::string longHead = "GET /hello HTTP/1.1\r\nX-Pad: " + std::string(kCrowdedRequestBytes, 'p');
    const std::string midBody = std::string(kCrowdedRequestBytes + 100, 'm');
    const std::string midPost =
        "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(midBody.size()) + "\r\n\r\n";
    auto answered = [&](LoopbackClient& client) {
        return awaitBytes(server, client, 20).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    };
    auto headTaken = [&](LoopbackClient& client) {
        client.send(longHead);
        settle(server, client);
        client.send("\r\n\r\n");
        return answered(client);
    };
    auto refused = [&](LoopbackClient& client) {
        return awaitClose(server, client).rfind("HTTP/1.1 413 ", 0) == 0;
    };

    // Bodies held up to the server's bound: from here on only bodies counted small are taken.
    const std::string bigHead =
        "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n";
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int64_t held = 0; held < kMaxHeldBodyBytes; held += kMaxBodyBytes) {
        clients.push_back(std::make_unique<LoopbackClient>(server.port()));
        clients.back()->send(bigHead + "part");
        ASSERT_TRUE(stepUntil(server, *clients.back(),
                              [&] { return server.server->heldBodyBytes == held + kMaxBodyBytes; }));
    }
    {
        LoopbackClient calmHead(server.port()), calmBody(server.port());
        EXPECT_TRUE(headTaken(calmHead));
        calmBody.send(midPost + midBody);
        EXPECT_TRUE(answered(calmBody));
    }

    const int holders = static_cast<int>(clients.size());
    ASSERT_TRUE(
        stepUntil(server, *clients.back(), [&] { return server.server->connectionCount == holders; }));
    while (server.server->connectionCount <= kCrowdedConnections) {
        clients.push_back(std::make_unique<LoopbackClient>(server.port()));
        const int count = server.server->connectionCount;
        ASSERT_TRUE(
            stepUntil(server, *clients.back(), [&] { return server.server->connectionCount == count + 1; }));
    }
    LoopbackClient crowdedHead(server.port()), crowdedBody(server.port()), small(server.port());
    crowdedHead.send(longHead);
    EXPECT_TRUE(refused(crowdedHead));
    crowdedBody.send(midPost + "part");
    EXPECT_TRUE(refused(crowdedBody));
    small.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_NE(awaitBytes(server, small, 100).find("body=0123456789"), std::string::npos);

    // The crowd gone, long heads are taken again.
    clients.resize(8);
    LoopbackClient after(server.port());
    ASSERT_TRUE(stepUntil(server, after, [&] { return server.server->connectionCount <= 16; }));
    EXPECT_TRUE(headTaken(after));
}

TEST(WebServerLimitsTest, RestsTheListeningSocketInsteadOfSpinningWhenDescriptorsRunOut) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    std::vector<int> fillers;
    {
        int probe = open("/dev/null", O_RDONLY);
        close(probe);
        DescriptorLimit lowered(static_cast<rlim_t>(probe + 200));
        for (int descriptor; (descriptor = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(descriptor);
        ASSERT_EQ(errno, EMFILE);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

        server.step(0);  // accept fails for want of a descriptor
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) server.step(50);
        // Each step waited out its time instead of finding the listening socket readable again.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 40));
        EXPECT_EQ(server.server->connectionCount, 0);
        for (int descriptor : fillers) close(descriptor);
    }
    fakeNow = 1002;
    for (int i = 0; i < 100 && server.server->connectionCount == 0; ++i) server.step();
    EXPECT_EQ(server.server->connectionCount, 1);
    const std::string request = "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    for (int i = 0; i < 100 && server.server->connectionCount > 0; ++i) server.step();
    char reply[256];
    ssize_t length = recv(client, reply, sizeof(reply), MSG_DONTWAIT);
    ASSERT_GT(length, 0);
    EXPECT_NE(std::string(reply, static_cast<size_t>(length)).find("hello"), std::string::npos);
    close(client);
}

}  // namespace
