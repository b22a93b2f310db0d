// The database worker on a file of 100,000 aircraft and 1,000,000 flights: new and known
// aircraft fed at 200 a second (look-up, insert, flight opened), flights closed in batches,
// and a shutdown with 5,000 open flights. The file is built once under /tmp and copied for
// each run, so every run starts from the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <thread>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/Stats.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"
#include "tests/support/BaseStationFile.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kStoredAircraft = 100000;
constexpr int kStoredFlights = 1000000;
constexpr int kNewPerSecond = 200;
constexpr int kFedSeconds = 10;
constexpr int kOpenAtShutdown = 5000;
const char* const kTemplate = "/tmp/skyloom-bench-basestation.sqb";
const char* const kWorkCopy = "/tmp/skyloom-bench-basestation-run.sqb";

// Stored aircraft are spread over the whole address space; address + 1 is never stored.
uint32_t storedAddress(int i) {
    return static_cast<uint32_t>(i) * 167u + 0x10u;
}

void buildTemplate() {
    if (testsupport::fileExists(kTemplate)) {
        testsupport::SqlFile f(kTemplate);
        if (f.number("SELECT COUNT(*) FROM Flights") == kStoredFlights) return;
    }
    std::remove(kTemplate);
    std::fprintf(stderr, "building %s once...\n", kTemplate);
    testsupport::createBaseStationFile(kTemplate);
    testsupport::SqlFile f(kTemplate);
    f.exec(
        "BEGIN; INSERT INTO Locations VALUES (1,'Home',52.0,4.5,0); "
        "INSERT INTO Sessions VALUES (1,1,'2020-01-01 00:00:00','2020-01-02 00:00:00');");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        f.handle(),
        "INSERT INTO Aircraft (AircraftID,ModeS,Registration,ICAOTypeCode,Type,Manufacturer,"
        "FirstCreated,LastModified) VALUES (?,?,?,'B738','737-800','Boeing','2020-01-01','2020-01-01')",
        -1, &s, nullptr);
    for (int i = 1; i <= kStoredAircraft; ++i) {
        const std::string modeS = BaseStationDb::modeSText(storedAddress(i));
        const std::string reg = "R-" + std::to_string(i);
        sqlite3_bind_int(s, 1, i);
        sqlite3_bind_text(s, 2, modeS.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, reg.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(f.handle(),
                       "INSERT INTO Flights (SessionID,AircraftID,StartTime,EndTime,Callsign,NumPosMsgRec,"
                       "FirstAltitude,LastAltitude) VALUES (1,?,'2020-01-01 10:00:00','2020-01-01 11:00:00',"
                       "'TEST',100,1000,30000)",
                       -1, &s, nullptr);
    for (int i = 0; i < kStoredFlights; ++i) {
        sqlite3_bind_int(s, 1, 1 + static_cast<int>((static_cast<uint64_t>(i) * 7919u) % kStoredAircraft));
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    f.exec("COMMIT;");
}

// A running system's database side on a fresh copy of the template.
struct System {
    Application app;
    System() {
        std::system((std::string("cp ") + kTemplate + " " + kWorkCopy).c_str());
        app.configuration->webPort = 1;
        app.configuration->dbFile = kWorkCopy;
        app.createWebServer();
        app.baseStationDb->open(kWorkCopy);
        app.baseStationDb->openSession();
        app.airInfo->start();
        app.running = true;
    }
    ~System() {
        app.stop();
        std::remove(kWorkCopy);
    }
    AircraftTable& table() { return *app.stats->aircraftTable; }
    // One message of a new aircraft, as the feed hub applies it; returns how long the call took.
    double hear(uint32_t icao) {
        ModesData d;
        d.ICAO = icao;
        d.TIMESTAMP = static_cast<uint32_t>(std::time(nullptr));
        d.DF = 17;
        d.TC = 11;
        d.ALTITUDE = 30000;
        d.set(ModesField::ALTITUDE);
        const auto start = Clock::now();
        table().update(Message(), d);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    int openFlights() {
        std::lock_guard<std::mutex> guard(table().lock);
        int open = 0;
        for (const auto& entry : table().aircraft) open += entry.second->flightOpen;
        return open;
    }
    // Waits (bounded) until `count` aircraft have their flight open.
    bool waitOpen(int count) {
        for (int i = 0; i < 60000 && openFlights() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return openFlights() >= count;
    }
};

// 200 aircraft a second for 10 s, paced as live traffic would bring them.
void feedAircraft(benchmark::State& state, bool known) {
    buildTemplate();
    Logger::setConsole(false, LOG_INFO);
    for (auto _ : state) {
        System system;
        const int total = kNewPerSecond * kFedSeconds;
        double maxUpdateMicros = 0;
        int slowUpdates = 0;
        const auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kNewPerSecond));
            const uint32_t icao = storedAddress(1 + i * 37) + (known ? 0 : 1);
            const double micros = system.hear(icao);
            maxUpdateMicros = std::max(maxUpdateMicros, micros);
            slowUpdates += micros > 1000.0;
        }
        const auto fed = Clock::now();
        if (!system.waitOpen(total)) state.SkipWithError("flights did not open");
        const auto done = Clock::now();
        const double seconds = std::chrono::duration<double>(done - start).count();
        state.SetIterationTime(seconds);
        state.counters["lag_after_last_ms"] = std::chrono::duration<double, std::milli>(done - fed).count();
        state.counters["max_main_update_us"] = maxUpdateMicros;
        // A busy machine deschedules the main thread now and then; the table lock is never held
        // across a database call, so these stay rare whatever the disk does.
        state.counters["main_updates_over_1ms"] = slowUpdates;
        state.counters["queue_left"] = static_cast<double>(system.app.airInfo->queue().size());
        // Worker time per aircraft, measured unpaced below.
    }
}

// The worker's own cost per aircraft: a burst queued at once, timed until every flight is open.
void burstAircraft(benchmark::State& state, bool known) {
    buildTemplate();
    Logger::setConsole(false, LOG_INFO);
    const int total = static_cast<int>(state.range(0));
    for (auto _ : state) {
        System system;
        const auto start = Clock::now();
        for (int i = 0; i < total; ++i) system.hear(storedAddress(1 + i * 41) + (known ? 0 : 1));
        if (!system.waitOpen(total)) state.SkipWithError("flights did not open");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["ms_per_aircraft"] = seconds * 1000.0 / total;
        state.counters["aircraft_per_s"] = total / seconds;
    }
}

void BM_NewAircraftPaced(benchmark::State& state) {
    feedAircraft(state, false);
}
void BM_KnownAircraftPaced(benchmark::State& state) {
    feedAircraft(state, true);
}
void BM_NewAircraftBurst(benchmark::State& state) {
    burstAircraft(state, false);
}
void BM_KnownAircraftBurst(benchmark::State& state) {
    burstAircraft(state, true);
}

// Flights closed in batches of range(0) records, one transaction each.
void BM_CloseFlights(benchmark::State& state) {
    buildTemplate();
    Logger::setConsole(false, LOG_INFO);
    const int batch = static_cast<int>(state.range(0));
    // A transaction per flight waits on the disk each time: fewer of them tell the same.
    const int kFlights = batch == 1 ? 200 : 2000;
    for (auto _ : state) {
        std::system((std::string("cp ") + kTemplate + " " + kWorkCopy).c_str());
        Application app;
        BaseStationDb db(*app.configuration, false);
        db.open(kWorkCopy);
        db.openSession();
        std::list<FlightRecord> records;
        for (int i = 0; i < kFlights; ++i) {
            FlightRecord r;
            r.FlightID = 1 + (static_cast<int64_t>(i) * 499) % kStoredFlights;
            r.EndTime = 1700000000;
            r.NumPosMsgRec = 10;
            r.LastAltitude.record(30000);
            r.Callsign.record("TEST1");
            records.push_back(r);
        }
        const auto start = Clock::now();
        for (auto it = records.begin(); it != records.end();) {
            std::list<FlightRecord> one;
            for (int n = 0; n < batch && it != records.end(); ++n) one.push_back(*it++);
            db.closeFlights(one);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["ms_per_flight"] = seconds * 1000.0 / kFlights;
        db.close();
        std::remove(kWorkCopy);
    }
}

// Flights closed by expiry arrive one per job; the worker writes the jobs waiting together in
// one transaction. Timed from the first job posted until the worker has written the last.
void BM_ExpiredFlightsThroughWorker(benchmark::State& state) {
    buildTemplate();
    Logger::setConsole(false, LOG_INFO);
    constexpr int kFlights = 2000;
    for (auto _ : state) {
        System system;
        const auto start = Clock::now();
        for (int i = 0; i < kFlights; ++i) {
            FlightRecord r;
            r.FlightID = 1 + (static_cast<int64_t>(i) * 499) % kStoredFlights;
            r.EndTime = 1700000000;
            r.NumPosMsgRec = 10;
            r.Callsign.record("TEST1");
            system.app.airInfo->closeFlights({r});
        }
        system.app.stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["ms_per_flight"] = seconds * 1000.0 / kFlights;
    }
}

// Stop with 5,000 aircraft whose flights are open: clear, drain, close the session.
void BM_ShutdownWithOpenFlights(benchmark::State& state) {
    buildTemplate();
    Logger::setConsole(false, LOG_INFO);
    for (auto _ : state) {
        System system;
        for (int i = 0; i < kOpenAtShutdown; ++i) system.hear(storedAddress(1 + i * 13) + (i % 2));
        if (!system.waitOpen(kOpenAtShutdown)) state.SkipWithError("flights did not open");
        const auto start = Clock::now();
        system.app.stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        testsupport::SqlFile f(kWorkCopy);
        state.counters["left_open"] =
            static_cast<double>(f.number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NULL"));
    }
}
}  // namespace

BENCHMARK(BM_NewAircraftBurst)->Arg(2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnownAircraftBurst)->Arg(2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewAircraftPaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnownAircraftPaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseFlights)->Arg(1)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpiredFlightsThroughWorker)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShutdownWithOpenFlights)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
