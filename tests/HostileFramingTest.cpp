// Request framing on the running binary's web and Vadez-E ports, as a proxy in front of them or a
// hostile client would try it: a request hidden in a body must never be answered as one of its
// own, a head whose body cannot be told from what follows is refused and its connection closed,
// and a reply to HEAD is its header block alone, so the next reply on the connection reads right.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "jsonserver/tests/support/RequestText.h"
#include "support/BaseStationFile.h"
#include "support/HttpExchange.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;

namespace {

const std::string kVersionRequest = R"({"req":"getStats","data":{"statsType":"ver"}})";

// skyloom with its web port, a pictures directory with one photograph, and a Vadez-E port.
class FramingServer {
  public:
    FramingServer() {
        std::ofstream(dir.path("4CA123.jpg"), std::ios::binary) << std::string(100000, 'j');
        process = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--web", std::to_string(webPort), "--pictures", dir.str(), "--globes",
                                     std::to_string(globesPort) + ":table:STN1"});
        EXPECT_TRUE(process->waitForOutput("GlobeS(" + std::to_string(globesPort))) << process->output();
        HttpConnection probe(webPort);
        EXPECT_EQ(probe.exchange(httpGet("/")).status, 200);
    }
    ~FramingServer() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(std::chrono::seconds(20)), 0) << process->output();
    }

    TempDir dir;
    const int webPort = freeTcpPort();
    const int globesPort = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
};

struct FramingCase {
    const char* name;
    std::string request;
    int status;  // of the one reply
};

}  // namespace

TEST(HostileFramingTest, ARequestHiddenInABodyIsNeverAnsweredAndAnUnframedHeadClosesItsConnection) {
    FramingServer server;
    const std::string inner = httpPostJson(kVersionRequest);
    const std::string post = "POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::vector<FramingCase> cases = {
        {"chunked body holding a request, with a length too",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + chunked(inner), 501},
        {"transfer coding alone", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(inner), 501},
        {"transfer coding after the thirtieth header line",
         post + fillerHeaders(30) + "Transfer-Encoding: chunked\r\n\r\n" + chunked(inner), 501},
        {"length after the thirtieth header line, its body a request",
         post + "Connection: close\r\n" + fillerHeaders(30) +
             "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
         200},
        {"two different lengths", post + "Content-Length: 4\r\nContent-Length: 0\r\n\r\n" + inner, 400},
        {"two different lengths across the thirtieth header line",
         post + "Content-Length: 0\r\n" + fillerHeaders(30) + "Content-Length: 4\r\n\r\n" + inner, 400},
        {"length +4", post + "Content-Length: +4\r\n\r\n" + inner, 400},
        {"length 0x4", post + "Content-Length: 0x4\r\n\r\n" + inner, 400},
        {"length 4 4", post + "Content-Length: 4 4\r\n\r\n" + inner, 400},
        {"length -1", post + "Content-Length: -1\r\n\r\n" + inner, 400},
        {"empty length", post + "Content-Length: \r\n\r\n" + inner, 400},
        {"blank before the colon", post + "Content-Length : 0\r\n\r\n" + inner, 400},
        {"bare carriage return", post + "X-A: 1\rContent-Length: 0\r\n\r\n" + inner, 400},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(server.webPort);
        ASSERT_TRUE(connection.send(c.request));
        const HttpReply reply = connection.next();
        ASSERT_TRUE(reply.complete) << connection.buffer;
        EXPECT_EQ(reply.status, c.status);
        // The one reply, then the close: nothing for the request in the body.
        EXPECT_TRUE(connection.closedByPeer());
        EXPECT_EQ(connection.buffer, "");
        if (c.status == 200) {
            EXPECT_NE(reply.body.find("Can't parse json"), std::string::npos) << reply.body;
        }
    }
}

TEST(HostileFramingTest, RepliesToHeadCarryNoBodyOnEitherPortAndTheNextReplyReadsRight) {
    FramingServer server;
    struct HeadCase {
        const char* name;
        int port;
        std::string path;
        int status;
        std::string next;  // the request after it on the same connection
        int nextStatus;
    };
    const std::vector<HeadCase> cases = {
        {"/json", server.webPort, "/json", 200, httpPostJson(kVersionRequest), 200},
        {"the embedded page", server.webPort, "/", 200, httpGet("/"), 200},
        {"a served photograph", server.webPort, "/img/aircrafts/4CA123.jpg", 200, httpGet("/"), 200},
        {"a path nothing serves", server.webPort, "/nothing", 404, "", 0},
        {"the Vadez-E table", server.globesPort, "/table", 403, httpGet("/table"), 200},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(c.port);
        ASSERT_TRUE(connection.send("HEAD " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + c.next));
        const HttpReply head = connection.next(true);
        ASSERT_TRUE(head.complete);
        EXPECT_EQ(head.status, c.status);
        EXPECT_NE(head.header("Content-Length"), "(none)");
        if (c.next.empty()) {
            // The core's own error reply: no body, and the connection closes.
            EXPECT_TRUE(connection.closedByPeer());
            EXPECT_EQ(connection.buffer, "");
            continue;
        }
        // A body after the header block would be read here as the start of the next reply.
        const HttpReply next = connection.next();
        ASSERT_TRUE(next.complete) << connection.buffer.substr(0, 200);
        EXPECT_EQ(next.status, c.nextStatus);
        EXPECT_EQ(std::to_string(next.body.size()), next.header("Content-Length"));
    }
}

TEST(HostileFramingTest, TakesAbsoluteFormTargetsAndTabsInHeaderValues) {
    FramingServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.webPort);
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"absolute-form page", "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200},
        {"absolute-form /json",
         "POST http://" + host + "/json HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: " + std::to_string(kVersionRequest.size()) + "\r\n\r\n" + kVersionRequest,
         200},
        {"tab around a value", "GET / HTTP/1.1\r\nHost:\t" + host + "\t\r\nAccept:\ttext/html,\t*/*\r\n\r\n",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(server.webPort);
        const HttpReply reply = connection.exchange(c.request);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.status, c.status);
        // The connection stays usable.
        EXPECT_EQ(connection.exchange(httpGet("/")).status, 200);
    }
    HttpConnection connection(server.webPort);
    EXPECT_NE(connection
                  .exchange("POST http://" + host + "/json HTTP/1.1\r\nContent-Length: " +
                            std::to_string(kVersionRequest.size()) + "\r\n\r\n" + kVersionRequest)
                  .body.find("\"status\":\"OK\""),
              std::string::npos);
}
