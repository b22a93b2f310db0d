/*
 * Tests JsonProxy, the asynchronous "api" command of the web server, together with
 * AircraftInfoResponseHandler, FetchesInFlight, ResponseCache and ReplyBudget. The fixture builds
 * an Application with its web server and takes out the "api" command and its table of fetches in
 * flight. ask() parses a request, creates a waiting HttpResponse, runs the command and reads back
 * the body, which stays empty while a fetch is pending. The tests cover error answers given at
 * once, cache hits, requests that share one fetch, the cap on fetches, shutdown, the outcomes of
 * the handler and budget accounting. In that accounting, replies that share one text are counted
 * once until the last of them is removed.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <ctime>
#include <sstream>
#include <string>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/client/HttpClientRegistry.h"
#include "infoservices/client/ReplyBudget.h"
#include "infoservices/proxy/AircraftInfoResponseHandler.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/JsonProxy.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/BaseCommand.h"

namespace {

class JsonProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application.configuration->webPort = 8080;
        application.createWebServer();
        // These asserts stop SetUp, and so the test, when the web server or the response cache was
        // not created.
        ASSERT_TRUE(application.httpServer);
        ASSERT_TRUE(application.responseCache);
        proxy = application.httpServer->commands.at("api");
        // The proxy's own FetchesInFlight is kept so tests can count the fetches it is tracking.
        fetches = boost::dynamic_pointer_cast<JsonProxy>(proxy)->fetches;
    }

    // Where a handler of this application puts its answers.
    ProxyTargets targets() const { return {application.httpServer.get(), application.responseCache.get()}; }

    std::size_t runningClients() {
        // HttpClientRegistry is a service of the application's io_service, and its size is the
        // number of HTTP clients that have actually started.
        return boost::asio::use_service<HttpClientRegistry>(*application.ioService).size();
    }

    // Runs "api" with this request text; returns the reply's JSON text, or "" while it is pending.
    std::string ask(const std::string& request, uint32_t* id = nullptr) {
        boost::property_tree::ptree tree;
        std::istringstream stream(request);
        boost::property_tree::read_json(stream, tree);
        HttpResponse* response = application.httpServer->createResponse(time(nullptr));
        if (id) *id = response->id;
        // Every request sent through ask is expected to return 2 from process, whether it is
        // answered at once or left pending.
        EXPECT_EQ(proxy->process(tree, nullptr, response), 2);
        return bodyOf(response->id);
    }

    std::string bodyOf(uint32_t id) {
        std::string body;
        // fillResponse runs the lambda on the response with this id; the body is a list of shared
        // strings, which are joined here.
        application.httpServer->fillResponse(id, [&](HttpResponse& response) {
            for (const auto& piece : response.body) body += *piece;
        });
        return body;
    }

    Application application;
    boost::shared_ptr<BaseCommand> proxy;
    std::shared_ptr<FetchesInFlight> fetches;
};

std::string api(const std::string& kind, const std::string& q) {
    // kind and q are pasted into the JSON without escaping, so callers pass only plain codes.
    return R"({"req":"api","data":{"api":")" + kind + R"(","q":")" + q + R"("}})";
}

// This is the answer given when a new key arrives while the maximum number of fetches is already
// running.
const std::string kBusyReply = std::string("{\"message\":\"") + kProxyBusy + "\",\"status\":\"ERROR\"}\n";

}  // namespace

TEST_F(JsonProxyTest, RegisteredBetweenTheOtherCommands) {
    EXPECT_EQ(proxy->name(), "api");
    EXPECT_TRUE(proxy->isAsync());
}

TEST_F(JsonProxyTest, InvalidRequestsAreAnsweredAtOnce) {
    struct Case {
        std::string request;
        std::string message;
    };
    // The messages differ by kind: metar says "Icao" while taf and notam say "ICAO". A malformed
    // query is rejected before any fetch.
    const Case cases[] = {
        {R"({"req":"api","data":{"api":"metar"}})", "Incorrect api type"},
        {R"({"req":"api","data":{"q":"EDDF"}})", "Incorrect api type"},
        {R"({"req":"api"})", "Incorrect api type"},
        {R"({"req":"api","data":{"api":"image","q":"4b1814"}})", "Incorrect icao"},
        {R"({"req":"api","data":{"api":"airport","q":"EDDFX"}})", "Incorrect query"},
        {R"({"req":"api","data":{"api":"airport","q":"zrh"}})", "Incorrect iata"},
        {R"({"req":"api","data":{"api":"airport","q":{"a":"EDDF"}}})", "Incorrect query"},
        {R"({"req":"api","data":{"api":"metar","q":"EDD"}})", "Incorrect Airport Icao"},
        {R"({"req":"api","data":{"api":"taf","q":"EDD"}})", "Incorrect Airport ICAO"},
        {R"({"req":"api","data":{"api":"notam","q":"EDD"}})", "Incorrect Airport ICAO"},
        {R"({"req":"api","data":{"api":"sigmet","q":"EDDF"}})", "Incorrect api name"},
        // Nothing that could change the outside request gets through.
        {R"({"req":"api","data":{"api":"metar","q":"ED\r\n"}})", "Incorrect Airport Icao"},
        {R"({"req":"api","data":{"api":"image","q":"3C6&44"}})", "Incorrect icao"},
        {R"({"req":"api","data":{"api":"airport","q":"E?DF"}})", "Incorrect icao"},
        {R"({"req":"api","data":{"api":"taf","q":"E#DF"}})", "Incorrect Airport ICAO"},
        {R"({"req":"api","data":{"api":"notam","q":"E/DF"}})", "Incorrect Airport ICAO"},
        {R"({"req":"api","data":{"api":"airport","q":"..F"}})", "Incorrect iata"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(c.request), "{\"message\":\"" + c.message + "\",\"status\":\"ERROR\"}\n") << c.request;
    }
    // None of the invalid requests started an HTTP client.
    EXPECT_EQ(boost::asio::use_service<HttpClientRegistry>(*application.ioService).size(), 0u);
}

TEST_F(JsonProxyTest, CachedRepliesAnswerAtOnce) {
    // A metar is kept as raw text under "AIRPORT" plus its code, and an airport is kept under the
    // bare code; the last argument marks the value as JSON.
    application.responseCache->store("AIRPORTEDDF", "EDDF 121220Z 24012KT", 600, false);
    application.responseCache->store("EDDF", R"({"icao":"EDDF","name":"Frankfurt"})", 21600, true);
    application.responseCache->store("4B1814", "not json", 21600, true);
    EXPECT_EQ(ask(R"({"req":"api","data":{"api":"metar","q":"EDDF"}})"),
              "{\"data\":\"EDDF 121220Z 24012KT\",\"status\":\"OK\"}\n");
    EXPECT_EQ(ask(R"({"req":"api","data":{"api":"airport","q":"EDDF"}})"),
              "{\"data\":{\"icao\":\"EDDF\",\"name\":\"Frankfurt\"},\"status\":\"OK\"}\n");
    // A cached value marked as JSON that does not parse is answered with the error, not with the
    // raw text.
    EXPECT_EQ(ask(R"({"req":"api","data":{"api":"image","q":"4B1814"}})"),
              "{\"message\":\"Invalid api reponse\",\"status\":\"ERROR\"}\n");
}

TEST_F(JsonProxyTest, AFetchStaysPendingAndIsStartedOnTheIoService) {
    uint32_t id = 0;
    // taf for EDDF is fetched under the key "EDDFTAF".
    EXPECT_EQ(ask(R"({"req":"api","data":{"api":"taf","q":"EDDF"}})", &id), "");
    auto& registry = boost::asio::use_service<HttpClientRegistry>(*application.ioService);
    // Nothing runs on the calling thread: the start waits on the I/O service.
    EXPECT_EQ(registry.size(), 0u);
    // poll_one runs the queued start, which registers one client.
    application.ioService->poll_one();
    EXPECT_EQ(registry.size(), 1u);
    // Shutdown ends it; the failure reaches the waiting reply and leaves an empty cache entry.
    stopHttpClients(*application.ioService);
    EXPECT_EQ(bodyOf(id), "{\"message\":\"Stopped at shutdown\",\"status\":\"ERROR\"}\n");
    std::string value;
    // The failure leaves an entry in the cache (size 1), but lookup still reports a miss.
    EXPECT_FALSE(application.responseCache->lookup("EDDFTAF", ResponseCache::now(), value));
    EXPECT_EQ(application.responseCache->size(), 1u);
}

TEST_F(JsonProxyTest, LateRepliesAreDroppedButLateFailuresStillStoreEmpty) {
    // Id 12345 belongs to no waiting response. Its content is dropped without being cached, while
    // its error still stores an empty entry.
    auto handler = std::make_shared<AircraftInfoResponseHandler>(12345u, targets(), "AIRPORTEDDF", true);
    auto client = std::make_shared<HttpClient>(*application.ioService);
    client->content = "EDDF 121220Z";
    handler->onResponse(client);
    EXPECT_EQ(application.responseCache->size(), 0u);
    handler->onError(client, "Connect timeout url x");
    EXPECT_EQ(application.responseCache->size(), 1u);
    std::string value;
    EXPECT_FALSE(application.responseCache->lookup("AIRPORTEDDF", ResponseCache::now(), value));
}

TEST_F(JsonProxyTest, HandlerFillsTheWaitingReplyThenCaches) {
    struct Case {
        bool raw;
        std::string content;
        std::string reply;
        std::string cached;
        std::string printed;
    };
    // A raw body becomes a JSON string. A JSON body is parsed and rewritten, so "1" comes out as
    // 1, but the cache keeps the original text. A body that does not parse is logged and not
    // cached.
    const Case cases[] = {
        {true, "EDDF 121220Z", "{\"data\":\"EDDF 121220Z\",\"status\":\"OK\"}\n", "EDDF 121220Z", ""},
        {false, R"({"a":["1","2"]})", "{\"data\":{\"a\":[1,2]},\"status\":\"OK\"}\n", R"({"a":["1","2"]})",
         ""},
        {false, "<html>", "{\"message\":\"Invalid api reponse\",\"status\":\"ERROR\"}\n", "",
         "Cant't parse response <html>\n"},
    };
    for (const Case& c : cases) {
        HttpResponse* response = application.httpServer->createResponse(time(nullptr));
        auto handler = std::make_shared<AircraftInfoResponseHandler>(response->id, targets(), "key", c.raw);
        auto client = std::make_shared<HttpClient>(*application.ioService);
        client->content = c.content;
        testing::internal::CaptureStdout();
        handler->onResponse(client);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(bodyOf(response->id), c.reply);
        std::string value;
        // lookup succeeds only in the cases that expect a cached value.
        EXPECT_EQ(application.responseCache->lookup("key", ResponseCache::now(), value), !c.cached.empty());
        if (!c.cached.empty()) {
            EXPECT_EQ(value, c.cached);
        }
    }
}

TEST_F(JsonProxyTest, RequestsForTheSameKeyShareOneFetchAndOnlyAFewFetchesRun) {
    std::vector<uint32_t> sameKey(3);
    // Three requests for the same key join one fetch.
    for (uint32_t& id : sameKey) EXPECT_EQ(ask(api("taf", "EDDF"), &id), "");
    EXPECT_EQ(fetches->size(), 1u);
    // Other keys up to the cap start fetches of their own; beyond it the answer comes at once.
    for (std::size_t i = 1; i < FetchesInFlight::kMaxFetches; ++i) {
        char code[5];
        snprintf(code, sizeof code, "K%03zu", i);
        EXPECT_EQ(ask(api("metar", code)), "");
    }
    // LOWW is a new key and every place is taken, so it is refused at once.
    EXPECT_EQ(ask(api("metar", "LOWW")), kBusyReply);
    EXPECT_EQ(ask(api("taf", "EDDF")), "");  // a key being fetched is still joined
    // poll runs every queued start, so kMaxFetches clients are running afterwards.
    application.ioService->poll();
    EXPECT_EQ(runningClients(), FetchesInFlight::kMaxFetches);

    // One report answers every waiting request of the key and ends its fetch.
    stopHttpClients(*application.ioService);
    for (uint32_t id : sameKey) {
        EXPECT_EQ(bodyOf(id), "{\"message\":\"Stopped at shutdown\",\"status\":\"ERROR\"}\n");
    }
    // The report at shutdown removed every fetch from the table.
    EXPECT_EQ(fetches->size(), 0u);
}

TEST_F(JsonProxyTest, AFetchWhoseClientsLeftIsNotRepeatedWhileItRuns) {
    uint32_t id = 0;
    ask(api("image", "3C6444"), &id);
    // Removing the response stands for a client that closed its connection before the answer came.
    application.httpServer->removeResponse(id);  // the client closed its connection
    for (int i = 0; i < 100; ++i) {
        uint32_t again = 0;
        ask(api("image", "3C6444"), &again);
        application.httpServer->removeResponse(again);
    }
    application.ioService->poll();
    // All 101 requests joined the single fetch that was still running, even though nobody waited
    // for it.
    EXPECT_EQ(runningClients(), 1u);
    EXPECT_EQ(fetches->size(), 1u);
}

TEST_F(JsonProxyTest, AFetchWhoseHandlerNeverReportsStillEnds) {
    // As when shutdown drops a start that waits on the I/O service with its client and handler.
    ASSERT_EQ(fetches->join("EDDF", 7, [](uint32_t) { return true; }), FetchesInFlight::Joined::Start);
    auto handler = std::make_shared<AircraftInfoResponseHandler>(7, targets(), "EDDF", false, fetches);
    // A handler destroyed without reporting still removes its key from the table, so the next
    // request starts a fetch again (size goes back to 1).
    handler.reset();
    EXPECT_EQ(fetches->size(), 0u);
    EXPECT_EQ(ask(api("airport", "EDDF")), "");
    EXPECT_EQ(fetches->size(), 1u);
}

TEST_F(JsonProxyTest, DeepOrHugeJsonFromAServiceIsAnInvalidReply) {
    // deep nests 100000 arrays, and wide is an array of 100001 zeros.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string wide = "[0";
    for (int i = 0; i < 100000; ++i) wide += ",0";
    wide += "]";
    for (const std::string& content : {deep, wide}) {
        uint32_t id = 0;
        EXPECT_EQ(ask(api("airport", "EDDF"), &id), "");
        auto client = std::make_shared<HttpClient>(*application.ioService);
        client->content = content;
        auto handler = std::make_shared<AircraftInfoResponseHandler>(id, targets(), "EDDF", false, fetches);
        testing::internal::CaptureStdout();
        handler->onResponse(client);
        // The log shows the start of such a reply and its size, not the whole of it.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cant't parse response " + content.substr(0, 200) +
                                                              "... (" + std::to_string(content.size()) +
                                                              " bytes)\n");
        // Both bodies end the fetch with an error answer and leave no cache entry.
        EXPECT_EQ(bodyOf(id), "{\"message\":\"Invalid api reponse\",\"status\":\"ERROR\"}\n");
        EXPECT_EQ(fetches->size(), 0u);
        std::string value;
        EXPECT_FALSE(application.responseCache->lookup("EDDF", ResponseCache::now(), value));
    }
}

TEST_F(JsonProxyTest, WaitingRepliesShareOneTextThatHoldsItsShareOfTheBudgetUntilWritten) {
    // The budget is 4 MiB.
    ReplyBudget budget(4u << 20);
    std::vector<uint32_t> ids(3);
    for (uint32_t& id : ids) EXPECT_EQ(ask(api("metar", "EDDF"), &id), "");
    auto client = std::make_shared<HttpClient>(*application.ioService);
    client->replyBudget = &budget;
    // The client's hold is sized to its 1 MiB body, as if the client had counted the download
    // against the budget.
    client->contentHold = budget.hold();
    client->content = std::string(1u << 20, 'M');
    ASSERT_TRUE(client->contentHold.resize(client->content.size()));
    auto handler =
        std::make_shared<AircraftInfoResponseHandler>(ids[0], targets(), "AIRPORTEDDF", true, fetches);
    // One onResponse answers all three ids, because they joined the same fetch in the fetches
    // table that is passed here.
    handler->onResponse(client);
    std::vector<const std::string*> texts;
    for (uint32_t id : ids) {
        application.httpServer->fillResponse(id, [&](HttpResponse& response) {
            ASSERT_EQ(response.body.size(), 1u);
            texts.push_back(response.body.front().get());
        });
    }
    ASSERT_EQ(texts.size(), 3u);
    // The same string pointer in every body shows that one answer text is shared, not copied.
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_EQ(*texts[0], "{\"data\":\"" + std::string(1u << 20, 'M') + "\",\"status\":\"OK\"}\n");
    // The body went on into the cache, with a bound of its own; the text is what stays counted.
    EXPECT_GE(budget.used(), texts[0]->size());
    // The budget holds the text plus less than 4096 bytes; the 1 MiB body is no longer counted.
    EXPECT_LT(budget.used(), texts[0]->size() + 4096);
    application.httpServer->removeResponse(ids[0]);
    application.httpServer->removeResponse(ids[1]);
    // ids[2] still holds the text, so it stays counted until that response is removed.
    EXPECT_GT(budget.used(), 0u);
    application.httpServer->removeResponse(ids[2]);
    EXPECT_EQ(budget.used(), 0u);
}

TEST_F(JsonProxyTest, AReplyWhoseTextWouldPassTheBudgetIsAFailedFetch) {
    struct Case {
        bool raw;
        std::string key;
        std::string content;
    };
    // The text of a raw reply comes beside its body; a JSON reply's tree comes beside it as well.
    const Case cases[] = {
        {true, "AIRPORTEDDF", std::string(600u << 10, 'M')},
        {true, "AIRPORTEDDM", std::string(200u << 10, '\x01')},  // six bytes of text for each
        {false, "EDDF", "{\"a\":\"" + std::string(400u << 10, 'M') + "\"}"},
    };
    for (const Case& c : cases) {
        ReplyBudget budget(1u << 20);
        HttpResponse* response = application.httpServer->createResponse(time(nullptr));
        const uint32_t id = response->id;
        auto client = std::make_shared<HttpClient>(*application.ioService);
        client->replyBudget = &budget;
        client->contentHold = budget.hold();
        client->content = c.content;
        ASSERT_TRUE(client->contentHold.resize(client->content.size()));
        auto handler = std::make_shared<AircraftInfoResponseHandler>(id, targets(), c.key, c.raw);
        handler->onResponse(client);
        EXPECT_EQ(bodyOf(id),
                  std::string("{\"message\":\"") + kReplyBudgetExceeded + "\",\"status\":\"ERROR\"}\n")
            << c.key;
        // Like any failed fetch: the next request fetches again.
        std::string value;
        EXPECT_FALSE(application.responseCache->lookup(c.key, ResponseCache::now(), value));
        // Dropping the client releases its hold, and the failed answer leaves nothing counted.
        client.reset();
        EXPECT_EQ(budget.used(), 0u);
        application.httpServer->removeResponse(id);
    }
}

TEST_F(JsonProxyTest, RequestsAnsweredFromTheCacheShareOneTextCountedWhileItIsHeld) {
    ReplyBudget budget(4u << 20);
    // With a budget set on the proxy, answers taken from the cache are counted as well.
    dynamic_cast<JsonProxy*>(proxy.get())->replyBudget = &budget;
    // Control bytes take six bytes of text each: 1.2 MB to answer 200 KiB.
    const std::string metar(200u << 10, '\x01');
    std::string expected = "{\"data\":\"";
    for (std::size_t i = 0; i < metar.size(); ++i) expected += "\\u0001";
    expected += "\",\"status\":\"OK\"}\n";
    struct Case {
        const char* kind;
        const char* key;
        std::string value;
        std::string answer;
    };
    const Case cases[] = {
        {"metar", "AIRPORTEDDF", metar, expected},
        {"airport", "EDDF", R"({"icao":"EDDF","runways":["07C","25C"]})",
         "{\"data\":{\"icao\":\"EDDF\",\"runways\":[\"07C\",\"25C\"]},\"status\":\"OK\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Only the metar value is stored as raw text; the airport value is marked as JSON.
        application.responseCache->store(c.key, c.value, 600, std::string(c.kind) != "metar");
        std::vector<uint32_t> ids(3);
        for (uint32_t& id : ids) EXPECT_EQ(ask(api(c.kind, "EDDF"), &id), c.answer);
        std::vector<const std::string*> texts;
        for (uint32_t id : ids) {
            application.httpServer->fillResponse(
                id, [&](HttpResponse& response) { texts.push_back(response.body.front().get()); });
        }
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_EQ(texts[0], texts[2]);
        // Counted once while any request holds it, and given back with the last.
        EXPECT_GE(budget.used(), c.answer.size());
        // The shared answer is counted once, with less than 4096 bytes beyond its size.
        EXPECT_LT(budget.used(), c.answer.size() + 4096);
        for (uint32_t id : ids) application.httpServer->removeResponse(id);
        EXPECT_EQ(budget.used(), 0u);
        // The value stays in the cache and answers again.
        uint32_t again = 0;
        EXPECT_EQ(ask(api(c.kind, "EDDF"), &again), c.answer);
        application.httpServer->removeResponse(again);
    }
    // Every answer came from the cache, so no client was started.
    EXPECT_EQ(runningClients(), 0u);
}

TEST_F(JsonProxyTest, RequestsAnsweredFromTheCacheShareTheTextOfTheFetchStillBeingSent) {
    uint32_t waiting = 0;
    EXPECT_EQ(ask(api("metar", "EDDF"), &waiting), "");
    auto client = std::make_shared<HttpClient>(*application.ioService);
    client->content = "EDDF 121220Z 24012KT";
    // The handler answers the waiting request and also caches the value, so the next request is a
    // cache hit.
    std::make_shared<AircraftInfoResponseHandler>(waiting, targets(), "AIRPORTEDDF", true, fetches)
        ->onResponse(client);
    uint32_t hit = 0;
    ask(api("metar", "EDDF"), &hit);
    const std::string* texts[2] = {};
    application.httpServer->fillResponse(waiting, [&](HttpResponse& r) { texts[0] = r.body.front().get(); });
    application.httpServer->fillResponse(hit, [&](HttpResponse& r) { texts[1] = r.body.front().get(); });
    ASSERT_NE(texts[0], nullptr);
    // The cache hit reuses the same text object as the reply of the fetch that has not yet been
    // sent.
    EXPECT_EQ(texts[0], texts[1]);
}

TEST_F(JsonProxyTest, ACachedAnswerThatWouldPassTheBudgetIsRefusedAndLeavesTheValue) {
    ReplyBudget budget(1u << 20);
    dynamic_cast<JsonProxy*>(proxy.get())->replyBudget = &budget;
    // 200 KiB of \x01 becomes about 1200 KiB of text, which is more than the 1 MiB budget.
    application.responseCache->store("AIRPORTEDDF", std::string(200u << 10, '\x01'), 600, false);
    EXPECT_EQ(ask(api("metar", "EDDF")),
              std::string("{\"message\":\"") + kReplyBudgetExceeded + "\",\"status\":\"ERROR\"}\n");
    // Nothing is left counted after the refusal, and the lookup below shows the cached value is
    // kept.
    EXPECT_EQ(budget.used(), 0u);
    std::string value;
    EXPECT_TRUE(application.responseCache->lookup("AIRPORTEDDF", ResponseCache::now(), value));
}
