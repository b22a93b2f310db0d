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

}  // namespace

TEST(ThrottledErrorTest, WritesOneLineASecondWithTheNumberLeftOut) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledError error("in too big");
        error.report(t0);
        for (int i = 1; i < 1000; ++i) error.report(t0 + milliseconds(i % 999));
        EXPECT_EQ(log.errors(), std::vector<std::string>{"in too big"});

        error.report(t0 + milliseconds(1000));
        error.report(t0 + milliseconds(1500));
        error.report(t0 + milliseconds(1999));
        // A quiet spell: the next one is written as it is, nothing was left out.
        error.report(t0 + milliseconds(2000));
        error.report(t0 + milliseconds(60000));
        EXPECT_EQ(log.errors(),
                  (std::vector<std::string>{"in too big", "in too big (999 more since the last report)",
                                            "in too big (2 more since the last report)", "in too big"}));
    }
    EXPECT_EQ(log.errors().size(), 4u);  // nothing left out at the end: nothing more written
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
            for (int i = 0; i <= c.leftOut; ++i) error.report(t0);
        }
        EXPECT_EQ(log.errors(), (std::vector<std::string>{"x", c.last})) << c.leftOut;
    }
}

TEST(ThrottledErrorTest, LinesOfOneKindShareTheRuleAndTheLineWrittenIsTheCurrentOnes) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledLine line(LOG_INFO);
        for (int i = 0; i < 300; ++i) {
            line.report("udp 127.0.0.1:" + std::to_string(1000 + i) + " connected",
                        t0 + milliseconds(i * 10));
        }
        EXPECT_EQ(log.lines(LOG_INFO),
                  (std::vector<std::string>{"udp 127.0.0.1:1000 connected",
                                            "udp 127.0.0.1:1100 connected (99 more since the last report)",
                                            "udp 127.0.0.1:1200 connected (99 more since the last report)"}));
    }
    // The last one left out names itself, with those before it since the last line.
    EXPECT_EQ(log.lines(LOG_INFO).back(), "udp 127.0.0.1:1299 connected (98 more since the last report)");
    EXPECT_EQ(log.lines(LOG_INFO).size(), 4u);
}

TEST(ThrottledErrorTest, AnIntervalOfAMinuteHoldsTheCountForAMinute) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    ThrottledError error("wrong", LOG_ERROR, std::chrono::minutes(1));
    for (int s = 0; s < 125; ++s) error.report(t0 + std::chrono::seconds(s));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"wrong", "wrong (59 more since the last report)",
                                                      "wrong (59 more since the last report)"}));
}

TEST(ThrottledErrorTest, EachTextIsThrottledOnItsOwnAndNewTextsBeyondTheBoundShareOne) {
    LogCapture log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledErrors errors;
        // Two failures in turn: each is written at once the first time, then once a second.
        for (int i = 0; i < 100; ++i)
            errors.report(i % 2 == 0 ? "step failed" : "rollback", t0 + milliseconds(i));
        errors.report("step failed", t0 + milliseconds(1000));
        EXPECT_EQ(log.errors(), (std::vector<std::string>{"step failed", "rollback",
                                                          "step failed (49 more since the last report)"}));
        // Ever new texts: the first ones each get their line, the rest share one throttle.
        for (std::size_t i = 0; i < 1000; ++i)
            errors.report("aircraft " + std::to_string(i), t0 + milliseconds(1000));
        const auto lines = log.errors();
        ASSERT_EQ(lines.size(), 3 + ThrottledErrors::kMaxTexts - 2 + 1);
        EXPECT_EQ(lines[3], "aircraft 0");
        EXPECT_EQ(lines.back(), "aircraft " + std::to_string(ThrottledErrors::kMaxTexts - 2));
        // A second later the texts that owe nothing make room again.
        errors.report("aircraft 5000", t0 + milliseconds(2500));
        EXPECT_EQ(log.errors().back(), "aircraft 5000");
    }
    // What was left out is written when the source goes: "rollback" owes a count, so does the shared one.
    const auto lines = log.errors();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rollback (48 more since the last report)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "aircraft 999 (968 more since the last report)"),
              lines.end());
}
