// The Vadez-E table: one decoded message into the table, and the whole table written as text
// with its lock held, as the table server does for every request.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Random.h"
#include "core/app/Application.h"
#include "core/Logger.h"
#include "core/globe/GlobeLine.h"
#include "core/globe/GlobeTable.h"
#include "core/model/ModesData.h"
#include "jsonserver/globes/GlobesServer.h"

namespace {

// Fixed base for every generated receive time. The write benchmark stamps all updates with it and
// asks for the text one second later, at kNow + 1.
constexpr uint32_t kNow = 1700000000;

using bench::Random;

// Writes the value through the member pointer and flags the field with set in one call. T is
// deduced from both the member and the value, so the argument must match the member's type
// exactly. That is why byte-sized fields get uint8_t{0} rather than a plain 0.
template <typename T>
void put(ModesData& d, ModesField field, T ModesData::*member, T value) {
    d.*member = value;
    d.set(field);
}

// Decoded messages in the proportions of a busy receiver: positions and velocities most,
// identification, surveillance replies and Comm-B registers.
std::vector<ModesData> trafficMessages(int aircraft, int count) {
    Random random;
    std::vector<uint32_t> addresses;
    // Addresses can repeat, so the table may hold fewer distinct aircraft than asked for. The
    // "aircraft" counters report the real count.
    for (int i = 0; i < aircraft; ++i) addresses.push_back(0x380000 + random.next() % 0x80000);
    std::vector<ModesData> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ModesData d;
        d.ICAO = addresses[random.next() % addresses.size()];
        // Integer division groups messages by the thousand: messages 0 to 999 get kNow and 1000 to
        // 1999 get kNow + 1. A run of 20000 messages therefore spans kNow to kNow + 19.
        d.TIMESTAMP = kNow + static_cast<uint32_t>(i / 1000);  // about 1000 messages a second
        // A kind from 0 to 9 sets the mix. Values 0 to 2 give positions (30%), 3 and 4 velocities
        // (20%), 5 identification (10%), 6 and 7 DF4 or DF5 replies (20%), 8 DF11 (10%) and 9
        // Comm-B (10%).
        const uint32_t kind = random.next() % 10;
        if (kind <= 2) {
            d.DF = 17;
            d.TC = 11;
            put(d, ModesField::CA, &ModesData::CA, 5);
            put(d, ModesField::GR, &ModesData::GR, uint8_t{0});
            put(d, ModesField::NIC, &ModesData::NIC, 8);
            put(d, ModesField::ALTITUDE, &ModesData::ALTITUDE,
                30000 + static_cast<int32_t>(random.next() % 8000));
            put(d, ModesField::QBIT, &ModesData::QBIT, 1);
            put(d, ModesField::TS, &ModesData::TS, uint8_t{0});
            put(d, ModesField::CPR, &ModesData::CPR, static_cast<uint8_t>(random.next() & 1));
            // One position message in four gets no LAT/LON fields, so the table sees position
            // messages both with and without coordinates.
            if (random.next() % 4 != 0) {
                put(d, ModesField::LAT, &ModesData::LAT, random.uniform(49, 55));
                put(d, ModesField::LON, &ModesData::LON, random.uniform(-3, 10));
            }
        } else if (kind <= 4) {
            d.DF = 17;
            d.TC = 19;
            put(d, ModesField::CA, &ModesData::CA, 5);
            put(d, ModesField::GR, &ModesData::GR, uint8_t{0});
            put(d, ModesField::NUCR, &ModesData::NUCR, 0);
            put(d, ModesField::VSRC, &ModesData::VSRC, 0);
            put(d, ModesField::VR, &ModesData::VR, static_cast<int32_t>(random.next() % 4000) - 2000);
            put(d, ModesField::TT, &ModesData::TT, random.uniform(100, 110));
            put(d, ModesField::GS, &ModesData::GS, random.uniform(400, 420));
            put(d, ModesField::IC, &ModesData::IC, 0);
            put(d, ModesField::SSC, &ModesData::SSC, uint8_t{0});
            put(d, ModesField::IFR, &ModesData::IFR, 1);
        } else if (kind == 5) {
            d.DF = 17;
            d.TC = 4;
            d.CALLSIGN = "KLM1023";
            d.set(ModesField::CALLSIGN);
            put(d, ModesField::CAT, &ModesData::CAT, 4);
            put(d, ModesField::CAT2, &ModesData::CAT2, 3);
        } else if (kind == 6 || kind == 7) {
            // Kind 6 becomes a DF4 reply carrying altitude and kind 7 a DF5 reply carrying a
            // squawk, chosen by the inner branch below.
            d.DF = kind == 6 ? 4 : 5;
            put(d, ModesField::FS, &ModesData::FS, 0);
            put(d, ModesField::DR, &ModesData::DR, 0);
            put(d, ModesField::UM, &ModesData::UM, 0);
            if (kind == 6) {
                put(d, ModesField::ALTITUDE, &ModesData::ALTITUDE, 30000);
            } else {
                put(d, ModesField::SQUAWK, &ModesData::SQUAWK, 0x1000);
            }
        } else if (kind == 8) {
            d.DF = 11;
            put(d, ModesField::CA, &ModesData::CA, 5);
        } else {
            // The low random bit picks DF20 or DF21 with equal odds.
            d.DF = 20 + static_cast<int32_t>(random.next() & 1);
            put(d, ModesField::FS, &ModesData::FS, 0);
            if (random.next() & 1) {
                put(d, ModesField::IAS, &ModesData::IAS, 280);
                put(d, ModesField::MACH, &ModesData::MACH, 780);
                put(d, ModesField::HDG, &ModesData::HDG, random.uniform(100, 105));
                d.set(ModesField::BDS60);
            } else {
                put(d, ModesField::TT, &ModesData::TT, random.uniform(100, 110));
                put(d, ModesField::GS, &ModesData::GS, random.uniform(400, 420));
                put(d, ModesField::TAS, &ModesData::TAS, 450);
                put(d, ModesField::RA, &ModesData::RA, random.uniform(-2, 2));
                d.set(ModesField::BDS50);
            }
        }
        messages.push_back(d);
    }
    return messages;
}

void BM_GlobeTableUpdate(benchmark::State& state) {
    Logger::setConsole(false, LOG_INFO);  // as a server runs by default: no DEBUG lines
    const std::vector<ModesData> messages = trafficMessages(static_cast<int>(state.range(0)), 20000);
    // running is the copy that gets restamped on each pass, while messages keeps the original
    // times as the base to add to.
    std::vector<ModesData> running = messages;
    GlobeTable table;
    uint32_t elapsed = 0;
    for (auto _ : state) {
        // Receive times only move forward, as the clock does.
        state.PauseTiming();
        for (std::size_t i = 0; i < running.size(); ++i)
            running[i].TIMESTAMP = messages[i].TIMESTAMP + elapsed;
        // elapsed moves the next pass to one second after this one ended. With 20000 messages the
        // first pass spans kNow to kNow + 19, so elapsed becomes 20 and the second pass starts at
        // kNow + 20.
        elapsed = running.back().TIMESTAMP - messages.front().TIMESTAMP + 1;
        state.ResumeTiming();
        // The table persists across iterations, so after the first pass nearly every update lands
        // on an aircraft already present.
        for (const ModesData& message : running) table.update(message);
    }
    // Each iteration feeds all 20000 messages, so items equal iterations × 20000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
    state.counters["aircraft"] = static_cast<double>(table.size());
}
// The arguments 300 and 2000 become state.range(0), the number of addresses drawn.
BENCHMARK(BM_GlobeTableUpdate)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The table server's work for one request: prune and write every line, all under the lock.
void BM_GlobeTableWrite(benchmark::State& state) {
    // The server gets a raw pointer from get() while application owns the table. The server is
    // declared later, so it is destroyed first and the pointer stays valid for its whole life.
    Application application;
    application.globeTable = std::make_shared<GlobeTable>();
    GlobeTable& table = *application.globeTable;
    // All 200000 messages are stamped kNow, so every line in the table has the same age when the
    // text is written.
    for (const ModesData& message : trafficMessages(static_cast<int>(state.range(0)), 200000)) {
        ModesData copy = message;
        copy.TIMESTAMP = kNow;
        table.update(copy);
    }
    GlobesServer server(application.globeTable.get(), "table", "STATION1", 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The text is rebuilt on each iteration. bytes keeps only the size from the last
        // iteration, for the counter.
        const std::string text = server.tableText(kNow + 1);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["aircraft"] = static_cast<double>(table.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GlobeTableWrite)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
