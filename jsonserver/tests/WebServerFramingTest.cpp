// Where a request's body ends, as the core reads it: a request whose end cannot be told from what
// follows is refused and its connection closed, so nothing hidden in a body is ever served as a
// request of its own; replies to HEAD end with their header block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebServerHarness.h"
#include "jsonserver/tests/support/RequestText.h"

using testsupport::chunked;
using testsupport::fillerHeaders;

namespace {

// Exact bytes of an error reply from the core: status line, length, text/plain and a body
// repeating code and phrase with a newline, with no Connection header; for 400 the body is "400
// Bad Request\n", 16 bytes.
std::string errorReply(int code, const std::string& phrase) {
    const std::string body = std::to_string(code) + " " + phrase + "\n";
    return "HTTP/1.1 " + std::to_string(code) + " " + phrase +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/plain\r\n\r\n" +
           body;
}

const std::string kBadRequest = errorReply(400, "Bad Request");
const std::string kNotImplemented = errorReply(501, "Not Implemented");

// The echo route's reply, whose body describes the request as the front end received it.
std::string echoReply(const std::string& description, bool keepAlive) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(description.size()) +
           "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n" + description;
}

// A request of its own, hidden where a body stands.
const std::string kInner = "GET /echo?inner HTTP/1.1\r\nConnection: close\r\n\r\n";

struct FramingCase {
    const char* name;
    std::string request;
    std::string reply;  // everything the client receives up to the close
    int delivered;      // requests the front end was handed
};

// Any Transfer-Encoding gives 501 and any malformed or disagreeing Content-Length gives 400, even
// past the thirtieth header, without the front end being handed the request; the body's inner
// request never gets a reply of its own. In the first valid case the echo reports headers=30
// though 32 header lines were sent, while the length after them still frames the body.
TEST(WebServerFramingTest, RefusesEveryRequestWhoseEndCannotBeToldAndNeverServesWhatItsBodyHides) {
    const std::string post = "POST /echo HTTP/1.1\r\n";
    const std::vector<FramingCase> cases = {
        {"chunked body holding a request, with a length too",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + chunked(kInner), kNotImplemented,
         0},
        {"transfer coding alone", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kInner),
         kNotImplemented, 0},
        {"any transfer coding", post + "transfer-encoding: identity\r\nContent-Length: 3\r\n\r\nabc",
         kNotImplemented, 0},
        {"transfer coding after the thirtieth header",
         post + fillerHeaders(30) + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kInner), kNotImplemented,
         0},
        {"lengths that disagree", post + "Content-Length: 3\r\nContent-Length: 30\r\n\r\nabc", kBadRequest,
         0},
        {"lengths that disagree across the thirtieth header",
         post + "Content-Length: 3\r\n" + fillerHeaders(30) + "Content-Length: 4\r\n\r\nabcd", kBadRequest,
         0},
        {"length with a plus sign", post + "Content-Length: +4\r\n\r\nabcd", kBadRequest, 0},
        {"length in hexadecimal", post + "Content-Length: 0x4\r\n\r\nabcd", kBadRequest, 0},
        {"two numbers in a length", post + "Content-Length: 4 4\r\n\r\nabcd", kBadRequest, 0},
        {"a list of lengths", post + "Content-Length: 4, 4\r\n\r\nabcd", kBadRequest, 0},
        {"negative length", post + "Content-Length: -1\r\n\r\n", kBadRequest, 0},
        {"empty length", post + "Content-Length: \r\n\r\nabcd", kBadRequest, 0},
        {"blank before the colon", post + "Content-Length : 4\r\n\r\nabcd", kBadRequest, 0},
        {"header line without a colon", post + "Content-Length 4\r\n\r\nabcd", kBadRequest, 0},
        {"folded header line", post + "X-A: 1\r\n Content-Length: 4\r\n\r\nabcd", kBadRequest, 0},
        {"carriage return inside a line", post + "X-A: 1\rContent-Length: 4\r\n\r\nabcd", kBadRequest, 0},
        // Read where it stands: the body is the inner request's bytes, not a request.
        {"length after the thirtieth header",
         post + "Connection: close\r\n" + fillerHeaders(30) +
             "Content-Length: " + std::to_string(kInner.size()) + "\r\n\r\n" + kInner,
         echoReply("method=POST uri=/echo query=(none) version=1.1 headers=30 body=" + kInner, false), 1},
        {"the same length twice",
         post + "Content-Length: " + std::to_string(kInner.size()) + "\r\ncontent-length: " +
             std::to_string(kInner.size()) + "\r\nConnection: close\r\n\r\n" + kInner,
         echoReply("method=POST uri=/echo query=(none) version=1.1 headers=3 body=" + kInner, false), 1},
    };
    // Each case gets its own front end, server and client, so a close in one case cannot reach the
    // next.
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrontEnd frontEnd;
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        client.send(c.request);
        EXPECT_EQ(awaitClose(server, client), c.reply);
        EXPECT_TRUE(client.closed);
        // delivered counts kWebRequest events: 0 where the core refuses the request itself, 1
        // where the inner request is read as body bytes only.
        EXPECT_EQ(frontEnd.count(kWebRequest), c.delivered);
    }
}

// Absolute-form targets with http or https in any case lose scheme and host, and %2F is decoded in
// the path; an empty host, another scheme, or a tab in the request line is refused with 400. Tabs
// around a header value are dropped and one inside it is kept.
TEST(WebServerFramingTest, TakesAbsoluteFormTargetsAndTabsAroundHeaderValues) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"GET http://127.0.0.1:8080/echo?x=1 HTTP/1.1\r\nConnection: close\r\n\r\n",
         echoReply("method=GET uri=/echo query=x=1 version=1.1 headers=1 body=", false)},
        {"GET HTTPS://example.org/echo/a%2Fb HTTP/1.1\r\nConnection: close\r\n\r\n",
         echoReply("method=GET uri=/echo/a/b query=(none) version=1.1 headers=1 body=", false)},
        {"GET http://h/hello HTTP/1.1\r\nConnection: close\r\n\r\n", echoReply("hello", false)},
        {"GET http:///echo HTTP/1.1\r\n\r\n", kBadRequest},
        {"GET ftp://h/echo HTTP/1.1\r\n\r\n", kBadRequest},
        {"POST /echo HTTP/1.1\r\nContent-Length:\t3\t\r\nConnection:\tclose\r\n\r\nabc",
         echoReply("method=POST uri=/echo query=(none) version=1.1 headers=2 body=abc", false)},
        {"GET /echo HTTP/1.1\r\nX-Tab: a\tb \t\r\nConnection: close\r\n\r\n",
         echoReply("method=GET uri=/echo query=(none) version=1.1 headers=2 body=", false)},
        {"GET /echo\tHTTP/1.1\r\n\r\n", kBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        TestFrontEnd frontEnd;
        std::string tabValue;
        // Records the X-Tab value the core hands over, then answers as the test routes do.
        frontEnd.respond = [&](WebConnection* connection, int event) {
            if (event == kWebRequest) {
                const char* value = requestHeader(connection, "X-Tab");
                if (value != nullptr) tabValue = value;
            }
            return answerTestRoutes(connection, event, false);
        };
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        client.send(c.request);
        EXPECT_EQ(awaitClose(server, client), c.reply);
        if (c.request.find("X-Tab") != std::string::npos) {
            EXPECT_EQ(tabValue, "a\tb");
        }
    }
}

// Each HEAD is followed by a GET on the same connection: replies that keep it open must be
// followed by exactly the full hello reply, and replies that close it end with their header block,
// leaving the GET unanswered.
TEST(WebServerFramingTest, RepliesToHeadEndWithTheirHeaderBlockAndTheNextRequestIsAnsweredAfterThem) {
    struct Case {
        const char* name;
        std::string request;
        std::string head;  // the reply's header block
        bool closes;
    };
    const std::string hello = echoReply("hello", true);
    const std::string notFound = errorReply(404, "Not Found");
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<Case> cases = {
        {"a reply with its length", "HEAD /hello HTTP/1.1\r\n\r\n", hello.substr(0, hello.size() - 5), false},
        {"a chunked reply", "HEAD /chunked HTTP/1.1\r\n\r\n", chunkedHead, false},
        {"a reply sent by reference", "HEAD /shared HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 6\r\n\r\n", false},
        {"a deferred reply", "HEAD /later HTTP/1.1\r\n\r\n",
         echoReply("later", false).substr(0, echoReply("later", false).size() - 5), true},
        {"the core's 404", "HEAD /missing HTTP/1.1\r\n\r\n",
         notFound.substr(0, notFound.find("\r\n\r\n") + 4), true},
        {"the core's 400", "HEAD /echo HTTP/1.1\r\nContent-Length: x\r\n\r\n",
         kBadRequest.substr(0, kBadRequest.find("\r\n\r\n") + 4), true},
        {"the core's 501", "HEAD /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         kNotImplemented.substr(0, kNotImplemented.find("\r\n\r\n") + 4), true},
    };
    const std::string next = "GET /hello HTTP/1.1\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrontEnd frontEnd;
        frontEnd.laterReady = true;
        TestServer server(frontEnd);
        LoopbackClient client(server.port());
        client.send(c.request + next);
        if (c.closes) {
            EXPECT_EQ(awaitClose(server, client), c.head);
            continue;
        }
        // Whatever the front end wrote after the header block would be read as the next reply.
        EXPECT_EQ(awaitBytes(server, client, c.head.size() + hello.size()), c.head + hello);
        // Waits for anything written late, so bytes sent after the expected replies would show in
        // received.
        settle(server, client);
        EXPECT_EQ(client.received, c.head + hello);
        EXPECT_FALSE(client.closed);
    }
}

// The interim 100 Continue comes first; once the two-byte body "hi" and the GET arrive, the HEAD's
// own header block follows, then the full hello reply, so the interim's empty line does not end
// the HEAD reply.
TEST(WebServerFramingTest, AnInterimContinueDoesNotEndTheHeaderBlockOfAReplyToHead) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("HEAD /hello HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(awaitBytes(server, client, interim.size()), interim);
    client.send("hiGET /hello HTTP/1.1\r\n\r\n");
    const std::string hello = echoReply("hello", true);
    const std::string expected = interim + hello.substr(0, hello.size() - 5) + hello;
    EXPECT_EQ(awaitBytes(server, client, expected.size()), expected);
}

}  // namespace
