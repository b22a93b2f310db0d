#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/app/Application.h"
#include "core/tests/LogCapture.h"
#include "database/BaseStationDb.h"
#include "tests/support/BaseStationFile.h"

namespace dbtest {

// Far from UTC, so that a local time stored as UTC (or the reverse) shows as hours apart.
inline void useFarTimeZone() {
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
}

inline std::string timeText(std::time_t t, bool local) {
    struct tm calendar;
    if (local) {
        localtime_r(&t, &calendar);
    } else {
        gmtime_r(&t, &calendar);
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &calendar);
    return text;
}

// Seconds between a stored "YYYY-MM-DD HH:MM:SS" read as local (or UTC) time and now.
inline long secondsFromNow(const std::string& stored, bool local) {
    struct tm calendar = {};
    if (strptime(stored.c_str(), "%Y-%m-%d %H:%M:%S", &calendar) == nullptr) return 1L << 30;
    calendar.tm_isdst = -1;
    const std::time_t t = local ? std::mktime(&calendar) : timegm(&calendar);
    return std::labs(static_cast<long>(t - std::time(nullptr)));
}

using testsupport::LogCapture;

// Another program's exclusive lock on the file (BEGIN EXCLUSIVE in a second connection),
// held for a while (the destructor waits it out), or until release().
class LockHolder {
  public:
    LockHolder(const std::string& path, std::chrono::milliseconds hold) : file(path) {
        file.exec("BEGIN EXCLUSIVE;");
        thread = std::thread([this, hold] {
            std::unique_lock<std::mutex> guard(lock);
            released.wait_for(guard, hold, [this] { return done; });
            file.exec("COMMIT;");
        });
    }
    ~LockHolder() {
        if (thread.joinable()) thread.join();
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        released.notify_one();
        if (thread.joinable()) thread.join();
    }

  private:
    testsupport::SqlFile file;
    std::mutex lock;
    std::condition_variable released;
    bool done = false;
    std::thread thread;
};

// A BaseStation file in a fresh directory with an Application to read the settings from.
class DbFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        useFarTimeZone();
        path = dir.path("basestation.sqb");
        testsupport::createBaseStationFile(path);
    }
    testsupport::SqlFile file() { return testsupport::SqlFile(path); }

    testsupport::TempDir dir;
    std::string path;
    Application app;
    LogCapture log;
};

}  // namespace dbtest
