/*
 * WorkerTest builds on DbFixture: SetUp adds one known Aircraft row, and start() points the
 * configuration at the file, creates the web server, opens the database and its session and, by
 * default, starts the airInfo worker. Tests then feed messages with hear() and check results
 * either in the aircraft table, read under its lock, or in the Flights rows read from the file
 * through a separate connection.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/Stats.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "database/AirInfo.h"
#include "database/tests/DbTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace dbtest {

// Polls until `done` holds; bounded in time.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Returns waitUntil's result, so callers can assert that the condition came true within limit.
    return testsupport::waitUntil(done, limit);
}

// Wall-clock seconds narrowed to 32 bits, the type of the TIMESTAMP that hear() sets.
inline uint32_t now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// A running system's database side: aircraft table, BaseStation file and worker, as start-up makes them.
class WorkerTest : public DbFixture {
  protected:
    void SetUp() override {
        DbFixture::SetUp();
        // Row AircraftID 5 with ModeS '4CA123', so lookups of 0x4CA123 find a registration and
        // type.
        testsupport::SqlFile(path).exec(
            "INSERT INTO Aircraft "
            "(AircraftID,ModeS,Registration,ICAOTypeCode,Type,FirstCreated,LastModified) VALUES "
            "(5,'4CA123','EI-ABC','B738','737-800','x','x');");
        app.configuration->webPort = 1;
    }
    // The configuration is written before createWebServer and the opens below; withWorker false
    // leaves airInfo unstarted.
    void start(bool readOnly = false, bool withWorker = true) {
        app.configuration->dbFile = path;
        app.configuration->dbReadOnly = readOnly;
        app.createWebServer();
        app.baseStationDb->open(path);
        app.baseStationDb->openSession();
        if (withWorker) app.airInfo->start();
        app.running = true;
    }
    AircraftTable& table() { return *app.stats->aircraftTable; }

    // fill runs after the defaults DF 17, TC 11 and the current time are set, so it can override
    // any of them before the table update.
    void hear(uint32_t icao, const std::function<void(ModesData&)>& fill = {}) {
        ModesData d;
        d.ICAO = icao;
        d.TIMESTAMP = now();
        d.DF = 17;
        d.TC = 11;
        if (fill) fill(d);
        table().update(Message(), d);
    }
    // Runs `read` on the aircraft under the table lock; false when it is not in the table.
    bool withAircraft(uint32_t icao, const std::function<void(Aircraft&)>& read) {
        std::lock_guard<std::mutex> guard(table().lock);
        auto found = table().aircraft.find(icao);
        if (found == table().aircraft.end()) return false;
        read(*found->second);
        return true;
    }
    bool flightOpen(uint32_t icao) {
        bool open = false;
        withAircraft(icao, [&](Aircraft& a) { open = a.flightOpen; });
        return open;
    }
    std::string info(uint32_t icao, unsigned id) {
        std::string text = "<none>";
        withAircraft(icao, [&](Aircraft& a) {
            if (const TimedString* s = a.infoField(id)) text = s->value;
        });
        return text;
    }
    // Counts flights whose EndTime is still NULL, read from the file by its own connection.
    long long openRows() {
        return testsupport::SqlFile(path).number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NULL");
    }
};

}  // namespace dbtest
