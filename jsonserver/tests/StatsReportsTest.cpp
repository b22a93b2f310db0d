/*
 * Tests the getStats reports by calling statsreport::answer directly, with no connection in
 * between, and comparing the reply tree, turned to text by treeText, with text built by hand. Each
 * test starts the fixture's Application with its own command line, then feeds messages or writes
 * statistics fields under the statistics lock before asking for one statsType. askTree() wraps the
 * data in a full request and puts "status" first, as the command runner does; ask() and statsOf()
 * give the whole reply or only its stats subtree as text. The last test runs a feeder thread
 * against repeated reports and checks that every message was counted.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/TreeText.h"
#include "jsonserver/stats/StatsReports.h"
#include "jsonserver/tests/StatsFixture.h"

using boost::property_tree::ptree;

namespace {

class StatsReportsTest : public StatsFixture {
  protected:
    // The reply tree of one request, "status" first as the command runner puts it.
    ptree askTree(const std::string& data) {
        // The data is wrapped as a complete getStats request, so answer() reads it where a posted
        // request would have it.
        const ptree request = parse("{\"req\":\"getStats\",\"data\":" + data + "}");
        ptree reply;
        // Put before answer() runs so that "status" stays the first key; on refused requests the
        // expected text still starts with status, then reads ERROR and a message.
        reply.put("status", "OK");
        statsreport::answer(app.statsSources(), request, reply);
        return reply;
    }
    std::string ask(const std::string& data) { return treeText(askTree(data)); }
    // get_child throws when the reply has no "stats" child, so this is only for requests expected
    // to succeed.
    std::string statsOf(const std::string& data) { return treeText(askTree(data).get_child("stats")); }
};

bool startsWith(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can only match there, which makes this a prefix test.
    return text.rfind(prefix, 0) == 0;
}

// Text of an object with the keys 0 to count-1, each holding zero unless values names that index;
// indexed(3, {{1, "5"}}) gives {0:0,1:5,2:0}. When two entries name the same index the later one
// wins, and a count of 0 gives {}.
std::string indexed(std::size_t count, const std::vector<std::pair<std::size_t, std::string>>& values,
                    const std::string& zero = "0") {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) {
        std::string v = zero;
        for (const auto& entry : values)
            if (entry.first == i) v = entry.second;
        // The comma goes only before entries after the first.
        out += (i ? "," : "") + std::to_string(i) + ":" + v;
    }
    return out + "}";
}

}  // namespace

// Each badly formed request gets one fixed message: the type is matched case by case ("Flights" is
// refused), flights and log need a numeric index, and track needs an icao that is present, not "0"
// and not "zz".
TEST_F(StatsReportsTest, ErrorsOfTheRequestItself) {
    start();
    struct Case {
        const char* data;
        const char* reply;
    } cases[] = {
        {"{}", "{status:ERROR,message:Incorrect stats type}"},
        {"{\"statsType\":\"Flights\"}", "{status:ERROR,message:Invalid stats type}"},
        {"{\"statsType\":{\"a\":\"b\"}}", "{status:ERROR,message:Invalid stats type}"},
        {"{\"statsType\":\"flights\"}", "{status:ERROR,message:Invalid index}"},
        {"{\"statsType\":\"flights\",\"id\":\"x1\"}", "{status:ERROR,message:Invalid index}"},
        {"{\"statsType\":\"log\"}", "{status:ERROR,message:Invalid index}"},
        {"{\"statsType\":\"log\",\"index\":\"seven\"}", "{status:ERROR,message:Invalid index}"},
        {"{\"statsType\":\"track\"}", "{status:ERROR,message:Icao not found}"},
        {"{\"statsType\":\"track\",\"icao\":\"0\"}", "{status:ERROR,message:Ivalid icao}"},
        {"{\"statsType\":\"track\",\"icao\":\"zz\"}", "{status:ERROR,message:Ivalid icao}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.data), c.reply) << c.data;
    EXPECT_EQ(ask("{\"statsType\":\"ver\"}"), "{status:OK,stats:{version:v.20170506}}");
}

TEST_F(StatsReportsTest, MessagesByDownlinkFormatAndTypeCode) {
    start();
    // DF 17 with type code 19 counts in both tables; the two DF 11 replies count only under df, so
    // df holds 2 at index 11 and 1 at 17, adsb holds 1 at 19, and the other slots of the 32 stay
    // 0.
    feed(AircraftFixture::message(0x4840D6, now, 17, 19));
    feed(AircraftFixture::message(0x4840D6, now, 11, 0));
    feed(AircraftFixture::message(0x4840D6, now, 11, 0));
    EXPECT_EQ(statsOf("{\"statsType\":\"df\"}"),
              "{df:" + indexed(32, {{11, "2"}, {17, "1"}}) + ",adsb:" + indexed(32, {{19, "1"}}) + "}");
}

// With no message yet, the counters hold only the three flight counts and the startup time, and
// additionalPoints is an empty string rather than an empty list.
TEST_F(StatsReportsTest, CountersRightAfterStartHoldNoCounterNames) {
    start();
    const std::string startup = std::to_string(app.stats->startupTime);
    EXPECT_EQ(ask("{\"statsType\":\"counters\"}"),
              "{status:OK,stats:{counters:{FLIGHTS_MODES:0,FLIGHTS_ADSB:0,FLIGHTS_MLAT:0,STARTUP_TIME:" +
                  startup + "},additionalPoints:\"\"}}");
}

TEST_F(StatsReportsTest, CountersWithLocationReferenceAndAdditionalPoints) {
    // Five messages in all: DF 17 and DF 18 make ADSB_MSG 2 and ADSB_APOS 2, while two DF 11 and
    // one DF 4 make MODES_MSG and MODES_SHORT 3. Only two of the three Mode S aircraft are in
    // view, giving FLIGHTS_MODES 2, and the DF 18 with CF 2 is the one FLIGHTS_MLAT aircraft.
    start({"--location", "52.5:4.25", "--add-reference-point", "51.3:-0.125:Home", "--add-points",
           "52:5:Tower", "53.25:6.5:-"});
    feed(AircraftFixture::message(0x4840D6, now, 17, 11));
    ModesData mlat = AircraftFixture::message(0x4840D7, now, 18, 11);
    mlat.CF = 2;
    // CF is marked present as well as assigned before the message is fed.
    mlat.set(ModesField::CF);
    feed(mlat);
    feed(AircraftFixture::message(0x4840D8, now, 11, 0));
    feed(AircraftFixture::message(0x4840D9, now, 4, 0));
    app.stats->add(OUTPUT_BYTES, 1234);
    // Heard 25 s ago: no longer in view.
    feed(AircraftFixture::message(0x4840DA, now - 25, 11, 0));
    const std::string startup = std::to_string(app.stats->startupTime);
    // The reference latitude 51.3 is expected as 51.299999, the text of the value as stored, and
    // the label "-" of the last added point is kept as it stands.
    EXPECT_EQ(statsOf("{\"statsType\":\"counters\"}"),
              "{counters:{TOTAL_MSG:5,MODES_MSG:3,MODES_SHORT:3,ADSB_MSG:2,OUTPUT_BYTES:1234,ADSB_APOS:2,"
              "FLIGHTS_MODES:2,FLIGHTS_ADSB:1,FLIGHTS_MLAT:1,STARTUP_TIME:" +
                  startup +
                  ",RECEIVER_LAT:52.5,RECEIVER_LON:4.25,REFPOINT_LAT:51.299999,REFPOINT_LON:-0.125,"
                  "REFPOINT_LABEL:Home},"
                  "additionalPoints:[{label:Tower,lattitude:52,longtitude:5},"
                  "{label:-,lattitude:53.25,longtitude:6.5}]}");
}

TEST_F(StatsReportsTest, ChartSendsNonZeroBucketsBelowFiveHundred) {
    // --metric is what makes M true in this reply.
    start({"--metric"});
    {
        std::lock_guard<std::mutex> guard(app.stats->lock);
        // Buckets 3 and 499 are sent and 549 is not, so only non-zero buckets below 500 reach
        // "distances".
        app.stats->distanceHistogram[3] = 7;
        app.stats->distanceHistogram[499] = 1;
        app.stats->distanceHistogram[549] = 9;
        app.stats->messagesByHour[5] = 10;
        app.stats->positionsByHour[23] = 4;
        // polarMessages[2][1] is expected as band 1, sector 2: the reply lists six bands of 36
        // sectors each, the other way round from the array's indexes.
        app.stats->polarMessages[2][1] = 4;
        app.stats->polarMessages[35][5] = 6;
        app.stats->polarMaxDistance[2] = 120.3f;
    }
    std::string bands;
    // Every band is sent in full, each of its 36 sectors zero except the one set above.
    for (int band = 0; band < 6; ++band) {
        bands += (band ? "," : "") + std::to_string(band) + ":" +
                 indexed(36, band == 1   ? std::vector<std::pair<std::size_t, std::string>>{{2, "4"}}
                             : band == 5 ? std::vector<std::pair<std::size_t, std::string>>{{35, "6"}}
                                         : std::vector<std::pair<std::size_t, std::string>>{});
    }
    EXPECT_EQ(statsOf("{\"statsType\":\"chart\"}"),
              "{M:true,distances:{3:7,499:1},hours:{msgs:" + indexed(24, {{5, "10"}}) +
                  ",positions:" + indexed(24, {{23, "4"}}) + "},polar:{msgs:{" + bands +
                  "},distance:" + indexed(36, {{2, "120.3"}}) + "}}");
}

// Without --metric M reads false, and with no distance recorded "distances" is an empty string
// instead of an object.
TEST_F(StatsReportsTest, ChartWithoutDistancesSendsThemEmpty) {
    start();
    const ptree stats = askTree("{\"statsType\":\"chart\"}").get_child("stats");
    EXPECT_EQ(stats.get<std::string>("M"), "false");
    EXPECT_EQ(treeText(stats.get_child("distances"), false), "\"\"");
}

// Only degrees 0 and 359 are filled in; each of the 358 degrees between is sent as an empty
// string, and the points carry five decimals, so -3.5 reads -3.50000.
TEST_F(StatsReportsTest, PolarDistancesHaveOneElementPerDegree) {
    start();
    {
        std::lock_guard<std::mutex> guard(app.stats->lock);
        app.stats->outlineDistance[0] = 100;
        app.stats->outlineLat[0] = 55.75123f;
        app.stats->outlineLon[0] = -3.5f;
        app.stats->outlineDistance[359] = 1;
        app.stats->outlineLat[359] = 52.0f;
        app.stats->outlineLon[359] = 4.0f;
    }
    std::string expected = "{polarDistances:[[55.75123,-3.50000]";
    for (int deg = 1; deg < 359; ++deg) expected += ",\"\"";
    expected += ",[52.00000,4.00000]]}";
    EXPECT_EQ(statsOf("{\"statsType\":\"polarDistances\"}"), expected);
}

// Epoch 0 gives the whole list with M first and the start time under "s"; the epoch returned then
// brings an empty list, and one new altitude brings only the changed fields.
TEST_F(StatsReportsTest, FlightsSendOnlyWhatChangedSinceTheClientsEpoch) {
    start();
    const std::string s = std::to_string(app.stats->startupTime);
    // Twice, so that the magnetic declination follows the position of the first.
    feed(adsb(0x4840D6, now, 38000));
    feed(adsb(0x4840D6, now, 38000));

    const ptree full = askTree("{\"statsType\":\"flights\",\"id\":0}").get_child("stats");
    const std::string epoch = full.get<std::string>("epoch");
    EXPECT_EQ(full.front().first, "M");
    EXPECT_TRUE(
        startsWith(treeText(full.get_child("flights")),
                   "{:{A:38000,LA:52.25,LO:4.5,SID:\"\",C:2,AB:true,L:0,F:" + std::to_string(now) + ",Z:"))
        << treeText(full);
    EXPECT_EQ(full.get<std::string>("s"), s);

    // Nothing new: an empty list beside the epoch.
    const ptree idle = askTree("{\"statsType\":\"flights\",\"id\":" + epoch + "}").get_child("stats");
    EXPECT_EQ(treeText(idle.get_child("flights"), false), "\"\"");
    const std::string idleEpoch = idle.get<std::string>("epoch");

    feed(adsb(0x4840D6, now, 38100));
    const ptree changed = askTree("{\"statsType\":\"flights\",\"id\":" + idleEpoch + "}").get_child("stats");
    // Only A and C come back beside I: C rises from 2 to 3 with the third message, and position
    // and the other fields are left out because they did not change.
    EXPECT_EQ(treeText(changed), "{M:false,epoch:" + changed.get<std::string>("epoch") +
                                     ",flights:[{A:38100,C:3,I:4840D6}],s:" + s + "}");
}

// An epoch of 4000000000, beyond the table's counter, is answered like epoch 0 with the complete
// list, as a client from before a restart would need.
TEST_F(StatsReportsTest, FlightsAfterARestartOrFromTheFutureSendEverything) {
    start();
    feed(adsb(0x4840D6, now, 38000));
    feed(AircraftFixture::message(0x3C6586, now, 11, 0));
    const std::string full =
        treeText(askTree("{\"statsType\":\"flights\",\"id\":0}").get_child("stats.flights"));
    EXPECT_NE(full.find("I:4840D6"), std::string::npos);
    EXPECT_NE(full.find("I:3C6586"), std::string::npos);
    EXPECT_EQ(treeText(askTree("{\"statsType\":\"flights\",\"id\":4000000000}").get_child("stats.flights")),
              full);
}

TEST_F(StatsReportsTest, FlightsMarkExpiredAircraftRemoved) {
    // With a 60-second expiry, 0x4CA123 heard 70 s ago is reported as removed, while 0x4CA124
    // heard 2 s ago is left out: the epoch is the counter read after both were fed.
    start({"--flight-expire-time", "60"});
    feed(AircraftFixture::message(0x4CA124, now - 2, 11, 0));
    feed(AircraftFixture::message(0x4CA123, now - 70, 11, 0));
    const std::string before =
        "{\"statsType\":\"flights\",\"id\":" + std::to_string(app.stats->aircraftTable->changeCounter) + "}";
    const ptree removed = askTree(before).get_child("stats");
    EXPECT_EQ(treeText(removed.get_child("flights")), "{:{R:true,Y:true,I:4CA123}}");
    // The pass of a later second erases it: later replies no longer mention it.
    {
        AircraftTable& table = *app.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        // lastExpirySecond + 1 makes this pass run as a later second, the pass that erases the
        // aircraft already marked as removed.
        table.removeExpired(table.lastExpirySecond + 1);
        EXPECT_EQ(table.aircraft.count(0x4CA123), 0u);
    }
    const ptree later =
        askTree("{\"statsType\":\"flights\",\"id\":" + removed.get<std::string>("epoch") + "}")
            .get_child("stats");
    EXPECT_EQ(treeText(later.get_child("flights"), false), "\"\"");
}

TEST_F(StatsReportsTest, FlightsCarryTheTrackOfTheSelectedAircraftOnly) {
    start();
    feed(adsb(0x4840D6, now, 38000));
    feed(adsb(0x3C6586, now, 12000));
    const ptree flights = askTree("{\"statsType\":\"flights\",\"id\":0,\"icao\":\"4840d6\",\"tid\":0}")
                              .get_child("stats.flights");
    ASSERT_EQ(flights.size(), 2u);
    for (const auto& entry : flights) {
        const bool selected = entry.second.get<std::string>("I") == "4840D6";
        EXPECT_EQ(entry.second.count("TRACK"), selected ? 1u : 0u);
        EXPECT_TRUE(entry.second.count("A"));
        if (selected) {
            EXPECT_EQ(treeText(entry.second.get_child("TRACK"), false), "[[52.25000,4.50000,38000]]");
        }
    }
}

// Many aircraft are captured and built in groups side by side: the reply must be what one
// thread makes of the table, aircraft by aircraft in the table's order.
TEST_F(StatsReportsTest, FlightsOfManyAircraftAreWhatOneThreadMakesOfTheTable) {
    // 1500 aircraft, every third also heard through DF 11, are enough for the list to be built in
    // groups.
    start();
    constexpr uint32_t kAircraft = 1500;
    for (uint32_t i = 0; i < kAircraft; ++i) {
        feed(adsb(0x400000 + i, now, 1000 + static_cast<int32_t>(i) * 25));
        if (i % 3 == 0) feed(AircraftFixture::message(0x400000 + i, now, 11, 0));
    }
    // The expected list under the table lock: each aircraft's toJson in the table's order, with
    // empty objects left out, as the report must give it.
    const auto expected = [&](uint32_t epoch, uint32_t selected) {
        AircraftTable& table = *app.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        ptree flights;
        for (const auto& entry : table.aircraft) {
            ptree object;
            entry.second->toJson(object, entry.first == selected, epoch, table.changeCounter, now, 0);
            if (!object.empty()) flights.push_back({"", object});
        }
        return treeText(flights, false);
    };

    const ptree full = askTree("{\"statsType\":\"flights\",\"id\":0,\"icao\":\"400123\"}").get_child("stats");
    EXPECT_EQ(full.get_child("flights").size(), kAircraft);
    EXPECT_EQ(treeText(full.get_child("flights"), false), expected(0, 0x400123));
    // Every entry has an empty key, so the flights come as a list, not as an object keyed by
    // aircraft.
    EXPECT_EQ(full.get_child("flights").count(""), kAircraft);

    // Three aircraft move: the next poll carries those three, in the table's order.
    const std::string epoch = full.get<std::string>("epoch");
    // 0x4005DC is 0x400000 plus 1500, one past the aircraft fed above, so one of the three is a
    // new aircraft rather than a moved one.
    for (const uint32_t icao : {0x400005u, 0x400500u, 0x4005DCu}) feed(adsb(icao, now, 40000));
    const ptree changed = askTree("{\"statsType\":\"flights\",\"id\":" + epoch + "}").get_child("stats");
    EXPECT_EQ(changed.get_child("flights").size(), 3u);
    EXPECT_EQ(treeText(changed.get_child("flights"), false),
              expected(static_cast<uint32_t>(std::stoul(epoch)), 0));
}

// The tracks reply has exactly M, epoch and flights, with no "s" key, and each aircraft carries
// its whole track.
TEST_F(StatsReportsTest, TracksSendEveryAircraftWithItsWholeTrack) {
    start();
    feed(adsb(0x4840D6, now, 38000));
    const ptree stats = askTree("{\"statsType\":\"tracks\"}").get_child("stats");
    std::vector<std::string> keys;
    for (const auto& entry : stats) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"M", "epoch", "flights"}));
    EXPECT_EQ(treeText(stats.get_child("flights").front().second.get_child("TRACK"), false),
              "[[52.25000,4.50000,38000]]");
}

TEST_F(StatsReportsTest, TrackChartOfOneAircraft) {
    start();
    // An aircraft never heard is answered with M:false alone, not with an error.
    EXPECT_EQ(statsOf("{\"statsType\":\"track\",\"icao\":\"4840D6\"}"), "{M:false}");
    ModesData d = adsb(0x4840D6, now, 1000);
    d.GS = 140.5;
    d.set(ModesField::GS);
    feed(d);
    const ptree stats = askTree("{\"statsType\":\"track\",\"icao\":\"4840D6\",\"tid\":0}").get_child("stats");
    // The seconds are widened to 64 bits before multiplying by 1000, since a current time in
    // milliseconds overflows 32 bits; the ground speed 140.5 is expected as 140.
    const std::string ms = std::to_string(static_cast<uint64_t>(now) * 1000);
    EXPECT_EQ(treeText(stats), "{M:false,altPoints:[[" + ms + ",1000]],speedPoints:[[" + ms +
                                   ",140]],epoch:" + std::to_string(app.stats->aircraftTable->changeCounter) +
                                   "}");
}

TEST_F(StatsReportsTest, WebLogLinesAfterTheClientsIndex) {
    // The log is closed before start() and again at the end, around the lines this test writes.
    Logger::close();
    start();
    Logger::info("first line");
    Logger::error("second line");
    int next = 0;
    // The callback gets the number the next line will take, so the newest line is next - 1.
    Logger::readWebLog([&](const std::list<WebLogEntry>&, int sequence) { next = sequence; });
    const int newest = next - 1;
    const ptree all = askTree("{\"statsType\":\"log\",\"index\":0}").get_child("stats");
    ASSERT_GE(all.size(), 2u);
    const ptree& last = all.back().second;
    std::vector<std::string> fields;
    for (const auto& f : last) fields.push_back(f.second.data());
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], std::to_string(newest));
    EXPECT_EQ(fields[1], "1");
    // Each line is [sequence, level, text]; the error is level 1, and the first 23 characters of
    // its text are skipped before comparing.
    EXPECT_EQ(fields[2].substr(23), "  ERROR    second line");
    // An index from before a restart (beyond the next number) sends everything again.
    EXPECT_EQ(treeText(askTree("{\"statsType\":\"log\",\"index\":" + std::to_string(next + 5) + "}")),
              treeText(askTree("{\"statsType\":\"log\",\"index\":0}")));
    // An index equal to the newest line means nothing new: stats is an empty string.
    EXPECT_EQ(ask("{\"statsType\":\"log\",\"index\":" + std::to_string(newest) + "}"),
              "{status:OK,stats:\"\"}");
    const std::string sinceSecondLast =
        treeText(askTree("{\"statsType\":\"log\",\"index\":" + std::to_string(newest - 1) + "}"));
    EXPECT_TRUE(startsWith(sinceSecondLast, "{status:OK,stats:[[" + std::to_string(newest) + ",1,"))
        << sinceSecondLast;
    Logger::close();
}

TEST_F(StatsReportsTest, DisabledWebLogSendsOneFixedLine) {
    start({"--disable-web-log"});
    // The one fixed line has sequence 1, so index 1 already has it and gets an empty reply.
    EXPECT_EQ(ask("{\"statsType\":\"log\",\"index\":0}"), "{status:OK,stats:[[1,4,Web Log Disabled.]]}");
    EXPECT_EQ(ask("{\"statsType\":\"log\",\"index\":1}"), "{status:OK,stats:\"\"}");
}

// The main thread adds counters and aircraft while the web thread walks them; each side takes
// the statistics lock and the table lock in turn, never one inside the other.
TEST_F(StatsReportsTest, ReportsRunWhileMessagesArrive) {
    // 20000 messages over 300 aircraft, with byte counts added every 1000, while the reports are
    // asked 60 times each.
    start({"--location", "52:4.5"});
    std::thread feeder([&] {
        for (uint32_t i = 0; i < 20000; ++i) {
            feed(adsb(0x400000 + i % 300, now, 1000 + static_cast<int32_t>(i)));
            if (i % 1000 == 0) app.stats->add(OUTPUT_BYTES, i);
        }
    });
    for (int i = 0; i < 60; ++i) {
        for (const char* data : {"{\"statsType\":\"counters\"}", "{\"statsType\":\"flights\",\"id\":0}",
                                 "{\"statsType\":\"chart\"}", "{\"statsType\":\"df\"}",
                                 "{\"statsType\":\"track\",\"icao\":\"400001\"}"}) {
            EXPECT_EQ(askTree(data).get<std::string>("status"), "OK") << data;
        }
    }
    feeder.join();
    // After the join every message has been counted, none lost to the reports running at the same
    // time.
    EXPECT_EQ(askTree("{\"statsType\":\"counters\"}").get<uint64_t>("stats.counters.TOTAL_MSG"), 20000u);
}
