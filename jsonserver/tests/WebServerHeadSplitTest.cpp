// Where a request head ends, however the network cuts the stream: every split of a head gives
// the same requests and replies as the head delivered whole, and finding the end of a head that
// trickles in costs about one look at each byte, not a look at all of it at every receive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jsonserver/core/WebServer.h"
#include "jsonserver/tests/support/DetachedConnection.h"
#include "jsonserver/tests/support/RequestText.h"

namespace {

// A look at a head may go through again the last two bytes of the look before.
constexpr int64_t kLookedAgain = 2;

// The requests the front end was handed, one line each, for the run in progress.
std::string handed;

int answerWithUri(WebConnection* connection, int event) {
    if (event != kWebRequest) return kWebNotHandled;
    handed += std::string(connection->method) + " " + connection->uri +
              " headers=" + std::to_string(connection->headerCount) +
              " body=" + std::string(connection->content, static_cast<size_t>(connection->contentLength)) +
              "\n";
    const std::string body = connection->uri;
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Length", std::to_string(body.size()).c_str());
    writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, body.data(), static_cast<int>(body.size()));
    return kWebDone;
}

struct Delivery {
    std::string requests;  // what the front end was handed
    std::string output;    // everything written to the client
    bool closing = false;  // the connection is to be closed
    int64_t looked = 0;    // bytes the core looked through for ends of heads
    int64_t receives = 0;

    bool operator==(const Delivery& other) const {
        return requests == other.requests && output == other.output && closing == other.closing;
    }
};

// Delivers the bytes cut at the given offsets (ascending), one receive per piece.
Delivery deliverCut(const std::string& bytes, const std::vector<size_t>& cuts) {
    handed.clear();
    WebServer server{};
    SocketConnection* connection = acceptDetachedConnection(server, answerWithUri, nullptr);
    Delivery run;
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size() && !(connection->flags & kFlagCloseNow); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        int n = static_cast<int>(end - start);
        EXPECT_EQ(byteBufferAppend(&connection->received, bytes.data() + start, n), n);
        start = end;
        ++run.receives;
        handleConnectionEvent(connection, kSocketReceived, &n);
        run.output.append(connection->toSend.data, static_cast<size_t>(connection->toSend.length));
        consumeOutput(connection, connection->unsent);  // as if sent
        handleConnectionEvent(connection, kSocketSent, nullptr);
    }
    run.closing = (connection->flags & (kFlagCloseNow | kFlagCloseAfterSend)) != 0;
    run.looked = server.headBytesLooked;
    run.requests = handed;
    destroySocketConnection(connection);
    return run;
}

std::vector<size_t> everyByte(size_t size) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i) cuts.push_back(i);
    return cuts;
}

// Each receive adds its own bytes and a second look at the two before them; each request begun
// in what was left behind another starts a look of its own.
void expectLookedAboutOnce(const Delivery& run, const std::string& bytes) {
    const int64_t requests = static_cast<int64_t>(std::count(run.requests.begin(), run.requests.end(), '\n'));
    EXPECT_LE(run.looked, static_cast<int64_t>(bytes.size()) + kLookedAgain * (run.receives + requests + 1));
}

struct SplitCase {
    const char* name;
    std::string bytes;
    std::string requests;  // handed to the front end, whatever the split
    bool refused;          // the core answered 400 and closes
};

const std::string kBadRequestStart = "HTTP/1.1 400 Bad Request\r\n";

TEST(WebServerHeadSplitTest, EverySplitOfTheStreamGivesTheSameRequestsAndRepliesAsTheWholeStream) {
    const std::string getA = "GET /a HTTP/1.1\r\n";
    const std::vector<SplitCase> cases = {
        {"carriage returns and line feeds", getA + "Host: x\r\n\r\n", "GET /a headers=1 body=\n", false},
        {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", "GET /a headers=1 body=\n", false},
        {"ended by a line feed, a carriage return and a line feed", "GET /a HTTP/1.1\nHost: x\n\r\n",
         "GET /a headers=1 body=\n", false},
        {"ended by a carriage return and two line feeds", getA + "Host: x\r\n\n", "GET /a headers=1 body=\n",
         false},
        {"an empty line before the request line", "\r\n" + getA + "\r\n", "GET /a headers=0 body=\n", false},
        {"unfinished", getA + "Host: x\r\n", "", false},
        {"unfinished at a carriage return", getA + "Host: x\r\n\r", "", false},
        {"a lone carriage return inside a line", getA + "X-A: 1\rB: 2\r\n\r\n", "", true},
        {"a carriage return before another", getA + "X-A: 1\r\r\n\r\n", "", true},
        {"a carriage return ending an empty line before another", getA + "\r\r", "", true},
        {"a carriage return after a line feed, then no line feed", "GET /a HTTP/1.1\n\rX-A: 1\r\n\r\n", "",
         true},
        {"a control byte late in the head", getA + "Host: x\r\nX-B: \x01\r\n\r\n", "", true},
        {"a zero byte in the head", getA + std::string("X-B: a\0b\r\n\r\n", 12), "", true},
        {"a delete byte right before the end", getA + "X-B: a\x7f\r\n\r\n", "", true},
        {"a lone empty line", "\n\n", "", true},
        {"a control byte right behind a head", getA + "\r\n\x02", "GET /a headers=0 body=\n", true},
        {"three heads in a row", getA + "\r\nGET /b HTTP/1.1\n\nGET /c HTTP/1.1\r\nConnection: close\r\n\r\n",
         "GET /a headers=0 body=\nGET /b headers=0 body=\nGET /c headers=1 body=\n", false},
        {"a head behind a body",
         "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
         "POST /a headers=1 body=hello\nGET /b headers=1 body=\n", false},
        {"a head behind a body that ends in a line feed",
         "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n\r\nGET /b HTTP/1.1\n\n",
         "POST /a headers=1 body=\r\n\nGET /b headers=0 body=\n", false},
        {"a control byte in a head behind a body",
         "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\n\nGET /b HTTP/1.1\r\nX: \x03\r\n\r\n",
         "POST /a headers=1 body=\n\n", true},
        {"a long head", getA + testsupport::fillerHeaders(200) + "\r\n", "GET /a headers=30 body=\n", false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Delivery whole = deliverCut(c.bytes, {});
        EXPECT_EQ(whole.requests, c.requests);
        EXPECT_EQ(whole.output.find(kBadRequestStart) != std::string::npos, c.refused);
        EXPECT_EQ(whole.closing, c.refused || c.bytes.find("close") != std::string::npos);

        const Delivery byteByByte = deliverCut(c.bytes, everyByte(c.bytes.size()));
        EXPECT_TRUE(byteByByte == whole) << byteByByte.requests << byteByByte.output;
        expectLookedAboutOnce(byteByByte, c.bytes);
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Delivery inTwo = deliverCut(c.bytes, {cut});
            EXPECT_TRUE(inTwo == whole) << inTwo.requests << inTwo.output;
            expectLookedAboutOnce(inTwo, c.bytes);
        }
    }
}

TEST(WebServerHeadSplitTest, LooksAtEachByteOfAHeadThatTricklesInAFewTimesAtMost) {
    // Nearly the largest head taken, sent a byte at a time and in small pieces: looked at from its
    // start at every receive, its bytes would be looked at some hundred million times.
    std::string head = "GET /a HTTP/1.1\r\n" + testsupport::fillerHeaders(700);
    head += "X-Last: " + std::string(kMaxHeadBytes - 100 - head.size(), 'a') + "\r\n\r\n";
    ASSERT_LT(head.size(), static_cast<size_t>(kMaxHeadBytes));
    ASSERT_GT(head.size(), static_cast<size_t>(kMaxHeadBytes) - 200);
    for (size_t piece : {1, 3, 100, 2048}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        std::vector<size_t> cuts;
        for (size_t cut = piece; cut < head.size(); cut += piece) cuts.push_back(cut);
        const Delivery run = deliverCut(head, cuts);
        EXPECT_EQ(run.requests, "GET /a headers=30 body=\n");
        EXPECT_GE(run.looked, static_cast<int64_t>(head.size()));
        EXPECT_LE(run.looked, static_cast<int64_t>(head.size()) + kLookedAgain * run.receives);
    }
}

}  // namespace
