/*
 * Checks the web server core end to end over loopback, comparing exact reply bytes and whether the
 * connection closes. The cases cover malformed heads, URI decoding, the header limit, keep-alive
 * rules, pipelining, bodies that arrive in pieces, 100-continue, deferred replies and size limits.
 * Each case builds a fresh TestFrontEnd, TestServer and LoopbackClient, sends raw bytes, steps the
 * server through the harness helpers, and checks the received text and the recorded event counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebServerHarness.h"

namespace {

struct HeadCase {
    const char* name;
    std::string request;
    std::string reply;
    // Whether the client sees the connection closed within exchange's step bound.
    bool closes;
};

// The core's own OPTIONS reply; the test asserts its size of 99 bytes so an accidental edit is
// caught.
const std::string kOptionsReply =
    "HTTP/1.1 200 OK\r\nAllow: GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS, PROPFIND, MKCOL\r\nDAV: "
    "1\r\n\r\n";
// Each Content-Length counts the trailing newline: "400 Bad Request\n" is 16 bytes, and the 404,
// 413 and 505 texts are 14, 29 and 17.
const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 16\r\nContent-Type: text/plain\r\n\r\n400 Bad Request\n";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\nContent-Type: text/plain\r\n\r\n404 Not Found\n";
const std::string kTooLarge =
    "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 29\r\nContent-Type: text/plain\r\n\r\n"
    "413 Request Entity Too Large\n";
const std::string kBadVersion =
    "HTTP/1.1 505 Server Error\r\nContent-Length: 17\r\nContent-Type: text/plain\r\n\r\n505 Server Error\n";

// Matches writeSimpleReply in the harness byte for byte.
std::string okReply(const std::string& body, bool keepAlive) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n" + body;
}

// The same as okReply; the separate name marks bodies produced by the "/echo" description.
std::string echoOf(const std::string& description, bool keepAlive) {
    return okReply(description, keepAlive);
}

// Sends one request on a fresh connection and returns everything up to the close, or what
// arrived when the connection stays open.
std::string exchange(TestServer& server, LoopbackClient& client, const std::string& request) {
    client.send(request);
    // At most 60 steps of up to 5 ms each. When the server keeps the connection open, the loop
    // runs out and whatever arrived is returned with `closed` still false.
    stepUntil(
        server, client, [&] { return client.closed; }, 60);
    return client.received;
}

TEST(WebServerHttpTest, AnswersRequestHeadsWithExactReplies) {
    ASSERT_EQ(kOptionsReply.size(), 99u);
    // Duplicate lengths that agree are accepted and both headers are counted, while disagreeing
    // ones draw 400. Versions 2.0 and 0.9 get 505. A declared length of 1048577 draws 413 before
    // any body arrives. A 401 status is sent with the phrase "Server Error". For "/chunked" the
    // core supplies the head and the closing zero chunk.
    const std::vector<HeadCase> cases = {
        {"handled GET", "GET /hello HTTP/1.1\r\n\r\n", okReply("hello", true), false},
        {"head ended by bare line feeds", "GET /hello HTTP/1.1\nHost: x\n\n", okReply("hello", true), false},
        {"unknown path", "GET /missing HTTP/1.1\r\n\r\n", kNotFound, true},
        {"options left to the core", "OPTIONS * HTTP/1.1\r\n\r\n", kOptionsReply, true},
        {"unknown method", "FETCH / HTTP/1.1\r\n\r\n", kBadRequest, true},
        {"version without HTTP/", "GET / FTP/1.1\r\n\r\n", kBadRequest, true},
        {"tab in the head", "GET\t/ HTTP/1.1\r\n\r\n", kBadRequest, true},
        {"control byte in a header", std::string("GET / HTTP/1.1\r\nX: a\x01\r\n\r\n"), kBadRequest, true},
        {"uri without slash", "GET hello HTTP/1.1\r\n\r\n", kBadRequest, true},
        {"status line instead of request", "HTTP/1.1 200 OK\r\n\r\n", kBadRequest, true},
        {"same length twice", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
         echoOf("method=POST uri=/echo query=(none) version=1.1 headers=2 body=abc", true), false},
        {"version 2.0", "GET /hello HTTP/2.0\r\n\r\n", kBadVersion, true},
        {"version 0.9", "GET /hello HTTP/0.9\r\n\r\n", kBadVersion, true},
        {"negative length", "POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\n", kBadRequest, true},
        {"length not a number", "POST /echo HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", kBadRequest, true},
        {"length with a sign", "POST /echo HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", kBadRequest, true},
        {"length beyond any number", "POST /echo HTTP/1.1\r\ncontent-length: 99999999999999999999999\r\n\r\n",
         kBadRequest, true},
        {"two lengths that disagree",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", kBadRequest, true},
        {"body beyond the limit", "POST /echo HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", kTooLarge, true},
        {"error reply status of 401 phrase", "GET /status401 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 401 Server Error\r\nContent-Length: 0\r\n\r\n", false},
        {"chunked reply ended by the core", "GET /chunked HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrontEnd frontEnd;
        // Adds "/status401" in front of the default routes; laterReady is false, so nothing here
        // defers.
        frontEnd.respond = [](WebConnection* connection, int event) {
            if (event == kWebRequest && std::string(connection->uri) == "/status401") {
                writeStatusLine(connection, 401);
                writeHeader(connection, "Content-Length", "0");
                writeBytes(connection, "\r\n", 2);
                return kWebDone;
            }
            return answerTestRoutes(connection, event, false);
        };
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        EXPECT_EQ(exchange(server, client, c.request), c.reply);
        // A close is expected exactly for the replies the core sends itself, whether errors or
        // OPTIONS.
        EXPECT_EQ(client.closed, c.closes);
    }
}

TEST(WebServerHttpTest, DecodesAndCleansTheUri) {
    // Percent escapes are decoded but '+' stays a plus, and malformed escapes stay as they are.
    // ".." segments are removed even when they arrive encoded as %2e. Repeated slashes and
    // backslashes collapse, the query is split at the first '?', and leading spaces are skipped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /echo/a%2Fb HTTP/1.1", "method=GET uri=/echo/a/b query=(none) version=1.1"},
        {"GET /echo?y=1 HTTP/1.0", "method=GET uri=/echo query=y=1 version=1.0"},
        {"GET /echo/x+y%41%6a HTTP/1.1", "method=GET uri=/echo/x+yAj query=(none) version=1.1"},
        {"GET /echo/%zz%4 HTTP/1.1", "method=GET uri=/echo/%zz%4 query=(none) version=1.1"},
        {"GET /echo/a/../b HTTP/1.1", "method=GET uri=/echo/a/b query=(none) version=1.1"},
        {"GET //echo\\\\x/./y HTTP/1.1", "method=GET uri=/echo\\x/./y query=(none) version=1.1"},
        {"GET /echo/%2e%2e/%2E%2E/etc HTTP/1.1", "method=GET uri=/echo/etc query=(none) version=1.1"},
        {"GET /echo?a=1?b=2 HTTP/1.1", "method=GET uri=/echo query=a=1?b=2 version=1.1"},
        {"  GET   /echo   HTTP/1.1", "method=GET uri=/echo query=(none) version=1.1"},
    };
    for (const auto& [line, description] : cases) {
        SCOPED_TRACE(line);
        TestFrontEnd frontEnd;
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        client.send(line + "\r\nConnection: close\r\n\r\n");
        std::string reply = awaitClose(server, client);
        // "headers=1" counts the Connection: close header added above, which also makes awaitClose
        // return the whole reply.
        EXPECT_NE(reply.find(description + " headers=1 body="), std::string::npos) << reply;
    }
}

TEST(WebServerHttpTest, ShowsAtMostThirtyHeaders) {
    TestFrontEnd frontEnd;
    std::vector<std::string> seen;
    frontEnd.respond = [&](WebConnection* connection, int event) {
        if (event == kWebRequest) {
            for (int i = 0; i < connection->headerCount; ++i) {
                seen.push_back(std::string(connection->headers[i].name) + "=" + connection->headers[i].value);
            }
        }
        return answerTestRoutes(connection, event, false);
    };
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    std::string request = "GET /echo HTTP/1.1\r\n";
    // 31 headers go out with two spaces after each colon; the front end should see only the first
    // 30, with the spaces trimmed, as in "H1=v1".
    for (int i = 1; i <= 31; ++i) request += "H" + std::to_string(i) + ":  v" + std::to_string(i) + "\r\n";
    client.send(request + "\r\n");
    // Twenty bytes are enough to know the request was handled, because `seen` is filled in the
    // same step that writes the reply.
    std::string reply = awaitBytes(server, client, 20);
    ASSERT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen.front(), "H1=v1");
    EXPECT_EQ(seen.back(), "H30=v30");
    EXPECT_NE(reply.find(" headers=30 "), std::string::npos);
}

TEST(WebServerHttpTest, KeepsConnectionsAliveByVersionAndHeader) {
    struct KeepCase {
        const char* request;
        bool open;
    };
    // HTTP/1.0 keeps the connection only with keep-alive, matched without regard to case. HTTP/1.1
    // keeps it unless the Connection header says close or upgrade.
    const std::vector<KeepCase> cases = {
        {"GET /hello HTTP/1.0\r\n\r\n", false},
        {"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /hello HTTP/1.0\r\nconnection: Keep-Alive\r\n\r\n", true},
        {"GET /hello HTTP/1.1\r\n\r\n", true},
        {"GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET /hello HTTP/1.1\r\nConnection: upgrade\r\n\r\n", false},
        {"POST /hello HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", true},
        {"POST /hello HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", false},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.request);
        TestFrontEnd frontEnd;
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        client.send(c.request);
        std::string first = okReply("hello", c.open);
        EXPECT_EQ(awaitBytes(server, client, first.size()), first);
        if (c.open) {
            // A second request answered on the same connection shows it really stayed open.
            client.send("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(awaitClose(server, client), first + okReply("hello", false));
        } else {
            awaitClose(server, client);
            EXPECT_TRUE(client.closed);
            EXPECT_EQ(client.received, first);
        }
    }
}

TEST(WebServerHttpTest, AnswersPipelinedRequestsInOrder) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    // All three requests go in one send. The replies must come back in order, and the POST's
    // 4-byte body must not be read as part of the next head.
    client.send(
        "GET /echo?n=1 HTTP/1.1\r\n\r\n"
        "POST /echo?n=2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
        "GET /echo?n=3 HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string expected = echoOf("method=GET uri=/echo query=n=1 version=1.1 headers=0 body=", true) +
                           echoOf("method=POST uri=/echo query=n=2 version=1.1 headers=1 body=body", true) +
                           echoOf("method=GET uri=/echo query=n=3 version=1.1 headers=1 body=", false);
    EXPECT_EQ(awaitClose(server, client), expected);
    EXPECT_EQ(frontEnd.count(kWebRequest), 3);
}

TEST(WebServerHttpTest, WaitsForTheWholeBodyThenServesWhatFollows) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
    // With only 5 of the 10 body bytes sent, neither a request nor any reply may appear.
    settle(server, client);
    EXPECT_EQ(frontEnd.count(kWebRequest), 0);
    EXPECT_EQ(client.received, "");
    client.send("56789GET /hello HTTP/1.1\r\n\r\n");
    std::string expected =
        echoOf("method=POST uri=/echo query=(none) version=1.1 headers=1 body=0123456789", true) +
        okReply("hello", true);
    EXPECT_EQ(awaitBytes(server, client, expected.size()), expected);
    EXPECT_FALSE(client.closed);
}

TEST(WebServerHttpTest, SendsContinueBeforeTheBodyIsRead) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    // The Expect value is matched without regard to case. The interim reply must come before the
    // body is sent, and the request is handed to the front end only once the body has arrived;
    // "headers=2" counts Expect.
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-Continue\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(awaitBytes(server, client, interim.size()), interim);
    EXPECT_EQ(frontEnd.count(kWebRequest), 0);
    client.send("abc");
    std::string expected =
        interim + echoOf("method=POST uri=/echo query=(none) version=1.1 headers=2 body=abc", true);
    EXPECT_EQ(awaitBytes(server, client, expected.size()), expected);
}

TEST(WebServerHttpTest, HoldsFollowingRequestsUntilADeferredReplyEnds) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /later HTTP/1.1\r\n\r\n");
    settle(server, client);
    client.send("GET /hello HTTP/1.1\r\n\r\nGET /missing HTTP/1.1\r\n\r\n");
    settle(server, client);
    // While "/later" is pending, the requests that follow are buffered and not handed to the front
    // end.
    EXPECT_EQ(client.received, "");
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);

    frontEnd.laterReady = true;
    // The finished deferred reply closes the connection, and says so; nothing was written into it.
    EXPECT_EQ(awaitClose(server, client), okReply("later", false));
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);
    EXPECT_EQ(frontEnd.count(kWebClose), 1);
}

TEST(WebServerHttpTest, CutsOffAClientThatSendsTooMuchAheadOfItsReply) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /later HTTP/1.1\r\n\r\n");
    settle(server, client);
    // More than the head and body limits together, sent while a reply is still pending. The large
    // bound on steps gives that much data time to drain.
    client.send(std::string(kMaxHeadBytes + kMaxBodyBytes + 1, 'x'));
    stepUntil(
        server, client, [&] { return client.closed; }, 5000);
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(client.received, "");
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);
    EXPECT_EQ(frontEnd.count(kWebClose), 1);
}

TEST(WebServerHttpTest, RejectsAnUnfinishedHeadBeyondItsLimit) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /hello HTTP/1.1\r\nX-Filler: " + std::string(kMaxHeadBytes, 'a'));
    // The head never ends and passes kMaxHeadBytes, so the core answers 413 without handing over a
    // request.
    EXPECT_EQ(awaitClose(server, client), kTooLarge);
    EXPECT_EQ(frontEnd.count(kWebRequest), 0);
}

TEST(WebServerHttpTest, TakesABodyOfExactlyTheLimit) {
    TestFrontEnd frontEnd;
    int bodyLength = -1;
    frontEnd.respond = [&](WebConnection* connection, int event) {
        if (event == kWebRequest) bodyLength = connection->contentLength;
        // "done" goes out raw, with no status line; the core passes it through unchanged.
        return event == kWebRequest ? (writeBytes(connection, "done", 4), kWebDone) : kWebNotHandled;
    };
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n" +
                std::string(kMaxBodyBytes, 'b'));
    stepUntil(
        server, client, [&] { return client.received.size() >= 4; }, 5000);
    EXPECT_EQ(client.received, "done");
    EXPECT_EQ(bodyLength, kMaxBodyBytes);
}

TEST(WebServerHttpTest, ClosesInsteadOfSendingAReplyWithAHole) {
    TestFrontEnd frontEnd;
    frontEnd.respond = [](WebConnection* connection, int event) {
        if (event != kWebRequest) return kWebNotHandled;
        // A send buffer that cannot take more: its length leaves no room below the 32-bit limit.
        ByteBuffer& toSend = connection->socketConnection->toSend;
        int32_t savedLength = toSend.length;
        // With the length this close to INT32_MAX, six more bytes cannot fit. The length is put
        // back afterwards so the buffer again matches its real contents.
        toSend.length = INT32_MAX - 2;
        writeBytes(connection, "abcdef", 6);
        toSend.length = savedLength;
        return kWebDone;
    };
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /x HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n");
    // Instead of a partial reply the connection is closed with nothing sent, and the second
    // pipelined request is never handed over.
    EXPECT_EQ(awaitClose(server, client), "");
    EXPECT_EQ(frontEnd.count(kWebRequest), 1);
}

TEST(WebServerHttpTest, LetsTheFrontEndAnswerErrorsItself) {
    TestFrontEnd frontEnd;
    int status = 0;
    frontEnd.respond = [&](WebConnection* connection, int event) {
        // Only kWebHttpError is handled, so the core's 404 text is replaced by the front end's own
        // bytes, and connection->status shows which error it was.
        if (event != kWebHttpError) return kWebNotHandled;
        status = connection->status;
        writeBytes(connection, "own", 3);
        return kWebDone;
    };
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    EXPECT_EQ(exchange(server, client, "GET /nothing HTTP/1.1\r\n\r\n"), "own");
    EXPECT_EQ(status, 404);
}

}  // namespace
