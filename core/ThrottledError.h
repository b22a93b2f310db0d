#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/Logger.h"

// A log line that a peer can cause at will (one per overlong line, one per new UDP sender, one per
// failed database write) is written at most once an interval, a second unless said otherwise. The
// occurrences left out meanwhile are counted and the next line written carries their number after
// its unchanged text, so a search for the text still finds it.
class ThrottledLine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};
    // Where report() reads the time: the steady clock, or a test's own.
    using Now = Clock::time_point (*)();

    explicit ThrottledLine(LoggingLevel level = LOG_ERROR, Clock::duration interval = kInterval,
                           Now clock = &Clock::now);
    // Writes the last occurrence left out, so that no count is lost when the source goes.
    ~ThrottledLine();
    ThrottledLine(const ThrottledLine&) = delete;
    ThrottledLine& operator=(const ThrottledLine&) = delete;

    // One occurrence with its own text (the lines of one kind may name different peers): written
    // now, or counted for the next line. The clock is read only here, so quiet paths pay nothing.
    void report(const std::string& text) { report(text, clock()); }
    void report(const std::string& text, Clock::time_point now);

    // Nothing left out waits and the next occurrence would be written at once.
    bool idle(Clock::time_point now) const { return leftOut == 0 && now >= nextLine; }

    // The text of a line that stands for one occurrence and `leftOut` earlier ones.
    static std::string lineText(const std::string& text, std::uint64_t leftOut);

  private:
    void write(const std::string& text) const;

    LoggingLevel level;
    Clock::duration interval;
    Now clock;
    Clock::time_point nextLine = Clock::time_point::min();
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
    ThrottledError(std::string message, LoggingLevel level, Clock::duration interval);

    void report() { line.report(message); }
    void report(Clock::time_point now) { line.report(message, now); }
    bool idle(Clock::time_point now) const { return line.idle(now); }

    static std::string lineText(const std::string& message, std::uint64_t leftOut) {
        return ThrottledLine::lineText(message, leftOut);
    }

  private:
    std::string message;
    ThrottledLine line;  // after the message: its last line is written while the message still stands
};

// ERROR lines throttled each by its own text: the same failure repeated is written once a second
// with its count, while a different one still shows at once. A few dozen texts are told apart;
// beyond them the others share one throttle, so a source of ever new texts stays bounded too.
class ThrottledErrors {
  public:
    using Clock = ThrottledLine::Clock;
    static constexpr std::size_t kMaxTexts = 32;

    void report(const std::string& text) { report(text, Clock::now()); }
    void report(const std::string& text, Clock::time_point now);

  private:
    std::map<std::string, ThrottledError> lines;
    ThrottledLine others;
};
