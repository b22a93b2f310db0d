// The aircraft list replies through the front end: identical requests share one built reply, each
// sent with its own connection's headers.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "FrontEndHarness.h"
#include "core/Gzip.h"
#include "jsonserver/SharedReplies.h"
#include "jsonserver/commands/CommandGetStats.h"
#include "jsonserver/tests/StatsFixture.h"

namespace {

class SharedStatsRepliesTest : public StatsFixture {
  protected:
    void SetUp() override {
        start();
        frontEnd.server.addCommand(boost::make_shared<CommandGetStats>(app.statsSources()));
        frontEnd.server.sharedReplies = SharedReplies([this] { return clockMs; });
        for (uint32_t i = 0; i < 20; ++i)
            feed(adsb(0x400000 + i, now, 30000 + 100 * static_cast<int32_t>(i)));
    }

    Reply ask(const std::string& data, const std::string& headers = "") {
        return roundTrip(frontEnd, postJson("{\"req\":\"getStats\",\"data\":" + data + "}", headers));
    }

    uint64_t builds() const { return frontEnd.server.sharedReplies.builds(); }

    FrontEnd frontEnd;
    int64_t clockMs = 0;
};

// "getStats" with the aircraft table moving on between a list's key and its build, as the relay
// moves it meanwhile, once for each time `between` is set.
class MovingGetStats : public CommandGetStats {
  public:
    using CommandGetStats::CommandGetStats;
    bool sharedReplyKey(const boost::property_tree::ptree& request, SharedReplyKey& key) const override {
        const bool shared = CommandGetStats::sharedReplyKey(request, key);
        if (between) {
            const std::function<void()> move = std::move(between);
            between = nullptr;
            move();
        }
        return shared;
    }

    mutable std::function<void()> between;
};

const std::string kGzip = "Accept-Encoding: gzip\r\n";
const std::string kClose = "Connection: close\r\n";

std::string plainBody(const Reply& reply) {
    if (reply.header("Content-Encoding") != "gzip") return reply.body;
    std::string plain;
    gunzipString(reply.body, plain);
    return plain;
}

long epochOf(const std::string& body) {
    const std::size_t at = body.find("\"epoch\":");
    return at == std::string::npos ? -1 : std::strtol(body.c_str() + at + 8, nullptr, 10);
}

std::size_t aircraftIn(const std::string& body) {
    std::size_t count = 0;
    for (std::size_t at = body.find("\"I\":"); at != std::string::npos; at = body.find("\"I\":", at + 1))
        ++count;
    return count;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

}  // namespace

TEST_F(SharedStatsRepliesTest, IdenticalListRequestsShareOneBuildWhileItIsFresh) {
    // Each step asks once on a fresh connection. "{epoch}" stands for the first list's epoch.
    struct Step {
        const char* what;
        std::string data;
        std::string headers;
        bool changeTableFirst;
        int64_t advanceFirst;  // milliseconds
        bool built;
        const char* sameBodyAs;  // an earlier step's name; nullptr: none
    };
    const std::string full = R"({"statsType":"flights","id":0})";
    const std::string step = R"({"statsType":"flights","id":{epoch}})";
    const std::string selected = R"({"statsType":"flights","id":{epoch},"icao":"400003","tid":0})";
    const Step steps[] = {
        {"full list", full, "", false, 0, true, nullptr},
        {"full list again", full, "", false, 0, false, "full list"},
        {"full list to a connection that closes", full, kClose, false, 0, false, "full list"},
        {"an epoch ahead of the table, answered as 0", R"({"statsType":"flights","id":4000000000})", "",
         false, 0, false, "full list"},
        {"full list compressed", full, kGzip, false, 0, true, nullptr},
        {"full list compressed again", full, kGzip, false, 0, false, "full list compressed"},
        {"an incremental step", step, "", false, 0, true, nullptr},
        {"the same step", step, "", false, 0, false, "an incremental step"},
        {"the step with an aircraft selected", selected, "", false, 0, true, nullptr},
        {"every track", R"({"statsType":"tracks"})", "", false, 0, true, nullptr},
        {"full list, the table changed meanwhile", full, "", true, 0, false, "full list"},
        {"full list, its window over", full, "", false, SharedReplies::kFreshMilliseconds, true, nullptr},
        {"counters, never shared", R"({"statsType":"counters"})", "", false, 0, false, nullptr},
    };
    std::map<std::string, std::string> bodies;
    uint64_t expectedBuilds = 0;
    long firstEpoch = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.changeTableFirst) feed(adsb(0x400000, now, 31000));
        clockMs += s.advanceFirst;
        const Reply reply = ask(replaced(s.data, "{epoch}", std::to_string(firstEpoch)), s.headers);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Connection"), s.headers == kClose ? "close" : "keep-alive");
        EXPECT_EQ(reply.header("Content-Encoding"), s.headers == kGzip ? "gzip" : "(none)");
        const std::string body = plainBody(reply);
        EXPECT_EQ(body.rfind(R"({"status":"OK","stats":)", 0), 0u) << body;
        expectedBuilds += s.built;
        EXPECT_EQ(builds(), expectedBuilds);
        if (s.sameBodyAs != nullptr) {
            EXPECT_EQ(body, bodies.at(s.sameBodyAs));
        }
        bodies[s.what] = body;
        if (firstEpoch == 0) firstEpoch = epochOf(body);
    }
    // The list built after the window shows the table as it is now.
    EXPECT_GT(epochOf(bodies.at("full list, its window over")), firstEpoch);
    EXPECT_NE(bodies.at("the step with an aircraft selected").find("\"TRACK\""), std::string::npos);
    EXPECT_EQ(bodies.at("an incremental step").find("\"TRACK\""), std::string::npos);
}

TEST_F(SharedStatsRepliesTest, RequestsTheReportRefusesAreAnsweredApart) {
    for (int i = 0; i < 2; ++i) {
        const Reply reply = ask(R"({"statsType":"flights","id":"-x"})");
        EXPECT_EQ(reply.body, "{\"status\":\"ERROR\",\"message\":\"Invalid index\"}\n");
    }
    EXPECT_EQ(builds(), 0u);
    EXPECT_EQ(frontEnd.server.sharedReplies.size(), 0u);
}

// The client's epoch is read once for both the key a list is kept under and its build: the table
// moving on in between changes neither which list is built nor where it is kept. What is kept
// under a key is then what a build for that key gives.
TEST_F(SharedStatsRepliesTest, AListKeptUnderAKeyIsWhatABuildForThatKeyGives) {
    const auto moving = boost::make_shared<MovingGetStats>(app.statsSources());
    frontEnd.server.commands["getStats"] = moving;
    struct Case {
        const char* what;
        bool fromCounter;  // the epoch is the table's counter plus the offset; else 0
        int offset;
        bool everything;  // answered as epoch 0
    };
    const Case cases[] = {
        {"an epoch just ahead of the counter, reached while the list is built", true, 1, true},
        {"the counter itself", true, 0, false},
        {"an epoch behind it", true, -5, false},
        {"epoch 0", false, 0, true},
    };
    const auto request = [](uint32_t epoch) {
        return R"({"statsType":"flights","id":)" + std::to_string(epoch) + "}";
    };
    int32_t feet = 35000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clockMs += SharedReplies::kHeldMilliseconds;  // no earlier list answers any more
        uint32_t counter = 0;
        {
            AircraftTable& table = *app.stats->aircraftTable;
            std::lock_guard<std::mutex> guard(table.lock);
            counter = table.changeCounter;
        }
        const uint32_t epoch = c.fromCounter ? counter + static_cast<uint32_t>(c.offset) : 0;
        const uint32_t settled = c.everything ? 0 : epoch;
        moving->between = [&] {
            feet += 100;
            feed(adsb(0x400007, now, feet));
            feed(adsb(0x400007, now, feet));
        };
        const uint64_t buildsBefore = builds();
        const std::string kept = ask(request(epoch)).body;
        EXPECT_EQ(builds(), buildsBefore + 1);
        if (c.everything) {
            EXPECT_EQ(aircraftIn(kept), 20u) << kept;
        }
        // Kept under the settled epoch's key: answered without a build.
        EXPECT_EQ(ask(request(settled)).body, kept);
        EXPECT_EQ(builds(), buildsBefore + 1);
        // And built again for that key once it no longer answers: the same text.
        clockMs += SharedReplies::kHeldMilliseconds;
        EXPECT_EQ(ask(request(settled)).body, kept);
        EXPECT_EQ(builds(), buildsBefore + 2);
    }
}
