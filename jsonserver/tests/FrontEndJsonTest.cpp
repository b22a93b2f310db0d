// The "/json" route over loopback: the envelope's error replies, synchronous and asynchronous
// commands, compression, deferred replies filled from another thread, and the web thread itself.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndHarness.h"
#include "core/Configuration.h"
#include "core/Gzip.h"
#include "core/app/Application.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/commands/GoogleKeyCommand.h"
#include "jsonserver/core/WebServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using boost::property_tree::ptree;

// A synchronous command that copies data.x, or "none" when absent, into the reply along with its
// tag. Two are registered under the same name, and the tag shows which one is kept.
class EchoCommand : public BaseCommand {
  public:
    explicit EchoCommand(std::string tag) : tag(std::move(tag)) {}
    void execute(const ptree& request, ptree& reply) override {
        reply.put("x", request.get<std::string>("data.x", "none"));
        reply.put("tag", tag);
    }
    const std::string& name() const override {
        static const std::string kName = "echo";
        return kName;
    }
    bool isAsync() const override { return false; }
    std::string tag;
};

// Adds a field and then throws. The test checks that the error reply leaves that field out.
class ThrowingCommand : public BaseCommand {
  public:
    ThrowingCommand() = default;
    void execute(const ptree&, ptree& reply) override {
        reply.put("partial", "1");
        throw std::runtime_error("it broke");
    }
    const std::string& name() const override {
        static const std::string kName = "boom";
        return kName;
    }
    bool isAsync() const override { return false; }
};

// Keeps the id of its response; the test fills it, or it throws, or it answers at once.
class LaterCommand : public BaseCommand {
  public:
    // kWait records the id and leaves the reply unfilled. kThrow throws before recording anything.
    // kAnswerNow records the id and fills the reply while still inside executeAsync.
    enum Mode { kWait, kThrow, kAnswerNow };
    LaterCommand(HttpServer* server, std::string name, Mode mode)
        : server(server), commandName(std::move(name)), mode(mode) {}
    void executeAsync(const ptree&, boost::shared_ptr<HttpRequest>, HttpResponse* response) override {
        if (mode == kThrow) throw std::runtime_error("no service");
        // Only the id is kept, since fillResponse looks the response up by id later.
        ids.push_back(response->id);
        if (mode == kAnswerNow) {
            ptree reply;
            reply.put("data", "at once");
            reply.put("status", "OK");
            server->fillResponse(response->id, [&](HttpResponse& r) { r.setJson(reply); });
        }
    }
    const std::string& name() const override { return commandName; }
    bool isAsync() const override { return true; }
    HttpServer* server;
    std::string commandName;
    Mode mode;
    std::vector<uint32_t> ids;
};

// Fails before its reply is begun, as a route that runs out of memory would.
class FailingKeyCommand : public EchoCommand {
  public:
    FailingKeyCommand() : EchoCommand("failing") {}
    const std::string& name() const override {
        static const std::string kName = "failingKey";
        return kName;
    }
    // Throwing here produces the 500 "Internal error" and a closed connection checked at the end
    // of the file.
    bool sharedReplyKey(const ptree&, SharedReplyKey&) const override { throw std::runtime_error("no key"); }
};

class FrontEndJsonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept so tests can read the ids it recorded. Registration order matters: of the two echo
        // commands, the one added first answers.
        later = boost::make_shared<LaterCommand>(&frontEnd.server, "later", LaterCommand::kWait);
        frontEnd.server.addCommand(boost::make_shared<EchoCommand>("first"));
        frontEnd.server.addCommand(boost::make_shared<ThrowingCommand>());
        frontEnd.server.addCommand(later);
        frontEnd.server.addCommand(
            boost::make_shared<LaterCommand>(&frontEnd.server, "asyncBoom", LaterCommand::kThrow));
        frontEnd.server.addCommand(
            boost::make_shared<LaterCommand>(&frontEnd.server, "cached", LaterCommand::kAnswerNow));
        frontEnd.server.addCommand(boost::make_shared<EchoCommand>("second"));
        frontEnd.server.addCommand(boost::make_shared<FailingKeyCommand>());
    }

    FrontEnd frontEnd;
    boost::shared_ptr<LaterCommand> later;
};

}  // namespace

TEST_F(FrontEndJsonTest, AnswersEnvelopeErrorsWithStatusTwoHundred) {
    struct Case {
        std::string body;
        std::string prefix;
    };
    // 100,000 levels (600 KB), within the body limit.
    std::string deepObject, deepArray;
    // 100000 prefixes of 5 bytes each, then one digit and 100000 closing braces, come to about 600
    // KB. The array case is 200000 bytes.
    for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(100000, '}');
    deepArray = std::string(100000, '[') + std::string(100000, ']');
    // A single array of 100001 values, shallow but long.
    std::string manyValues = "{\"req\":\"echo\",\"data\":[0";
    for (int i = 0; i < 100000; ++i) manyValues += ",0";
    manyValues += "]}";
    // Empty or malformed bodies fail to parse. A body without req, or one that is not an object,
    // has no request name. A name in the wrong case, unknown, or not a string is an unknown
    // request.
    const std::vector<Case> cases = {
        {"", "{\"status\":\"ERROR\",\"message\":\"Can't parse json "},
        {"{", "{\"status\":\"ERROR\",\"message\":\"Can't parse json "},
        {"not json", "{\"status\":\"ERROR\",\"message\":\"Can't parse json "},
        {"{\"data\":{}}", "{\"status\":\"ERROR\",\"message\":\"Can't get request name "},
        {"[1,2]", "{\"status\":\"ERROR\",\"message\":\"Can't get request name "},
        {"{\"req\":\"Echo\"}", "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n"},
        {"{\"req\":\"getStats\"}", "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n"},
        {"{\"req\":{\"a\":\"echo\"}}", "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n"},
        {"{\"req\":[\"echo\"]}", "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n"},
        // Refused before the parser could recurse once per level on this thread's stack.
        {deepObject,
         "{\"status\":\"ERROR\",\"message\":\"Can't parse json <unspecified file>(1): nested deeper "},
        {deepArray,
         "{\"status\":\"ERROR\",\"message\":\"Can't parse json <unspecified file>(1): nested deeper "},
        {manyValues,
         "{\"status\":\"ERROR\",\"message\":\"Can't parse json <unspecified file>(1): more than "},
    };
    LoopbackClient client(frontEnd.port());
    for (const Case& c : cases) {
        Reply reply = exchangeOn(frontEnd, client, postJson(c.body));
        ASSERT_TRUE(reply.complete) << c.body;
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
        // JSON replies put Content-Length last, unlike file replies.
        const std::vector<std::string> names = {"Content-Type", "Connection", "Content-Length"};
        EXPECT_EQ(reply.names(), names);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
        // rfind at position 0 matches only a prefix, since the parser's message varies after it.
        EXPECT_EQ(reply.body.rfind(c.prefix, 0), 0u) << c.body << " -> " << reply.body;
    }
    // Whatever the method.
    Reply viaGet = roundTrip(frontEnd, get("/json"));
    EXPECT_EQ(viaGet.body.rfind("{\"status\":\"ERROR\",\"message\":\"Can't parse json ", 0), 0u);
}

TEST_F(FrontEndJsonTest, RunsSynchronousCommandsAndKeepsTheFirstOfAName) {
    Reply reply = roundTrip(frontEnd, postJson("{\"req\":\"echo\",\"data\":{\"x\":\"12.5\"}}"));
    // The string "12.5" comes out unquoted while "none" stays quoted. status comes first, and the
    // tag shows the echo registered first.
    EXPECT_EQ(reply.body, "{\"status\":\"OK\",\"x\":12.5,\"tag\":\"first\"}\n");
    Reply noData = roundTrip(frontEnd, postJson("{\"req\":\"echo\"}"));
    EXPECT_EQ(noData.body, "{\"status\":\"OK\",\"x\":\"none\",\"tag\":\"first\"}\n");
}

TEST_F(FrontEndJsonTest, DiscardsWhatAThrowingCommandAdded) {
    Reply reply = roundTrip(frontEnd, postJson("{\"req\":\"boom\"}"));
    // The field the command added before throwing is absent.
    EXPECT_EQ(reply.body, "{\"status\":\"ERROR\",\"message\":\"it broke\"}\n");
}

TEST_F(FrontEndJsonTest, CompressesWhenTheClientAcceptsGzip) {
    const std::string text = "{\"status\":\"OK\",\"x\":\"none\",\"tag\":\"first\"}\n";
    // Accepted forms are plain gzip, gzip in a list with a q value, and x-gzip. Plain deflate,
    // upper-case GZIP and identity get no compression.
    for (const std::string accept : {"gzip", "deflate, gzip;q=1.0, br", "x-gzip"}) {
        Reply reply =
            roundTrip(frontEnd, postJson("{\"req\":\"echo\"}", "Accept-Encoding: " + accept + "\r\n"));
        ASSERT_TRUE(reply.complete);
        const std::vector<std::string> names = {"Content-Type", "Connection", "Content-Encoding",
                                                "Content-Length"};
        EXPECT_EQ(reply.names(), names) << accept;
        EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        std::string plain;
        gunzipString(reply.body, plain);
        EXPECT_EQ(plain, text);
        // Bytes 4 to 7 of a gzip header hold the modification time. Keeping them at zero makes the
        // output repeatable, which is what gzipText comparisons rely on.
        EXPECT_EQ(reply.body.substr(4, 4), std::string(4, '\0'));  // modification time 0
    }
    for (const std::string accept : {"deflate", "GZIP", "identity"}) {
        Reply reply =
            roundTrip(frontEnd, postJson("{\"req\":\"echo\"}", "Accept-Encoding: " + accept + "\r\n"));
        EXPECT_EQ(reply.header("Content-Encoding"), "(none)") << accept;
        EXPECT_EQ(reply.body, text);
    }
}

// On one connection, each reply's bytes must depend only on its own request, never on the size or
// compression of the replies before it.
TEST_F(FrontEndJsonTest, SendsTheSameBytesWhateverTheRepliesBeforeOnTheConnection) {
    struct Case {
        std::size_t size;
        bool gzip;
    };
    // Large and small, compressed and plain, in an order where each follows a different one.
    const std::vector<Case> cases = {{60000, true}, {3, true},       {60000, false}, {200000, true},
                                     {0, true},     {200000, false}, {60000, true},  {3, false}};
    LoopbackClient client(frontEnd.port());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string x;
        // Builds x from numbers and cuts it to the exact size. Size 0 sends no data, so the
        // reply's x is "none".
        for (std::size_t n = 0; x.size() < c.size; ++n) x += std::to_string(n * 7919 % 1000) + "-";
        x.resize(c.size);
        const std::string text =
            "{\"status\":\"OK\",\"x\":\"" + (x.empty() ? "none" : x) + "\",\"tag\":\"first\"}\n";
        const std::string body =
            x.empty() ? "{\"req\":\"echo\"}" : "{\"req\":\"echo\",\"data\":{\"x\":\"" + x + "\"}}";
        Reply reply = exchangeOn(frontEnd, client, postJson(body, c.gzip ? "Accept-Encoding: gzip\r\n" : ""));
        ASSERT_TRUE(reply.complete) << i;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << i;
        EXPECT_EQ(reply.body, c.gzip ? gzipText(text) : text) << i;
    }
}

TEST_F(FrontEndJsonTest, DeliversADeferredReplyFilledFromAnotherThread) {
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"later\"}", "Accept-Encoding: gzip\r\n"));
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return !later->ids.empty(); }));
    // Twenty more steps show that an unfilled reply (status 0) sends nothing.
    for (int i = 0; i < 20; ++i) frontEnd.step(1);
    client.pump();
    EXPECT_EQ(client.received, "");  // status 0: silent
    ASSERT_EQ(frontEnd.server.pending.size(), 1u);
    const uint32_t id = later->ids.front();
    bool filled = false;
    // fillResponse returns true because the id is still pending.
    std::thread filler([&] {
        ptree reply;
        reply.put("data", "from the main thread");
        reply.put("status", "OK");
        filled = frontEnd.server.fillResponse(id, [&](HttpResponse& response) { response.setJson(reply); });
    });
    filler.join();
    EXPECT_TRUE(filled);
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return client.closed; }));
    Reply reply = parseHttpReply(client.received, false, true);
    ASSERT_TRUE(reply.complete);
    const std::string text = "{\"data\":\"from the main thread\",\"status\":\"OK\"}\n";
    // The deferred reply goes out uncompressed, despite the Accept-Encoding header, and its
    // connection is then closed.
    EXPECT_EQ(client.received, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

TEST_F(FrontEndJsonTest, SendsALargeSharedReplyByReferenceAndCountsAllOfIt) {
    // Slow readers: the kernel takes little of the reply at a time.
    LoopbackClient first(frontEnd.port(), 16 * 1024);
    LoopbackClient second(frontEnd.port(), 16 * 1024);
    first.send(postJson("{\"req\":\"later\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(first, [&] { return later->ids.size() == 1; }));
    second.send(postJson("{\"req\":\"later\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(second, [&] { return later->ids.size() == 2; }));
    std::string json = "{\"data\":\"";
    // About 3 MiB (3u << 20) of text, large enough that the slow readers take many steps.
    for (int i = 0; json.size() < (3u << 20); ++i) json += std::to_string(i) + " ";
    json += "\",\"status\":\"OK\"}\n";
    // One text for both replies, as the outside services' fetches share theirs.
    const auto text = std::make_shared<const std::string>(json);
    for (uint32_t id : later->ids) {
        ASSERT_TRUE(
            frontEnd.server.fillResponse(id, [&](HttpResponse& response) { response.setJsonText(text); }));
    }
    int mostCopied = 0;
    int64_t mostWaiting = 0;
    long mostHolders = 0;
    // Sampled once per step: the largest copied queue, the largest server-wide unsent total, and
    // the most owners of the text.
    const auto queued = [&] {
        for (SocketConnection* c = frontEnd.server.webServer->connections; c != nullptr; c = c->next)
            mostCopied = std::max(mostCopied, c->toSend.length);
        mostWaiting = std::max(mostWaiting, frontEnd.server.webServer->unsentBytes);
        mostHolders = std::max(mostHolders, text.use_count());
    };
    ASSERT_TRUE(frontEnd.stepUntil(
        first,
        [&] {
            queued();
            second.pump();
            return first.closed && second.closed;
        },
        4000));
    const std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    EXPECT_EQ(first.received, expected);
    EXPECT_EQ(second.received, expected);
    // The text is never copied, yet all of it counts as waiting output: once for the server, which
    // holds it once for both replies.
    EXPECT_LT(mostCopied, 4096);
    // Three owners: the test's own pointer plus one per reply.
    EXPECT_EQ(mostHolders, 3);
    EXPECT_GE(mostWaiting, static_cast<int64_t>(json.size()));
    // The text is counted once in the unsent total, and the headers add less than 4096 bytes.
    EXPECT_LT(mostWaiting, static_cast<int64_t>(json.size()) + 4096);
    // Written out, the replies let go of the text.
    EXPECT_EQ(text.use_count(), 1);
    EXPECT_EQ(frontEnd.server.webServer->unsentBytes, 0);
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

TEST_F(FrontEndJsonTest, DropsAReplyFilledAfterItsConnectionClosed) {
    {
        LoopbackClient client(frontEnd.port());
        client.send(postJson("{\"req\":\"later\"}"));
        ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return !later->ids.empty(); }));
    }
    // Up to 100 steps for the server to notice the close and drop the pending reply.
    for (int i = 0; i < 100 && !frontEnd.server.pending.empty(); ++i) frontEnd.step(2);
    EXPECT_TRUE(frontEnd.server.pending.empty());
    ptree reply;
    reply.put("status", "OK");
    // Filling a reply that is no longer pending returns false.
    EXPECT_FALSE(
        frontEnd.server.fillResponse(later->ids.front(), [&](HttpResponse& r) { r.setJson(reply); }));
    // The next request still works and gets a fresh id.
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"later\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return later->ids.size() == 2; }));
    // Ids are not reused after a reply has been dropped.
    EXPECT_NE(later->ids[1], later->ids[0]);
}

// An asynchronous command that throws is answered at once with the error. The connection stays
// kept alive and answers the next request.
TEST_F(FrontEndJsonTest, AnswersAThrowingAsynchronousCommandAtOnceAndForgetsItsReply) {
    LoopbackClient client(frontEnd.port());
    Reply reply = exchangeOn(frontEnd, client, postJson("{\"req\":\"asyncBoom\"}"));
    EXPECT_EQ(reply.body, "{\"status\":\"ERROR\",\"message\":\"no service\"}\n");
    EXPECT_EQ(reply.header("Connection"), "keep-alive");
    EXPECT_TRUE(frontEnd.server.pending.empty());
    EXPECT_EQ(exchangeOn(frontEnd, client, postJson("{\"req\":\"echo\"}")).status, 200);
}

// A reply filled inside executeAsync is sent at the next poll, followed by a close.
TEST_F(FrontEndJsonTest, SendsAReplyFilledDuringTheRequestAtTheNextPoll) {
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"cached\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return client.closed; }));
    Reply reply = parseHttpReply(client.received, false, true);
    EXPECT_EQ(reply.body, "{\"data\":\"at once\",\"status\":\"OK\"}\n");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

TEST_F(FrontEndJsonTest, ClosesAnUnfilledReplyByTheIdleRule) {
    frontEnd.now = 1000000;
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"later\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return !later->ids.empty(); }));
    // After 30 seconds the unfilled reply is still pending. One more second passes the idle limit,
    // and the connection closes with nothing sent.
    frontEnd.now += 30;
    for (int i = 0; i < 5; ++i) frontEnd.step(1);
    EXPECT_EQ(frontEnd.server.pending.size(), 1u);
    frontEnd.now += 1;
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return client.closed; }));
    EXPECT_EQ(client.received, "");
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

// A reply that starts but never finishes has its headers and "part" sent with Connection: close
// and no length. After 120 more seconds the server closes it.
TEST_F(FrontEndJsonTest, GivesUpOnAReplyThatBeganAndDoesNotFinish) {
    frontEnd.now = 1000000;
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"later\"}"));
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return !later->ids.empty(); }));
    frontEnd.server.fillResponse(later->ids.front(), [](HttpResponse& response) {
        response.addHeader("Content-Type", "text/plain");
        // status and body are set directly here, so this takes the response's mutex, the same one
        // the web thread locks.
        boost::mutex::scoped_lock lock(response.mutex);
        response.status = 200;
        response.body.push_back(std::make_shared<const std::string>("part"));
    });
    ASSERT_TRUE(
        frontEnd.stepUntil(client, [&] { return client.received.find("part") != std::string::npos; }));
    EXPECT_EQ(client.received,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\npart");
    frontEnd.now += 120;
    ASSERT_TRUE(frontEnd.stepUntil(client, [&] { return client.closed; }));
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

TEST(GoogleKeyCommandTest, AnswersTheKeyOrAnError) {
    Application application;
    FrontEnd frontEnd;
    // The command reads the configuration by reference, so later changes to the key show up in its
    // replies.
    frontEnd.server.addCommand(boost::make_shared<GoogleKeyCommand>(*application.configuration));
    application.configuration->googleKey = "AIza-key.1";
    EXPECT_EQ(roundTrip(frontEnd, postJson("{\"req\":\"googleKey\"}")).body,
              "{\"status\":\"OK\",\"key\":\"AIza-key.1\"}\n");
    application.configuration->googleKey.clear();
    EXPECT_EQ(roundTrip(frontEnd, postJson("{\"req\":\"googleKey\",\"data\":{}}")).body,
              "{\"status\":\"ERROR\",\"message\":\"No Google Maps API key provided\"}\n");
    GoogleKeyCommand command(*application.configuration);
    EXPECT_EQ(command.name(), "googleKey");
    EXPECT_FALSE(command.isAsync());
}

namespace {

// Checks whether any thread of this process has the given name, by reading each task's comm file
// under /proc.
bool threadNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(tasks)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        found = found || line == name;
    }
    closedir(tasks);
    return found;
}

}  // namespace

TEST(HttpServerThreadTest, AnswersFromAThreadNamedForTheWebServer) {
    FrontEnd frontEnd;
    frontEnd.server.addCommand(boost::make_shared<EchoCommand>("threaded"));
    // Here the server runs its loop on its own thread instead of being stepped by the test.
    frontEnd.server.thread = boost::thread([&frontEnd] { frontEnd.server.run(); });
    LoopbackClient client(frontEnd.port());
    client.send(postJson("{\"req\":\"echo\"}"));
    Reply reply;
    testsupport::waitUntil([&] {
        client.pump();
        reply = parseHttpReply(client.received, false, client.closed);
        return reply.complete || client.closed;
    });
    EXPECT_TRUE(threadNamed("skyloom-web"));
    frontEnd.server.stop();
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.body, "{\"status\":\"OK\",\"x\":\"none\",\"tag\":\"threaded\"}\n");
    // After stop, no thread with that name remains.
    EXPECT_FALSE(threadNamed("skyloom-web"));
}

// When the reply key cannot be made, the result is a plain 500 with Connection: close, and the
// server then closes the connection as announced.
TEST_F(FrontEndJsonTest, ClosesTheConnectionAfterAnInternalErrorAsItsReplySays) {
    LoopbackClient client(frontEnd.port());
    Reply reply = exchangeOn(frontEnd, client, postJson("{\"req\":\"failingKey\"}"));
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.body, "Internal error");
    frontEnd.stepUntil(client, [&] { return client.closed; });
    EXPECT_TRUE(client.closed);
}
