#pragma once

// What the logger writes during a test, read back from its in-memory web log.

#include <list>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace testsupport {

// The messages logged from here on, without their time stamp and level word, oldest first;
// nothing goes to the console meanwhile.
class LogCapture {
  public:
    LogCapture() {
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
    }
    ~LogCapture() { Logger::close(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines(LoggingLevel level) const {
        std::vector<std::string> out;
        Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
            for (auto it = log.rbegin(); it != log.rend(); ++it)
                if (it->level == level) out.push_back(it->line.substr(kPrefixLength));
        });
        return out;
    }
    std::vector<std::string> errors() const { return lines(LOG_ERROR); }

    // The times an ERROR line of exactly this text was reported: one for each line, plus what
    // each says it left out.
    std::size_t reports(const std::string& text) const {
        static const std::string kMore = " more since the last report)";
        const std::string counted = text + " (";
        std::size_t count = 0;
        for (const std::string& line : errors()) {
            if (line == text) ++count;
            if (line.compare(0, counted.size(), counted) == 0 &&
                line.size() > counted.size() + kMore.size() &&
                line.compare(line.size() - kMore.size(), kMore.size(), kMore) == 0) {
                count += 1 + std::stoul(line.substr(counted.size()));
            }
        }
        return count;
    }

  private:
    // The time stamp and the padded level word before every message.
    static constexpr std::size_t kPrefixLength = 34;
};

}  // namespace testsupport
