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
#include <string>
#include <vector>

#include "WebServerHarness.h"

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
            SharedBytes& text = texts[std::stoul(query)];
            if (!text) text = patternText(std::stoul(query), 's');
            parts = {shared(text)};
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

// The sum of what the server's connections count as unsent; must always equal the server's own
// running count.
int64_t unsentOfConnections(const WebServer* server) {
    int64_t total = 0;
    for (const SocketConnection* c = server->connections; c != nullptr; c = c->next) total += c->unsent;
    return total;
}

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
            ASSERT_EQ(server.server->unsentBytes, unsentOfConnections(server.server));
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

TEST_F(WebServerOutputTest, QueuedTextsCountInTheBoundsUntilSentOrClosed) {
    constexpr std::size_t kText = 4 << 20;
    // Each asks for the same text and then for a small reply, and reads nothing.
    constexpr int kClients = 6;  // their texts together pass the server-wide bound
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int c = 0; c < kClients; ++c) {
        silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        silent.back()->send("GET /size?" + std::to_string(kText) +
                            " HTTP/1.1\r\n\r\nGET /hello HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < 200; ++i) {
        server.step(1);
        ASSERT_EQ(server.server->unsentBytes, unsentOfConnections(server.server));
    }
    // Held once, counted once per connection: the kernel took only a little of each.
    EXPECT_EQ(routes.texts[kText].use_count(), kClients + 1);
    EXPECT_GT(server.server->unsentBytes, kClients * static_cast<int64_t>(kText - (1 << 20)));
    EXPECT_GT(server.server->unsentBytes, kMaxServerUnsentBytes);
    for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next) {
        EXPECT_TRUE(c->flags & kFlagPaused);  // its small request waits behind the text
    }
    EXPECT_EQ(frontEnd.count(kWebRequest), kClients);

    // A fresh client is served all the same.
    LoopbackClient fresh(server.port());
    fresh.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(stepUntil(server, fresh, [&] { return fresh.received.find("hello") != std::string::npos; }));

    // One reads everything: its count goes, and its small reply follows the text.
    const int wider = 1 << 20;
    setsockopt(silent.front()->socket, SOL_SOCKET, SO_RCVBUF, &wider, sizeof(wider));
    const std::string expected =
        replyOf({shared(routes.texts[kText])}) +
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";
    ASSERT_TRUE(stepUntil(
        server, *silent.front(), [&] { return silent.front()->received.size() >= expected.size(); }, 20000));
    EXPECT_TRUE(silent.front()->received == expected);
    EXPECT_EQ(server.server->unsentBytes, unsentOfConnections(server.server));
    EXPECT_EQ(routes.texts[kText].use_count(), kClients);

    // The others leave with their output unsent: the count comes back to nothing.
    silent.clear();
    for (int i = 0; i < 200 && server.server->connectionCount > 1; ++i) server.step(1);
    EXPECT_EQ(server.server->unsentBytes, 0);
    EXPECT_EQ(routes.texts[kText].use_count(), 1);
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

// Steps through one second of the fake clock; `reader` reads once in it, after its first step.
void stepOneSecond(TestServer& server, LoopbackClient* reader = nullptr) {
    ++fakeNow;
    for (int i = 0; i < 10; ++i) {
        server.step(1);
        if (reader != nullptr && i == 0) readUpTo(*reader, 1 << 20);
    }
}

// Silent clients each ask once for a reply of 8 MiB, a few a second. Once the waiting output passes
// the bound, output that has not moved for the window is closed, the longest stalled first, until
// the rest fits under the bound; nobody is closed for a loop that was busy or a clock that jumped.
// (All of it before the idle rule closes them anyway.)
TEST_F(WebServerOutputTest, ClosesOutputThatHasNotMovedForTheWindowLongestStalledFirst) {
    constexpr std::size_t kReply = 8 << 20;
    constexpr int kSilent = 8;
    server.server->clock = fakeClock;
    fakeNow = 1000;
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    std::vector<time_t> askedAt;
    std::vector<time_t> closedAt(kSilent, 0);  // when each was found closed
    const auto second = [&] {
        stepOneSecond(server);
        for (std::size_t c = 0; c < silent.size(); ++c) {
            if (closedAt[c] == 0 && servedConnection(server, *silent[c]) == nullptr) closedAt[c] = fakeNow;
        }
    };
    // A few a second, all within the window.
    constexpr int kPerSecond = (kSilent + kStalledOutputSeconds - 2) / (kStalledOutputSeconds - 1);
    for (int c = 0; c < kSilent; ++c) {
        silent.push_back(std::make_unique<LoopbackClient>(server.port(), 4096));
        silent.back()->send("GET /size?" + std::to_string(kReply) + " HTTP/1.1\r\n\r\n");
        if ((c + 1) % kPerSecond != 0 && c + 1 < kSilent) continue;
        second();
        askedAt.resize(c + 1, fakeNow);
    }
    // Far past the bound, but nothing has waited the window yet.
    EXPECT_GT(server.server->unsentBytes, 2 * kMaxWaitingOutputBytes);
    EXPECT_EQ(std::count(closedAt.begin(), closedAt.end(), 0), kSilent);

    // A loop busy for a while, or a clock that jumps, is one second to the clients.
    constexpr time_t kBusy = 15;
    fakeNow += kBusy;
    second();
    EXPECT_EQ(std::count(closedAt.begin(), closedAt.end(), 0), kSilent);

    const int kept = static_cast<int>(kMaxWaitingOutputBytes / kReply);  // each holds a little less
    const time_t lastClose = askedAt[kSilent - kept - 1] + kBusy + kStalledOutputSeconds;
    while (fakeNow < lastClose + 2) second();
    for (int c = 0; c < kSilent; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(closedAt[c], c < kSilent - kept ? askedAt[c] + kBusy + kStalledOutputSeconds : 0);
    }
    EXPECT_LE(server.server->unsentBytes, kMaxWaitingOutputBytes);
    EXPECT_EQ(server.server->unsentBytes, unsentOfConnections(server.server));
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
        stepOneSecond(server, &reader);
        ASSERT_NE(servedConnection(server, reader), nullptr) << "closed after " << s << " s";
    }
    EXPECT_GT(server.server->unsentBytes, kMaxWaitingOutputBytes);
    for (auto& client : silent) EXPECT_EQ(servedConnection(server, *client), nullptr);
    ASSERT_TRUE(stepUntil(
        server, reader, [&] { return reader.received.size() >= kReaderReply + 40 || reader.closed; }, 20000));
    EXPECT_TRUE(reader.received == replyOf({shared(routes.texts[kReaderReply])}));
    EXPECT_EQ(server.server->unsentBytes, 0);
}

}  // namespace
