/*
 * Drives Stats through a fixture that builds decoded messages with a chosen downlink format and
 * type code, then reads back its per-kind counters, hour buckets, polar sectors and bands,
 * distance histogram and outline. Each test first calls make(), which sets the unit system and, if
 * asked, the receiver position, and only then builds the Stats. Range figures come from feedAt(),
 * which places a position at a given bearing and distance from the receiver on a sphere. The last
 * tests check that while a ChunkHold lives, another thread's counter update waits, and that a hold
 * of no stats blocks nothing.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/CoverageEstimator.h"
#include "core/Geodesy.h"
#include "core/aircraft/Stats.h"
#include "core/tests/AircraftFixture.h"
#include "tests/support/WaitUntil.h"

namespace {
// Whether the thread `tid` of this process sleeps (waits on a lock, say), as the kernel tells.
bool threadSleeps(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');  // the state follows the name, which may hold spaces
    // In a /proc stat line the state letter follows the closing parenthesis and a space, and S
    // means an interruptible sleep, which is how a thread blocked on a mutex shows; an unreadable
    // file leaves the line empty, so the answer is false.
    return nameEnd != std::string::npos && line.compare(nameEnd, 3, ") S") == 0;
}

constexpr uint32_t kT = 1500000000;
// Receiver position: make() fixes it when a location is wanted, and feedAt() measures from it.
constexpr double kRecvLat = 50.0;
constexpr double kRecvLon = 10.0;

class StatsTest : public ::testing::Test, public AircraftFixture {
  protected:
    std::unique_ptr<Stats> stats;
    Message msg;

    // The configuration and position are set before the Stats is built, and utcOffset 0 makes the
    // hour buckets follow UTC.
    void make(bool metric, bool location) {
        configuration.metric = metric;
        if (location) fixPosition(kRecvLat, kRecvLon);
        stats = std::make_unique<Stats>(&context);
        stats->utcOffset = 0;
    }
    void feed(int df, int tc, uint32_t t = kT) { stats->update(msg, message(0x3C0001, t, df, tc)); }
    // A position at the given bearing (degrees) and distance (metres) from the receiver.
    void feedAt(double bearing, double meters, uint32_t t = kT) {
        // Small steps along the bearing on the sphere.
        const double r = 6372795.0;
        // Angular distance in radians: metres over the sphere radius r.
        const double d = meters / r;
        const double b = bearing * M_PI / 180.0;
        const double la1 = kRecvLat * M_PI / 180.0;
        const double lo1 = kRecvLon * M_PI / 180.0;
        // Great-circle destination latitude from the start latitude, angular distance d and
        // bearing b; the longitude below uses this new latitude, so the two lines must stay in
        // this order.
        const double la2 = std::asin(std::sin(la1) * std::cos(d) + std::cos(la1) * std::sin(d) * std::cos(b));
        const double lo2 = lo1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(la1),
                                            std::cos(d) - std::sin(la1) * std::sin(la2));
        // A message from another address than feed() uses, given only the computed position.
        ModesData m = message(0x3C0002, t);
        position(m, la2 * 180.0 / M_PI, lo2 * 180.0 / M_PI);
        stats->update(msg, m);
    }
    uint64_t total(StatsCounter id) { return stats->counterTotal(id); }
    // Sums every sector and band, so a test can show that a position added nothing to the polar
    // grid.
    uint64_t polarTotal() {
        uint64_t n = 0;
        for (const auto& sector : stats->polarMessages)
            for (uint64_t v : sector) n += v;
        return n;
    }
};
}  // namespace

TEST_F(StatsTest, CountsByKind) {
    make(false, false);
    feed(11, 0);
    EXPECT_EQ(total(TOTAL_MSG), 1u);
    EXPECT_EQ(total(MODES_MSG), 1u);
    EXPECT_EQ(total(MODES_SHORT), 1u);
    // A counter that was never incremented is absent, not zero.
    EXPECT_FALSE(stats->hasCounter(ADSB_MSG));
    feed(17, 19);
    EXPECT_EQ(total(ADSB_SPEED), 1u);
    EXPECT_FALSE(stats->hasCounter(ADSB_APOS));
    struct Case {
        int df, tc;
        StatsCounter id;
    };
    // Each row feeds one message and expects its counter to rise by exactly one; DF 18 and 19
    // count as ADS-B like DF 17, and DF 20 counts as a long Mode S message.
    const Case cases[] = {{17, 0, ADSB_NOPOSITION}, {17, 23, ADSB_NONE},    {18, 11, ADSB_APOS},
                          {19, 3, ADSB_IDENT},      {17, 6, ADSB_SPOS},     {17, 28, ADSB_STATUS},
                          {17, 29, ADSB_TSTATE},    {17, 31, ADSB_ASTATUS}, {20, 0, MODES_LONG}};
    for (const Case& c : cases) {
        const uint64_t before = total(c.id);
        feed(c.df, c.tc);
        EXPECT_EQ(total(c.id), before + 1) << c.df << "/" << c.tc;
    }
    // Nine ADS-B messages: the speed message above plus the eight DF 17, 18 and 19 rows, seven of
    // them DF 17.
    EXPECT_EQ(total(ADSB_MSG), 9u);
    EXPECT_EQ(stats->messagesByDF[17], 7u);
    EXPECT_EQ(stats->messagesByTypeCode[19], 1u);
    feed(17, 40);  // out of range type code: counted, not binned
    EXPECT_EQ(total(ADSB_NONE), 2u);
    // add() raises a counter by any amount, not just one.
    stats->add(OUTPUT_BYTES, 1000);
    EXPECT_EQ(total(OUTPUT_BYTES), 1000u);
    EXPECT_STREQ(Stats::counterName(ADSB_ASTATUS), "ADSB_ASTATUS");
    EXPECT_STREQ(Stats::counterName(17), "");
}

TEST_F(StatsTest, HourBucketsRestartAtANewHour) {
    make(false, false);
    const uint32_t midnight = 1500076800;  // 00:00 UTC
    feed(11, 0, midnight - 1);
    feed(11, 0, midnight - 1);
    EXPECT_EQ(stats->lastHour, 23u);
    EXPECT_EQ(stats->messagesByHour[23], 2u);
    // Stale values planted in hour 0: entering a new hour restarts its buckets, so they read 1,
    // not 100.
    stats->messagesByHour[0] = 99;
    stats->positionsByHour[0] = 99;
    ModesData m = message(0x3C0001, midnight, 17, 11);
    position(m, 50.0, 10.0);
    stats->update(msg, m);
    EXPECT_EQ(stats->messagesByHour[0], 1u);
    EXPECT_EQ(stats->positionsByHour[0], 1u);
    EXPECT_EQ(total(OUTPUT_POSITIONS), 1u);
}

TEST_F(StatsTest, UtcOffsetShiftsTheHour) {
    make(false, false);
    // With offset 7200, second 1500076800 (00:00 UTC) lands in hour 2.
    stats->utcOffset = 7200;
    feed(11, 0, 1500076800);
    EXPECT_EQ(stats->lastHour, 2u);
    // The same second again after the offset changed: the hour follows the new offset.
    stats->utcOffset = 3600;
    feed(11, 0, 1500076800);
    EXPECT_EQ(stats->lastHour, 1u);
    EXPECT_EQ(stats->messagesByHour[1], 1u);
    // An hour later, hour 2 again: its earlier count was restarted, so it reads 1, not 2.
    feed(11, 0, 1500076800 + 3600);
    EXPECT_EQ(stats->lastHour, 2u);
    EXPECT_EQ(stats->messagesByHour[2], 1u);
}

TEST_F(StatsTest, PolarSectorsAndBands) {
    make(true, true);
    // Bearing 355 falls in sector 0 and 354.9 in sector 35, so sector 0 spans both sides of north;
    // 50 km lands in band 0.
    feedAt(355.0, 50000);
    EXPECT_EQ(stats->polarMessages[0][0], 1u);
    feedAt(354.9, 50000);
    EXPECT_EQ(stats->polarMessages[35][0], 1u);
    // 599.9 km due east lands in sector 9, band 5, and sets that sector's farthest distance in
    // kilometres.
    feedAt(90.0, 599900);
    EXPECT_EQ(stats->polarMessages[9][5], 1u);
    EXPECT_NEAR(stats->polarMaxDistance[9], 599.9f, 0.1f);
    EXPECT_EQ(stats->distanceHistogram.size(), 550u);
    const uint64_t before = polarTotal();
    // 600.1 km is past the last metric band: nothing is added to the grid, and the outline still
    // holds the 599.9 km value.
    feedAt(90.0, 600100);
    EXPECT_EQ(polarTotal(), before);
    EXPECT_EQ(stats->outlineDistance[90], stats->polarMaxDistance[9]);
}

TEST_F(StatsTest, NauticalBandsClampAtTheLast) {
    make(false, true);
    // 349.9 nautical miles given in metres: in nautical mode it is clamped into band 5 rather than
    // dropped, but it lies past the 300-bucket histogram.
    feedAt(180.0, 349.9 / 0.0005399568);
    EXPECT_EQ(stats->polarMessages[18][5], 1u);
    EXPECT_EQ(stats->distanceHistogram.size(), 300u);
    uint64_t histogram = 0;
    for (uint64_t v : stats->distanceHistogram) histogram += v;
    EXPECT_EQ(histogram, 0u);  // beyond the last bucket
    // 100.5 nautical miles lands in histogram bucket 100 and band 2.
    feedAt(180.0, 100.5 / 0.0005399568);
    EXPECT_EQ(stats->distanceHistogram[100], 1u);
    EXPECT_EQ(stats->polarMessages[18][5], 1u);
    EXPECT_EQ(stats->polarMessages[18][2], 1u);
}

TEST_F(StatsTest, OutlineDegreesRoundAndWrapToZero) {
    make(true, true);
    // Outline entries are per whole degree of bearing and in kilometres in metric mode.
    feedAt(0.4, 100000);
    EXPECT_NEAR(stats->outlineDistance[0], 100.0f, 0.1f);
    feedAt(359.6, 200000);  // rounds to 360: degree 0
    EXPECT_NEAR(stats->outlineDistance[0], 200.0f, 0.1f);
    feedAt(359.4, 300000);
    EXPECT_NEAR(stats->outlineDistance[359], 300.0f, 0.1f);
    feedAt(45.0, 100000);
    EXPECT_NEAR(stats->outlineDistance[45], 100.0f, 0.1f);
    feedAt(45.2, 50000);  // nearer: the outline keeps the farthest
    EXPECT_NEAR(stats->outlineDistance[45], 100.0f, 0.1f);
    // A kept outline point also records where the aircraft was.
    EXPECT_NE(stats->outlineLat[45], 0.0f);
}

TEST_F(StatsTest, WithoutLocationOnlyCountersAndHours) {
    make(true, false);
    // With no receiver position, the position still counts as output, but no range figure changes.
    feedAt(10.0, 100000);
    EXPECT_EQ(total(OUTPUT_POSITIONS), 1u);
    EXPECT_EQ(polarTotal(), 0u);
    uint64_t histogram = 0;
    for (uint64_t v : stats->distanceHistogram) histogram += v;
    EXPECT_EQ(histogram, 0u);
    EXPECT_EQ(stats->outlineDistance[10], 0.0f);
}

TEST_F(StatsTest, MessagesReachTheAircraftTable) {
    make(false, false);
    feed(17, 11);
    // Stats passes each message on to its aircraft table.
    ASSERT_EQ(stats->aircraftTable->aircraft.size(), 1u);
    EXPECT_EQ(stats->aircraftTable->aircraft.begin()->second->count.value, 1);
}

TEST_F(StatsTest, ChunkHoldKeepsOtherThreadsOutUntilTheChunkEnds) {
    make(false, false);
    // Atomics, because the test thread polls them while the other thread writes them.
    std::atomic<bool> added{false};
    std::atomic<long> otherTid{0};
    std::thread other;
    {
        // While this scope lasts, other threads' calls on the stats must wait.
        Stats::ChunkHold hold(stats.get());
        Stats::ChunkHold inner(stats.get());  // a second hold of the same thread takes nothing
        // The holding thread updates and counts without a lock of its own.
        feed(17, 19);
        stats->add(OUTPUT_BYTES, 10);
        other = std::thread([&] {
            // The kernel thread id is published first so that the poll can look the thread up in
            // /proc.
            otherTid = syscall(SYS_gettid);
            stats->add(OUTPUT_BYTES, 5);
            added = true;
        });
        // The other thread either got through or sleeps on the lock: it cannot get in while the chunk is
        // held.
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return added || (otherTid != 0 && threadSleeps(otherTid)); }));
        // The other thread must still be waiting.
        EXPECT_FALSE(added);
    }
    // Both holds end at the closing brace above, so the waiting add() finishes and the join
    // returns.
    other.join();
    EXPECT_TRUE(added);
    std::lock_guard<std::mutex> guard(stats->lock);
    // The counter reads 15: 10 added by this thread and 5 by the other.
    EXPECT_EQ(total(OUTPUT_BYTES), 15u);
    EXPECT_EQ(total(ADSB_SPEED), 1u);
    EXPECT_EQ(stats->aircraftTable->aircraft.size(), 1u);
}

TEST_F(StatsTest, ChunkHoldOfNoStatsHoldsNothing) {
    // A hold of no stats, taken before any stats exist, must not block or break the updates that
    // follow.
    Stats::ChunkHold hold(nullptr);
    make(false, false);
    feed(11, 0);
    EXPECT_EQ(total(TOTAL_MSG), 1u);
}
