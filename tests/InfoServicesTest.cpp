// The "api" request end to end: skyloom and stand-ins for the four outside services run in a
// network namespace of their own, where the services' host names lead to 127.0.0.1 and the
// stand-ins listen on ports 80 and 443, so the product runs exactly as it does in the field.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "infoservices/OutsideServices.h"
#include "infoservices/tests/support/Deflate.h"
#include "infoservices/tests/support/StandInServer.h"
#include "infoservices/tests/support/TestCertificates.h"
#include "support/IsolatedNetwork.h"
#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"

using standin::countWithLine;
using standin::deflated;
using standin::okReply;
using standin::Reply;
using standin::requestLine;
using standin::stallReply;
using standin::StandInServer;
using standin::TestCa;
using testsupport::SkyloomProcess;

namespace {

constexpr int kReplyWaitSeconds = 25;  // longer than a request's whole deadline

// One "/json" request to the web port; returns the reply body ("" when there was none).
std::string askJson(int port, const std::string& json) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_RCVTIMEO makes recv fail after 25 s without data, which ends the read loop with whatever
    // has arrived instead of hanging on a reply that never comes.
    timeval timeout{kReplyWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "POST /json HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(json.size()) + "\r\n\r\n" + json;
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE in the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t n;
            // The loop ends when recv returns 0, because the HTTP/1.0 reply ends when the peer
            // closes, or when it returns -1 on timeout or error.
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    // No blank line means no header was received, as with a refused connection, so the result is
    // "". startSkyloom polls on exactly that.
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

std::string api(const std::string& kind, const std::string& q) {
    // kind and q are pasted in unescaped, so they must not contain quotes or backslashes. For
    // example, api("metar", "EDDF") gives {"req":"api","data":{"api":"metar","q":"EDDF"}}.
    return R"({"req":"api","data":{"api":")" + kind + R"(","q":")" + q + R"("}})";
}

// The reply writer escapes "/" in values.
std::string errorReply(const std::string& message) {
    std::string escaped;
    for (char c : message) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return "{\"message\":\"" + escaped + "\",\"status\":\"ERROR\"}\n";
}

class InfoServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = testsupport::isolateNetwork(
            {kAirportDataHost, kMetarTextHost, kAviationWeatherHost, kNotamSearchHost});
        // A skip in SetUp still runs TearDown with caFile empty, which is why the unlink there is
        // guarded.
        if (!why.empty()) GTEST_SKIP() << "needs root to run in a network namespace of its own: " << why;
        caFile = ca.writeCertificateFile("/tmp");
        // Only the skyloom child trusts the test CA; its verification itself stays on.
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
        // A directory that does not exist keeps the system's certificate directory out of use, so
        // only the test CA is trusted. A certificate from any other CA then fails verification, as
        // UnreachableAndUntrustedServicesAreErrors expects.
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    void TearDown() override {
        if (!caFile.empty()) unlink(caFile.c_str());
    }

    void startSkyloom() {
        webPort = testsupport::freeTcpPort();
        // This log level lets through the DEBUG lines that FailuresAreAnsweredAndNotCached waits
        // for.
        skyloom.reset(new SkyloomProcess({"--web", std::to_string(webPort), "--log-level", "5"}));
        ASSERT_TRUE(skyloom->waitForOutput("Skyloom v.20170506"));
        // The web port answers once the web thread runs.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return !askJson(webPort, R"({"req":"nothing"})").empty(); }));
    }

    void stopSkyloom() {
        // Exit status 0 after SIGTERM is the clean stop that every test ends with.
        skyloom->signal(SIGTERM);
        EXPECT_EQ(skyloom->waitExit(), 0);
    }

    // A new CA is made for each test. issue() gives a server identity for the named hosts that
    // chains to it.
    TestCa ca{"Skyloom e2e CA"};
    std::string caFile;
    int webPort = 0;
    std::unique_ptr<SkyloomProcess> skyloom;
};

// The slashes and line feeds here show up escaped in the reply that the first test expects.
const std::string kMetarText = "2026/12/12 12:20\nEDDF 121220Z 24012KT 9999 FEW030 08/02 Q1012 NOSIG\n";
const std::string kTafPath =
    "/adds/metars/?station_ids=EDDF&std_trans=translated&chk_tafs=on&hoursStr=most+recent+only";

// Answers are chosen by the request line alone, and any other line gets a 404 with an empty body.
// That is what the KJFK metar request meets in the failure test.
Reply plainServices(const std::string& request) {
    const std::string line = requestLine(request);
    if (line == "GET /api/ap_info.json?icao=EDDF HTTP/1.0") {
        return okReply(R"({"status":200,"icao":"EDDF","iata":"FRA","name":"Frankfurt am Main"})");
    }
    if (line == "GET /api/ap_info.json?iata=FRA HTTP/1.0") return okReply(R"({"icao":"EDDF"})");
    if (line == "GET /api/ac_thumb.json?n=1&m=3C6444 HTTP/1.0") {
        return okReply(deflated(R"({"status":200,"count":1,"data":[{"image":"t.jpg"}]})", 15 + 16),
                       "Content-Encoding: gzip\r\n");
    }
    if (line == "GET /data/observations/metar/stations/EDDF.TXT HTTP/1.0") return okReply(kMetarText);
    if (line == "GET " + kTafPath + " HTTP/1.0") {
        return okReply(deflated("<pre>TAF EDDF</pre>", 15), "content-encoding: deflate\r\n");
    }
    Reply missing;
    missing.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    return missing;
}

}  // namespace

TEST_F(InfoServicesTest, FetchesEveryKindFromItsServiceAndAnswersRepeatsFromTheCache) {
    const auto identity = ca.issue({kNotamSearchHost});
    StandInServer plain(80, plainServices);
    StandInServer notams(
        443, [](const std::string&) { return okReply("<html>NOTAM A1234/26</html>"); }, &identity);
    startSkyloom();

    // A service's JSON is embedded as the data object, while metar, taf and notam text is embedded
    // as an escaped string.
    EXPECT_EQ(askJson(webPort, api("airport", "EDDF")),
              R"({"data":{"status":200,"icao":"EDDF","iata":"FRA","name":"Frankfurt am Main"},"status":"OK"})"
              "\n");
    EXPECT_EQ(askJson(webPort, api("airport", "FRA")), "{\"data\":{\"icao\":\"EDDF\"},\"status\":\"OK\"}\n");
    EXPECT_EQ(askJson(webPort, api("image", "3C6444")),
              R"({"data":{"status":200,"count":1,"data":[{"image":"t.jpg"}]},"status":"OK"})"
              "\n");
    EXPECT_EQ(
        askJson(webPort, api("metar", "EDDF")),
        // A line feed reaches the page as backslash and n, which it splits the text on.
        "{\"data\":\"2026\\/12\\/12 12:20\\\\nEDDF 121220Z 24012KT 9999 FEW030 08\\/02 Q1012 NOSIG\\\\n\","
        "\"status\":\"OK\"}\n");
    EXPECT_EQ(askJson(webPort, api("taf", "EDDF")),
              "{\"data\":\"<pre>TAF EDDF<\\/pre>\",\"status\":\"OK\"}\n");
    EXPECT_EQ(askJson(webPort, api("notam", "EDDF")),
              "{\"data\":\"<html>NOTAM A1234\\/26<\\/html>\",\"status\":\"OK\"}\n");

    // Each request went to its own host with the exact bytes.
    const auto requests = plain.requests();
    // The five requests are airport EDDF, airport FRA, image, metar and taf. Index 1, the FRA
    // lookup, is not compared byte for byte.
    ASSERT_EQ(requests.size(), 5u);
    const std::string tail =
        "Accept: */*\r\nAccept-Encoding: gzip;q=0,deflate;q=0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(requests[0], std::string("GET /api/ap_info.json?icao=EDDF HTTP/1.0\r\nHost: ") +
                               kAirportDataHost + "\r\n" + tail);
    EXPECT_EQ(requests[2], std::string("GET /api/ac_thumb.json?n=1&m=3C6444 HTTP/1.0\r\nHost: ") +
                               kAirportDataHost + "\r\n" + tail);
    EXPECT_EQ(requests[3], std::string("GET /data/observations/metar/stations/EDDF.TXT HTTP/1.0\r\nHost: ") +
                               kMetarTextHost + "\r\n" + tail);
    EXPECT_EQ(requests[4], "GET " + kTafPath + " HTTP/1.0\r\nHost: " + kAviationWeatherHost + "\r\n" + tail);
    ASSERT_EQ(notams.requestCount(), 1u);
    const std::string notam = notams.requests()[0];
    EXPECT_EQ(
        notam.substr(0, notam.find("\r\n\r\n") + 4),
        std::string("POST /notamSearch/search HTTP/1.0\r\nHost: ") + kNotamSearchHost +
            "\r\nAccept: application/json,text/plain\r\nAccept-Encoding: gzip,deflate\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: 740\r\n\r\n");
    const std::string form = notam.substr(notam.find("\r\n\r\n") + 4);
    // rfind at position 0 checks that the form starts with these fields.
    EXPECT_EQ(form.rfind("searchType=0&designatorsForLocation=EDDF&designatorForAccountable=&latDegrees=", 0),
              0u);
    // The last 22 characters are exactly "&flightPathAddlBuffer=", so the form ends with that
    // empty field.
    EXPECT_EQ(form.substr(form.size() - 22), "&flightPathAddlBuffer=");
    // One TLS connection was made, and its server name was the notam host.
    EXPECT_EQ(notams.tlsServerNames(), std::vector<std::string>{kNotamSearchHost});

    // Within their lifetimes the same requests are answered without a fetch.
    for (const auto& kind : {"airport", "metar", "taf", "notam"}) {
        EXPECT_NE(askJson(webPort, api(kind, "EDDF")).find("\"status\":\"OK\""), std::string::npos) << kind;
    }
    EXPECT_EQ(plain.requestCount(), 5u);
    EXPECT_EQ(notams.requestCount(), 1u);
    stopSkyloom();
}

TEST_F(InfoServicesTest, FailuresAreAnsweredAndNotCached) {
    StandInServer plain(80, [](const std::string& request) {
        if (requestLine(request) == "GET /api/ap_info.json?icao=LOWW HTTP/1.0")
            return okReply("<html>busy</html>");
        if (requestLine(request).find("/EDDM.TXT") != std::string::npos) {
            // 9 << 20 is 9 MiB of 'M', which skyloom refuses as too large.
            return okReply(std::string(9 << 20, 'M'));
        }
        return plainServices(request);
    });
    startSkyloom();
    // A 404, twice: the failure left an empty value, so the second request fetches again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(askJson(webPort, api("metar", "KJFK")), errorReply("HTTP response code: 404"));
    }
    // Two identical requests reached the service, so the first failure was not cached.
    EXPECT_EQ(countWithLine(plain, "GET /data/observations/metar/stations/KJFK.TXT HTTP/1.0"), 2);
    EXPECT_TRUE(skyloom->waitForOutput("DEBUG    api AIRPORTKJFK HTTP response code: 404\n"));
    // Not JSON where JSON was asked for: one line on standard output, no cached answer.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(askJson(webPort, api("airport", "LOWW")), errorReply("Invalid api reponse"));
    }
    EXPECT_EQ(countWithLine(plain, "GET /api/ap_info.json?icao=LOWW HTTP/1.0"), 2);
    EXPECT_TRUE(skyloom->waitForOutput("Cant't parse response <html>busy</html>\n"));
    // A single request for EDDM, which brings the service's total to five: two for KJFK, two for
    // LOWW and one for EDDM.
    EXPECT_EQ(askJson(webPort, api("metar", "EDDM")), errorReply("Reply body too large"));
    // Invalid requests never reach a service.
    EXPECT_EQ(askJson(webPort, api("image", "3c6444")), errorReply("Incorrect icao"));
    // A request without q is refused with this message and never reaches a service.
    EXPECT_EQ(askJson(webPort, R"({"req":"api","data":{"api":"metar"}})"), errorReply("Incorrect api type"));
    EXPECT_EQ(plain.requestCount(), 5u);
    stopSkyloom();
}

TEST_F(InfoServicesTest, UnreachableAndUntrustedServicesAreErrors) {
    // This CA is not in SSL_CERT_FILE, so the chain of the identity it issues cannot be verified.
    TestCa stranger("Somebody else's CA");
    const auto identity = stranger.issue({kNotamSearchHost});
    StandInServer notams(
        443, [](const std::string&) { return okReply("secret"); }, &identity);
    startSkyloom();
    // Nothing listens on port 80 here.
    EXPECT_EQ(askJson(webPort, api("metar", "EDDF")),
              errorReply(std::string("Connect host ") + kMetarTextHost + ":80 error Connection refused"));
    EXPECT_EQ(askJson(webPort, api("notam", "EDDF")),
              errorReply(std::string("Connect host ") + kNotamSearchHost +
                         ":443 error certificate verify failed (unable to get local issuer certificate)"));
    EXPECT_EQ(notams.requestCount(), 0u);
    stopSkyloom();
}

TEST_F(InfoServicesTest, AStalledServiceMeetsTheDeadlineAndNeverHoldsTheShutdown) {
    StandInServer plain(80, [](const std::string&) { return stallReply(); });
    startSkyloom();
    // kReplyWaitSeconds is longer than skyloom's deadline, so the timeout error arrives before
    // askJson gives up.
    EXPECT_EQ(askJson(webPort, api("metar", "EDDF")),
              errorReply(std::string("Request timeout url http://") + kMetarTextHost +
                         "/data/observations/metar/stations/EDDF.TXT"));
    // Another stalled request, then SIGTERM: the process ends at once, cleanly.
    std::string pending;
    std::thread waiting([&] { pending = askJson(webPort, api("taf", "EDDF")); });
    ASSERT_TRUE(plain.waitForRequests(2));
    skyloom->signal(SIGTERM);
    // The two-second bound shows that shutdown does not wait for the stalled fetch.
    EXPECT_EQ(skyloom->waitExit(std::chrono::seconds(2)), 0);
    waiting.join();
    // The connection closes with no reply when the process exits, so askJson returns "".
    EXPECT_EQ(pending, "");
    EXPECT_NE(skyloom->output().find("Closed successfully"), std::string::npos);
}
