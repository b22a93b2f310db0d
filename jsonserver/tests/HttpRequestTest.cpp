/*
 * Tests HttpRequest, which copies a WebConnection's request texts and body into its own strings at
 * construction and keeps the connection pointer and arrival time. It also sets acceptsGzip from
 * the first Accept-Encoding header. replyBody writes a tree as plain or gzip JSON into a reused
 * string. requestRecord builds a zeroed connection with fixed fields, and treeWithText builds
 * trees whose text is exactly the given length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Gzip.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/core/WebServer.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

boost::property_tree::ptree treeWithText(std::size_t size) {
    std::string text;
    // resize cuts the joined numbers to exactly `size` bytes, possibly in the middle of a number.
    for (std::size_t n = 0; text.size() < size; ++n) text += std::to_string(n * 104729 % 100003) + ",";
    text.resize(size);
    boost::property_tree::ptree tree;
    tree.put("status", "OK");
    tree.put("text", text);
    return tree;
}

WebConnection requestRecord() {
    WebConnection connection;
    // Zeroing the whole record leaves headerCount at 0 and content and the other pointers null
    // unless a test sets them.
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
    // The NUL is the eighth byte, and the first 12 bytes end at the closing brace, so "trailing"
    // lies beyond contentLength.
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
    // Comparing with std::string(kBody, 12) shows the body is copied by length, NUL included, and
    // stops at contentLength.
    EXPECT_EQ(request.body, std::string(kBody, 12));
    EXPECT_EQ(request.receivedAt, 1234);
    // With no headers there is no Accept-Encoding, so gzip is not accepted.
    EXPECT_FALSE(request.acceptsGzip);
}

TEST(HttpRequestTest, TakesMissingTextsAsEmpty) {
    WebConnection connection = requestRecord();
    // content is already null from the memset, so this covers both the null query string and the
    // null body.
    connection.queryString = nullptr;
    HttpRequest request(&connection, 0);
    EXPECT_EQ(request.queryString, "");
    EXPECT_EQ(request.body, "");
}

TEST(HttpRequestTest, FindsTheFirstHeaderOfANameInAnyCase) {
    WebConnection connection = requestRecord();
    // header() returns the first match in any case, so "br, gzip" wins over the later "identity";
    // a present header with an empty value and an absent one both give "".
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
    // The second Accept-Encoding would allow gzip, but only the first one is read.
    EXPECT_FALSE(HttpRequest(&connection, 0).acceptsGzip);
}

TEST(HttpRequestTest, ReplyBodiesDependOnlyOnTheirOwnTree) {
    // Small and large after one another, one beyond what a thread keeps between replies.
    for (const std::size_t size : {100000u, 10u, 5000000u, 0u, 100000u, 70u}) {
        const boost::property_tree::ptree tree = treeWithText(size);
        std::string text;
        writeJsonText(text, tree);
        // Both bodies start as "left over", so replyBody must replace the string rather than
        // append to it.
        std::string plain = "left over";
        replyBody(tree, false, plain);
        EXPECT_EQ(plain, text) << size;
        std::string compressed = "left over";
        replyBody(tree, true, compressed);
        // Large texts may be deflated in pieces; smaller ones are the single stream's bytes.
        if (text.size() < 256 * 1024) {
            EXPECT_EQ(compressed, gzipText(text)) << size;
        }
        std::string back;
        gunzipString(compressed, back);
        EXPECT_EQ(back, text) << size;
    }
}
