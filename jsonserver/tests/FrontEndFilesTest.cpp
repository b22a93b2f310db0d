// The front end's file routes over loopback: embedded files with validators, authentication and
// the served directories, with the bitmaps converted on the way and large files streamed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndHarness.h"
#include "jsonserver/core/WebServer.h"

namespace {

// Fixed start time given to the server in SetUp. The tests expect every embedded file's
// Last-Modified to be this time, and its Etag to be built from this time and the file's length.
constexpr time_t kStart = 1500000000;

// Formats a time with the server's own formatter and buffer size, so Date and Last-Modified
// headers can be compared byte for byte.
std::string httpDate(time_t when) {
    char text[kHttpDateSize];
    formatHttpDate(text, when);
    return text;
}

// Appends v little-endian, low byte first, as bitmap header fields are stored. For example, 54
// becomes the bytes 0x36 0 0 0.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The 16-bit counterpart: low byte, then high byte.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// An uncompressed 24-bit bitmap with a gradient.
std::string bitmap(int width, int height) {
    // Each pixel row is padded to a multiple of 4 bytes. For width 7, 21 bytes round up to
    // (21+3)&~3 = 24, so 5 rows take 120 bytes and the whole file is 54+120 = 174 bytes.
    const int rowBytes = (width * 3 + 3) & ~3;
    // A 14-byte file header (signature, file size, reserved, pixel offset) is followed by a
    // 40-byte info header, so the pixels start at 14+40 = 54.
    std::string out = "BM";
    put32(out, static_cast<uint32_t>(54 + rowBytes * height));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
    // One plane, 24 bits per pixel and compression 0, which makes the pixel data the raw padded
    // rows.
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(rowBytes * height));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // Each pixel is three bytes: x*10, y*10 and 200. These stay below 256 for the small sizes the
    // tests use.
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += static_cast<char>(x * 10);
            row += static_cast<char>(y * 10);
            row += static_cast<char>(200);
        }
        // Zero-fills the row up to rowBytes, which adds the padding computed above.
        row.resize(static_cast<size_t>(rowBytes), '\0');
        out += row;
    }
    return out;
}

// Writes the bytes verbatim. The temporary stream is flushed and closed at the end of the
// statement, so the file is complete before the server reads it.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Before each test the fixture builds a fresh temporary tree and a FrontEnd. The tree holds a file
// outside every mapping, two mapped directories and a subdirectory. The FrontEnd's server gets the
// start time, the embedded file table and both mappings.
class FrontEndFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then names the directory it
        // created.
        char pattern[] = "/tmp/skyloom-frontend-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        silhouettes = root + "/sil";
        pictures = root + "/pic";
        // The sub directory lets the tests check that directories inside a mapping are never
        // served.
        ASSERT_EQ(std::system(("mkdir -p " + silhouettes + "/sub " + pictures).c_str()), 0);
        // This file sits one level above both mapped directories. The traversal tests check that
        // its text "outside" never appears in a reply.
        writeFile(root + "/secret.txt", "outside");
        writeFile(silhouettes + "/A320.bmp", bitmap(7, 5));
        // It starts with the bitmap signature but has no valid headers, which exercises the
        // fallback of sending the file as stored.
        writeFile(silhouettes + "/BROKEN.bmp", "BM this is no bitmap");
        writeFile(silhouettes + "/note.txt", "plain note");
        writeFile(pictures + "/4CA123.jpg", "jpegbytes");
        // Keys carry no leading slash. The index is 18 bytes, the Content-Length the tests expect.
        // The PNG signature is built with an explicit length of 8, and one file is 1000 bytes
        // long.
        files = {{"index.html", "<html>index</html>"},
                 {"js/app.js", "var a = 1;"},
                 {"css/local.css", "body{}"},
                 {"img/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest"},
                 {"img/favicon.ico", "ico"},
                 {"fonts/glyphicons-halflings-regular.woff", "woff"},
                 {"fonts/glyphicons-halflings-regular.svg", "<svg/>"},
                 {"js/jquery-ui.min.js", std::string(1000, 'j')}};
        // The embedded files' modification time, which their Last-Modified and Etag come from.
        frontEnd.server.startTime = kStart;
        // The server keeps only a pointer. files is declared before frontEnd, so it is destroyed
        // after it and outlives the server's use of it.
        frontEnd.server.embeddedFiles = &files;
        // The tests show that with true, bitmaps in this directory are converted to PNG, while the
        // pictures mapping (false) sends every file as stored.
        frontEnd.server.addMapping("/img/silhouettes", silhouettes, true);
        frontEnd.server.addMapping("/img/aircrafts", pictures, false);
    }
    // Runs before the members are destroyed, so the server is still alive while its directories
    // are removed.
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }

    std::string root, silhouettes, pictures;
    EmbeddedFileTable files;
    // Declared last: it is constructed after the table and mappings' paths exist and is destroyed
    // first.
    FrontEnd frontEnd;
};

}  // namespace

// Both "/" and "/index.html" give the index, with the exact header order checked.
TEST_F(FrontEndFilesTest, ServesIndexForSlashAndByNameWithValidators) {
    // Now differs from kStart, so Date (the current time) and Last-Modified (the start time) can
    // be told apart.
    frontEnd.now = kStart + 100;
    for (const std::string uri : {"/", "/index.html"}) {
        Reply reply = roundTrip(frontEnd, get(uri));
        ASSERT_TRUE(reply.complete) << uri;
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
        const std::vector<std::string> names = {"Content-Type",  "Content-Length", "Date",
                                                "Last-Modified", "Etag",           "Connection"};
        EXPECT_EQ(reply.names(), names);
        EXPECT_EQ(reply.header("Content-Type"), "text/html");
        EXPECT_EQ(reply.header("Content-Length"), "18");
        EXPECT_EQ(reply.header("Date"), httpDate(kStart + 100));
        EXPECT_EQ(reply.header("Last-Modified"), httpDate(kStart));
        EXPECT_EQ(reply.header("Etag"), HttpServer::makeETag(kStart, 18));
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
        EXPECT_EQ(reply.body, "<html>index</html>");
    }
}

// Extensions without a known type (.ico, .woff, .svg) fall back to text/plain. A single client is
// reused, so these requests go one after another on one kept-alive connection.
TEST_F(FrontEndFilesTest, ServesEveryEmbeddedFileWithItsTypeAndBytes) {
    const std::vector<std::pair<std::string, std::string>> types = {
        {"js/app.js", "application/x-javascript"},
        {"css/local.css", "text/css"},
        {"img/logo.png", "image/png"},
        {"img/favicon.ico", "text/plain"},
        {"fonts/glyphicons-halflings-regular.woff", "text/plain"},
        {"fonts/glyphicons-halflings-regular.svg", "text/plain"},
        {"js/jquery-ui.min.js", "application/x-javascript"},
    };
    LoopbackClient client(frontEnd.port());
    for (const auto& t : types) {
        Reply reply = exchangeOn(frontEnd, client, get("/" + t.first));
        ASSERT_TRUE(reply.complete) << t.first;
        EXPECT_EQ(reply.header("Content-Type"), t.second) << t.first;
        EXPECT_EQ(reply.body, files.at(t.first)) << t.first;
    }
}

TEST_F(FrontEndFilesTest, HeadSendsTheHeadersWithoutTheBody) {
    LoopbackClient client(frontEnd.port());
    // Passing true tells the parser not to expect a body despite the Content-Length header.
    Reply reply = exchangeOn(frontEnd, client, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.header("Content-Length"), "18");
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
    // The bytes received equal the parsed reply's length, so no body bytes followed the headers.
    EXPECT_EQ(client.received.size(), reply.length);
    // Nothing follows, and the connection serves the next request.
    Reply next = exchangeOn(frontEnd, client, get("/js/app.js"));
    EXPECT_EQ(next.body, "var a = 1;");
}

// Four conditions each get 304: the matching tag, a date equal to the start, a later date, and a
// tag that does not match alongside a matching date.
TEST_F(FrontEndFilesTest, AnswersNotModifiedForMatchingValidatorsAndStaysUsable) {
    frontEnd.now = kStart + 50;
    const std::string etag = HttpServer::makeETag(kStart, 18);
    const std::vector<std::string> conditions = {
        "If-None-Match: " + etag + "\r\n",
        "If-Modified-Since: " + httpDate(kStart) + "\r\n",
        "If-Modified-Since: " + httpDate(kStart + 3600) + "\r\n",
        "If-None-Match: nope\r\nIf-Modified-Since: " + httpDate(kStart) + "\r\n",
    };
    LoopbackClient client(frontEnd.port());
    for (const std::string& condition : conditions) {
        Reply reply = exchangeOn(frontEnd, client, get("/", condition));
        ASSERT_TRUE(reply.complete) << condition;
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 304 Not Modified") << condition;
        // A 304 carries neither Content-Type nor Content-Length.
        const std::vector<std::string> names = {"Date", "Last-Modified", "Etag", "Connection"};
        EXPECT_EQ(reply.names(), names);
        EXPECT_EQ(reply.header("Date"), httpDate(kStart + 50));
        EXPECT_EQ(reply.header("Last-Modified"), httpDate(kStart));
        EXPECT_EQ(reply.header("Etag"), etag);
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
        EXPECT_EQ(client.received.size(), reply.length);
    }
    // Each of these gets the full 200: a date one second before the start, the tag wrapped in
    // quotes (so it no longer equals the bare tag), and an unparsable date.
    for (const std::string& condition : {"If-Modified-Since: " + httpDate(kStart - 1) + "\r\n",
                                         std::string("If-None-Match: \"") + etag + "\"\r\n",
                                         std::string("If-Modified-Since: garbage\r\n")}) {
        Reply reply = exchangeOn(frontEnd, client, get("/", condition));
        EXPECT_EQ(reply.status, 200) << condition;
        EXPECT_EQ(reply.body, "<html>index</html>");
    }
}

// Other methods on an embedded path get the front end's own text/plain "Not Found", unlike the
// core's "404 Not Found\n" body.
TEST_F(FrontEndFilesTest, RefusesOtherMethodsOnEmbeddedPathsWithNotFound) {
    for (const std::string method : {"POST", "PUT", "DELETE"}) {
        Reply reply = roundTrip(frontEnd, method + " /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 404 Not Found");
        const std::vector<std::string> names = {"Content-Type", "Content-Length", "Connection"};
        EXPECT_EQ(reply.names(), names);
        EXPECT_EQ(reply.header("Content-Type"), "text/plain");
        EXPECT_EQ(reply.body, "Not Found");
    }
}

TEST_F(FrontEndFilesTest, LeavesUnknownPathsToTheCore) {
    // Paths with no embedded file or mapping reach the core. "/jsonx" and "/img" show that routes
    // must match whole, not as bare prefixes.
    for (const std::string uri : {"/nothing", "/img/flags/Montserrat.bmp", "/jsonx", "/img"}) {
        Reply reply = roundTrip(frontEnd, get(uri));
        ASSERT_TRUE(reply.complete) << uri;
        EXPECT_EQ(reply.status, 404) << uri;
        EXPECT_EQ(reply.body, "404 Not Found\n") << uri;
    }
    Reply options = roundTrip(frontEnd, "OPTIONS /nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(options.status, 200);
    // OPTIONS also reaches the core, which answers with an Allow header. header() returns "(none)"
    // when a header is absent.
    EXPECT_NE(options.header("Allow"), "(none)");
}

// With basicAuth set, every route is refused without valid credentials: embedded files, mapped
// directories, /json and unknown paths alike.
TEST_F(FrontEndFilesTest, AsksForCredentialsOnEveryRouteWhenConfigured) {
    frontEnd.server.basicAuth = "user:pa ss";
    frontEnd.now = kStart;
    const std::string good = base64Encode("user:pa ss");
    std::string unpadded = good;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // "user:pa ss" is 10 bytes: three full 3-byte groups plus one byte, so its encoding ends in
    // "==". This makes the unpadded form a distinct case.
    ASSERT_NE(good, unpadded);  // the test needs a padded encoding
    // Refused cases: no header, the scheme in lower or upper case, a wrong password, no colon,
    // empty credentials, an extra '=', invalid characters, a truncated value, another scheme, and
    // two spaces after the scheme.
    const std::vector<std::string> refused = {
        "",
        "Authorization: basic " + good + "\r\n",
        "Authorization: BASIC " + good + "\r\n",
        "Authorization: Basic " + base64Encode("user:wrong") + "\r\n",
        "Authorization: Basic " + base64Encode("user") + "\r\n",
        "Authorization: Basic \r\n",
        "Authorization: Basic " + good + "=\r\n",
        "Authorization: Basic !!notbase64!!\r\n",
        "Authorization: Basic " + good.substr(0, good.size() - 5) + "\r\n",
        "Authorization: Digest " + good + "\r\n",
        "Authorization: Basic  " + good + "\r\n",
    };
    for (const std::string uri : {"/", "/img/aircrafts/4CA123.jpg", "/json", "/nothing"}) {
        for (const std::string& auth : refused) {
            // A minute apart, as a user's mistakes come: guessing is slowed (PasswordGuardTest).
            frontEnd.now += PasswordGuard::kWindowSeconds;
            Reply reply = roundTrip(frontEnd, get(uri, auth));
            ASSERT_TRUE(reply.complete) << uri << " " << auth;
            EXPECT_EQ(reply.statusLine, "HTTP/1.1 401 Server Error") << auth;
            const std::vector<std::string> names = {"Content-Type", "Content-Length", "Connection",
                                                    "WWW-Authenticate"};
            EXPECT_EQ(reply.names(), names);
            EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Auth\"");
            EXPECT_EQ(reply.body, "401 Unauthorized");
        }
    }
    // Both the padded and the unpadded encoding are accepted.
    for (const std::string& credentials : {good, unpadded}) {
        Reply reply = roundTrip(frontEnd, get("/", "Authorization: Basic " + credentials + "\r\n"));
        EXPECT_EQ(reply.status, 200) << credentials;
        EXPECT_EQ(reply.body, "<html>index</html>");
    }
}

// The configured credentials are an empty user and an empty password. Their proper encoding
// passes, while a header with nothing after the scheme is refused.
TEST_F(FrontEndFilesTest, RefusesEmptyCredentialsEvenWhenTheyWouldMatch) {
    frontEnd.server.basicAuth = ":";
    EXPECT_EQ(roundTrip(frontEnd, get("/", "Authorization: Basic " + base64Encode(":") + "\r\n")).status,
              200);
    EXPECT_EQ(roundTrip(frontEnd, get("/", "Authorization: Basic \r\n")).status, 401);
}

TEST_F(FrontEndFilesTest, ServesDirectoryFilesAndRefusesEverythingOutsideThem) {
    // Files in a mapped directory are served with a type taken from their extension.
    Reply photo = roundTrip(frontEnd, get("/img/aircrafts/4CA123.jpg"));
    ASSERT_TRUE(photo.complete);
    EXPECT_EQ(photo.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.body, "jpegbytes");
    Reply note = roundTrip(frontEnd, get("/img/silhouettes/note.txt"));
    EXPECT_EQ(note.body, "plain note");
    EXPECT_EQ(note.header("Content-Type"), "text/plain");

    // Refused cases: the mapping itself, with or without a slash. Dot segments, both plain and
    // percent-encoded. The subdirectory and its contents. Escapes through "..", an encoded slash
    // or backslash, and a double slash. A missing file, an encoded slash after a name, an encoded
    // space, and a prefix with no separator.
    const std::vector<std::string> refused = {
        "/img/silhouettes",
        "/img/silhouettes/",
        "/img/silhouettes/..",
        "/img/silhouettes/.",
        "/img/silhouettes/...",
        "/img/silhouettes/%2e%2e",
        "/img/silhouettes/sub",
        "/img/silhouettes/sub/x",
        "/img/silhouettes/../secret.txt",
        "/img/silhouettes/..%2fsecret.txt",
        "/img/silhouettes/%2e%2e%2fsecret.txt",
        "/img/silhouettes//secret.txt",
        "/img/silhouettes/missing.bmp",
        "/img/silhouettes/A320.bmp%2f",
        "/img/silhouettes/a%20b.bmp",
        "/img/silhouettesX",
        "/img/aircrafts/..%5csecret.txt",
    };
    for (const std::string& uri : refused) {
        Reply reply = roundTrip(frontEnd, get(uri));
        ASSERT_TRUE(reply.complete) << uri;
        EXPECT_EQ(reply.status, 404) << uri;
        // Depending on the path, either the front end or the core answers, and each has its own
        // 404 body.
        EXPECT_TRUE(reply.body == "Not Found" || reply.body == "404 Not Found\n")
            << uri << ": " << reply.body;
        EXPECT_EQ(reply.body.find("outside"), std::string::npos) << uri;
    }
    // A mapped file refuses other methods with the front end's 404.
    Reply post = roundTrip(frontEnd, "POST /img/aircrafts/4CA123.jpg HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, "Not Found");
}

TEST_F(FrontEndFilesTest, ConvertsSilhouetteBitmapsAndSendsBrokenOnesAsText) {
    // The bitmap in the converting directory comes back as PNG, recognized by its 8-byte
    // signature.
    Reply png = roundTrip(frontEnd, get("/img/silhouettes/A320.bmp"));
    ASSERT_TRUE(png.complete);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.body.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
    const std::string size = std::to_string(bitmap(7, 5).size());
    // The part of the Etag after '.' is the stored bitmap's length (174 for 7x5), not the PNG's
    // length.
    EXPECT_EQ(png.header("Etag").substr(png.header("Etag").find('.') + 1), size);  // the bitmap's validator

    // A HEAD request reports the stored bitmap: a text/plain type and its 174-byte length.
    Reply head = roundTrip(frontEnd, "HEAD /img/silhouettes/A320.bmp HTTP/1.1\r\n\r\n", true);
    EXPECT_EQ(head.header("Content-Type"), "text/plain");
    EXPECT_EQ(head.header("Content-Length"), size);

    // A file that fails to decode is sent unchanged as text/plain.
    Reply broken = roundTrip(frontEnd, get("/img/silhouettes/BROKEN.bmp"));
    ASSERT_TRUE(broken.complete);
    EXPECT_EQ(broken.header("Content-Type"), "text/plain");
    EXPECT_EQ(broken.body, "BM this is no bitmap");

    // The photographs are sent as stored, bitmaps included.
    writeFile(pictures + "/X.bmp", bitmap(3, 3));
    // The pictures mapping (false) returns the bitmap byte for byte.
    Reply stored = roundTrip(frontEnd, get("/img/aircrafts/X.bmp"));
    EXPECT_EQ(stored.body, bitmap(3, 3));
}

// Directory files get validators too. A320.bmp was written before 4CA123.jpg in SetUp, so a date
// equal to the photo's Last-Modified is not earlier than the bitmap's, and the request gets 304.
TEST_F(FrontEndFilesTest, AnswersNotModifiedForDirectoryFiles) {
    Reply first = roundTrip(frontEnd, get("/img/aircrafts/4CA123.jpg"));
    ASSERT_TRUE(first.complete);
    Reply byTag = roundTrip(
        frontEnd, get("/img/aircrafts/4CA123.jpg", "If-None-Match: " + first.header("Etag") + "\r\n"));
    EXPECT_EQ(byTag.status, 304);
    EXPECT_EQ(byTag.header("Last-Modified"), first.header("Last-Modified"));
    Reply byDate = roundTrip(frontEnd, get("/img/silhouettes/A320.bmp",
                                           "If-Modified-Since: " + first.header("Last-Modified") + "\r\n"));
    EXPECT_EQ(byDate.status, 304);
}

TEST_F(FrontEndFilesTest, StreamsALargeFileWholeWhileHoldingLittleOfItInMemory) {
    // Over 3 MiB, with position-dependent bytes, so any chunk sent out of place or twice fails the
    // comparison.
    std::string photo(3 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7919) >> 5);
    writeFile(pictures + "/BIG.jpg", photo);
    LoopbackClient client(frontEnd.port());
    client.send(get("/img/aircrafts/BIG.jpg"));
    // The client reads nothing for a while: the server must not read the file ahead into memory.
    int largestQueue = 0;
    // For 200 steps the client reads nothing. The test records the largest copied queue on any
    // connection.
    for (int i = 0; i < 200; ++i) {
        frontEnd.step(1);
        for (SocketConnection* c = frontEnd.server.webServer->connections; c != nullptr; c = c->next) {
            largestQueue = std::max(largestQueue, c->toSend.length);
        }
    }
    // The queue stays within a fixed bound far below the file's size.
    EXPECT_LE(largestQueue, 256 * 1024 + 65536 + 4096);
    Reply reply;
    // Then the client reads, for up to 20000 steps, until the whole reply has arrived.
    frontEnd.stepUntil(
        client,
        [&] {
            reply = parseHttpReply(client.received, false, client.closed);
            return reply.complete;
        },
        20000);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.count("Content-Length"), 1);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(photo.size()));
    // The streamed reply ends by closing the connection.
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(reply.body == photo);
    frontEnd.stepUntil(client, [&] { return client.closed; });
    EXPECT_TRUE(client.closed);
    // Nothing arrives after the announced body.
    EXPECT_EQ(client.received.size(), reply.length);
    // No pending response remains once the connection has closed.
    EXPECT_TRUE(frontEnd.server.pending.empty());
}

// Clients that ask for a large picture and read nothing: one with output waiting reads no further
// ahead once the server's connections together hold their bound. A client that reads meanwhile
// takes the whole file at full speed, a piece a step whenever it has taken the last, at least what
// the kernel takes of a connection that reads nothing.
TEST_F(FrontEndFilesTest, ReadsAStreamedFileAheadOnlyWhileThePortHoldsLessThanItsBound) {
    std::string photo((1 << 20) + 4321, '\0');
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7919) >> 5);
    writeFile(pictures + "/LARGE.jpg", photo);
    WebServer* core = frontEnd.server.webServer;
    // Each would read a quarter of a megabyte ahead: together twice the bound.
    constexpr int kSilent = 2 * (kMaxServerUnsentBytes >> 18);
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int c = 0; c < kSilent; ++c) {
        // A small second argument, so the kernel takes little from each of these connections.
        silent.push_back(std::make_unique<LoopbackClient>(frontEnd.port(), 4096));
        silent.back()->send(get("/img/aircrafts/LARGE.jpg"));
    }
    // A step that begins with the server at its bound adds nothing to a connection with output waiting.
    int64_t most = 0;
    int heldBack = 0;
    // Records the connections that had output waiting while the server was at its bound, then
    // checks after one step that none of them grew.
    const auto watchedStep = [&] {
        std::map<const SocketConnection*, int64_t> waiting;
        // Sampled before the step, because the rule concerns the state the step begins in.
        const bool atBound = core->unsentBytes >= kMaxServerUnsentBytes;
        for (const SocketConnection* c = core->connections; c != nullptr; c = c->next) {
            if (atBound && c->unsent > 0) waiting[c] = c->unsent;
        }
        frontEnd.step(1);
        for (const SocketConnection* c = core->connections; c != nullptr; c = c->next) {
            const auto found = waiting.find(c);
            if (found == waiting.end()) continue;
            EXPECT_LE(c->unsent, found->second);
            // Counts the checks made, so the test can show the rule was exercised at least once.
            ++heldBack;
        }
        most = std::max(most, core->unsentBytes);
    };
    // 2*kSilent steps give every silent client time to connect and fill up.
    for (int i = 0; i < 2 * kSilent; ++i) watchedStep();
    EXPECT_EQ(core->connectionCount, kSilent);
    EXPECT_GE(most, kMaxServerUnsentBytes);
    EXPECT_GT(heldBack, 0);

    // This client reads on every step and must still receive the whole file despite the silent
    // ones.
    LoopbackClient reader(frontEnd.port());
    reader.send(get("/img/aircrafts/LARGE.jpg"));
    Reply reply;
    int steps = 0;
    for (; steps < 20000 && !reply.complete; ++steps) {
        watchedStep();
        reader.pump();
        reply = parseHttpReply(reader.received, false, reader.closed);
    }
    ASSERT_TRUE(reply.complete);
    EXPECT_TRUE(reply.body == photo);
    // Integer division gives the number of pieces: a file ten pieces long must finish within 20
    // steps.
    EXPECT_LE(steps, 2 * static_cast<int>(photo.size() / kSocketUnsentBytes));
}

// The file grows after the reply has begun, and the reply still stops at the length it announced.
TEST_F(FrontEndFilesTest, StopsAStreamedFileAtItsAnnouncedLength) {
    writeFile(pictures + "/GROW.jpg", std::string(200000, 'a'));
    LoopbackClient client(frontEnd.port());
    client.send(get("/img/aircrafts/GROW.jpg"));
    // Waits for the headers, so Content-Length is fixed before the file grows.
    frontEnd.stepUntil(client, [&] { return client.received.find("\r\n\r\n") != std::string::npos; });
    std::ofstream(pictures + "/GROW.jpg", std::ios::binary | std::ios::app) << std::string(100000, 'b');
    frontEnd.stepUntil(
        client, [&] { return client.closed; }, 5000);
    Reply reply = parseHttpReply(client.received, false, true);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.header("Content-Length"), "200000");
    // The bytes received equal the parsed length, so none of the 100000 appended bytes were sent.
    EXPECT_EQ(client.received.size(), reply.length);
}

// A core created with no front end as its user data answers every request with a chunked 500.
TEST(FrontEndFallbackTest, AnswersInternalErrorWithoutAFrontEnd) {
    WebServer* server = mg_create_server(nullptr, HttpServer::onEvent);
    ASSERT_NE(server, nullptr);
    // Port 0 lets the system choose; the chosen port is then read from listeningAddress.
    ASSERT_EQ(applyWebServerOption(server, "listening_port", "127.0.0.1:0"), nullptr);
    LoopbackClient client(ntohs(server->listeningAddress.sin_port));
    client.send(get("/"));
    // Steps until the terminating chunk "0\r\n\r\n" arrives or 200 steps have run.
    for (int i = 0; i < 200 && client.received.find("0\r\n\r\n") == std::string::npos; ++i) {
        webServerStep(server, 2);
        client.pump();
    }
    EXPECT_EQ(client.received.rfind("HTTP/1.1 500 Server Error\r\n", 0), 0u) << client.received;
    EXPECT_NE(client.received.find("Transfer-Encoding: chunked"), std::string::npos);
    // The chunk size E in hexadecimal is 14, the length of "Internal error".
    EXPECT_NE(client.received.find("E\r\nInternal error\r\n0\r\n\r\n"), std::string::npos) << client.received;
    // A core created directly, not owned by a FrontEnd, so the test destroys it itself.
    destroyWebServer(server);
}

TEST_F(FrontEndFilesTest, PrefersEmbeddedFilesToDirectoriesAndBothToJson) {
    // Embedded entries under a mapped prefix and under /json take precedence over both.
    files["img/aircrafts/4CA123.jpg"] = "embedded photo";
    files["json"] = "embedded json";
    EXPECT_EQ(roundTrip(frontEnd, get("/img/aircrafts/4CA123.jpg")).body, "embedded photo");
    EXPECT_EQ(roundTrip(frontEnd, get("/json")).body, "embedded json");
    // The first mapping whose prefix the path begins with answers, even when it has no such file.
    frontEnd.server.mappings.insert(frontEnd.server.mappings.begin(),
                                    PathMapping{"/img/air", root + "/none", false});
    EXPECT_EQ(roundTrip(frontEnd, get("/img/aircrafts/4CA123.jpg")).body, "embedded photo");
    Reply shadowed = roundTrip(frontEnd, get("/img/aircrafts/X.jpg"));
    EXPECT_EQ(shadowed.status, 404);
    EXPECT_EQ(shadowed.body, "Not Found");
}
