// The web port of the running binary: embedded files, authentication, served directories,
// JSON requests, keep-alive with pipelining, a slow reader of a large photograph, start-up
// with the port taken.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/FileBytes.h"
#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/ProcessProbe.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
namespace fs = boost::filesystem;

namespace {

// Appends the lowest `bytes` bytes of `v`, least significant first, as the bitmap headers need;
// put(out, 54, 4) adds 0x36 followed by three zero bytes.
void put(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An uncompressed 24-bit bitmap.
std::string bitmap(int width, int height) {
    // Each row is padded to a multiple of four bytes: a width of 33 gives 99 bytes, rounded up to
    // 100.
    const int rowBytes = (width * 3 + 3) & ~3;
    std::string out = "BM";
    // The total file size is the 54 header bytes plus the padded rows; for 33 by 17 that is 54 +
    // 100 * 17 = 1754, which the HEAD check on the silhouette compares against.
    put(out, static_cast<uint32_t>(54 + rowBytes * height), 4);
    put(out, 0, 4);
    // The pixel data starts right after the 14-byte file header and the 40-byte info header.
    put(out, 54, 4);
    put(out, 40, 4);
    put(out, static_cast<uint32_t>(width), 4);
    // A positive height stores the rows bottom-up, which is what the loop below writes.
    put(out, static_cast<uint32_t>(height), 4);
    // One plane and 24 bits per pixel, with compression 0 meaning none.
    put(out, 1, 2);
    put(out, 24, 2);
    put(out, 0, 4);
    put(out, static_cast<uint32_t>(rowBytes * height), 4);
    // Both resolution fields are in pixels per metre; they do not affect the pixels.
    put(out, 2835, 4);
    put(out, 2835, 4);
    // No palette: both colour counts are zero, which suits a 24-bit image.
    put(out, 0, 4);
    put(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        std::string row;
        // Three bytes per pixel, with x * 9 and y * 9 wrapping within a char, so the image has
        // varied content that a PNG converter has to carry over.
        for (int x = 0; x < width; ++x) row += {static_cast<char>(x * 9), static_cast<char>(y * 9), '\x40'};
        // Zero bytes fill the row up to its padded length.
        row.resize(static_cast<size_t>(rowBytes), '\0');
        out += row;
    }
    return out;
}

// Files the build embeds: everything under webroot/ but licences, asset tools and READMEs.
std::vector<std::string> embeddedPaths() {
    std::vector<std::string> paths;
    const fs::path root(SKYLOOM_WEBROOT);
    // With no webroot the list is empty, so the tests that need a file skip and the byte-for-byte
    // test checks nothing.
    if (!fs::is_directory(root)) return paths;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!fs::is_regular_file(it->status())) continue;
        // The generic string uses forward slashes, so the prefix checks and the URIs built from it
        // look the same on every platform.
        const std::string relative = fs::relative(it->path(), root).generic_string();
        // rfind(prefix, 0) == 0 is a starts-with test; README.md is left out at any depth because
        // only its file name is compared.
        if (relative.rfind("LICENSES/", 0) == 0 || relative.rfind("tools/", 0) == 0 ||
            it->path().filename() == "README.md") {
            continue;
        }
        paths.push_back(relative);
    }
    // Sorting makes paths.front(), the file used by several tests, the same on every run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Percent-encodes what a request line cannot carry as it is.
std::string uriOf(const std::string& path) {
    // Unreserved characters and '/' pass through unchanged; any other byte becomes %XX in
    // upper-case hex, so a space becomes %20.
    std::string out = "/";
    for (unsigned char c : path) {
        // The char is taken as unsigned char so that bytes above 127 reach isalnum as valid
        // values.
        if (std::isalnum(c) || std::string("/-._~").find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            // Four bytes hold '%', two hex digits and the terminating NUL.
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Each test gets its own temporary tree with a silhouettes and a pictures directory, and its own
// server on a free port.
class WebFrontEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/skyloom-web-e2e-XXXXXX";
        // mkdtemp fills in the XXXXXX of the writable array in place; the tree is removed again in
        // TearDown.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "sil");
        fs::create_directories(root / "pic");
        // This file sits beside the served directories, so the traversal test can look for its
        // text in replies.
        writeFile((root / "secret.txt").string(), "outside the served directories");
        writeFile((root / "sil" / "B738.bmp").string(), bitmap(33, 17));
        // It starts like a bitmap but cannot be converted, so it is served as it is.
        writeFile((root / "sil" / "BROKEN.bmp").string(), "BMnot really");
        // The pictures directory is reached as /img/aircrafts/, so this file answers
        // /img/aircrafts/4CA123.jpg with the body "photo".
        writeFile((root / "pic" / "4CA123.jpg").string(), "photo");
    }
    void TearDown() override {
        // Only a test that called start has a process; it must stop with status 0 and log "Closed
        // successfully".
        if (process) {
            process->signal(SIGTERM);
            EXPECT_EQ(process->waitExit(), 0) << process->output();
            EXPECT_NE(process->output().find("Closed successfully"), std::string::npos);
        }
        fs::remove_all(root);
    }
    // Extra arguments go after the web port and the two directories; the banner is awaited so that
    // connections are made only once it is up.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--web",         std::to_string(port),
                                         "--silhouettes", (root / "sil").string(),
                                         "--pictures",    (root / "pic").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<SkyloomProcess>(args);
        // A failed ASSERT here returns only from start, and the test then goes on with whatever
        // process exists.
        ASSERT_TRUE(process->waitForOutput("Skyloom v.20170506"));
    }

    fs::path root;
    int port = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
};

}  // namespace

TEST_F(WebFrontEndTest, ServesEveryEmbeddedFileByteForByte) {
    start();
    HttpConnection connection(port);
    ASSERT_TRUE(connection.connected());
    const std::vector<std::string> paths = embeddedPaths();
    for (const std::string& path : paths) {
        HttpReply reply = connection.exchange(httpGet(uriOf(path)));
        ASSERT_TRUE(reply.complete) << path;
        EXPECT_EQ(reply.status, 200) << path;
        // Comparing with EXPECT_TRUE keeps large bodies out of the failure output; the body must
        // match the file on disk exactly.
        EXPECT_TRUE(reply.body == fileBytes((fs::path(SKYLOOM_WEBROOT) / path).string())) << path;
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
    }
    // The core's own 404 ends its connection: each of these gets a fresh one.
    const fs::path index = fs::path(SKYLOOM_WEBROOT) / "index.html";
    HttpReply slash = HttpConnection(port).exchange(httpGet("/"));
    if (fs::exists(index)) {
        EXPECT_EQ(slash.header("Content-Type"), "text/html");
        EXPECT_TRUE(slash.body == fileBytes(index.string()));
    } else {
        EXPECT_EQ(slash.status, 404);
    }
    // Licences, tools and READMEs are not embedded, so these must be 404 as well.
    for (const std::string left : {"/LICENSES", "/tools", "/README.md", "/img/flags/Montserrat.bmp"}) {
        EXPECT_EQ(HttpConnection(port).exchange(httpGet(left)).status, 404) << left;
    }
}

TEST_F(WebFrontEndTest, AnswersWithValidatorsHeadAndNotModified) {
    const std::vector<std::string> paths = embeddedPaths();
    if (paths.empty()) GTEST_SKIP() << "no web files to serve";
    start();
    HttpConnection connection(port);
    const std::string uri = uriOf(paths.front());
    HttpReply first = connection.exchange(httpGet(uri));
    ASSERT_TRUE(first.complete);
    const std::vector<std::string> names = {"Content-Type",  "Content-Length", "Date",
                                            "Last-Modified", "Etag",           "Connection"};
    // The header names must match in both content and order.
    EXPECT_EQ(first.names(), names);
    // HEAD must give the same headers and length as GET, without a body.
    HttpReply head = connection.exchange("HEAD " + uri + " HTTP/1.1\r\n\r\n", true);
    EXPECT_EQ(head.names(), names);
    EXPECT_EQ(head.header("Content-Length"), first.header("Content-Length"));
    HttpReply byTag = connection.exchange(httpGet(uri, "If-None-Match: " + first.header("Etag") + "\r\n"));
    EXPECT_EQ(byTag.statusLine, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(byTag.body, "");
    HttpReply byDate =
        connection.exchange(httpGet(uri, "If-Modified-Since: " + first.header("Last-Modified") + "\r\n"));
    EXPECT_EQ(byDate.status, 304);
    EXPECT_TRUE(connection.buffer.empty());  // no body after a 304
    // A POST to a file's path is not served as the file: it gets 404 with a short body.
    HttpReply post = connection.exchange("POST " + uri + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, "Not Found");
}

TEST_F(WebFrontEndTest, AsksForCredentialsWhenConfigured) {
    start({"--web-auth", "admin:s3cret", "--google-key", "KEY-1"});
    const std::string good = base64Encode("admin:s3cret");   // 12 bytes: no padding
    const std::string padded = base64Encode("admin:s3cre");  // 11 bytes: one "="
    ASSERT_EQ(padded.back(), '=');
    // Refused, in order: no header, a lower-case scheme, a wrong password, valid base64 of the
    // right name with a shorter password, and text that is not base64.
    const std::vector<std::string> refused = {
        "",
        "Authorization: basic " + good + "\r\n",
        "Authorization: Basic " + base64Encode("admin:wrong") + "\r\n",
        "Authorization: Basic " + padded + "\r\n",
        "Authorization: Basic %%%%\r\n",
    };
    // Each kind of path, whether root, JSON, a picture or a missing file, must ask for credentials
    // before anything else.
    for (const std::string uri : {"/", "/json", "/img/aircrafts/4CA123.jpg", "/nothing"}) {
        for (const std::string& auth : refused) {
            HttpConnection connection(port);
            HttpReply reply = connection.exchange(httpGet(uri, auth));
            EXPECT_EQ(reply.status, 401) << uri << " " << auth;
            EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Auth\"");
            EXPECT_EQ(reply.body, "401 Unauthorized");
        }
    }
    // A streamed file ends its connection, so each request gets its own.
    const std::string auth = "Authorization: Basic " + good + "\r\n";
    EXPECT_EQ(HttpConnection(port).exchange(httpGet("/img/aircrafts/4CA123.jpg", auth)).body, "photo");
    // With good credentials, the JSON request returns the key given on the command line.
    EXPECT_EQ(HttpConnection(port).exchange(httpPostJson("{\"req\":\"googleKey\"}", auth)).body,
              "{\"status\":\"OK\",\"key\":\"KEY-1\"}\n");
}

TEST_F(WebFrontEndTest, AcceptsPaddedCredentials) {
    start({"--web-auth", "admin:s3cre"});
    const std::string padded = base64Encode("admin:s3cre");
    // A streamed file ends its connection, so each request gets its own.
    const auto photoWith = [&](const std::string& credentials) {
        return HttpConnection(port).exchange(
            httpGet("/img/aircrafts/4CA123.jpg", "Authorization: Basic " + credentials + "\r\n"));
    };
    // "admin:s3cre" is 11 bytes, so its encoding ends in exactly one "=".
    EXPECT_EQ(photoWith(padded).body, "photo");
    std::string bare = padded;
    bare.erase(bare.find('='));
    EXPECT_EQ(photoWith(bare).body, "photo");
    // That makes two "=" in all, which is still accepted; three gives 401.
    EXPECT_EQ(photoWith(padded + "=").status, 200);  // up to two "=" are dropped
    EXPECT_EQ(photoWith(padded + "==").status, 401);
}

TEST_F(WebFrontEndTest, ConvertsSilhouettesToPngsThatCheckOut) {
    start();
    HttpConnection connection(port);
    HttpReply png = connection.exchange(httpGet("/img/silhouettes/B738.bmp"));
    ASSERT_TRUE(png.complete);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    const fs::path saved = root / "out.png";
    writeFile(saved.string(), png.body);
    // pngcheck exits with 0 only if the PNG is well formed.
    EXPECT_EQ(std::system(("pngcheck -q " + saved.string() + " >/dev/null").c_str()), 0);
    // HEAD is answered from the bitmap file as it is: text/plain with 1754 bytes, not the
    // converted PNG.
    HttpReply head = connection.exchange("HEAD /img/silhouettes/B738.bmp HTTP/1.1\r\n\r\n", true);
    EXPECT_EQ(head.header("Content-Type"), "text/plain");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(bitmap(33, 17).size()));
    // Sent as it is, streamed: the connection closes after it.
    HttpReply broken = connection.exchange(httpGet("/img/silhouettes/BROKEN.bmp"));
    EXPECT_EQ(broken.header("Content-Type"), "text/plain");
    EXPECT_EQ(broken.header("Connection"), "close");
    EXPECT_EQ(broken.body, "BMnot really");
    EXPECT_TRUE(connection.closedByPeer());
}

TEST_F(WebFrontEndTest, RefusesPathsOutsideTheServedDirectories) {
    start();
    // Each URI tries a different way of leaving the served directories: dots, encoded dots,
    // encoded slashes and empty segments.
    const std::vector<std::string> uris = {
        "/img/silhouettes/..",
        "/img/silhouettes/.",
        "/img/silhouettes/%2e%2e",
        "/img/silhouettes/%2E%2E",
        "/img/silhouettes/../secret.txt",
        "/img/silhouettes/%2e%2e/secret.txt",
        "/img/silhouettes/..%2fsecret.txt",
        "/img/silhouettes//secret.txt",
        "/img/silhouettes/%2f..%2fsecret.txt",
        "/img/aircrafts/..%2f..%2fetc%2fpasswd",
        "/img/aircrafts/%2e%2e%2fsecret.txt",
        "/img/silhouettes/...",
        "/img/aircrafts//",
    };
    for (const std::string& uri : uris) {
        HttpConnection connection(port);
        HttpReply reply = connection.exchange(httpGet(uri));
        ASSERT_TRUE(reply.complete) << uri;
        EXPECT_EQ(reply.status, 404) << uri;
        // Neither the text of secret.txt nor the start of a system password file may show up in
        // any reply.
        EXPECT_EQ(reply.body.find("outside"), std::string::npos) << uri;
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << uri;
    }
}

TEST_F(WebFrontEndTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    const std::vector<std::string> paths = embeddedPaths();
    if (paths.empty()) GTEST_SKIP() << "no web files to serve";
    start({"--google-key", "K"});
    const std::string uri = uriOf(paths.front());
    const std::string content = fileBytes((fs::path(SKYLOOM_WEBROOT) / paths.front()).string());
    HttpConnection connection(port);
    // All five requests go out in one write; the replies are then read one by one and must come
    // back in the order sent.
    ASSERT_TRUE(connection.send(httpGet(uri) + "HEAD " + uri + " HTTP/1.1\r\n\r\n" +
                                httpPostJson("{\"req\":\"googleKey\"}") + httpPostJson("{\"req\":\"nope\"}") +
                                httpGet(uri)));
    EXPECT_TRUE(connection.next().body == content);
    HttpReply head = connection.next(true);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(connection.next().body, "{\"status\":\"OK\",\"key\":\"K\"}\n");
    EXPECT_EQ(connection.next().body, "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n");
    EXPECT_TRUE(connection.next().body == content);
    // Still open for more.
    EXPECT_EQ(connection.exchange(httpPostJson("{}"))
                  .body.rfind("{\"status\":\"ERROR\",\"message\":\"Can't get request name ", 0),
              0u);
    // The core's own errors still hold through the front end.
    HttpConnection bad(port);
    // A request line with HTTP/2.0 gets 505, and a declared body of about 100 MB gets 413 without
    // any body being sent.
    EXPECT_EQ(bad.exchange("GET /x HTTP/2.0\r\n\r\n").status, 505);
    HttpConnection big(port);
    EXPECT_EQ(big.exchange("POST /json HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n").status, 413);
}

TEST_F(WebFrontEndTest, AnswersGoogleKeyWithoutAKeyAsAnError) {
    start();
    HttpConnection connection(port);
    HttpReply reply =
        connection.exchange(httpPostJson("{\"req\":\"googleKey\",\"data\":{}}", "Accept-Encoding: gzip\r\n"));
    // The error reply is gzip-encoded because the request accepted it; the plain request shows its
    // text.
    EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
    HttpReply plain = connection.exchange(httpPostJson("{\"req\":\"googleKey\"}"));
    EXPECT_EQ(plain.body, "{\"status\":\"ERROR\",\"message\":\"No Google Maps API key provided\"}\n");
}

TEST_F(WebFrontEndTest, StreamsALargePhotographWholeToASlowReaderWithBoundedMemory) {
    // 48 MiB, written below in 1 MiB blocks.
    constexpr size_t kPhotoBytes = 48u << 20;
    {
        std::ofstream out((root / "pic" / "BIG.jpg").string(), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t b = 0; b < kPhotoBytes / block.size(); ++b) {
            // The bytes depend on both the block number and the offset, so a chunk sent twice or
            // in the wrong place shows up as a mismatch.
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((b * 131 + i * 7) >> 3);
            out << block;
        }
    }
    start();
    HttpConnection warmUp(port);
    // Serving a small picture first puts its memory cost into the baseline taken next.
    warmUp.exchange(httpGet("/img/aircrafts/4CA123.jpg"));
    const long before = residentKb(process->pid());
    HttpConnection connection(port, 32 * 1024);
    ASSERT_TRUE(connection.send(httpGet("/img/aircrafts/BIG.jpg")));
    long peak = before;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t expected = 0;
    // The reader takes at most 32 KiB every 50 ms and samples resident memory after each read, for
    // at most 120 seconds.
    while (std::chrono::steady_clock::now() < deadline && !connection.closed) {
        connection.readSome(32 * 1024, std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        peak = std::max(peak, residentKb(process->pid()));
        const size_t headEnd = connection.buffer.find("\r\n\r\n");
        // The reply is complete once the headers, the four bytes of the blank line and the whole
        // photograph have arrived.
        if (expected == 0 && headEnd != std::string::npos) expected = headEnd + 4 + kPhotoBytes;
        if (expected != 0 && connection.buffer.size() >= expected) break;
    }
    HttpReply reply = parseHttpReply(connection.buffer);
    ASSERT_TRUE(reply.complete) << connection.buffer.size();
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(kPhotoBytes));
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(reply.body == fileBytes((root / "pic" / "BIG.jpg").string()));
    EXPECT_TRUE(connection.closedByPeer());
    std::printf("resident before %ld kB, peak %ld kB while streaming %zu kB\n", before, peak,
                kPhotoBytes / 1024);
    // Loose: far below the photograph's size, which is what reading it ahead would cost. The
    // address sanitizer holds freed memory back, so its builds say nothing about this.
    if (!kSanitized) {
        // The growth must stay under a quarter of the photograph: 48 * 1024 / 4 = 12288 kB.
        EXPECT_LT(peak - before, static_cast<long>(kPhotoBytes / 1024 / 4))
            << "before " << before << " peak " << peak;
    }
}

TEST(WebStartUpTest, GoesOnWithoutTheWebInterfaceWhenThePortIsTaken) {
    const int port = freeTcpPort();
    // The occupant holds the web port, so binding it fails while the feed output still starts.
    TcpListener occupant(port);
    const int out = freeTcpPort();
    SkyloomProcess process({"--web", std::to_string(port), "--outServer", "avr:" + std::to_string(out)});
    ASSERT_TRUE(
        process.waitForOutput("Unable to start HTTP server: Error set listening_port Cannot bind to port"));
    TcpPeer client;
    EXPECT_TRUE(client.connect(out));  // the rest started
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(), 0);
    // The failed bind must be the only ERROR line, and the shutdown must still complete once.
    EXPECT_EQ(countLines(process.output(), "ERROR"), 1) << process.output();
    EXPECT_EQ(countLines(process.output(), "Closed successfully"), 1);
}

TEST(WebStartUpTest, StopsCleanlyWithConnectionsOpen) {
    const int port = freeTcpPort();
    SkyloomProcess process({"--web", std::to_string(port)});
    HttpConnection idle(port);
    ASSERT_TRUE(idle.connected());
    HttpConnection halfRequest(port);
    // Only 4 of the 10 declared body bytes are sent, leaving a request half read when the stop
    // comes.
    ASSERT_TRUE(halfRequest.send("POST /json HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"re"));
    // A full exchange on a third connection confirms that the server is answering before it is
    // told to stop.
    ASSERT_EQ(HttpConnection(port).exchange(httpGet("/nothing")).status, 404);
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_NE(process.output().find("Closed successfully"), std::string::npos);
    EXPECT_TRUE(idle.closedByPeer());
}
