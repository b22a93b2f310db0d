/*
 * Writes throttled log lines: each ThrottledLine writes a burst of lines per interval and counts
 * the rest, and ThrottledErrors keeps one such throttle per distinct text up to a limit, with one
 * shared throttle for the texts beyond it.
 */
#include "core/ThrottledError.h"

#include <algorithm>
#include <tuple>
#include <utility>

ThrottledLine::ThrottledLine(LoggingLevel level, Clock::duration interval, Now clock, unsigned burst)
    : level(level), interval(interval), clock(clock), burst(std::max(burst, 1u)) {}

ThrottledLine::~ThrottledLine() {
    // The last text left out stands for itself, so the count written with it is one less than
    // leftOut.
    if (leftOut > 0) write(lineText(lastLeftOut, leftOut - 1));
}

void ThrottledLine::report(const std::string& text, Clock::time_point now) {
    // intervalEnd starts at the clock's minimum, so the first report always opens an interval.
    if (now >= intervalEnd) {
        // A new interval begins with this line, which carries what the last one left out.
        write(lineText(text, leftOut));
        leftOut = 0;
        intervalEnd = now + interval;
        written = 1;
        return;
    }
    if (written < burst) {
        write(text);
        ++written;
        return;
    }
    // With a burst of 5, eight reports in one interval write five lines and leave out three; a
    // flush after the interval writes the eighth text with "(2 more since the last report)".
    ++leftOut;
    lastLeftOut = text;
}

void ThrottledLine::flush(Clock::time_point now) {
    if (leftOut == 0 || now < intervalEnd) return;
    write(lineText(lastLeftOut, leftOut - 1));
    leftOut = 0;
}

void ThrottledLine::write(const std::string& text) const {
    switch (level) {
        case LOG_ERROR:
            Logger::error(text);
            break;
        case LOG_DEBUG:
            Logger::debug(text);
            break;
        default:
            Logger::info(text);
            break;
    }
}

std::string ThrottledLine::lineText(const std::string& text, std::uint64_t leftOut) {
    if (leftOut == 0) return text;
    return text + " (" + std::to_string(leftOut) + " more since the last report)";
}

ThrottledError::ThrottledError(std::string message, Now clock)
    : message(std::move(message)), line(LOG_ERROR, kInterval, clock) {}

ThrottledError::ThrottledError(std::string message, LoggingLevel level, Clock::duration interval)
    : message(std::move(message)), line(level, interval, &Clock::now, 1) {}

void ThrottledErrors::report(const std::string& text, Clock::time_point now) {
    auto found = lines.find(text);
    // Only a new text arriving at a full table starts the sweep, so a known text costs one lookup.
    if (found == lines.end() && lines.size() >= kMaxTexts) {
        // Texts whose last line is a second old and owes no count are forgotten to make room.
        for (auto it = lines.begin(); it != lines.end();) {
            if (it->second.idle(now)) {
                it = lines.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (found == lines.end() && lines.size() >= kMaxTexts) {
        others.report(text, now);
        due = std::min(due, others.flushDue());
        return;
    }
    if (found == lines.end()) {
        found =
            lines.emplace(std::piecewise_construct, std::forward_as_tuple(text), std::forward_as_tuple(text))
                .first;
    }
    found->second.report(now);
    due = std::min(due, found->second.flushDue());
}

void ThrottledErrors::flush(Clock::time_point now) {
    // due is rebuilt from every throttle after flushing, since a count that has been written no
    // longer owes a time.
    if (now < due) return;
    others.flush(now);
    due = others.flushDue();
    for (auto& entry : lines) {
        entry.second.flush(now);
        due = std::min(due, entry.second.flushDue());
    }
}
