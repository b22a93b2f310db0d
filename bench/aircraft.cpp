// Decoded messages applied to statistics and an aircraft table of 5,000 aircraft, the way
// the feed hub applies them; also reports the heap bytes an aircraft costs without its track.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/aircraft/Stats.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "database/AirInfo.h"

namespace {
// Every per-aircraft counter below divides by this count. Addresses step by 7 from 0x400000, so
// the 5,000 aircraft all get distinct addresses.
constexpr uint32_t kAircraftCount = 5000;
// The base timestamp. Warm-up messages carry exactly this time, and each timed pass moves one
// second past it.
constexpr uint32_t kStart = 1500000000;
// Kinds 0 to 4 have their own cases and kind 5 falls to the default, so six kinds cover positions
// twice, velocity, identification, Comm-B and surveillance.
constexpr int kKinds = 6;

// One decoded message of kind k for aircraft i at time t: positions, velocities,
// identification, Comm-B and surveillance replies in a plausible mix.
ModesData makeMessage(uint32_t i, int kind, uint32_t t) {
    ModesData d;
    d.ICAO = 0x400000 + i * 7;
    d.TIMESTAMP = t;
    // Aircraft form 100 rows 0.1 degrees apart in latitude and 50 columns in longitude, and drift
    // north 0.001 degrees a second. For example, i = 250 at kStart + 10 gives lat 45 + 5.0 + 0.01
    // = 50.01 and lon 5 + 2 * 0.1 = 5.2.
    const double lat = 45.0 + (i % 100) * 0.1 + (t - kStart) * 0.001;
    const double lon = 5.0 + (i / 100) * 0.1;
    switch (kind) {
        case 0:
        case 3:
            d.DF = 17;
            d.TC = 11;
            d.LAT = lat;
            d.LON = lon;
            d.ALTITUDE = 30000 + static_cast<int32_t>(i % 40) * 100;
            d.NIC = 8;
            // Each assigned field is also flagged with set.
            d.set(ModesField::LAT);
            d.set(ModesField::LON);
            d.set(ModesField::ALTITUDE);
            d.set(ModesField::NIC);
            break;
        case 1:
            d.DF = 17;
            d.TC = 19;
            d.GS = 450;
            d.TT = 0.5;
            d.VR = 0;
            d.set(ModesField::GS);
            d.set(ModesField::TT);
            d.set(ModesField::VR);
            break;
        case 2:
            d.DF = 17;
            d.TC = 4;
            d.CALLSIGN = "TEST" + std::to_string(i % 10000);
            d.CAT = 3;
            d.set(ModesField::CALLSIGN);
            d.set(ModesField::CAT);
            break;
        case 4:
            d.DF = 20;
            d.ALTITUDE = 30000 + static_cast<int32_t>(i % 40) * 100;
            d.TAS = 460;
            d.MACH = 780;
            d.HDG = 2.0;
            d.set(ModesField::ALTITUDE);
            d.set(ModesField::TAS);
            d.set(ModesField::MACH);
            d.set(ModesField::HDG);
            // BDS60 is flagged although no value is assigned for it here.
            d.set(ModesField::BDS60);
            break;
        default:
            d.DF = 5;
            d.SQUAWK = 0x1000;
            d.FS = 0;
            d.set(ModesField::SQUAWK);
            d.set(ModesField::FS);
            break;
    }
    return d;
}

// The context pointers are filled in before Stats is built from &app.aircraftContext. They point
// into objects that app owns, so Setup must outlive every use of stats.
struct Setup {
    Application app;
    std::unique_ptr<Stats> stats;
    Message message;

    Setup() {
        app.configuration->webPort = 8080;
        app.fixedPosition = std::make_shared<CoverageEstimator>(50.0, 8.0);
        app.aircraftContext.fixedPosition = app.fixedPosition.get();
        app.airInfo = std::make_shared<AirInfo>(*app.configuration, nullptr, nullptr);
        app.aircraftContext.flightRecorder = app.airInfo.get();
        stats = std::make_unique<Stats>(&app.aircraftContext);
        // One signal level is shared by every update applied through this message.
        message.signal = 120;
    }

    // Brings every aircraft in with every kind of message once.
    void warm() {
        // Six kinds times 5,000 aircraft makes 30,000 updates at kStart, so the table is full
        // before any timing starts.
        for (int kind = 0; kind < kKinds; ++kind)
            for (uint32_t i = 0; i < kAircraftCount; ++i)
                stats->update(message, makeMessage(i, kind, kStart));
        // Drops whatever the updates queued for AirInfo, so nothing is left pending.
        while (app.airInfo->queue().tryPop()) {
        }
    }
};

std::size_t heapInUse() {
    // On glibc, uordblks is the total of bytes currently allocated.
    return mallinfo2().uordblks;
}

void BM_AircraftUpdate(benchmark::State& state) {
    Setup setup;
    setup.warm();
    // A second of traffic per pass over the table: one expiry pass per second, as with a real feed.
    std::vector<ModesData> pass;
    pass.reserve(kAircraftCount);
    uint64_t processed = 0;
    // Each pass uses a fresh second, so one pass over the table matches one second of feed.
    uint32_t t = kStart + 1;
    int kind = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pass.clear();
        // Aircraft i gets kind (kind + i) % 6, so one pass mixes all kinds and each aircraft gets
        // the next kind on the next pass. For example, kind = 2 and i = 5 gives kind 1.
        for (uint32_t i = 0; i < kAircraftCount; ++i) pass.push_back(makeMessage(i, (kind + i) % kKinds, t));
        state.ResumeTiming();
        for (const ModesData& d : pass) setup.stats->update(setup.message, d);
        processed += pass.size();
        ++t;
        kind = (kind + 1) % kKinds;
    }
    state.SetItemsProcessed(static_cast<int64_t>(processed));
    std::size_t points = 0;
    for (const auto& entry : setup.stats->aircraftTable->aircraft)
        points += entry.second->history.pointCount();
    state.counters["track_points_per_aircraft"] = static_cast<double>(points) / kAircraftCount;
}
BENCHMARK(BM_AircraftUpdate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AircraftMemory(benchmark::State& state) {
    double perAircraft = 0;
    for (auto _ : state) {
        // The sample is taken before Setup exists, so the per-aircraft figure also spreads the
        // Application's and Stats' own heap over the 5,000 aircraft.
        const std::size_t before = heapInUse();
        {
            Setup setup;
            setup.warm();
            std::size_t trackBytes = 0;
            for (const auto& entry : setup.stats->aircraftTable->aircraft)
                trackBytes += entry.second->history.pointBytes();
            const std::size_t after = heapInUse();
            // Track storage is subtracted before dividing. The subtraction is on unsigned sizes
            // and is done while setup is still alive.
            perAircraft = static_cast<double>(after - before - trackBytes) / kAircraftCount;
        }
    }
    state.counters["bytes_per_aircraft"] = perAircraft;
}
// One iteration is enough, since the figure is a heap size rather than a time.
BENCHMARK(BM_AircraftMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
