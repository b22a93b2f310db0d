/*
 * Checks log throttling against a captured log: a throttle writes the first kBurst occurrences of
 * an interval whole, counts the rest, and makes the next line it writes carry how many were left
 * out. The tests pass times to report() and flush() or move a hand-set clock, so nothing sleeps.
 * flush() writes an owed count once its interval is over, flushDue() tells when that is, and a
 * throttle being destroyed writes whatever it still owes. ThrottledError covers one fixed text and
 * ThrottledLine a kind of line whose text may vary. ThrottledErrors keeps a throttle per text up
 * to kMaxTexts, and later new texts share one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/ThrottledError.h"
#include "core/tests/LogCapture.h"

namespace {

using testsupport::LogCapture;
using Clock = ThrottledError::Clock;
using std::chrono::milliseconds;
// The cases below assume a burst of five: five occurrences in an interval leave nothing out, six
// leave one.
constexpr unsigned kBurst = ThrottledLine::kBurst;

// The clock the lines below read: moved by hand.
Clock::time_point testNow;
// Handed to a ThrottledLine as its clock, so that report() and flush() without a time read
// testNow.
Clock::time_point testClock() {
    return testNow;
}

std::string connected(int peer) {
    // Distinct texts of one kind: only the port, 1000 plus peer, differs.
    return "udp 127.0.0.1:" + std::to_string(1000 + peer) + " connected";
}

// How many occurrences the lines stand for: one each, plus the number each says it left out.
std::size_t occurrencesIn(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines) {
        // For example, "x (44 more since the last report)" stands for 45 occurrences and a line
        // without that suffix for one; stoul reads the digits after " (" and stops at the space.
        const std::size_t open = line.rfind(" (");
        const bool counted =
            open != std::string::npos && line.find(" more since the last report)", open) != std::string::npos;
        total += 1 + (counted ? std::stoul(line.substr(open + 2)) : 0);
    }
    return total;
}

}  // namespace

TEST(ThrottledErrorTest, WritesAFewLinesASecondWholeThenOneWithTheNumberLeftOut) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledError error("in too big");
        error.report(t0);
        // i % 999 keeps the 999 further reports within 0 to 998 ms of t0, one interval, so kBurst
        // are written and 1000 - kBurst left out.
        for (int i = 1; i < 1000; ++i) error.report(t0 + milliseconds(i % 999));
        EXPECT_EQ(log.errors(), std::vector<std::string>(kBurst, "in too big"));

        // At 1000 ms a new interval starts: this line carries the count and takes one of the
        // interval's kBurst places, so of the kBurst + 1 reports at 1500 ms, kBurst - 1 are
        // written and 2 are left out.
        error.report(t0 + milliseconds(1000));
        for (unsigned i = 0; i < kBurst + 1; ++i) error.report(t0 + milliseconds(1500));
        // A quiet spell: the next one is written as it is, nothing was left out.
        error.report(t0 + milliseconds(2000));
        error.report(t0 + milliseconds(60000));
        // Expected: the first burst, the 1000 ms count, the kBurst - 1 lines from 1500 ms, the
        // 2000 ms count of 2, then the bare line at 60 s.
        std::vector<std::string> expected(kBurst, "in too big");
        expected.push_back("in too big (" + std::to_string(1000 - kBurst) + " more since the last report)");
        expected.insert(expected.end(), kBurst - 1, "in too big");
        expected.push_back("in too big (2 more since the last report)");
        expected.push_back("in too big");
        EXPECT_EQ(log.errors(), expected);
    }
    EXPECT_EQ(log.errors().size(), 2 * kBurst + 2);  // nothing left out at the end: nothing more written
}

TEST(ThrottledErrorTest, AFewOccurrencesInAnIntervalAreWrittenWholeAndTheRestFlushedWhenItEnds) {
    // Reports are 10 ms apart, so each case stays within one interval: for 6, the one left out is
    // flushed bare; for 50, 45 are left out and the last, connected(49), names the other 44.
    struct Case {
        int occurrences;
        std::vector<std::string> flushed;  // written once the interval is over, with nothing new
    } cases[] = {
        {1, {}},
        {5, {}},
        {6, {connected(5)}},
        {50, {connected(49) + " (44 more since the last report)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.occurrences);
        LogCapture log;
        // Each case restarts the hand-moved clock, so that flushDue() can be compared with t0 plus
        // the interval.
        testNow = Clock::now();
        const Clock::time_point t0 = testNow;
        {
            // No time is passed to report() or flush() below, so the line reads testClock.
            ThrottledLine line(LOG_INFO, ThrottledLine::kInterval, &testClock);
            for (int i = 0; i < c.occurrences; ++i) {
                line.report(connected(i));
                testNow += milliseconds(10);
            }
            std::vector<std::string> whole;
            for (int i = 0; i < std::min(c.occurrences, static_cast<int>(kBurst)); ++i)
                whole.push_back(connected(i));
            EXPECT_EQ(log.lines(LOG_INFO), whole);
            // flushDue() is the end of the interval while something is owed and time_point::max()
            // while nothing is.
            EXPECT_EQ(line.flushDue(),
                      c.flushed.empty() ? Clock::time_point::max() : t0 + ThrottledLine::kInterval);

            // Not before the interval is over; then at once, without another occurrence.
            testNow = t0 + ThrottledLine::kInterval - milliseconds(1);
            // One millisecond short of the interval, flush() writes nothing.
            line.flush();
            EXPECT_EQ(log.lines(LOG_INFO), whole);
            testNow = t0 + ThrottledLine::kInterval;
            line.flush();
            std::vector<std::string> all = whole;
            all.insert(all.end(), c.flushed.begin(), c.flushed.end());
            EXPECT_EQ(log.lines(LOG_INFO), all);
            EXPECT_EQ(line.flushDue(), Clock::time_point::max());
            // Every occurrence is accounted for exactly once, across the whole lines and the
            // flushed count.
            EXPECT_EQ(occurrencesIn(log.lines(LOG_INFO)), static_cast<std::size_t>(c.occurrences));

            // What was flushed is not counted again: the next one is written as it is.
            testNow += milliseconds(10);
            line.report(connected(100));
            all.push_back(connected(100));
            EXPECT_EQ(log.lines(LOG_INFO), all);
        }
        // The destruction at the closing brace wrote nothing, since the flush had paid everything.
        EXPECT_EQ(log.lines(LOG_INFO).size(),
                  std::min(c.occurrences, static_cast<int>(kBurst)) + c.flushed.size() + 1);
    }
}

TEST(ThrottledErrorTest, EachKindHasItsOwnBurst) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    ThrottledLine connectedLine(LOG_INFO);
    ThrottledLine disconnectedLine(LOG_INFO);
    // Eight reports within 8 ms: five written and three left out, while the three disconnected
    // reports still get their own burst.
    for (int i = 0; i < 8; ++i) connectedLine.report(connected(i), t0 + milliseconds(i));
    for (int i = 0; i < 3; ++i)
        disconnectedLine.report("udp 127.0.0.1:" + std::to_string(2000 + i) + " disconnected",
                                t0 + milliseconds(10 + i));
    const auto lines = log.lines(LOG_INFO);
    ASSERT_EQ(lines.size(), kBurst + 3);
    EXPECT_EQ(lines[kBurst - 1], connected(kBurst - 1));
    EXPECT_EQ(lines.back(), "udp 127.0.0.1:2002 disconnected");
    // Only the kind that had more than its burst owes a count.
    EXPECT_EQ(connectedLine.flushDue(), t0 + ThrottledLine::kInterval);
    EXPECT_EQ(disconnectedLine.flushDue(), Clock::time_point::max());
    // At the interval's end, connected(7) is written naming the two others left out; the
    // disconnected line owes nothing and writes nothing.
    connectedLine.flush(t0 + ThrottledLine::kInterval);
    disconnectedLine.flush(t0 + ThrottledLine::kInterval);
    EXPECT_EQ(log.lines(LOG_INFO).back(), connected(7) + " (2 more since the last report)");
    EXPECT_EQ(log.lines(LOG_INFO).size(), kBurst + 4);
}

TEST(ThrottledErrorTest, AFloodFlushedEveryTenthOfASecondStaysAFewLinesASecondAndLosesNothing) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    constexpr int kSeconds = 10;
    constexpr int kPerSecond = 10000;
    {
        ThrottledLine line(LOG_INFO);
        for (int i = 0; i < kSeconds * kPerSecond; ++i) {
            // One report every 100 µs, 10000 a second for 10 s, and a flush every 1000 reports,
            // that is every 100 ms.
            const Clock::time_point at = t0 + std::chrono::microseconds(i * (1000000 / kPerSecond));
            line.report(connected(i % 50000), at);
            if (i % (kPerSecond / 10) == 0) line.flush(at);
        }
    }
    const auto lines = log.lines(LOG_INFO);
    // Each interval: its whole lines and at most one count.
    EXPECT_LE(lines.size(), (kBurst + 1) * (kSeconds + 1));
    // Each second of the flood writes at least its burst.
    EXPECT_GE(lines.size(), kBurst * kSeconds);
    EXPECT_EQ(occurrencesIn(lines), static_cast<std::size_t>(kSeconds * kPerSecond));
}

TEST(ThrottledErrorTest, TheLastOccurrencesLeftOutAreWrittenWhenTheSourceGoes) {
    struct Case {
        int leftOut;
        const char* last;
    } cases[] = {
        {1, "x"}, {2, "x (1 more since the last report)"}, {50, "x (49 more since the last report)"}};
    for (const Case& c : cases) {
        LogCapture log;
        const Clock::time_point t0 = Clock::now();
        {
            ThrottledError error("x");
            // All reports at t0: kBurst are written, and the rest are left out until the
            // destruction at the closing brace.
            for (int i = 0; i < static_cast<int>(kBurst) + c.leftOut; ++i) error.report(t0);
        }
        std::vector<std::string> expected(kBurst, "x");
        expected.push_back(c.last);
        EXPECT_EQ(log.errors(), expected) << c.leftOut;
    }
}

TEST(ThrottledErrorTest, LinesOfOneKindShareTheRuleAndTheLineWrittenIsTheCurrentOnes) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledLine line(LOG_INFO);
        // Reports 10 ms apart: 0 to 99 fall in the first second, 100 to 199 in the second, 200 to
        // 299 in the third.
        for (int i = 0; i < 300; ++i) line.report(connected(i), t0 + milliseconds(i * 10));
        const auto lines = log.lines(LOG_INFO);
        ASSERT_EQ(lines.size(), 3 * kBurst);
        for (unsigned i = 0; i < kBurst; ++i) EXPECT_EQ(lines[i], connected(static_cast<int>(i)));
        // connected(100) opens the second interval carrying the 95 left out of the first (100 - 5)
        // and takes one of its five places, so 101 to 104 follow whole.
        EXPECT_EQ(lines[kBurst], connected(100) + " (95 more since the last report)");
        EXPECT_EQ(lines[kBurst + 1], connected(101));
        EXPECT_EQ(lines[2 * kBurst], connected(200) + " (95 more since the last report)");
    }
    // The last one left out names itself, with those before it since the last line.
    EXPECT_EQ(log.lines(LOG_INFO).back(), connected(299) + " (94 more since the last report)");
    // Third interval: 200 with its count, then 201 to 204 whole, and 205 to 299 left out; the last
    // of these, 299, names the other 94.
    EXPECT_EQ(log.lines(LOG_INFO).size(), 3 * kBurst + 1);
    EXPECT_EQ(occurrencesIn(log.lines(LOG_INFO)), 300u);
}

TEST(ThrottledErrorTest, AnIntervalOfAMinuteHoldsTheCountForAMinute) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    ThrottledError error("wrong", LOG_ERROR, std::chrono::minutes(1));
    // Reports a second apart over a minute interval: only the reports at s = 0, 60 and 120 are
    // written, the later two each carrying the 59 seconds between; the four after 120 are still
    // owed when the check runs, because error outlives it.
    for (int s = 0; s < 125; ++s) error.report(t0 + std::chrono::seconds(s));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"wrong", "wrong (59 more since the last report)",
                                                      "wrong (59 more since the last report)"}));
}

TEST(ThrottledErrorTest, EachTextIsThrottledOnItsOwnAndNewTextsBeyondTheBoundShareOne) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledErrors errors;
        // Two failures in turn: each is written at once its first few times, then counted.
        for (int i = 0; i < 100; ++i)
            errors.report(i % 2 == 0 ? "step failed" : "rollback", t0 + milliseconds(i));
        // At 1000 ms a new interval opens for "step failed", and its line carries its 45.
        errors.report("step failed", t0 + milliseconds(1000));
        std::vector<std::string> expected;
        for (unsigned i = 0; i < kBurst; ++i) {
            expected.push_back("step failed");
            expected.push_back("rollback");
        }
        expected.push_back("step failed (45 more since the last report)");
        EXPECT_EQ(log.errors(), expected);
        // Ever new texts: the first ones each get their line, the rest share one throttle.
        for (std::size_t i = 0; i < 1000; ++i)
            errors.report("aircraft " + std::to_string(i), t0 + milliseconds(1000));
        const auto lines = log.errors();
        ASSERT_EQ(lines.size(), expected.size() + ThrottledErrors::kMaxTexts - 2 + kBurst);
        EXPECT_EQ(lines[expected.size()], "aircraft 0");
        EXPECT_EQ(lines.back(), "aircraft " + std::to_string(ThrottledErrors::kMaxTexts - 2 + kBurst - 1));
        // A second later the texts that owe nothing make room again.
        errors.report("aircraft 5000", t0 + milliseconds(2500));
        EXPECT_EQ(log.errors().back(), "aircraft 5000");
    }
    // What was left out is written when the source goes: "rollback" owes a count, so does the shared one.
    const auto lines = log.errors();
    // rollback's 45 left out are written at destruction: the last one names itself and 44 others.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rollback (44 more since the last report)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "aircraft 999 (964 more since the last report)"),
              lines.end());
}

TEST(ThrottledErrorTest, TheCountsOfEachTextAreFlushedOnceTheirIntervalIsOver) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    ThrottledErrors errors;
    errors.flush(t0);  // nothing owed: nothing written
    EXPECT_TRUE(log.errors().empty());
    // Twenty reports at t0: ten per text, of which each writes five and owes five.
    for (int i = 0; i < 20; ++i) errors.report(i % 2 == 0 ? "step failed" : "rollback", t0);
    // The shared throttle too: every place taken, ever new texts.
    for (std::size_t i = 0; i < ThrottledErrors::kMaxTexts + kBurst + 3; ++i)
        errors.report("aircraft " + std::to_string(i), t0 + milliseconds(500));
    const std::size_t written = log.errors().size();
    // At 999 ms the t0 interval is not yet over, so nothing is written.
    errors.flush(t0 + milliseconds(999));
    EXPECT_EQ(log.errors().size(), written);
    // At t0 + kInterval both per-text counts fall due, and each names its last text with the four
    // before it.
    errors.flush(t0 + ThrottledLine::kInterval);
    auto lines = log.errors();
    ASSERT_EQ(lines.size(), written + 2);
    EXPECT_EQ(lines[written], "rollback (4 more since the last report)");
    EXPECT_EQ(lines[written + 1], "step failed (4 more since the last report)");
    // The shared one's interval began later and ends later.
    errors.flush(t0 + milliseconds(1499));
    EXPECT_EQ(log.errors().size(), written + 2);
    // The shared throttle's interval began at 500 ms, so its count falls due at 1500 ms.
    errors.flush(t0 + milliseconds(1500));
    lines = log.errors();
    ASSERT_EQ(lines.size(), written + 3);
    EXPECT_EQ(lines.back(), "aircraft " + std::to_string(ThrottledErrors::kMaxTexts + kBurst + 2) +
                                " (4 more since the last report)");
    // All paid: nothing more now or later.
    errors.flush(t0 + std::chrono::seconds(10));
    EXPECT_EQ(log.errors().size(), written + 3);
}
