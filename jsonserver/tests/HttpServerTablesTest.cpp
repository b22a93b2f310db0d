/*
 * Tests HttpServer's tables by reading and writing its members directly. These are pending
 * responses keyed by a 32-bit id from createResponse, commands keyed by name, and URL mappings in
 * order. The tests also cover stop and the static mimeType and makeETag helpers. fillResponse
 * reaches only a response still in pending and reports whether it found one.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/BaseCommand.h"

namespace {

// A minimal command whose tag shows which of two commands with the same name the server kept.
class NamedCommand : public BaseCommand {
  public:
    NamedCommand(const std::string& name, int tag) : commandName(name), tag(tag) {}
    const std::string& name() const override { return commandName; }
    bool isAsync() const override { return false; }
    std::string commandName;
    int tag;
};

}  // namespace

TEST(HttpServerTablesTest, GivesTheNextFreeIdAndSkipsPendingOnes) {
    HttpServer server;
    // The argument becomes lastActivity; on a fresh server the ids start at 1.
    HttpResponse* first = server.createResponse(100);
    HttpResponse* second = server.createResponse(101);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(second->id, 2u);
    EXPECT_EQ(first->status, 0);
    EXPECT_FALSE(first->statusSent || first->headersSent || first->finished || first->isFile);
    EXPECT_EQ(first->lastActivity, 100);
    // Rewinding the counter shows that ids still pending (1 and 2) are skipped, so the next id is
    // 3 and ids stay unique among pending responses.
    server.lastResponseId = 0;
    EXPECT_EQ(server.createResponse(102)->id, 3u);
    EXPECT_EQ(server.pending.size(), 3u);
}

TEST(HttpServerTablesTest, WrapsIdsAroundAfterTheLargest) {
    HttpServer server;
    // After 0xFFFFFFFF the counter wraps to 0, and 0 is handed out like any other free id.
    server.lastResponseId = 0xFFFFFFFEu;
    EXPECT_EQ(server.createResponse(0)->id, 0xFFFFFFFFu);
    EXPECT_EQ(server.createResponse(0)->id, 0u);
    EXPECT_EQ(server.createResponse(0)->id, 1u);
}

TEST(HttpServerTablesTest, RemovesResponsesAndIgnoresUnknownIds) {
    HttpServer server;
    const uint32_t id = server.createResponse(0)->id;
    // id + 7 is not pending, so nothing is removed.
    server.removeResponse(id + 7);
    EXPECT_EQ(server.pending.size(), 1u);
    server.removeResponse(id);
    EXPECT_TRUE(server.pending.empty());
    server.removeResponse(id);
    // A removed id makes fillResponse return false without running the callback; ADD_FAILURE would
    // fire if it ran.
    EXPECT_FALSE(server.fillResponse(id, [](HttpResponse&) { ADD_FAILURE(); }));
}

TEST(HttpServerTablesTest, FillsAPendingResponseUnderTheLocks) {
    HttpServer server;
    const uint32_t id = server.createResponse(0)->id;
    boost::property_tree::ptree reply;
    reply.put("data", "x");
    reply.put("status", "OK");
    EXPECT_TRUE(server.fillResponse(id, [&](HttpResponse& response) { response.setJson(reply); }));
    HttpResponse& response = *server.pending.at(id);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.finished);
    // setJson writes compact JSON with a final newline, keeping the insertion order (data before
    // status), so Content-Length is 27.
    const std::string text = "{\"data\":\"x\",\"status\":\"OK\"}\n";
    ASSERT_EQ(response.body.size(), 1u);
    EXPECT_EQ(*response.body.front(), text);
    // Copying the headers into a vector checks their order too: Content-Type before
    // Content-Length.
    const std::vector<std::pair<std::string, std::string>> headers(response.headers.begin(),
                                                                   response.headers.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "application/json"}, {"Content-Length", std::to_string(text.size())}};
    EXPECT_EQ(headers, expected);
}

TEST(HttpServerTablesTest, KeepsTheFirstCommandOfAName) {
    HttpServer server;
    server.addCommand(boost::make_shared<NamedCommand>("getStats", 1));
    server.addCommand(boost::make_shared<NamedCommand>("googleKey", 2));
    // The second "getStats" is ignored, leaving two commands, and the kept one has tag 1.
    server.addCommand(boost::make_shared<NamedCommand>("getStats", 3));
    ASSERT_EQ(server.commands.size(), 2u);
    EXPECT_EQ(static_cast<NamedCommand&>(*server.commands.at("getStats")).tag, 1);
}

TEST(HttpServerTablesTest, AddsMappingsInOrderAndStopsTwiceHarmlessly) {
    HttpServer server;
    // The third argument sets convertBmpToPng for that mapping only.
    server.addMapping("/img/silhouettes", "/a", true);
    server.addMapping("/img/aircrafts", "/b", false);
    ASSERT_EQ(server.mappings.size(), 2u);
    EXPECT_EQ(server.mappings[0].urlPrefix, "/img/silhouettes");
    EXPECT_TRUE(server.mappings[0].convertBmpToPng);
    EXPECT_EQ(server.mappings[1].directory, "/b");
    server.addCommand(boost::make_shared<NamedCommand>("x", 1));
    server.createResponse(0);
    // stop empties commands and pending; calling it again on empty tables has no effect.
    server.stop();
    EXPECT_TRUE(server.commands.empty());
    EXPECT_TRUE(server.pending.empty());
    server.stop();
}

TEST(HttpServerTablesTest, NamesContentTypesByExtension) {
    // Only the last extension counts, in lower case only. ".PNG", extensions not listed, no dot,
    // "a.tar.gz", "a.html.bak" and a dot in a directory name all fall back to text/plain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.css", "text/css"},
        {"a.js", "application/x-javascript"},
        {"a.PNG", "text/plain"},
        {"a.woff", "text/plain"},
        {"a.ttf", "text/plain"},
        {"a.ico", "text/plain"},
        {"a.svg", "text/plain"},
        {"a.bmp", "text/plain"},
        {"README", "text/plain"},
        {"a.tar.gz", "text/plain"},
        {"a.html.bak", "text/plain"},
        {"dir.png/file", "text/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpServer::mimeType(c.first), c.second) << c.first;
}

TEST(HttpServerTablesTest, MakesValidatorsFromHexTimeAndDecimalSize) {
    // The time is in lowercase hex without padding and the size in decimal, joined by a dot; 15
    // gives "f" and 0 gives "0".
    EXPECT_EQ(HttpServer::makeETag(0x5a0b1c2d, 1234), "5a0b1c2d.1234");
    EXPECT_EQ(HttpServer::makeETag(15, 0), "f.0");
    EXPECT_EQ(HttpServer::makeETag(0, 7), "0.7");
}
