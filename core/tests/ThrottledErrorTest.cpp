#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/ThrottledError.h"

namespace {

using Clock = ThrottledError::Clock;
using std::chrono::milliseconds;

// The ERROR messages written since construction, oldest first.
class ErrorLines {
  public:
    ErrorLines() {
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
    }
    ~ErrorLines() { Logger::close(); }
    std::vector<std::string> get() const {
        std::vector<std::string> out;
        Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
            for (auto it = log.rbegin(); it != log.rend(); ++it)
                if (it->level == LOG_ERROR) out.push_back(it->line.substr(34));
        });
        return out;
    }
};

}  // namespace

TEST(ThrottledErrorTest, WritesOneLineASecondWithTheNumberLeftOut) {
    ErrorLines log;
    const Clock::time_point t0 = Clock::now();
    {
        ThrottledError error("in too big");
        error.report(t0);
        for (int i = 1; i < 1000; ++i) error.report(t0 + milliseconds(i % 999));
        EXPECT_EQ(log.get(), std::vector<std::string>{"in too big"});

        error.report(t0 + milliseconds(1000));
        error.report(t0 + milliseconds(1500));
        error.report(t0 + milliseconds(1999));
        // A quiet spell: the next one is written as it is, nothing was left out.
        error.report(t0 + milliseconds(2000));
        error.report(t0 + milliseconds(60000));
        EXPECT_EQ(log.get(),
                  (std::vector<std::string>{"in too big", "in too big (999 more since the last report)",
                                            "in too big (2 more since the last report)", "in too big"}));
    }
    EXPECT_EQ(log.get().size(), 4u);  // nothing left out at the end: nothing more written
}

TEST(ThrottledErrorTest, TheLastOccurrencesLeftOutAreWrittenWhenTheSourceGoes) {
    struct Case {
        int leftOut;
        const char* last;
    } cases[] = {
        {1, "x"}, {2, "x (1 more since the last report)"}, {50, "x (49 more since the last report)"}};
    for (const Case& c : cases) {
        ErrorLines log;
        const Clock::time_point t0 = Clock::now();
        {
            ThrottledError error("x");
            for (int i = 0; i <= c.leftOut; ++i) error.report(t0);
        }
        EXPECT_EQ(log.get(), (std::vector<std::string>{"x", c.last})) << c.leftOut;
    }
}
