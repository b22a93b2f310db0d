#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/Logger.h"

// A log line that a peer can cause at will (one per overlong line, one per new UDP sender, one per
// failed database write) is written whole only a few times an interval, a second unless said
// otherwise: the few of ordinary operation (two receivers starting together) each show as they
// come. Beyond those the occurrences are counted, and the count goes out after the unchanged text
// of the next line written, or of the last one left out when flush() finds the interval over, so a
// search for the text still finds it and the count does not wait for another occurrence.
class ThrottledLine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};
    // Lines written whole in one interval before the rest are only counted: enough for the few
    // receivers that start, stop or fail together, few enough that a flood stays a few lines.
    static constexpr unsigned kBurst = 5;
    // Where report() reads the time: the steady clock, or a test's own.
    using Now = Clock::time_point (*)();

    explicit ThrottledLine(LoggingLevel level = LOG_ERROR, Clock::duration interval = kInterval,
                           Now clock = &Clock::now, unsigned burst = kBurst);
    // Writes the last occurrence left out, so that no count is lost when the source goes.
    ~ThrottledLine();
    ThrottledLine(const ThrottledLine&) = delete;
    ThrottledLine& operator=(const ThrottledLine&) = delete;

    // One occurrence with its own text (the lines of one kind may name different peers): written
    // now, or counted for the next line. The clock is read only here, so quiet paths pay nothing.
    void report(const std::string& text) { report(text, clock()); }
    void report(const std::string& text, Clock::time_point now);

    // Once the interval is over, writes what was left out: the text of the last occurrence left
    // out, with the number of those before it. The clock is read only while something is owed.
    void flush() {
        if (leftOut > 0) flush(clock());
    }
    void flush(Clock::time_point now);
    // When flush() has a line to write; Clock::time_point::max() while nothing is owed.
    Clock::time_point flushDue() const { return leftOut > 0 ? intervalEnd : Clock::time_point::max(); }

    // Nothing left out waits and the interval is over: forgetting this line would change nothing.
    bool idle(Clock::time_point now) const { return leftOut == 0 && now >= intervalEnd; }

    // The text of a line that stands for one occurrence and `leftOut` earlier ones.
    static std::string lineText(const std::string& text, std::uint64_t leftOut);

  private:
    void write(const std::string& text) const;

    LoggingLevel level;
    Clock::duration interval;
    Now clock;
    unsigned burst;
    Clock::time_point intervalEnd = Clock::time_point::min();
    unsigned written = 0;  // whole lines in the interval
    std::uint64_t leftOut = 0;
    std::string lastLeftOut;
};

// The same for a line whose text never changes.
class ThrottledError {
  public:
    using Clock = ThrottledLine::Clock;
    using Now = ThrottledLine::Now;
    static constexpr std::chrono::seconds kInterval = ThrottledLine::kInterval;

    explicit ThrottledError(std::string message, Now clock = &Clock::now);
    // One line an interval, the rest only counted: for a long interval whose count is the news
    // (an address's wrong passwords in a minute).
    ThrottledError(std::string message, LoggingLevel level, Clock::duration interval);

    void report() { line.report(message); }
    void report(Clock::time_point now) { line.report(message, now); }
    void flush() { line.flush(); }
    void flush(Clock::time_point now) { line.flush(now); }
    Clock::time_point flushDue() const { return line.flushDue(); }
    bool idle(Clock::time_point now) const { return line.idle(now); }

    static std::string lineText(const std::string& message, std::uint64_t leftOut) {
        return ThrottledLine::lineText(message, leftOut);
    }

  private:
    std::string message;
    ThrottledLine line;  // after the message: its last line is written while the message still stands
};

// ERROR lines throttled each by its own text: the same failure repeated is written a few times a
// second and then counted, while a different one still shows at once. A few dozen texts are told
// apart; beyond them the others share one throttle, so a source of ever new texts stays bounded too.
class ThrottledErrors {
  public:
    using Clock = ThrottledLine::Clock;
    static constexpr std::size_t kMaxTexts = 32;

    void report(const std::string& text) { report(text, Clock::now()); }
    void report(const std::string& text, Clock::time_point now);

    // Writes the counts whose interval is over; cheap while none is owed, so a worker's loop can
    // call it every round.
    void flush() {
        if (due != Clock::time_point::max()) flush(Clock::now());
    }
    void flush(Clock::time_point now);

  private:
    std::map<std::string, ThrottledError> lines;
    ThrottledLine others;
    Clock::time_point due = Clock::time_point::max();  // the earliest count owed
};
