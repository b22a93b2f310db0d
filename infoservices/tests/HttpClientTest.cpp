/*
 * Tests HttpClient against a local StandInServer. Each case starts a client with a GET, runs the
 * io_service until its work is done, and checks what the Recorder handler got: one onResponse with
 * the decoded body, or one onError with its text. The cases cover the exact request sent, which
 * addresses are accepted, status and head failures, body decoding, size caps, connect and request
 * deadlines, shutdown, and the client's own lifetime. The HttpClientRegistry service on the
 * io_service counts running clients, and it must be empty once a client has ended.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "infoservices/client/HttpClient.h"
#include "infoservices/client/HttpClientRegistry.h"
#include "infoservices/tests/ClientTestSupport.h"
#include "infoservices/tests/support/StandInServer.h"
#include "tests/support/WaitUntil.h"

using clienttest::gzipped;
using clienttest::rawDeflated;
using clienttest::Recorder;
using clienttest::runAll;
using clienttest::zlibbed;
using standin::okReply;
using standin::Reply;
using standin::stallReply;
using standin::StandInServer;

namespace {

// Each Fetch makes its own Recorder, so outcomes never mix between clients. The client is kept so
// its fields can be checked after the run.
struct Fetch {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<HttpClient> client;
};

// Runs io until nothing is pending, so the recorder already holds the outcome when this returns.
Fetch fetch(boost::asio::io_service& io, const std::string& address) {
    Fetch result;
    result.client = std::make_shared<HttpClient>(io);
    result.client->handler = result.recorder;
    result.client->get(address);
    runAll(io);
    return result;
}

std::string local(const StandInServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// The bytes go out exactly as given, so a case controls the status line and head, malformed ones
// included.
Reply raw(const std::string& bytes) {
    Reply reply;
    reply.bytes = bytes;
    return reply;
}

}  // namespace

TEST(HttpClientTest, SendsTheExactGetAndDeliversTheBody) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply("{\"a\":1}"); });
    const Fetch result = fetch(io, local(server, "/api/ap_info.json?icao=EDDF&x=1"));
    ASSERT_EQ(server.requestCount(), 1u);
    // HTTP/1.0 with Connection: close, and an Accept-Encoding that gives gzip and deflate weight
    // zero; the path and query are sent unchanged.
    EXPECT_EQ(server.requests()[0],
              "GET /api/ap_info.json?icao=EDDF&x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
              "Accept-Encoding: gzip;q=0,deflate;q=0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(result.recorder->responses, 1);
    EXPECT_EQ(result.recorder->errors, 0);
    EXPECT_EQ(result.recorder->content, "{\"a\":1}");
    // 7 is the length of {"a":1}; the reply's header fields reach the handler as received.
    EXPECT_EQ(result.recorder->headers.at("Content-Length"), "7");
    EXPECT_TRUE(result.client->stopped);
    // A finished client has left the registry.
    EXPECT_EQ(boost::asio::use_service<HttpClientRegistry>(io).size(), 0u);
}

TEST(HttpClientTest, EmptyPathAndCredentials) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply("x"); });
    fetch(io, local(server, ""));
    fetch(io, "http://user:pa:ss@127.0.0.1:" + std::to_string(server.port()) + "/p");
    ASSERT_EQ(server.requestCount(), 2u);
    // An empty path is sent as "/".
    EXPECT_EQ(server.requests()[0].substr(0, server.requests()[0].find("\r\n")), "GET / HTTP/1.0");
    // base64("user:pa:ss")
    EXPECT_NE(server.requests()[1].find(
                  "Accept-Encoding: gzip;q=0,deflate;q=0\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"
                  "Connection: close\r\n\r\n"),
              std::string::npos)
        << server.requests()[1];
}

TEST(HttpClientTest, UnusableAddressesFailWithoutContact) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply("x"); });
    const std::string port = std::to_string(server.port());
    // Each address fails before any connection: not http, no host, a user with no password, an
    // empty user part, port 0, a port that is not a number, and a port above 65535.
    for (const std::string& address : std::vector<std::string>{
             "https://127.0.0.1:" + port + "/", "ftp://127.0.0.1/", "http:/",
             "http://user@127.0.0.1:" + port + "/", "http://@127.0.0.1:" + port + "/", "http://127.0.0.1:0/",
             "http://127.0.0.1:x80/", "http://127.0.0.1:99999/"}) {
        const Fetch result = fetch(io, address);
        EXPECT_EQ(result.recorder->errors, 1) << address;
        EXPECT_EQ(result.recorder->lastError, "Unable parse url") << address;
        EXPECT_EQ(result.recorder->responses, 0) << address;
    }
    // None of them reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClientTest, StatusAndHeadFailures) {
    struct Case {
        std::string reply;
        std::string error;
    };
    // Any status other than success is an error, redirects included. So is a status line that does
    // not start with HTTP/ or lacks a code. A head cut off before its blank line reads to end of
    // file, and a 70000-byte head is refused whether or not it has line ends.
    const Case cases[] = {
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "HTTP response code: 404"},
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://elsewhere/\r\n\r\n", "HTTP response code: 301"},
        {"FOO/1.0 200 OK\r\n\r\nbody", "Invalid HTTP response FOO/1.0"},
        {"HTTP/1.0 OK\r\n\r\nbody", "Invalid HTTP response HTTP/1.0"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", "Read error End of file"},
        {"", "Read error End of file"},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "Reply header too large"},
        {"HTTP/1.0 200 " + std::string(70000, 'a'), "Reply header too large"},
    };
    boost::asio::io_service io;
    for (const Case& c : cases) {
        // A new server for each case while io is reused; runAll restarts io before each run.
        StandInServer server(0, [&](const std::string&) { return raw(c.reply); });
        const Fetch result = fetch(io, local(server, "/"));
        EXPECT_EQ(result.recorder->responses, 0) << c.error;
        EXPECT_EQ(result.recorder->errors, 1) << c.error;
        EXPECT_EQ(result.recorder->lastError, c.error);
    }
}

TEST(HttpClientTest, ReplyHeadForms) {
    struct Case {
        std::string reply;
        std::string content;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nno header lines", "no header lines"},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", ""},
        {"HTTP/1.0 200 OK\nA: 1\n\nbare newlines", "bare newlines"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nlonger than announced", "longer than announced"},
        // The announced length is only a hint for the body's room, whatever it says.
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\nshorter", "shorter"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nbeyond the cap", "beyond the cap"},
        {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nnegative", "negative"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\nnot a number", "not a number"},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string("\0\1\2", 3), std::string("\0\1\2", 3)},
    };
    boost::asio::io_service io;
    for (const Case& c : cases) {
        StandInServer server(0, [&](const std::string&) { return raw(c.reply); });
        const Fetch result = fetch(io, local(server, "/"));
        EXPECT_EQ(result.recorder->responses, 1) << c.reply;
        EXPECT_EQ(result.recorder->content, c.content);
    }
}

TEST(HttpClientTest, DecodesGzipAndDeflateBodiesByHeaderInAnyCase) {
    const std::string text = "METAR EDDF 121220Z 24012KT 9999 FEW030 08/02 Q1012 NOSIG=\n";
    struct Case {
        std::string header;
        std::string body;
    };
    // Content-Encoding is matched without regard to case, and x-gzip counts as gzip. Deflate takes
    // both zlib-wrapped and bare deflate data. identity, or no header, leaves the body as it is.
    const Case cases[] = {
        {"Content-Encoding: gzip\r\n", gzipped(text)},
        {"content-encoding: GZIP\r\n", gzipped(text)},
        {"Content-Encoding: x-gzip\r\n", gzipped(text)},
        {"Content-Encoding: deflate\r\n", zlibbed(text)},
        {"CONTENT-ENCODING: deflate\r\n", rawDeflated(text)},
        {"Content-Encoding: identity\r\n", text},
        {"", text},
    };
    boost::asio::io_service io;
    for (const Case& c : cases) {
        StandInServer server(0, [&](const std::string&) { return okReply(c.body, c.header); });
        const Fetch result = fetch(io, local(server, "/"));
        EXPECT_EQ(result.recorder->responses, 1) << c.header;
        EXPECT_EQ(result.recorder->content, text) << c.header;
    }
}

TEST(HttpClientTest, UndecodableBodiesAreErrors) {
    const std::string text(1000, 'x');
    std::string corrupt = gzipped(text);
    // One byte in the middle of the compressed data is changed, so the decode fails.
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string cutShort = gzipped(text);
    // Dropping the last 6 bytes cuts into the 8-byte gzip trailer, so an incomplete stream is an
    // error rather than a partial text.
    cutShort.resize(cutShort.size() - 6);
    struct Case {
        std::string header;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"Content-Encoding: gzip\r\n", "not gzip at all", "Error gzip decode"},
        {"Content-Encoding: gzip\r\n", corrupt, "Error gzip decode"},
        {"Content-Encoding: gzip\r\n", cutShort, "Error gzip decode"},
        {"Content-Encoding: deflate\r\n", "not deflate", "Error deflate decode"},
        {"Content-Encoding: br\r\n", text, "Unsupported content encoding br"},
        // About 9 MiB of zeros packed into a few KiB.
        {"Content-Encoding: gzip\r\n", gzipped(std::string(9 << 20, '\0')), "Decoded reply too large"},
    };
    boost::asio::io_service io;
    for (const Case& c : cases) {
        StandInServer server(0, [&](const std::string&) { return okReply(c.body, c.header); });
        const Fetch result = fetch(io, local(server, "/"));
        EXPECT_EQ(result.recorder->responses, 0) << c.error;
        EXPECT_EQ(result.recorder->errors, 1) << c.error;
        EXPECT_EQ(result.recorder->lastError, c.error);
        // A failed decode leaves no partial content behind.
        EXPECT_TRUE(result.client->content.empty());
    }
}

// kMaxReplyBodyBytes is inclusive: one byte more is refused here, while exactly that size is
// delivered below.
TEST(HttpClientTest, OversizedBodyIsRefused) {
    boost::asio::io_service io;
    StandInServer server(
        0, [](const std::string&) { return okReply(std::string(kMaxReplyBodyBytes + 1, 'b')); });
    const Fetch result = fetch(io, local(server, "/"));
    EXPECT_EQ(result.recorder->responses, 0);
    EXPECT_EQ(result.recorder->lastError, "Reply body too large");
}

TEST(HttpClientTest, BodyAtTheCapIsDelivered) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply(std::string(kMaxReplyBodyBytes, 'b')); });
    const Fetch result = fetch(io, local(server, "/"));
    EXPECT_EQ(result.recorder->responses, 1);
    EXPECT_EQ(result.recorder->content.size(), kMaxReplyBodyBytes);
}

TEST(HttpClientTest, RefusedConnection) {
    boost::asio::io_service io;
    int port = 0;
    {
        // The server is destroyed at once, so nothing listens on its port when the client
        // connects.
        StandInServer gone(0, [](const std::string&) { return okReply(""); });
        port = gone.port();
    }
    const Fetch result = fetch(io, "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(result.recorder->lastError,
              "Connect host 127.0.0.1:" + std::to_string(port) + " error Connection refused");
}

TEST(HttpClientTest, StalledServerMeetsTheDeadline) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return stallReply(); });
    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<HttpClient>(io);
    client->handler = recorder;
    // requestDeadline bounds the whole request, so 300 ms keeps the stalled case short.
    client->requestDeadline = std::chrono::milliseconds(300);
    const std::string address = local(server, "/stall");
    client->get(address);
    runAll(io);
    EXPECT_EQ(recorder->errors, 1);
    EXPECT_EQ(recorder->lastError, "Request timeout url " + address);
    // The server did receive the request; only its reply never came.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClientTest, ShutdownStopsRunningClientsAndRefusesNewOnes) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return stallReply(); });
    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<HttpClient>(io);
    client->handler = recorder;
    client->get(local(server, "/stall"));
    auto& registry = boost::asio::use_service<HttpClientRegistry>(io);
    EXPECT_EQ(registry.size(), 1u);
    // Let the request reach the stalled server, then stop everything.
    for (int i = 0; i < 500 && server.requestCount() == 0; ++i) io.run_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server.waitForRequests(1));
    // Stopping ends the running client at once, with one onError of kStoppedAtShutdown, and
    // empties the registry.
    stopHttpClients(io);
    EXPECT_EQ(recorder->errors, 1);
    EXPECT_EQ(recorder->lastError, kStoppedAtShutdown);
    EXPECT_EQ(registry.size(), 0u);
    client.reset();
    runAll(io);  // returns at once: nothing is left pending
    // The stop was reported only once, with no later error from the dropped connection.
    EXPECT_EQ(recorder->errors, 1);

    // After shutdown, a new client fails without contact, so the server's count stays at 1.
    const Fetch late = fetch(io, local(server, "/late"));
    EXPECT_EQ(late.recorder->lastError, kStoppedAtShutdown);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClientTest, SecondStartWhileRunningChangesNothing) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply("first"); });
    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<HttpClient>(io);
    client->handler = recorder;
    client->get(local(server, "/first"));
    client->get(local(server, "/second"));
    // The second get is refused at once, before io has run, and the first request goes on
    // unchanged.
    EXPECT_EQ(recorder->lastError, "Already started");
    runAll(io);
    EXPECT_EQ(recorder->responses, 1);
    EXPECT_EQ(recorder->errors, 1);
    EXPECT_EQ(recorder->content, "first");
    ASSERT_EQ(server.requestCount(), 1u);
    // rfind at position 0 checks that the request starts with "GET /first ".
    EXPECT_EQ(server.requests()[0].rfind("GET /first ", 0), 0u);
}

// The caller's reference is dropped before the run, yet the response still arrives, so the running
// request keeps its client alive.
TEST(HttpClientTest, DroppingTheUsersReferenceKeepsTheRequestAlive) {
    boost::asio::io_service io;
    StandInServer server(0, [](const std::string&) { return okReply("kept"); });
    auto recorder = std::make_shared<Recorder>();
    {
        auto client = std::make_shared<HttpClient>(io);
        client->handler = recorder;
        client->get(local(server, "/"));
    }
    runAll(io);
    EXPECT_EQ(recorder->responses, 1);
    EXPECT_EQ(recorder->content, "kept");
}

TEST(HttpClientTest, AServerThatNeverTakesTheConnectionTimesOut) {
    // A listener whose accept queue is full: the kernel drops further connection attempts.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the accept queue as short as the kernel allows, and the three
    // nonblocking connects below fill it without waiting.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose for a bind to port 0.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // For a listener the kernel gives its accept queue's length and bound in place of the window counts.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        tcp_info info{};
        socklen_t size = sizeof info;
        // Waits until more connections are queued than the bound allows, so the client's attempt
        // cannot be taken.
        return getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_unacked > info.tcpi_sacked;
    }));
    boost::asio::io_service io;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    // The connect never completes, so the client's connect deadline ends it.
    const Fetch result = fetch(io, url);
    EXPECT_EQ(result.recorder->errors, 1);
    EXPECT_EQ(result.recorder->lastError, "Connect timeout url " + url);
    for (int fd : fillers) close(fd);
    close(listener);
}
