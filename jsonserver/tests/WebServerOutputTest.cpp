// The output side of the web server core: shared texts queued between buffered bytes and sent
// by reference, every unsent byte counted for the bounds, the kernel's share of a connection's
// output capped, and the close of output that has stopped moving judged over seconds.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "WebServerHarness.h"
#include "core/tests/LogCapture.h"

namespace {

time_t fakeNow = 1000;
time_t fakeClock() {
    return fakeNow;
}

// A text whose every byte tells where it stands, so a byte out of place shows.
SharedBytes patternText(std::size_t size, char tag) {
    std::string text(size, tag);
    for (std::size_t i = 0; i < size; i += 7) text[i] = static_cast<char>('0' + (i / 7) % 10);
    return std::make_shared<const std::string>(std::move(text));
}

// One reply as the front end writes it: buffered bytes and shared texts, in order.
struct Part {
    bool shared;
    std::string buffered;
    SharedBytes text;
};

struct ReplyShape {
    const char* name;
    std::vector<Part> parts;
};

std::string bytesOf(const std::vector<Part>& parts) {
    std::string all;
    for (const Part& part : parts) all += part.shared ? (part.text ? *part.text : "") : part.buffered;
    return all;
}

Part buffered(const std::string& bytes) {
    return {false, bytes, nullptr};
}

Part shared(SharedBytes text) {
    return {true, "", std::move(text)};
}

// "/shape?<i>" answers the parts of shape i (with a head that gives their length); "/size?<n>"
// answers one shared text of n bytes, the same text for every request of that size.
struct SharedRoutes {
    std::vector<ReplyShape> shapes;
    std::map<std::size_t, SharedBytes> texts;
    std::vector<int> queuedCounts;  // what writeSharedBytes returned, per call

    int answer(WebConnection* connection, int event) {
        if (event != kWebRequest) return answerTestRoutes(connection, event, false);
        const std::string uri = connection->uri;
        const std::string query = connection->queryString != nullptr ? connection->queryString : "";
        std::vector<Part> parts;
        if (uri == "/shape") {
            parts = shapes.at(std::stoul(query)).parts;
        } else if (uri == "/size") {
            parts = {shared(textOf(std::stoul(query)))};
        } else {
            return answerTestRoutes(connection, event, false);
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytesOf(parts).size()) + "\r\n\r\n";
        writeBytes(connection, head.data(), static_cast<int>(head.size()));
        for (const Part& part : parts) {
            if (part.shared) {
                queuedCounts.push_back(writeSharedBytes(connection, part.text));
            } else {
                writeBytes(connection, part.buffered.data(), static_cast<int>(part.buffered.size()));
            }
        }
        return kWebDone;
    }

    // The text "/size?<size>" answers.
    const SharedBytes& textOf(std::size_t size) {
        SharedBytes& text = texts[size];
        if (!text) text = patternText(size, 's');
        return text;
    }
};

// A server whose front end answers the shared routes.
class WebServerOutputTest : public ::testing::Test {
  protected:
    WebServerOutputTest() {
        frontEnd.respond = [this](WebConnection* connection, int event) {
            return routes.answer(connection, event);
        };
    }

    SharedRoutes routes;
    TestFrontEnd frontEnd;
    TestServer server{frontEnd};
};

// The body of a reply as SharedRoutes writes it, with its head.
std::string replyOf(const std::vector<Part>& parts) {
    const std::string body = bytesOf(parts);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The texts a test hands out, each with its holders while no connection sends it: one with more is
// held by a connection.
class KnownTexts {
  public:
    // Before any connection sends one of them.
    void add(const SharedBytes& text) {
        if (!text || std::any_of(texts.begin(), texts.end(), [&](const Known& k) { return k.text == text; }))
            return;
        texts.push_back({text, 0});
        for (Known& known : texts) known.idleHolders = known.text.use_count();
    }
    // What the server must count as waiting: its connections' send buffers, and each text one of
    // them holds, once however many do.
    int64_t waitingOn(const WebServer* server) const {
        int64_t total = 0;
        for (const SocketConnection* c = server->connections; c != nullptr; c = c->next)
            total += c->toSend.length;
        for (const Known& known : texts) {
            if (known.text.use_count() > known.idleHolders) total += static_cast<int64_t>(known.text->size());
        }
        return total;
    }

  private:
    struct Known {
        SharedBytes text;
        long idleHolders;
    };
    std::vector<Known> texts;
};

// Reads at most `bytes` of what has arrived, without taking more from the kernel.
void readUpTo(LoopbackClient& client, std::size_t bytes) {
    char chunk[65536];
    while (bytes > 0 && !client.closed) {
        const ssize_t count = recv(client.socket, chunk, std::min(bytes, sizeof(chunk)), MSG_DONTWAIT);
        if (count == 0) client.closed = true;
        if (count <= 0) return;
        client.received.append(chunk, static_cast<std::size_t>(count));
        bytes -= static_cast<std::size_t>(count);
    }
}

TEST_F(WebServerOutputTest, SendsSharedTextsBetweenBufferedBytesByteForByte) {
    const SharedBytes large = patternText(3 << 20, 'L');
    std::vector<Part> manySmall;
    for (int i = 0; i < 100; ++i) {  // more parts than one gathered write carries
        manySmall.push_back(buffered("<" + std::to_string(i) + ">"));
        manySmall.push_back(shared(patternText(1 + i * 37, static_cast<char>('a' + i % 26))));
    }
    std::vector<Part> textsBackToBack;
    for (int i = 0; i < 40; ++i) textsBackToBack.push_back(shared(patternText(5000 + i, 'b')));
    routes.shapes = {
        {"one large text between buffered bytes", {buffered("head"), shared(large), buffered("tail")}},
        {"many small texts between buffered bytes", manySmall},
        {"texts back to back", textsBackToBack},
        {"the same text twice", {shared(large), buffered("|"), shared(large)}},
        {"empty and null texts queue nothing",
         {buffered("a"), shared(std::make_shared<const std::string>()), shared(nullptr), buffered("b")}},
    };
    KnownTexts known;
    for (const ReplyShape& shape : routes.shapes) {
        for (const Part& part : shape.parts) known.add(part.text);
    }
    const long largeHolders = large.use_count();
    int mostBuffered = 0;
    for (std::size_t i = 0; i < routes.shapes.size(); ++i) {
        SCOPED_TRACE(routes.shapes[i].name);
        // A small window and reads of odd sizes cut the sends inside texts and buffered parts alike.
        LoopbackClient client(server.port(), 8192);
        const std::string expected = replyOf(routes.shapes[i].parts);
        client.send("GET /shape?" + std::to_string(i) + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        for (int step = 0; step < 200000 && !client.closed; ++step) {
            server.step(0);
            readUpTo(client, 3001);
            ASSERT_EQ(server.server->unsentBytes, known.waitingOn(server.server));
            for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next)
                mostBuffered = std::max(mostBuffered, c->toSend.length);
        }
        EXPECT_TRUE(client.received == expected) << client.received.size() << " of " << expected.size();
        EXPECT_EQ(server.server->unsentBytes, 0);
    }
    EXPECT_EQ(routes.queuedCounts.front(), 3 << 20);
    EXPECT_EQ(std::count(routes.queuedCounts.begin(), routes.queuedCounts.end(), 0), 2);
    // The texts were never copied, and once sent the connections let go of them.
    EXPECT_LT(mostBuffered, 4096);
    EXPECT_EQ(large.use_count(), largeHolders);
}

TEST_F(WebServerOutputTest, PipelinedRepliesWithSharedTextsGoOutInOrder) {
    LoopbackClient client(server.port(), 8192);
    std::string expected;
    for (std::size_t size : {100000, 7, 300000, 1, 65536, 200000}) {
        client.pendingOutput += "GET /size?" + std::to_string(size) + " HTTP/1.1\r\n\r\n";
        client.pendingOutput += "GET /hello HTTP/1.1\r\n\r\n";
        expected += replyOf({shared(patternText(size, 's'))});
        expected += "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";
    }
    ASSERT_TRUE(stepUntil(
        server, client, [&] { return client.received.size() >= expected.size() || client.closed; }, 20000));
    EXPECT_TRUE(client.received == expected);
    EXPECT_EQ(server.server->unsentBytes, 0);
}

// Clients that each ask for the same text and then for a small reply, and read nothing: the server
// holds the text once and counts it once, each connection counts it in full.
TEST_F(WebServerOutputTest, ASharedTextCountsOnceOnTheServerAndInFullOnEachConnection) {
    constexpr std::size_t kText = 4 << 20;
    constexpr int kClients = 6;  // counted on each, their texts would pass the server-wide bound
    KnownTexts known;
    known.add(routes.textOf(kText));
    const long idleHolders = routes.texts[kText].use_count();
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int c = 0; c < kClients; ++c) {
        silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        silent.back()->send("GET /size?" + std::to_string(kText) +
                            " HTTP/1.1\r\n\r\nGET /hello HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < 200; ++i) server.step(1);
    EXPECT_EQ(routes.texts[kText].use_count(), idleHolders + kClients);
    EXPECT_EQ(server.server->unsentBytes, known.waitingOn(server.server));
    EXPECT_GE(server.server->unsentBytes, static_cast<int64_t>(kText));
    EXPECT_LT(server.server->unsentBytes, kMaxServerUnsentBytes);
    for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next) {
        EXPECT_GT(c->unsent, static_cast<int64_t>(kText - (1 << 20)));  // the kernel took only a little
        EXPECT_TRUE(c->flags & kFlagPaused);  // its small request waits behind the text
    }
    EXPECT_EQ(frontEnd.count(kWebRequest), kClients);

    // A fresh client is served all the same.
    LoopbackClient fresh(server.port());
    fresh.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(stepUntil(server, fresh, [&] { return fresh.received.find("hello") != std::string::npos; }));

    // One reads everything: its small reply follows the text, which the others still hold.
    const int wider = 1 << 20;
    setsockopt(silent.front()->socket, SOL_SOCKET, SO_RCVBUF, &wider, sizeof(wider));
    const std::string expected =
        replyOf({shared(routes.texts[kText])}) +
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";
    ASSERT_TRUE(stepUntil(
        server, *silent.front(), [&] { return silent.front()->received.size() >= expected.size(); }, 20000));
    EXPECT_TRUE(silent.front()->received == expected);
    EXPECT_EQ(server.server->unsentBytes, known.waitingOn(server.server));
    EXPECT_GE(server.server->unsentBytes, static_cast<int64_t>(kText));
    EXPECT_EQ(routes.texts[kText].use_count(), idleHolders + kClients - 1);

    // The others leave with their output unsent: the count comes back to nothing.
    silent.clear();
    for (int i = 0; i < 200 && server.server->connectionCount > 1; ++i) server.step(1);
    EXPECT_EQ(server.server->unsentBytes, 0);
    EXPECT_EQ(routes.texts[kText].use_count(), idleHolders);
}

// Connections that read nothing ask for shared texts; they leave one by one. Each text counts on
// the server from its first holder's request to its last holder's end, once.
TEST_F(WebServerOutputTest, CountsEachTextOnceWhileAnyConnectionHoldsIt) {
    const SharedBytes twice = patternText(3 << 20, 't');
    routes.shapes = {{"one text twice in a reply", {shared(twice), buffered("|"), shared(twice)}}};
    struct Case {
        const char* name;
        std::vector<std::string> requests;  // one connection each, in the order they leave
    };
    const std::vector<Case> cases = {
        {"one text on five connections",
         {"/size?2000000", "/size?2000000", "/size?2000000", "/size?2000000", "/size?2000000"}},
        {"a text each", {"/size?2000001", "/size?2000002", "/size?2000003", "/size?2000004"}},
        {"a text twice on one connection and once on others", {"/shape?0", "/size?3145728", "/shape?0"}},
        {"two texts on two connections each",
         {"/size?1500000", "/size?1600000", "/size?1500000", "/size?1600000"}},
    };
    KnownTexts known;
    known.add(twice);
    for (const Case& test : cases) {
        for (const std::string& request : test.requests) {
            if (request.rfind("/size?", 0) == 0) known.add(routes.textOf(std::stoul(request.substr(6))));
        }
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (const std::string& request : test.requests) {
            clients.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
            clients.back()->send("GET " + request + " HTTP/1.1\r\n\r\n");
            for (int i = 0; i < 5; ++i) server.step(1);
        }
        ASSERT_EQ(frontEnd.count(kWebRequest), static_cast<int>(test.requests.size()));
        frontEnd.events.clear();
        // The texts the remaining connections ask for, once each, and what their buffers hold.
        const auto expected = [&](std::size_t leaving) {
            std::vector<std::string> distinct(test.requests.begin() + static_cast<long>(leaving),
                                              test.requests.end());
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            int64_t total = 0;
            for (const std::string& request : distinct) {
                total += request == "/shape?0" ? static_cast<int64_t>(twice->size())
                                               : std::stoll(request.substr(request.find('?') + 1));
            }
            for (const SocketConnection* c = server.server->connections; c != nullptr; c = c->next)
                total += c->toSend.length;
            return total;
        };
        for (std::size_t left = 0; left <= clients.size(); ++left) {
            SCOPED_TRACE(left);
            EXPECT_EQ(server.server->unsentBytes, expected(left));
            EXPECT_EQ(server.server->unsentBytes, known.waitingOn(server.server));
            if (left == clients.size()) break;
            const int before = server.server->connectionCount;
            clients[left].reset();
            for (int i = 0; i < 200 && server.server->connectionCount == before; ++i) server.step(1);
        }
        EXPECT_EQ(server.server->unsentBytes, 0);
        EXPECT_EQ(server.server->texts, nullptr);  // let go with the last connection
    }
}

TEST_F(WebServerOutputTest, AcceptedSocketsHoldLittleOfTheOutputInTheKernel) {
    LoopbackClient client(server.port(), 4096);
    client.send("GET /size?8000000 HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 100; ++i) server.step(1);  // the client reads nothing
    SocketConnection* connection = servedConnection(server, client);
    ASSERT_NE(connection, nullptr);
    int sendBuffer = 0;
    int unsent = 0;
    socklen_t length = sizeof(int);
    getsockopt(connection->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
    length = sizeof(int);
    getsockopt(connection->socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, &length);
    EXPECT_EQ(sendBuffer, 2 * kSocketSendBufferBytes);  // the kernel books twice what it is given
    EXPECT_EQ(unsent, kSocketUnsentBytes);
    // The client's small window, a write of unsent bytes and little more left the server's count.
    EXPECT_GT(connection->unsent, 8000000 - 128 * 1024);
}

// A client that reads at its own pace: at most so many bytes a second.
struct PacedReader {
    LoopbackClient* client;
    std::size_t bytesPerSecond;
};

// Steps through one second of the fake clock: each reader reads once in it, after its first step;
// then the kernels of `clients` have acknowledged what they took before the clock moves on.
void stepOneSecond(TestServer& server, const std::vector<PacedReader>& readers = {},
                   const std::vector<LoopbackClient*>& clients = {}) {
    ++fakeNow;
    for (int i = 0; i < 10; ++i) {
        server.step(1);
        if (i > 0) continue;
        for (const PacedReader& reader : readers) readUpTo(*reader.client, reader.bytesPerSecond);
    }
    for (LoopbackClient* client : clients) EXPECT_TRUE(awaitAcknowledged(server, *client));
}

std::vector<LoopbackClient*> pointersTo(const std::vector<std::unique_ptr<LoopbackClient>>& clients) {
    std::vector<LoopbackClient*> pointers;
    for (const auto& client : clients) pointers.push_back(client.get());
    return pointers;
}

// Silent clients each ask once for a text of their own of nearly 8 MiB, a few a second. Once the
// waiting output passes the bound, the server looks at what their clients take; those that take
// nothing for the window from then are closed, the longest stalled first (the oldest of a tie),
// until the rest fits under the bound. Nobody is closed for a loop that was busy or a clock that
// jumped. (All of it before the idle rule closes them anyway.)
TEST_F(WebServerOutputTest, ClosesClientsThatTakeNothingForTheWindowLongestStalledFirst) {
    constexpr std::size_t kReply = 8 << 20;
    constexpr int kSilent = 8;
    server.server->clock = fakeClock;
    fakeNow = 1000;
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    // On the server's progress clock: the second in which the server first found the output past
    // the bound with each waiting, and the one in which each was found closed.
    std::vector<time_t> askedIn(kSilent, 0);
    std::vector<time_t> firstLook(kSilent, 0);
    std::vector<time_t> closedAt(kSilent, 0);
    const auto second = [&] {
        stepOneSecond(server, {}, pointersTo(silent));
        const bool past = server.server->unsentBytes > kMaxWaitingOutputBytes;
        for (std::size_t c = 0; c < silent.size(); ++c) {
            if (askedIn[c] == 0) askedIn[c] = server.server->progressClock;
            if (firstLook[c] == 0 && past) firstLook[c] = server.server->progressClock;
            if (closedAt[c] == 0 && servedConnection(server, *silent[c]) == nullptr)
                closedAt[c] = server.server->progressClock;
        }
    };
    // A few a second, all within the window.
    constexpr int kPerSecond = (kSilent + kStalledOutputSeconds - 2) / (kStalledOutputSeconds - 1);
    for (int c = 0; c < kSilent; ++c) {
        silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        // Each a little less, so that kept ones fit under the bound.
        silent.back()->send("GET /size?" + std::to_string(kReply - 4096 * (c + 1)) + " HTTP/1.1\r\n\r\n");
        if ((c + 1) % kPerSecond != 0 && c + 1 < kSilent) continue;
        second();
    }
    // Far past the bound, but nothing has waited the window yet; the first looked at came first.
    EXPECT_GT(server.server->unsentBytes, 2 * kMaxWaitingOutputBytes);
    EXPECT_EQ(std::count(closedAt.begin(), closedAt.end(), 0), kSilent);
    EXPECT_GT(firstLook.front(), 0);
    EXPECT_TRUE(std::is_sorted(firstLook.begin(), firstLook.end()));

    // A loop busy for a while, or a clock that jumps, is one second to the clients.
    constexpr time_t kBusy = 3 * kStalledOutputSeconds;
    fakeNow += kBusy;
    second();
    EXPECT_EQ(std::count(closedAt.begin(), closedAt.end(), 0), kSilent);

    // Its client took the first bytes of its reply in the second it asked; the server, which looks
    // once a second, sees that in the next.
    std::vector<time_t> lastTaken(kSilent);
    for (int c = 0; c < kSilent; ++c) lastTaken[c] = std::max(firstLook[c], askedIn[c] + 1);
    const int kept = static_cast<int>(kMaxWaitingOutputBytes / kReply);
    const time_t lastClose = lastTaken[kSilent - kept - 1] + kStalledOutputSeconds;
    while (server.server->progressClock < lastClose + 2) second();
    for (int c = 0; c < kSilent; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(closedAt[c], c < kSilent - kept ? lastTaken[c] + kStalledOutputSeconds : 0);
    }
    EXPECT_LE(server.server->unsentBytes, kMaxWaitingOutputBytes);
}

// Beside a reader of a text larger than the bound, which keeps the waiting output past it, clients
// ask for a text each and read at their own pace. Only one that takes nothing for the window, or
// less than the floor on average over a span, is closed; one that reads above it, however slowly
// and however long, gets its whole reply.
TEST_F(WebServerOutputTest, ClosesClientsThatTakeNothingOrReadBelowTheFloorButNeverOneThatReads) {
    constexpr std::size_t kBallast = kMaxWaitingOutputBytes + (16 << 20);
    constexpr std::size_t kText = 1 << 20;
    server.server->clock = fakeClock;
    fakeNow = 1000;
    struct Pace {
        const char* name;
        std::size_t bytesPerSecond;
        int receiveBuffer;
        time_t closedAfter;  // seconds after the first look; 0: never
    };
    // A client's window opens again only once it has read a good part of its receive buffer, since
    // on loopback a segment may be as large as the window. The slowest reader has the kernel's
    // smallest buffer, so that its kernel takes bytes more often than the window, as over a real
    // link, where segments are small.
    const std::vector<Pace> paces = {
        {"reads nothing", 0, 4096, kStalledOutputSeconds},
        {"reads below the floor", kSlowReadBytesPerSecond / 2, 1, kSlowReadSeconds},
        {"reads a little above the floor", 2 * kSlowReadBytesPerSecond, 4096, 0},
        {"reads well above the floor", 8 * kSlowReadBytesPerSecond, 4096, 0},
    };
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::vector<PacedReader> readers;
    for (std::size_t c = 0; c < paces.size(); ++c) {
        clients.push_back(std::make_unique<LoopbackClient>(server.port(), paces[c].receiveBuffer));
        clients.back()->send("GET /size?" + std::to_string(kText + c) + " HTTP/1.1\r\n\r\n");
        if (paces[c].bytesPerSecond > 0) readers.push_back({clients.back().get(), paces[c].bytesPerSecond});
    }
    // Their first bytes taken before the pressure begins.
    stepOneSecond(server, readers, pointersTo(clients));
    ASSERT_LT(server.server->unsentBytes, kMaxWaitingOutputBytes);
    LoopbackClient ballast(server.port());
    ballast.send("GET /size?" + std::to_string(kBallast) + " HTTP/1.1\r\n\r\n");
    readers.push_back({&ballast, 512 * 1024});
    std::vector<time_t> closedAt(paces.size(), 0);
    stepOneSecond(server, readers, pointersTo(clients));
    ASSERT_GT(server.server->unsentBytes, kMaxWaitingOutputBytes);
    const time_t firstLook = server.server->progressClock;
    while (server.server->progressClock < firstLook + kSlowReadSeconds + 3) {
        stepOneSecond(server, readers, pointersTo(clients));
        for (std::size_t c = 0; c < paces.size(); ++c) {
            if (closedAt[c] == 0 && servedConnection(server, *clients[c]) == nullptr)
                closedAt[c] = server.server->progressClock - firstLook;
        }
        ASSERT_NE(servedConnection(server, ballast), nullptr);
    }
    ASSERT_GT(server.server->unsentBytes, kMaxWaitingOutputBytes);
    for (std::size_t c = 0; c < paces.size(); ++c) {
        SCOPED_TRACE(paces[c].name);
        EXPECT_EQ(closedAt[c], paces[c].closedAfter);
        if (paces[c].closedAfter != 0) continue;
        ASSERT_TRUE(stepUntil(
            server, *clients[c], [&] { return clients[c]->received.size() >= kText + 40; }, 20000));
        EXPECT_TRUE(clients[c]->received == replyOf({shared(routes.texts[kText + c])}));
    }
}

// A client that reads a reply larger than the server-wide bound, slowly, beside clients that do
// not read: however long the waiting output stays past the bound, only the stalled are closed,
// and the reader gets every byte.
TEST_F(WebServerOutputTest, NeverClosesAReaderOfAReplyLargerThanTheBound) {
    constexpr std::size_t kReaderReply = kMaxWaitingOutputBytes + (16 << 20);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    LoopbackClient reader(server.port());
    reader.send("GET /size?" + std::to_string(kReaderReply) + " HTTP/1.1\r\n\r\n");
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int c = 0; c < 2; ++c) {
        silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        silent.back()->send("GET /size?" + std::to_string(8 << 20) + " HTTP/1.1\r\n\r\n");
    }
    // What has come, once a second: its socket stays full for most steps, and the reply would
    // take minutes.
    for (int s = 0; s < 3 * kStalledOutputSeconds; ++s) {
        stepOneSecond(server, {{&reader, 1 << 20}});
        ASSERT_NE(servedConnection(server, reader), nullptr) << "closed after " << s << " s";
    }
    EXPECT_GT(server.server->unsentBytes, kMaxWaitingOutputBytes);
    for (auto& client : silent) EXPECT_EQ(servedConnection(server, *client), nullptr);
    ASSERT_TRUE(stepUntil(
        server, reader, [&] { return reader.received.size() >= kReaderReply + 40 || reader.closed; }, 20000));
    EXPECT_TRUE(reader.received == replyOf({shared(routes.texts[kReaderReply])}));
    EXPECT_EQ(server.server->unsentBytes, 0);
}

// The connections closed for pressure, as each pressure line logged so far tells them.
std::vector<int> closingsTold(const testsupport::LogCapture& log) {
    static const std::regex kClosings("(\\d+) connections closed whose replies waited unread");
    std::vector<int> told;
    for (const std::string& line : log.errors()) {
        std::smatch match;
        if (std::regex_search(line, match, kClosings)) told.push_back(std::stoi(match[1]));
    }
    return told;
}

// Closings for pressure are told in the pressure line, at most once a minute: the first at once,
// those after it once the minute is up though nothing else happens, and those still untold when
// the server ends then.
TEST_F(WebServerOutputTest, TellsEveryClosingForPressureWithinAMinuteAndAtTheEnd) {
    constexpr std::size_t kText = 10 << 20;
    constexpr int kAtOnce = 4;  // together past the bound; two of them fit under it
    testsupport::LogCapture log;
    auto own = std::make_unique<TestServer>(frontEnd);  // one the test ends
    own->server->clock = fakeClock;
    fakeNow = 1000;
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    const auto askAtOnce = [&] {
        for (int c = 0; c < kAtOnce; ++c) {
            silent.push_back(std::make_unique<LoopbackClient>(own->port(), 4096));
            silent.back()->send("GET /size?" + std::to_string(kText + silent.size()) + " HTTP/1.1\r\n\r\n");
        }
    };
    const auto closedNow = [&] {
        int closed = 0;
        for (const auto& client : silent) closed += servedConnection(*own, *client) == nullptr;
        return closed;
    };
    askAtOnce();
    // A slow build may begin some replies a second later than others: they are closed a second later.
    time_t firstTold = 0;
    for (int s = 0; s < 2 * kStalledOutputSeconds && (firstTold == 0 || closedNow() < kAtOnce - 2); ++s) {
        stepOneSecond(*own, {}, pointersTo(silent));
        if (firstTold == 0 && !closingsTold(log).empty()) firstTold = fakeNow;
    }
    EXPECT_EQ(closingsTold(log), std::vector<int>{1});
    EXPECT_EQ(closedNow(), kAtOnce - 2);

    // Nothing more happens; the second closing is told once the minute is up.
    fakeNow = firstTold + 59;
    own->step(1);
    EXPECT_EQ(closingsTold(log), std::vector<int>{1});
    fakeNow = firstTold + 60;
    own->step(1);
    EXPECT_EQ(closingsTold(log), (std::vector<int>{1, 1}));

    // Closed within the minute after that line, and told when the server ends.
    askAtOnce();
    for (int s = 0; s < 2 * kStalledOutputSeconds; ++s) stepOneSecond(*own, {}, pointersTo(silent));
    EXPECT_EQ(closingsTold(log), (std::vector<int>{1, 1}));
    EXPECT_EQ(closedNow(), 2 * kAtOnce - 2);  // the idle rule took the two left before
    own.reset();
    EXPECT_EQ(closingsTold(log), (std::vector<int>{1, 1, 2}));
}

}  // namespace
