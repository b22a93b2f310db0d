// The aircraft list replies written straight to text: byte for byte the text the JSON writer makes
// of the report's tree of the same table, plain and compressed, through the front end.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FrontEndHarness.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/SharedReplies.h"
#include "jsonserver/commands/CommandGetStats.h"
#include "jsonserver/src/json_parser_write.h"
#include "jsonserver/stats/StatsReports.h"
#include "jsonserver/tests/StatsFixture.h"

using boost::property_tree::ptree;

namespace {

const std::string kGzip = "Accept-Encoding: gzip\r\n";
constexpr int kAttempts = 3;  // a list and its reference built across a second's expiry pass are made again

class ListReplyText : public StatsFixture {
  protected:
    void serve() {
        frontEnd.server.addCommand(boost::make_shared<CommandGetStats>(app.statsSources()));
        frontEnd.server.sharedReplies = SharedReplies([this] { return clockMs; });
    }

    // The body the front end sends for `data`, built for this request, beside the text the JSON
    // writer makes of the report's tree: both of the table in one state.
    void bothTexts(const std::string& data, const std::string& headers, std::string& sent,
                   std::string& reference) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::time_t second = std::time(nullptr);
            clockMs += SharedReplies::kHeldMilliseconds;  // no earlier reply answers
            const Reply reply =
                roundTrip(frontEnd, postJson("{\"req\":\"getStats\",\"data\":" + data + "}", headers));
            ASSERT_TRUE(reply.complete);
            sent = reply.body;
            ptree tree;
            tree.put("status", "OK");
            statsreport::answer(app.statsSources(), parse("{\"req\":\"getStats\",\"data\":" + data + "}"),
                                tree);
            writeJsonText(reference, tree);
            if (std::time(nullptr) == second) return;
        }
    }

    void expectSameTexts(const std::string& data) {
        for (const std::string& headers : {std::string(), kGzip}) {
            SCOPED_TRACE(headers.empty() ? "plain" : "gzip");
            std::string sent;
            std::string reference;
            bothTexts(data, headers, sent, reference);
            if (headers.empty()) {
                EXPECT_EQ(sent, reference);
            } else {
                std::string compressed;
                gzipReplyText(reference, compressed);
                EXPECT_EQ(sent, compressed);
            }
        }
    }

    uint32_t counter() {
        AircraftTable& table = *app.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        return table.changeCounter;
    }

    // Under the table's lock, as the relay changes it.
    template <typename Change>
    void change(uint32_t icao, Change&& what) {
        AircraftTable& table = *app.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        ++table.changeCounter;
        what(*table.aircraft.find(icao)->second, table.changeCounter);
    }

    ModesData named(uint32_t icao, uint32_t t, const std::string& callsign) {
        ModesData d = AircraftFixture::message(icao, t, 17, 4);
        d.CALLSIGN = callsign;
        d.set(ModesField::CALLSIGN);
        return d;
    }

    FrontEnd frontEnd;
    int64_t clockMs = 0;
};

// Texts that go out bare or in quotes only by the writer's value rule, and bytes it escapes.
const char* const kCallsigns[] = {
    "1234", "-12.5", "0123", "true", "false", "1.", "-", "A\"B\\C/D", "\x01\t\n\r\b\f\x7f", "caf\xC3\xA9", "",
};

class ListReplyTextTest : public ListReplyText, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        std::vector<const char*> args = {"--flight-expire-time", "60"};
        if (GetParam()) args.push_back("--metric");
        start(args);
        serve();
        // A track of several points for the selected aircraft, the last after a gap.
        for (const uint32_t ago : {100u, 90u, 80u, 70u, 30u}) {
            ModesData d = adsb(0x4840D6, now - ago, 30000 - 100 * static_cast<int32_t>(ago));
            d.LAT = 52.25 + 0.002 * (100 - ago);
            feed(d);
        }
        // Gone from view, and heard long enough ago for its values to have gone stale.
        feed(AircraftFixture::message(0x4CA123, now - 70, 11, 0));
        feed(adsb(0x4CA124, now - 40, 12000));
        uint32_t icao = 0x400000;
        for (const char* callsign : kCallsigns) {
            feed(adsb(icao, now, 30000));
            feed(named(icao, now, callsign));
            ++icao;
        }
        // Squawks and addresses that read as numbers or not.
        const std::pair<uint32_t, int> squawks[] = {{0x012345, 0x1200}, {0x4840D6, 0x0123}};
        for (const auto& [address, squawk] : squawks) {
            ModesData d = AircraftFixture::message(address, now, 5, 0);
            d.SQUAWK = squawk;
            d.set(ModesField::SQUAWK);
            feed(d);
        }
        // Texts of every kind of member that need escaping, and numbers without a JSON form.
        change(0x400001, [](Aircraft& a, uint32_t v) {
            a.sourceLabel.set("rx\t\"1\"", v, a.lastSeen.value);
            a.route.set("EHAM/KJFK\\", v, 0);
            a.infoFieldEntry(INFO_REGISTRATION).set("PH-\x02X", v, 0);
            a.infoFieldEntry(INFO_MODES_COUNTRY).set("Db \"country\"", v, 0);
            a.infoFieldEntry(INFO_YEAR_BUILT).set("1999", v, 0);
            a.countryFlag.set("C\xC3\xB4te_d'Ivoire.bmp", v, 0);
            a.fieldEntry(FIELD_TEMP).setFloat(v, a.lastSeen.value, 1e20f);
            a.fieldEntry(FIELD_HDG).setFloat(v, a.lastSeen.value, -0.0f);
            a.fieldEntry(FIELD_RA).setFloat(v, a.lastSeen.value, std::nanf(""));
        });
        baseline = counter();
        // What changed since: a climb, a new name, a new database fact.
        feed(adsb(0x400003, now, 31000));
        feed(named(0x400005, now, "99"));
        change(0x400007,
               [](Aircraft& a, uint32_t v) { a.infoFieldEntry(INFO_OWNERSHIP_STATUS).set("\\n", v, 0); });
        ModesData d = adsb(0x4840D6, now, 30000);
        d.LAT = 52.6;
        feed(d);
    }

    uint32_t baseline = 0;
};

}  // namespace

TEST_P(ListReplyTextTest, EveryListIsWhatTheWriterMakesOfItsTree) {
    const std::string since = std::to_string(baseline);
    const std::string cases[] = {
        R"({"statsType":"flights","id":0})",
        R"({"statsType":"flights","id":4000000000})",
        R"({"statsType":"flights","id":0,"icao":"4840d6","tid":0})",
        R"({"statsType":"flights","id":)" + since + "}",
        R"({"statsType":"flights","id":)" + since + R"(,"icao":"4840D6","tid":)" + since + "}",
        R"({"statsType":"flights","id":)" + std::to_string(counter()) + "}",
        R"({"statsType":"tracks"})",
    };
    for (const std::string& data : cases) {
        SCOPED_TRACE(data);
        expectSameTexts(data);
    }
}

INSTANTIATE_TEST_SUITE_P(NauticalAndMetric, ListReplyTextTest, ::testing::Bool());

// Many aircraft are written in groups on the reply workers and joined: the same text as one
// tree of them, whichever groups have nothing to send.
TEST_F(ListReplyText, ListsOfManyAircraftWrittenInGroupsAreWhatTheWriterMakesOfTheirTree) {
    start();
    serve();
    // Enough for tasks that each join several groups, whatever the number of threads.
    constexpr uint32_t kAircraft = 4000;
    for (uint32_t i = 0; i < kAircraft; ++i)
        feed(adsb(0x400000 + i, now, 1000 + static_cast<int32_t>(i) * 10));
    const std::string since = std::to_string(counter());
    // A few aircraft to send, in groups and tasks among others with nothing to send.
    for (uint32_t i = 0; i < kAircraft; i += 397) feed(adsb(0x400000 + i, now, 45000));
    for (const std::string& data : {std::string(R"({"statsType":"flights","id":0,"icao":"400123"})"),
                                    R"({"statsType":"flights","id":)" + since + "}",
                                    R"({"statsType":"flights","id":)" + std::to_string(counter()) + "}",
                                    std::string(R"({"statsType":"tracks"})")}) {
        SCOPED_TRACE(data);
        expectSameTexts(data);
    }
}
