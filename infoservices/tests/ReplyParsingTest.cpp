/*
 * Exercises the HTTP client's building blocks without any network. It covers parsing http and
 * https addresses, status lines, head length and header fields, GET and POST request text with
 * Basic authorization, and body decoding under a byte cap. Most tests run a table of cases and tag
 * each failure with its input.
 */
#include <gtest/gtest.h>

#include <string>

#include "infoservices/client/ContentDecoding.h"
#include "infoservices/client/HttpHeaders.h"
#include "infoservices/client/HttpReply.h"
#include "infoservices/client/HttpRequestText.h"
#include "infoservices/client/HttpUrl.h"
#include "infoservices/tests/ClientTestSupport.h"

// The rows show the parser's rules. The port defaults to 80 and the path to "/". Port digits are
// read up to the first non-digit, so "12ab" gives 12. A port of 0, an empty port, one that starts
// with a letter and one above 65535 all fail. User info needs a colon, and https or an empty host
// fails.
TEST(HttpUrlTest, PlainAddresses) {
    struct Case {
        std::string address;
        bool ok;
        std::string host;
        int port;
        std::string path;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"http://host:8080/a/b?x=1&y=2", true, "host", 8080, "/a/b?x=1&y=2", "", ""},
        {"http://host", true, "host", 80, "/", "", ""},
        {"http://host:81", true, "host", 81, "/", "", ""},
        {"http://host/", true, "host", 80, "/", "", ""},
        {"http://u:p@host:82/x", true, "host", 82, "/x", "u", "p"},
        {"http://u:@host/", true, "host", 80, "/", "u", ""},
        {"http://host:12ab/x", true, "host", 12, "/x", "", ""},
        {"http://u@host/", false, "", 0, "", "", ""},
        {"http://@host/", false, "", 0, "", "", ""},
        {"http://host:0/", false, "", 0, "", "", ""},
        {"http://host:/", false, "", 0, "", "", ""},
        {"http://host:a1/", false, "", 0, "", "", ""},
        {"http://host:65536/", false, "", 0, "", "", ""},
        {"https://host/", false, "", 0, "", "", ""},
        {"http:/", false, "", 0, "", "", ""},
        {"http://", false, "", 0, "", "", ""},
        {"http:///x", false, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        HttpUrl url;
        EXPECT_EQ(parseHttpUrl(c.address, url), c.ok) << c.address;
        // On failure the fields are left unchecked, since nothing is said about what they hold.
        if (!c.ok) continue;
        EXPECT_EQ(url.host, c.host) << c.address;
        EXPECT_EQ(url.port, c.port) << c.address;
        EXPECT_EQ(url.path, c.path) << c.address;
        EXPECT_EQ(url.user, c.user) << c.address;
        EXPECT_EQ(url.password, c.password) << c.address;
    }
}

// Unlike parseHttpUrl, an explicit port stays inside host while port remains 443.
TEST(HttpUrlTest, TlsAddressesKeepAPortInTheHost) {
    HttpUrl url;
    ASSERT_TRUE(parseHttpsUrl("https://host:8443/notamSearch/search", url));
    EXPECT_EQ(url.host, "host:8443");
    EXPECT_EQ(url.port, 443);
    EXPECT_EQ(url.path, "/notamSearch/search");
    ASSERT_TRUE(parseHttpsUrl("https://host", url));
    EXPECT_EQ(url.host, "host");
    EXPECT_EQ(url.path, "/");
    EXPECT_FALSE(parseHttpsUrl("https://", url));
    EXPECT_FALSE(parseHttpsUrl("http://host/", url));
}

// Leading and repeated spaces are tolerated and the reason phrase is optional. A non-HTTP version
// or a missing or non-numeric code makes the line invalid, yet version is still filled. The code
// is compared only for valid lines.
TEST(HttpReplyTest, StatusLines) {
    struct Case {
        std::string line;
        bool valid;
        std::string version;
        unsigned code;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n", true, "HTTP/1.0", 200},
        {"  HTTP/1.1   404   Not Found\r\n", true, "HTTP/1.1", 404},
        {"HTTP/1.1 200\r\n", true, "HTTP/1.1", 200},
        {"ICY 200 OK\r\n", false, "ICY", 200},
        {"HTTP/1.0 abc\r\n", false, "HTTP/1.0", 0},
        {"HTTP/1.0\r\n", false, "HTTP/1.0", 0},
        {"\r\n", false, "", 0},
    };
    for (const Case& c : cases) {
        const HttpStatusLine status = parseStatusLine(c.line);
        EXPECT_EQ(status.valid, c.valid) << c.line;
        EXPECT_EQ(status.version, c.version) << c.line;
        if (c.valid) {
            EXPECT_EQ(status.code, c.code) << c.line;
        }
    }
}

TEST(HttpReplyTest, HeadLengthAndHeaderLines) {
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type :  text/plain \r\nX-Empty:\r\nNoColon\r\n"
        "x-dup: 1\r\nX-Dup: 2\r\nA: b: c\r\n\r\n";
    // The length covers everything up to and including the blank line. It is 0 while that blank
    // line has not arrived, even one byte short.
    EXPECT_EQ(replyHeadLength(head.data(), head.size()), head.size());
    EXPECT_EQ(replyHeadLength(head.data(), head.size() - 1), 0u);
    const std::string withBody = head + "body\r\n\r\n";
    EXPECT_EQ(replyHeadLength(withBody.data(), withBody.size()), head.size());
    // Bare LF line ends count too: the 15-character status line plus two LFs gives 17.
    EXPECT_EQ(replyHeadLength("HTTP/1.0 200 OK\n\nx", 19), 17u);
    HttpHeaders headers;
    // The status line does not become a field, which leaves 5 fields. Lookup ignores case, and
    // names and values are trimmed. A line without a colon is kept with an empty value, a repeated
    // name keeps its last value, and only the first colon splits.
    parseHeaderLines(head, headers);
    ASSERT_NE(headers.find("content-type"), nullptr);
    EXPECT_EQ(*headers.find("content-type"), "text/plain");
    EXPECT_EQ(*headers.find("X-EMPTY"), "");
    EXPECT_EQ(*headers.find("NoColon"), "");
    EXPECT_EQ(*headers.find("X-DUP"), "2");
    EXPECT_EQ(*headers.find("a"), "b: c");
    EXPECT_EQ(headers.fields.size(), 5u);
}

TEST(HttpRequestTextTest, GetAndPostBytes) {
    HttpHeaders extra;
    extra.set("Zeta", "z");
    extra.set("Alpha", "a");
    // GET refuses compression with q=0. Extra headers come out sorted by name, Alpha before Zeta
    // despite the order they were set in, and before Connection: close.
    EXPECT_EQ(buildGetRequest("/p?q=1", "h", extra),
              "GET /p?q=1 HTTP/1.0\r\nHost: h\r\nAccept: */*\r\nAccept-Encoding: gzip;q=0,deflate;q=0\r\n"
              "Alpha: a\r\nZeta: z\r\nConnection: close\r\n\r\n");
    // POST accepts gzip and deflate, sends a form content type and has no Connection header.
    // Content-Length 3 is the size of "a=1".
    EXPECT_EQ(
        buildPostRequest("/s", "h", HttpHeaders(), "a=1"),
        "POST /s HTTP/1.0\r\nHost: h\r\nAccept: application/json,text/plain\r\nAccept-Encoding: "
        "gzip,deflate\r\n"
        "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: 3\r\n\r\na=1");
    // With the colon, the three short pairs are 2, 4 and 5 bytes long, so they cover both one and
    // two padding characters.
    EXPECT_EQ(basicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basicAuthorization("a", ""), "Basic YTo=");
    EXPECT_EQ(basicAuthorization("ab", "c"), "Basic YWI6Yw==");
    EXPECT_EQ(basicAuthorization("ab", "cd"), "Basic YWI6Y2Q=");
}

// The cap is 10 bytes. An empty gzip member decodes to nothing, concatenated members are joined,
// and exactly 10 bytes fit while 11 are TooLarge. The cap also applies to an unencoded body.
// Trailing junk, or empty input claimed to be gzip or deflate, is Corrupt.
TEST(ContentDecodingTest, GzipMembersEmptyAndCaps) {
    std::string out;
    EXPECT_EQ(decodeContent("gzip", clienttest::gzipped(""), out, 10), ContentDecodeResult::Ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(decodeContent("gzip", clienttest::gzipped("ab") + clienttest::gzipped("cd"), out, 10),
              ContentDecodeResult::Ok);
    EXPECT_EQ(out, "abcd");
    EXPECT_EQ(decodeContent("gzip", clienttest::gzipped("0123456789"), out, 10), ContentDecodeResult::Ok);
    EXPECT_EQ(decodeContent("gzip", clienttest::gzipped("0123456789x"), out, 10),
              ContentDecodeResult::TooLarge);
    EXPECT_EQ(decodeContent("", "0123456789x", out, 10), ContentDecodeResult::TooLarge);
    EXPECT_EQ(decodeContent("gzip", clienttest::gzipped("ab") + "junk", out, 10),
              ContentDecodeResult::Corrupt);
    EXPECT_EQ(decodeContent("gzip", "", out, 10), ContentDecodeResult::Corrupt);
    EXPECT_EQ(decodeContent("deflate", "", out, 10), ContentDecodeResult::Corrupt);
    EXPECT_EQ(contentDecodeError("gzip", ContentDecodeResult::Corrupt), "Error gzip decode");
    EXPECT_EQ(contentDecodeError("deflate", ContentDecodeResult::Corrupt), "Error deflate decode");
}

TEST(ContentDecodingTest, InPlaceDecodingReplacesTheBodyOrLeavesItAsItCame) {
    struct Case {
        std::string encoding;
        std::string body;
        ContentDecodeResult result;
        std::string after;
    };
    const Case cases[] = {
        {"gzip", clienttest::gzipped("METAR"), ContentDecodeResult::Ok, "METAR"},
        {"deflate", clienttest::rawDeflated("TAF"), ContentDecodeResult::Ok, "TAF"},
        {" identity", "as it came", ContentDecodeResult::Ok, "as it came"},
        {"", "as it came", ContentDecodeResult::Ok, "as it came"},
        {"", "0123456789x", ContentDecodeResult::TooLarge, "0123456789x"},
        {"br", "packed", ContentDecodeResult::Unsupported, "packed"},
        {"gzip", "not gzip", ContentDecodeResult::Corrupt, "not gzip"},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        const char* before = body.data();
        // This in-place overload replaces body only on Ok; every failure leaves the original
        // bytes. An encoding of " identity" with a leading space is treated as no encoding, and
        // "br" is Unsupported.
        EXPECT_EQ(decodeContent(c.encoding, body, 10), c.result) << c.encoding;
        EXPECT_EQ(body, c.after) << c.encoding;
        // A body that needs no decoding is the same string, not a copy.
        if (c.encoding.find("identity") != std::string::npos || c.encoding.empty()) {
            // Equal data pointers show the string was left alone rather than reassigned.
            EXPECT_EQ(body.data(), before) << c.encoding;
        }
    }
}
