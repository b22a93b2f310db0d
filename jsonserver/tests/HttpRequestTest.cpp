#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jsonserver/HttpRequest.h"
#include "jsonserver/core/WebServer.h"

namespace {

WebConnection requestRecord() {
    WebConnection connection;
    std::memset(&connection, 0, sizeof(connection));
    connection.method = "POST";
    connection.uri = "/json";
    connection.httpVersion = "1.1";
    connection.queryString = "a=1";
    std::strcpy(connection.remoteAddress, "127.0.0.1");
    connection.remotePort = 40000;
    return connection;
}

}  // namespace

TEST(HttpRequestTest, CopiesTheRequestIncludingBodyBytes) {
    WebConnection connection = requestRecord();
    static const char kBody[] = "{\"req\":\0\"x\"}trailing";
    connection.content = kBody;
    connection.contentLength = 12;
    HttpRequest request(&connection, 1234);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.uri, "/json");
    EXPECT_EQ(request.httpVersion, "1.1");
    EXPECT_EQ(request.queryString, "a=1");
    EXPECT_EQ(request.remoteAddress, "127.0.0.1");
    EXPECT_EQ(request.remotePort, 40000);
    EXPECT_EQ(request.connection, &connection);
    EXPECT_EQ(request.body, std::string(kBody, 12));
    EXPECT_EQ(request.receivedAt, 1234);
    EXPECT_FALSE(request.acceptsGzip);
}

TEST(HttpRequestTest, TakesMissingTextsAsEmpty) {
    WebConnection connection = requestRecord();
    connection.queryString = nullptr;
    HttpRequest request(&connection, 0);
    EXPECT_EQ(request.queryString, "");
    EXPECT_EQ(request.body, "");
}

TEST(HttpRequestTest, FindsTheFirstHeaderOfANameInAnyCase) {
    WebConnection connection = requestRecord();
    connection.headers[0] = {"accept-encoding", "br, gzip"};
    connection.headers[1] = {"Accept-Encoding", "identity"};
    connection.headers[2] = {"X-Thing", ""};
    connection.headerCount = 3;
    HttpRequest request(&connection, 0);
    EXPECT_EQ(request.header("ACCEPT-ENCODING"), "br, gzip");
    EXPECT_EQ(request.header("x-thing"), "");
    EXPECT_EQ(request.header("Missing"), "");
    EXPECT_TRUE(request.acceptsGzip);
}

TEST(HttpRequestTest, LooksForGzipOnlyInTheFirstAcceptEncoding) {
    WebConnection connection = requestRecord();
    connection.headers[0] = {"Accept-Encoding", "identity"};
    connection.headers[1] = {"Accept-Encoding", "gzip"};
    connection.headerCount = 2;
    EXPECT_FALSE(HttpRequest(&connection, 0).acceptsGzip);
}
