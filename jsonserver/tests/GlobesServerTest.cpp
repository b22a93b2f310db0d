/*
 * Tests the globes server's HTTP handler, which answers a GET of its table path with one
 * colon-separated line per recently heard aircraft. Most tests run the handler inside a test web
 * server they step themselves, on a clock set through fakeNow, and fill the globe table directly
 * with DF 11 all-call replies. Replies are awaited by byte count or connection close. The last
 * tests start the server on its own thread and port and fetch with a blocking socket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "WebServerHarness.h"
#include "core/aircraft/Stats.h"
#include "core/app/Application.h"
#include "core/globe/GlobeTable.h"
#include "core/model/ModesData.h"
#include "jsonserver/globes/GlobesServer.h"

namespace {

// Shared by every test in this file; the fixture resets it so each TEST_F starts at the same
// second, whatever earlier tests advanced it by.
time_t fakeNow = 1700000000;
time_t fakeClock() {
    return fakeNow;
}

// A DF 11 reply carrying only the CA field, with set() marking CA as present; time is the heard
// time from which the table ages each line.
ModesData allCall(uint32_t icao, uint32_t time) {
    ModesData data;
    data.DF = 11;
    data.ICAO = icao;
    data.TIMESTAMP = time;
    data.CA = 5;
    data.set(ModesField::CA);
    return data;
}

// The globes server's handler behind a core instance stepped by the test itself, on a clock of the test's.
struct GlobesFixture : ::testing::Test {
    GlobesFixture() {
        application.globeTable = std::make_shared<GlobeTable>();
        // The fixture never calls start() on this server, so only its handler runs, inside the
        // test server.
        globes = std::make_shared<GlobesServer>(application.globeTable.get(), "table", "STN1", 0);
        // The harness owns the core's user data; the handler sees the globes server in its place.
        frontEnd.respond = [this](WebConnection* connection, int event) {
            // The handler finds its GlobesServer through the connection's user data, but the
            // harness keeps its own pointer there, so that pointer is put back after the call for
            // the harness to find on the next event.
            void* harness = connection->serverUserData;
            connection->serverUserData = globes.get();
            const int result = GlobesServer::onEvent(connection, event);
            connection->serverUserData = harness;
            return result;
        };
        server = std::make_unique<TestServer>(frontEnd);
        // Replaces the server's time source so line ages and the 60-second cutoff follow fakeNow.
        server->server->clock = fakeClock;
        fakeNow = 1700000000;
    }

    // Waits until at least expected bytes have arrived, so callers pass a count the reply is sure
    // to reach and check only what lies within it.
    std::string exchange(const std::string& request, size_t expected = 1) {
        LoopbackClient client(server->port());
        client.send(request);
        return awaitBytes(*server, client, expected);
    }

    Application application;
    std::shared_ptr<GlobesServer> globes;
    TestFrontEnd frontEnd;
    std::unique_ptr<TestServer> server;
};

// An empty result when no blank line ends the headers makes a missing header block fail the body
// comparisons rather than throw.
std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Content-Length 18 is the length of the text Invalid table name.
const char kForbidden[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\nInvalid table name";

TEST_F(GlobesFixture, AnswersTheTablePathWithOneLinePerAircraftInAddressOrder) {
    // Added out of address order, so the expected body shows the reply sorts them.
    for (uint32_t icao : {0xABCDEFu, 0x000001u, 0x40621Du})
        application.globeTable->update(allCall(icao, 1699999990));
    const std::string reply = exchange("GET /table HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string body = bodyOf(reply);
    // Everything before the body is compared, which checks that Content-Length matches the body
    // actually sent.
    ASSERT_EQ(reply.substr(0, reply.size() - body.size()),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
    // An all-call reply heard ten seconds ago: CA 5, the seen flags, the DF 11 age and the times.
    auto line = [](const std::string& icao) {
        // Fields not set here are expected empty.
        std::string fields[84];
        fields[0] = icao;
        fields[4] = "5";
        for (int f = 50; f <= 55; ++f) fields[f] = "0";
        // 10 is fakeNow minus the heard time, 1700000000 - 1699999990; field 82 holds 60 minus
        // that age in each test here: 50 now, 1 at 59 seconds old, 55 at 5 seconds.
        fields[62] = "10";
        fields[81] = "1699999990";
        fields[82] = "50";
        fields[83] = "STN1";
        std::string text = fields[0];
        for (int f = 1; f < 84; ++f) text += ":" + fields[f];
        return text + "\r\n";
    };
    EXPECT_EQ(body, line("000001") + line("40621D") + line("ABCDEF"));
}

TEST_F(GlobesFixture, AnswersAnEmptyTableWithAnEmptyBody) {
    const std::string reply = exchange("GET /table HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(GlobesFixture, RefusesEverythingButAGetOfTheTablePath) {
    const char* requests[] = {
        "GET / HTTP/1.1\r\n\r\n",
        "GET /table/ HTTP/1.1\r\n\r\n",
        "GET /Table HTTP/1.1\r\n\r\n",
        "GET /TABLE HTTP/1.1\r\n\r\n",
        "GET /tables HTTP/1.1\r\n\r\n",
        "GET /other HTTP/1.1\r\n\r\n",
        "POST /table HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
        "HEAD /table HTTP/1.1\r\n\r\n",
        "PUT /table HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
    };
    const std::string forbidden = kForbidden;
    for (const std::string request : requests) {
        // Refilled before each request so each refusal comes from the method or path, not from an
        // empty table.
        application.globeTable->update(allCall(0x123456, 1699999999));
        // A reply to HEAD is its header block alone.
        const std::string expected = request.compare(0, 5, "HEAD ") == 0
                                         ? forbidden.substr(0, forbidden.find("\r\n\r\n") + 4)
                                         : forbidden;
        EXPECT_EQ(exchange(request, expected.size()), expected) << request;
    }
}

TEST_F(GlobesFixture, TakesThePathAfterTheCoreHasDecodedIt) {
    // %61 is decoded to a, and the query is dropped before matching, so both requests reach the
    // table path.
    EXPECT_EQ(exchange("GET /t%61ble HTTP/1.1\r\n\r\n", 60).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(exchange("GET /table?x=1 HTTP/1.1\r\n\r\n", 60).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(GlobesFixture, ListsAnAircraftHeard59SecondsAgoAndDropsOneHeard60SecondsAgo) {
    // At exactly 60 seconds old a line is dropped, while at 59 seconds it is still listed, with 1
    // in the field before the station.
    application.globeTable->update(allCall(0x111111, static_cast<uint32_t>(fakeNow - 60)));
    application.globeTable->update(allCall(0x222222, static_cast<uint32_t>(fakeNow - 59)));
    const std::string body = bodyOf(exchange("GET /table HTTP/1.1\r\n\r\n", 100));
    ASSERT_EQ(body.substr(0, 7), "222222:") << body;
    EXPECT_EQ(body.find("111111"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 9), ":1:STN1\r\n");
    std::lock_guard<std::mutex> guard(application.globeTable->lock);
    // The stale entry is removed from the table itself, not only left out of the text; size() is
    // read under the table's lock.
    EXPECT_EQ(application.globeTable->size(), 1u);
}

TEST_F(GlobesFixture, KeepsTheConnectionOpenBetweenTwoRequests) {
    application.globeTable->update(allCall(0x40621D, static_cast<uint32_t>(fakeNow)));
    LoopbackClient client(server->port());
    client.send("GET /table HTTP/1.1\r\n\r\n");
    const std::string first = awaitBytes(*server, client, 100);
    ASSERT_EQ(first.substr(0, 15), "HTTP/1.1 200 OK");
    // Letting the server run on shows it did not close the connection after the first reply.
    settle(*server, client);
    EXPECT_FALSE(client.closed);
    client.received.clear();
    // Five seconds on, the same aircraft shows 55 in the field before the station.
    fakeNow += 5;
    client.send("GET /table HTTP/1.1\r\n\r\n");
    const std::string second = awaitBytes(*server, client, first.size());
    EXPECT_EQ(second.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(second.find(":55:STN1\r\n"), std::string::npos) << second;
    // An HTTP/1.0 request without keep-alive ends its connection.
    LoopbackClient once(server->port());
    once.send("GET /table HTTP/1.0\r\n\r\n");
    // awaitClose collects until the server closes, so this passes only if the HTTP/1.0 request
    // ended the connection.
    EXPECT_EQ(awaitClose(*server, once).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(GlobesFixture, CountsTheBytesSentOnlyWhenThereAreStatistics) {
    application.globeTable->update(allCall(0x40621D, static_cast<uint32_t>(fakeNow)));
    const std::string without = bodyOf(exchange("GET /table HTTP/1.1\r\n\r\n", 100));
    ASSERT_FALSE(without.empty());
    // Statistics are attached after a first reply, so that reply and the refused one after it must
    // add nothing: OUTPUT_BYTES must equal the second table body's size alone, headers not
    // counted.
    application.stats = std::make_shared<Stats>(&application.aircraftContext);
    globes->stats = application.stats.get();
    const std::string with = bodyOf(exchange("GET /table HTTP/1.1\r\n\r\n", 100));
    // sizeof counts the terminating zero, hence the minus one.
    exchange("GET /nothing HTTP/1.1\r\n\r\n", sizeof kForbidden - 1);
    std::lock_guard<std::mutex> guard(application.stats->lock);
    EXPECT_EQ(application.stats->counterTotal(OUTPUT_BYTES), with.size());
}

TEST_F(GlobesFixture, SharesOneTextOnlyWhileTheTableAndTheSecondAreUnchanged) {
    // The shared texts' own clock stands still: only the table and the server's second move.
    globes->sharedTables = SharedReplies([] { return int64_t{0}; }, GlobesServer::kTableFreshMilliseconds);
    // Each step changes the table or the clock (or nothing), then asks for the table: a build is
    // shared only by requests that would get the very same bytes.
    struct Step {
        const char* what;
        uint32_t heard;  // an all-call heard from this address first, when not 0
        int seconds;     // the clock moves on this much first
        // Whether this step's request must make a new text rather than reuse the last one.
        bool built;
    };
    // Hearing the same aircraft again still rebuilds, since the update changes the table. The
    // final 59-second step takes the two aircraft heard at the start to 60 seconds old, dropping
    // them and leaving only 0x222222, heard one second later.
    const Step steps[] = {
        {"first request", 0x40621D, 0, true},
        {"table and second unchanged", 0, 0, false},
        {"one more aircraft", 0x111111, 0, true},
        {"the same aircraft heard again", 0x111111, 0, true},
        {"the next second, a third aircraft", 0x222222, 1, true},
        {"unchanged again", 0, 0, false},
        {"an aircraft gone silent", 0, 59, true},
    };
    uint64_t builds = 0;
    std::string previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        fakeNow += step.seconds;
        if (step.heard != 0)
            application.globeTable->update(allCall(step.heard, static_cast<uint32_t>(fakeNow)));
        const std::string body = bodyOf(exchange("GET /table HTTP/1.1\r\n\r\n", 100));
        // A bool adds as 0 or 1, so builds counts the steps expected to build.
        builds += step.built;
        EXPECT_EQ(globes->sharedTables.builds(), builds);
        // Whatever was shared is what a fresh build makes now.
        EXPECT_EQ(body, globes->tableText(static_cast<uint32_t>(fakeNow)));
        if (!step.built) {
            EXPECT_EQ(body, previous);
        }
        previous = body;
    }
    // Only the third aircraft outlives the last step.
    EXPECT_EQ(std::count(previous.begin(), previous.end(), '\n'), 1) << previous;
}

TEST(GlobesServerTest, AnswersInternalErrorWithoutAServer) {
    TestFrontEnd frontEnd;
    frontEnd.respond = [](WebConnection* connection, int event) {
        void* harness = connection->serverUserData;
        // Null user data takes the handler's path for a missing server, which answers 500 with
        // Internal error in the body.
        connection->serverUserData = nullptr;
        const int result = GlobesServer::onEvent(connection, event);
        connection->serverUserData = harness;
        return result;
    };
    TestServer server(frontEnd);
    LoopbackClient client(server.port());
    client.send("GET /table HTTP/1.1\r\n\r\n");
    const std::string reply = awaitBytes(server, client, 40);
    EXPECT_EQ(reply.substr(0, 25), "HTTP/1.1 500 Server Error");
    EXPECT_NE(reply.find("Internal error"), std::string::npos);
}

// A blocking client for the server's own thread.
std::string fetch(uint16_t port, const std::string& request) {
    // Each recv waits at most five seconds. Reading ends when the server closes, on an error or
    // timeout, or after 1000 reads; a failed connect or short send returns an empty string.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (int reads = 0; reads < 1000; ++reads) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

TEST(GlobesServerTest, ServesFromItsOwnThreadUntilStopped) {
    Application application;
    application.globeTable = std::make_shared<GlobeTable>();
    // Heard at the real current time, since this server's clock is not replaced here.
    application.globeTable->update(allCall(0x40621D, static_cast<uint32_t>(time(nullptr))));
    // Port 0 leaves the choice of port to the system; it is read back from the listening address
    // after start().
    GlobesServer globes(application.globeTable.get(), "t", "S", 0);
    EXPECT_EQ(globes.name, "GlobeS(0:t:S)");
    EXPECT_EQ(globes.tablePath, "/t");
    globes.start();
    ASSERT_NE(globes.webServer, nullptr);
    const uint16_t port = ntohs(globes.webServer->listeningAddress.sin_port);
    const std::string reply = fetch(port, "GET /t HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("\r\n\r\n40621D:"), std::string::npos) << reply;
    // After stop() the web server pointer is cleared and the thread is no longer joinable; nothing
    // answers on the port, so the final fetch comes back empty.
    globes.stop();
    EXPECT_EQ(globes.webServer, nullptr);
    EXPECT_FALSE(globes.thread.joinable());
    globes.stop();  // a second stop does nothing more
    EXPECT_TRUE(fetch(port, "GET /t HTTP/1.0\r\n\r\n").empty());
}

TEST(GlobesServerTest, StaysWithoutAThreadWhenThePortIsTaken) {
    Application application;
    GlobesServer first(application.globeTable.get(), "t", "S", 0);
    first.start();
    ASSERT_NE(first.webServer, nullptr);
    const uint16_t port = ntohs(first.webServer->listeningAddress.sin_port);
    // This port is already held by the first server, and start() then leaves the second without a
    // thread; stop() on it must still return.
    GlobesServer second(application.globeTable.get(), "t", "S", port);
    second.start();
    EXPECT_FALSE(second.thread.joinable());
    second.stop();
    first.stop();
}

}  // namespace
