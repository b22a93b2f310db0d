/*
 * Tests the FATSV output in two parts. FatsvTracker::formatLine turns one record into a
 * tab-separated list of key and value pairs that holds only the fields whose presence bit is set.
 * The tracker decides, for each aircraft, when its next line is due from its altitude, position
 * and heading. The fixture builds a tracker over the application's io service and server manager
 * and registers two recording outputs for FORMAT_FATSV. `run` then feeds one message per second
 * and ticks the tracker at that same second. The last test shows that a record not heard for a
 * minute is gone after a later update.
 */
#include "feeds/output/FatsvTracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/Application.h"
#include "core/model/ModesData.h"
#include "feeds/ServerManager.h"
#include "feeds/tests/FeedTestSupport.h"

using feedtest::RecordingOutputServer;

namespace {

// The content of one message; `run` overwrites time for each second, and a field left at -1 is not
// marked present.
struct Sample {
    uint32_t time;
    int altitude = -1;       // -1: not in the message
    double track = -1;       // -1: not in the message
    bool position = false;
};

// Builds a ModesData that carries ICAO and TIMESTAMP, and sets presence bits only for the fields
// the sample asks for, so an altitude of 0 still counts as present; the position is always the
// same fixed point.
ModesData message(uint32_t icao, const Sample& s) {
    ModesData d;
    d.ICAO = icao;
    d.TIMESTAMP = s.time;
    if (s.altitude >= 0) {
        d.ALTITUDE = s.altitude;
        d.set(ModesField::ALTITUDE);
    }
    if (s.track >= 0) {
        d.TT = s.track;
        d.set(ModesField::TT);
    }
    if (s.position) {
        d.LAT = 52.25720;
        d.LON = 3.91937;
        d.set(ModesField::LAT);
        d.set(ModesField::LON);
    }
    return d;
}

class FatsvTrackerTest : public ::testing::Test {
  protected:
    // `application` is declared before `tracker`, so it is built first and its io service and
    // server manager exist when the tracker takes them; the two recorders are built from their
    // member initialisers before this body adds them as outputs.
    FatsvTrackerTest() : tracker(*application.ioService, application.serverManager.get()) {
        application.serverManager->addOutput(FORMAT_FATSV, output);
        application.serverManager->addOutput(FORMAT_FATSV, second);
    }

    // Feeds one message per second from `from` to `to` (inclusive) and ticks after each;
    // returns the seconds at which a line went out.
    std::vector<uint32_t> run(uint32_t icao, uint32_t from, uint32_t to, Sample pattern) {
        std::vector<uint32_t> sentAt;
        for (uint32_t t = from; t <= to; ++t) {
            pattern.time = t;
            tracker.update(message(icao, pattern));
            // The size is read after update and before tick, so a second is listed only when the
            // tick itself grew the first recorder.
            const std::size_t before = output->sent.size();
            tracker.tick(t);
            if (output->sent.size() > before) sentAt.push_back(t);
        }
        return sentAt;
    }

    Application application;
    FatsvTracker tracker;
    std::shared_ptr<RecordingOutputServer> output = std::make_shared<RecordingOutputServer>();
    std::shared_ptr<RecordingOutputServer> second = std::make_shared<RecordingOutputServer>();
};

}  // namespace

TEST(FatsvLineTest, WritesOnlyKnownValuesInOrder) {
    FatsvRecord r;
    r.icao = 0x00ABCD;
    r.lastSeen = 1500000000;
    EXPECT_EQ(FatsvTracker::formatLine(r), "clock\t1500000000\thexid\tABCD\n");

    r.ident = "KLM1023";
    r.squawk = 0x0040;
    r.altitude = 38000;
    r.speed = 458.9;
    r.onGround = false;
    r.lat = 52.2572;
    r.lon = -3.919374;
    r.heading = 359.7;
    r.presence = FatsvRecord::IDENT | FatsvRecord::SQUAWK | FatsvRecord::ALTITUDE | FatsvRecord::SPEED |
                 FatsvRecord::AIR_GROUND | FatsvRecord::POSITION | FatsvRecord::HEADING;
    EXPECT_EQ(FatsvTracker::formatLine(r),
              "clock\t1500000000\thexid\tABCD\tident\tKLM1023\tsquawk\t40\talt\t38000\tspeed\t458"
              "\tairGround\tA\tlat\t52.25720\tlon\t-3.91937\theading\t359\n");
    // The other fields keep their values but are no longer written, because only AIR_GROUND stays
    // present; onGround true writes G where false wrote A.
    r.onGround = true;
    r.presence = FatsvRecord::AIR_GROUND;
    EXPECT_EQ(FatsvTracker::formatLine(r), "clock\t1500000000\thexid\tABCD\tairGround\tG\n");
}

// Each case runs for 61 seconds from the same start, and the first message, at second 0, never
// yields a line. With no position a line is due every 30 s, and the same holds at or above 10000
// ft. Below 10000 ft with a position it is due every 10 s. A position with neither altitude nor
// heading makes it due every 5 s.
TEST_F(FatsvTrackerTest, DueRulesFollowAltitudePositionAndHeading) {
    struct Case {
        const char* what;
        Sample pattern;
        std::vector<uint32_t> expected;  // seconds after the first message
    } cases[] = {
        {"no position: every 30 s", {0, 3000, 90, false}, {30, 60}},
        {"high with position: every 30 s", {0, 35000, 90, true}, {30, 60}},
        {"exactly 10000 ft, steady: every 30 s", {0, 10000, 90, true}, {30, 60}},
        {"low and steady: every 10 s", {0, 3000, 90, true}, {10, 20, 30, 40, 50, 60}},
        {"position, no altitude, no heading: after 5 s", {0, -1, -1, true}, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}},
        {"position, no altitude, steady heading: every 30 s", {0, -1, 90, true}, {30, 60}},
    };
    // A new ICAO for each case keeps the records of earlier cases from shaping the timing of the
    // next one.
    uint32_t icao = 0x400000;
    for (const Case& c : cases) {
        ++icao;
        const uint32_t start = 1000000;
        std::vector<uint32_t> got = run(icao, start, start + 60, c.pattern);
        for (uint32_t& t : got) t -= start;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // Every fatsv output gets its own copy of each line.
    EXPECT_EQ(output->sent.size(), second->sent.size());
    // Both recorders got the same number of lines, but as different buffer objects, so comparing
    // the pointers tells them apart.
    EXPECT_NE(output->sent.front(), second->sent.front());
}

// The first message only starts the record. The next five messages have 50 ft of climb and a turn
// of 2 degrees across north (359 to 1), so the line comes at start+5. After that only the heading
// holds at 20 with a steady altitude, so the next line waits the full 10 s, until start+15.
TEST_F(FatsvTrackerTest, LowAircraftTurningAndClimbingIsReportedAfterFiveSeconds) {
    const uint32_t icao = 0x4840D6, start = 2000000;
    tracker.update(message(icao, {start, 3000, 359, true}));
    tracker.tick(start);
    EXPECT_TRUE(output->sent.empty()) << "nothing in the first seconds";
    // 359 -> 1 degree is a change of 2 degrees; with 50 ft of climb the report comes at 5 s.
    for (uint32_t t = start + 1; t <= start + 5; ++t) {
        tracker.update(message(icao, {t, 3050, 1, true}));
        tracker.tick(t);
    }
    ASSERT_EQ(output->sent.size(), 1u);
    // Only the heading turns, the altitude is steady: back to the 10 s rhythm.
    for (uint32_t t = start + 6; t <= start + 14; ++t) {
        tracker.update(message(icao, {t, 3050, 20, true}));
        tracker.tick(t);
    }
    EXPECT_EQ(output->sent.size(), 1u);
    tracker.update(message(icao, {start + 15, 3050, 20, true}));
    tracker.tick(start + 15);
    EXPECT_EQ(output->sent.size(), 2u);
}

// Ticks alone, with no new messages, give no line for 40 s. The record heard at `start` is still
// counted after an update for another aircraft at start+59, and is gone after that aircraft's
// update at start+60.
TEST_F(FatsvTrackerTest, SilentAircraftGetsNoLineAndIsPurgedAfterAMinute) {
    const uint32_t start = 3000000;
    tracker.update(message(0x4CA123, {start, 3000, 90, true}));
    for (uint32_t t = start; t < start + 40; ++t) tracker.tick(t);
    EXPECT_TRUE(output->sent.empty());
    EXPECT_EQ(tracker.recordCount(), 1u);
    tracker.update(message(0x4CA124, {start + 59, 3000, 90, true}));
    EXPECT_EQ(tracker.recordCount(), 2u);
    tracker.update(message(0x4CA124, {start + 60, 3000, 90, true}));
    EXPECT_EQ(tracker.recordCount(), 1u);
}
