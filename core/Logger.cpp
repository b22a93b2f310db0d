/*
 * Formats timestamped log lines and sends each one, under a single lock, to the in-memory web log,
 * the console and the log file, numbering every line from one shared counter.
 */
#include "core/Logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <iostream>

std::list<WebLogEntry> Logger::webLog;
// The web log keeps the newest 1000 lines; webLogCount follows the list's size so the limit check
// need not walk the list.
int Logger::webLogLimit = 1000;
int Logger::webLogCount = 0;
std::atomic<bool> Logger::consoleEnabled{false};
std::atomic<int> Logger::consoleLevel{LOG_DEBUG};
std::atomic<bool> Logger::fileEnabled{false};
std::atomic<int> Logger::fileLevel{LOG_DEBUG};
std::ofstream Logger::fileStream;
boost::mutex Logger::mutex;
// Web clients ask for the lines after the last one they have, 0 at first: the first line is 1.
std::atomic<int32_t> Logger::nextSequence{1};

namespace {

// Each word is padded to nine characters so the messages line up; WARNING and NOTICE fall to the
// default and show as INFO.
const char* levelWord(LoggingLevel level) {
    switch (level) {
        case LOG_ERROR:
            return "ERROR    ";
        case LOG_DEBUG:
            return "DEBUG    ";
        default:
            return "INFO     ";
    }
}

}  // namespace

std::string Logger::formatLine(LoggingLevel level, const std::string& message) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d  ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    std::string line;
    // 34 bytes: the stamp "YYYY-MM-DD HH:MM:SS.mmm" with its two spaces makes 25, and the level
    // word 9.
    line.reserve(34 + message.size());
    line.append(stamp).append(levelWord(level)).append(message);
    return line;
}

void Logger::write(LoggingLevel level, const std::string& message) {
    boost::mutex::scoped_lock lock(mutex);
    std::string line = formatLine(level, message);
    // The number is taken under the lock, so the web log's newest-first order runs in falling
    // sequence numbers; a line no target takes still uses its number.
    int32_t sequence = nextSequence.fetch_add(1);
    // The web log follows the console level even while console output is off, so web clients see
    // lines at that level.
    if (consoleLevel >= level) {
        if (webLogCount >= webLogLimit) {
            webLog.pop_back();
            --webLogCount;
        }
        webLog.push_front(WebLogEntry{sequence, line, level});
        ++webLogCount;
        if (consoleEnabled) {
            std::cout << line << std::endl;
        }
    }
    if (fileEnabled && fileLevel >= level) {
        fileStream << line << '\n';
        fileStream.flush();
    }
}

void Logger::setConsole(bool enabled, int level) {
    boost::mutex::scoped_lock lock(mutex);
    consoleEnabled = enabled;
    consoleLevel = level;
}

void Logger::openFile(const std::string& path, int level) {
    boost::mutex::scoped_lock lock(mutex);
    fileStream.open(path, std::ios::out | std::ios::app);
    if (fileStream.is_open()) {
        fileEnabled = true;
        fileLevel = level;
    } else {
        std::cerr << "Can't open logfile " << path << std::endl;
    }
}

void Logger::close() {
    {
        boost::mutex::scoped_lock lock(mutex);
        consoleEnabled = false;
        if (fileEnabled) {
            fileEnabled = false;
            fileStream.close();
            if (fileStream.fail()) {
                std::cerr << "Can't close Logger::fileStream" << std::endl;
            }
        }
    }
    boost::mutex::scoped_lock lock(mutex);
    webLog.clear();
    webLogCount = 0;
}
