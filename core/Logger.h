#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <string>
#include <utility>

#include <boost/thread/mutex.hpp>

enum LoggingLevel { LOG_DISABLED = 0, LOG_ERROR = 1, LOG_WARNING = 2, LOG_NOTICE = 3, LOG_INFO = 4, LOG_DEBUG = 5 };

struct WebLogEntry {
    int32_t sequence;
    std::string line;
    LoggingLevel level;
};

// Process-wide log: console, file and the in-memory web log, one lock held per whole line.
class Logger {
public:
    static void debug(const std::string& message) { write(LOG_DEBUG, message); }
    static void error(const std::string& message) { write(LOG_ERROR, message); }
    static void info(const std::string& message) { write(LOG_INFO, message); }

    // Per-message paths: the text is built only when a DEBUG line lands somewhere;
    // otherwise the line costs its sequence number and nothing else.
    template <typename BuildText>
    static void debugLazy(BuildText&& build) {
        if (debugWritten()) {
            write(LOG_DEBUG, build());
        } else {
            nextSequence.fetch_add(1, std::memory_order_relaxed);
        }
    }

    static void setConsole(bool enabled, int level);
    static void openFile(const std::string& path, int level);
    static void close();

    // True when a DEBUG line reaches the console or the file.
    static bool isDebugEnabled() {
        return (consoleEnabled && consoleLevel > LOG_INFO) || (fileEnabled && fileLevel > LOG_INFO);
    }
    // True when a DEBUG line is written or stored anywhere (the web log follows the console level).
    static bool debugWritten() { return consoleLevel > LOG_INFO || (fileEnabled && fileLevel > LOG_INFO); }

    // Runs reader(webLog, nextSequence) under the lock; the list holds the newest line first.
    template <typename Reader>
    static void readWebLog(Reader&& reader) {
        boost::mutex::scoped_lock lock(mutex);
        reader(static_cast<const std::list<WebLogEntry>&>(webLog), nextSequence.load());
    }

    static std::string formatLine(LoggingLevel level, const std::string& message);

private:
    static void write(LoggingLevel level, const std::string& message);

    static std::list<WebLogEntry> webLog;
    static int webLogLimit;
    static int webLogCount;
    static std::atomic<bool> consoleEnabled;
    static std::atomic<int> consoleLevel;
    static std::atomic<bool> fileEnabled;
    static std::atomic<int> fileLevel;
    static std::ofstream fileStream;
    static boost::mutex mutex;
    static std::atomic<int32_t> nextSequence;
};
