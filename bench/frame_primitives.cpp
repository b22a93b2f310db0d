// Per-frame costs on the receive path: CRC residual, framing, CPR decoding, great-circle distance.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Geodesy.h"
#include "core/decode/Cpr.h"
#include "core/decode/Crc24.h"
#include "core/model/ModesMessage.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes(text.size() / 2);
    ModesMessage::hexToBytes(text.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

void BM_CrcResidualLong(benchmark::State& state) {
    const auto frame = hex("8D4840D6202CC371C32CE0576098");
    for (auto _ : state) benchmark::DoNotOptimize(modesCrcResidual(frame.data(), 14));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrcResidualLong);

void BM_ParseBeastLong(benchmark::State& state) {
    std::vector<uint8_t> unit = {0x1A, '3', 0, 1, 2, 3, 4, 5, 0x80};
    const auto frame = hex("8D4840D6202CC371C32CE0576098");
    unit.insert(unit.end(), frame.begin(), frame.end());
    ModesMessage message;
    for (auto _ : state) benchmark::DoNotOptimize(message.parse(FORMAT_BEAST, unit.data(), 23));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBeastLong);

void BM_ParseAvrLong(benchmark::State& state) {
    const std::string line = "*8D4840D6202CC371C32CE0576098;\r\n";
    ModesMessage message;
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.parse(FORMAT_AVR, reinterpret_cast<const uint8_t*>(line.data()),
                                               static_cast<uint32_t>(line.size())));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAvrLong);

// Reports of tracked aircraft, alternately even and odd: the local-decode path that most
// position squitters take. 200 aircraft keep the cache at a realistic size.
void BM_CprTrackedReports(benchmark::State& state) {
    constexpr uint32_t kAircraft = 200;
    constexpr uint32_t kLeg = 100;  // reports before an aircraft turns back, to stay inside its CPR zone
    // The even and odd reports of one position, 52.2572, 3.91937.
    const int32_t evenLat = 93000, evenLon = 51372, oddLat = 73974, oddLon = 49945;
    CprCache cache;
    double lat = 0;
    double lon = 0;
    for (uint32_t a = 0; a < kAircraft; ++a) {
        cache.decodePosition(a, false, evenLat, evenLon, 1000, 0, 0, false, false, lat, lon);
        cache.decodePosition(a, true, oddLat, oddLon, 1000, 0, 0, false, false, lat, lon);
    }
    uint64_t n = 0;
    uint64_t reported = 0;
    for (auto _ : state) {
        const uint32_t a = static_cast<uint32_t>(n % kAircraft);
        const uint32_t round = static_cast<uint32_t>(n / kAircraft);
        const bool odd = round % 2 == 1;
        // One report per aircraft per second, 3 CPR units (about 15 m) along its leg and back.
        const uint32_t leg = round % (2 * kLeg);
        const int32_t step = 3 * static_cast<int32_t>(1 + (leg < kLeg ? leg : 2 * kLeg - leg));
        reported += cache.decodePosition(a, odd, odd ? oddLat : evenLat, (odd ? oddLon : evenLon) + step,
                                         1001 + round, 0, 0, false, false, lat, lon);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reported"] = benchmark::Counter(static_cast<double>(reported) / static_cast<double>(n));
}
BENCHMARK(BM_CprTrackedReports);

void BM_CprGlobalPair(benchmark::State& state) {
    CprState s;
    s.store(true, 74158, 50194, 1000, false);
    double lat = 0;
    double lon = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.decodeGlobal(false, 93000, 51372, 1001, false, 0, 0, false, lat, lon));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CprGlobalPair);

void BM_DistanceMeters(benchmark::State& state) {
    double lon = 3.9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(distanceMeters(52.0, 4.0, 52.3, lon));
        lon += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistanceMeters);

}  // namespace
BENCHMARK_MAIN();
