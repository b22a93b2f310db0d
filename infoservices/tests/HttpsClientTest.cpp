#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "infoservices/client/HttpsClient.h"
#include "infoservices/tests/ClientTestSupport.h"
#include "infoservices/tests/support/StandInServer.h"
#include "infoservices/tests/support/TestCertificates.h"

using clienttest::gzipped;
using clienttest::Recorder;
using clienttest::runAll;
using standin::okReply;
using standin::Reply;
using standin::StandInServer;
using standin::TestCa;

namespace {

// Trusts only the test CA, through OpenSSL's default verify paths.
class HttpsClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file is written under /tmp, and TearDown unlinks it by the path kept in caFile.
        caFile = ca.writeCertificateFile("/tmp");
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
        // A certificate directory that does not exist leaves no hashed system certificates to
        // find, so only the file set above can complete a chain; the unknown-CA test needs this.
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    void TearDown() override {
        // These are unset and the file is removed so that no later test inherits this trust
        // setting.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        unlink(caFile.c_str());
    }

    // Holds the recorder and the client in shared pointers, so both outlive start() and the test
    // can inspect them afterwards.
    struct Fetch {
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        std::shared_ptr<HttpsClient> client;
    };

    Fetch start(const StandInServer& server, const std::string& address, const std::string* body) {
        Fetch result;
        result.client = std::make_shared<HttpsClient>(io);
        result.client->handler = result.recorder;
        result.client->tlsPort = server.port();
        if (body) {
            result.client->post(address, *body);
        } else {
            result.client->get(address);
        }
        // The results are read as soon as start returns, so runAll must let the whole exchange
        // finish first.
        runAll(io);
        return result;
    }

    boost::asio::io_service io;
    // Each fixture instance builds its own CA, so no test sees another test's certificates.
    TestCa ca{"Skyloom test CA"};
    std::string caFile;
};

}  // namespace

TEST_F(HttpsClientTest, PostsTheExactFormAndNamesTheHost) {
    const auto identity = ca.issue({"localhost"});
    // Port 0 lets the server take a free port, which is read back through port().
    StandInServer server(
        0, [](const std::string&) { return okReply("<html>notams</html>"); }, &identity);
    const std::string body = "searchType=0&designatorsForLocation=KJFK";
    const Fetch result = start(server, "https://localhost/notamSearch/search", &body);
    EXPECT_EQ(result.recorder->errors, 0) << result.recorder->lastError;
    EXPECT_EQ(result.recorder->responses, 1);
    EXPECT_EQ(result.recorder->content, "<html>notams</html>");
    ASSERT_EQ(server.requestCount(), 1u);
    // Content-Length 40 is the body's length: 12 for "searchType=0", 1 for "&", 22 for
    // "designatorsForLocation" and 5 for "=KJFK". This POST asks for JSON or text and accepts
    // gzip, and unlike the GET below it sends no Connection header.
    EXPECT_EQ(
        server.requests()[0],
        "POST /notamSearch/search HTTP/1.0\r\nHost: localhost\r\nAccept: application/json,text/plain\r\n"
        "Accept-Encoding: gzip,deflate\r\n"
        "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
        "Content-Length: 40\r\n\r\n" +
            body);
    // The TLS server name sent by the client is the host taken from the address.
    EXPECT_EQ(server.tlsServerNames(), std::vector<std::string>{"localhost"});
}

TEST_F(HttpsClientTest, GetWithGzipAndEmptyPath) {
    const auto identity = ca.issue({"localhost"});
    StandInServer server(
        0, [](const std::string&) { return okReply(gzipped("zipped"), "Content-Encoding: gzip\r\n"); },
        &identity);
    // An address with no path is requested as "/".
    const Fetch result = start(server, "https://localhost", nullptr);
    EXPECT_EQ(result.recorder->content, "zipped") << result.recorder->lastError;
    ASSERT_EQ(server.requestCount(), 1u);
    // The GET sets gzip and deflate to q=0, yet a gzip body from the server is still decoded to
    // "zipped".
    EXPECT_EQ(server.requests()[0],
              "GET / HTTP/1.0\r\nHost: localhost\r\nAccept: */*\r\nAccept-Encoding: gzip;q=0,deflate;q=0\r\n"
              "Connection: close\r\n\r\n");
}

TEST_F(HttpsClientTest, RefusesACertificateFromAnUnknownCa) {
    TestCa stranger("Somebody else's CA");
    const auto identity = stranger.issue({"localhost"});
    StandInServer server(
        0, [](const std::string&) { return okReply("secret"); }, &identity);
    const Fetch result = start(server, "https://localhost/x", nullptr);
    EXPECT_EQ(result.recorder->responses, 0);
    // A failed verify appears as "Connect host <host>:<port> error " followed by the TLS reason.
    EXPECT_EQ(result.recorder->lastError, "Connect host localhost:" + std::to_string(server.port()) +
                                              " error certificate verify failed (unable to get local issuer "
                                              "certificate)");
    // The handshake is refused before any request is written.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpsClientTest, RefusesACertificateForAnotherHost) {
    const auto identity = ca.issue({"notams.example"});
    StandInServer server(
        0, [](const std::string&) { return okReply("secret"); }, &identity);
    const Fetch result = start(server, "https://localhost/x", nullptr);
    EXPECT_EQ(result.recorder->responses, 0);
    EXPECT_EQ(result.recorder->lastError, "Connect host localhost:" + std::to_string(server.port()) +
                                              " error certificate verify failed (hostname mismatch)");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpsClientTest, AnEndWithoutCloseNotifyIsAReadError) {
    const auto identity = ca.issue({"localhost"});
    StandInServer server(
        0,
        [](const std::string&) {
            Reply reply = okReply("cut");
            // The server ends the connection without a TLS close_notify, so the client cannot tell
            // that the body is complete.
            reply.closeNotify = false;
            return reply;
        },
        &identity);
    const Fetch result = start(server, "https://localhost/x", nullptr);
    EXPECT_EQ(result.recorder->responses, 0);
    EXPECT_EQ(result.recorder->errors, 1);
    // rfind(prefix, 0) == 0 only checks that the error starts with "Read error ".
    EXPECT_EQ(result.recorder->lastError.rfind("Read error ", 0), 0u) << result.recorder->lastError;
}

TEST_F(HttpsClientTest, PlainHttpServerFailsTheHandshake) {
    // With no identity the server speaks plain HTTP, so the TLS handshake fails.
    StandInServer server(0, [](const std::string&) { return okReply("plain"); });
    const Fetch result = start(server, "https://localhost/x", nullptr);
    EXPECT_EQ(result.recorder->responses, 0);
    EXPECT_EQ(result.recorder->lastError.rfind(
                  "Connect host localhost:" + std::to_string(server.port()) + " error ", 0),
              0u)
        << result.recorder->lastError;
}

TEST_F(HttpsClientTest, RefusedConnectionNamesHttps) {
    int port = 0;
    {
        // The server is destroyed at the end of this block, so its port is closed before the
        // client connects.
        StandInServer gone(0, [](const std::string&) { return okReply(""); });
        port = gone.port();
    }
    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<HttpsClient>(io);
    client->handler = recorder;
    client->tlsPort = port;
    client->get("https://127.0.0.1/");
    runAll(io);
    // An address given as an IP shows "HTTPS" before the host in this error text.
    EXPECT_EQ(recorder->lastError,
              "Connect host HTTPS127.0.0.1:" + std::to_string(port) + " error Connection refused");
}

TEST_F(HttpsClientTest, UnusableAddresses) {
    // The addresses cover a wrong scheme, no host, a single slash and an empty string; each one is
    // refused with one parse error.
    for (const std::string& address :
         std::vector<std::string>{"http://localhost/", "https://", "https:/x", ""}) {
        auto recorder = std::make_shared<Recorder>();
        auto client = std::make_shared<HttpsClient>(io);
        client->handler = recorder;
        client->post(address, "body");
        runAll(io);
        EXPECT_EQ(recorder->lastError, "Unable parse url") << address;
        EXPECT_EQ(recorder->errors, 1);
    }
}

TEST_F(HttpsClientTest, AnAddressByIpIsCheckedAgainstTheCertificatesIpAndSendsNoName) {
    const auto identity = ca.issue({"localhost"});  // also carries IP 127.0.0.1
    StandInServer server(
        0, [](const std::string&) { return okReply("by address"); }, &identity);
    const Fetch result = start(server, "https://127.0.0.1/x", nullptr);
    EXPECT_EQ(result.recorder->content, "by address") << result.recorder->lastError;
    // For an IP address the client sends an empty server name, and the certificate is checked
    // against its IP entry.
    EXPECT_EQ(server.tlsServerNames(), std::vector<std::string>{""});
}
