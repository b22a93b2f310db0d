// Parse, CRC check and decode of a realistic feed: Beast frames from a few hundred aircraft,
// mixing identification, airborne and surface positions, velocities, short surveillance
// replies, all-call replies and Comm-B replies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "core/CoverageEstimator.h"
#include "core/decode/Crc24.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "core/model/ModesMessage.h"
#include "core/tests/FrameTestSupport.h"

namespace {

using namespace frametest;

constexpr int kAircraft = 300;
constexpr int kSeconds = 40;
// Message time is derived from the frame count, one second per 2,000 frames. Each aircraft-second
// yields five units, plus a sixth for kind 0, so 1,560 frames a second are built and 62,400 in
// total.
constexpr uint32_t kFramesPerSecond = 2000;  // a busy receiver
constexpr uint32_t kStartTime = 1500000000;

// The unit is 0x1A, then '3' for a 14-byte frame or '2' for a 7-byte one, then a fixed 7-byte
// header, then the frame. No byte is escaped, so the frame always starts at offset 9.
std::vector<uint8_t> beastUnit(const std::vector<uint8_t>& frame) {
    static constexpr uint8_t kHeader[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x40};  // timestamp, signal
    std::vector<uint8_t> unit(9 + frame.size());
    unit[0] = 0x1A;
    unit[1] = frame.size() == 14 ? '3' : '2';
    std::copy(std::begin(kHeader), std::end(kHeader), unit.begin() + 2);
    std::copy(frame.begin(), frame.end(), unit.begin() + 9);
    return unit;
}

// The frame starts zeroed, DF goes in the top five bits of byte 0, and value is placed in bits
// first to last.
std::vector<uint8_t> reply(int df, int first, int last, uint32_t value, bool longFrame) {
    std::vector<uint8_t> frame(longFrame ? 14 : 7, 0);
    frame[0] = static_cast<uint8_t>(df << 3);
    putBits(frame, first, last, value, 0);
    return frame;
}

// One feed's worth of frames, in the order a receiver would hear them.
std::vector<std::vector<uint8_t>> buildFeed() {
    std::vector<std::vector<uint8_t>> units;
    for (int s = 0; s < kSeconds; ++s) {
        for (int a = 0; a < kAircraft; ++a) {
            const uint32_t icao = 0x400000 + a * 97;
            const bool onGround = a % 10 == 0;
            // Each aircraft alternates even and odd position frames from one second to the next,
            // and neighbouring aircraft are out of step.
            const bool odd = (s + a) % 2;
            // Ground traffic drifts 10,000 times less per second than airborne traffic.
            const double speed = onGround ? 0.0001 : 1;  // taxiing, or about 250 m/s
            // For example, a = 5 at s = 3 in the air gives lat = 50 + 0.05 + 0.006 = 50.056.
            const double lat = 50 + a * 0.01 + s * 0.002 * speed;
            const double lon = 4 + a * 0.013 + s * 0.003 * speed;
            // Kind cycles 0 to 4 over seconds and aircraft. It chooses whether identification is
            // sent, the surveillance DF and the Comm-B register.
            const int kind = (s + a) % 5;

            std::vector<uint8_t> position = squitter(icao, onGround ? 7 : 11);
            if (!onGround) {
                putBits(position, 9, 20, 0xC38);
            } else {
                putBits(position, 6, 12, 20);
                putBits(position, 13, 20, 0x90);
            }
            // The CPR encoding and the odd flag come from the same odd value.
            putCpr(position, encodeCpr(lat, lon, odd, onGround), odd);
            units.push_back(beastUnit(position));

            std::vector<uint8_t> velocity = squitter(icao, 19, 1);
            putBits(velocity, 15, 24, 300 + a);
            putBits(velocity, 26, 35, 200);
            putBits(velocity, 38, 46, 17);
            setParity(velocity);
            units.push_back(beastUnit(velocity));

            if (kind == 0) {
                // The address in bytes 1 to 3 is overwritten, and parity is recomputed afterwards
                // so the CRC matches the new address. Identification therefore arrives once every
                // five seconds per aircraft.
                std::vector<uint8_t> ident = fromHex("8D4840D6202CC371C32CE0576098");
                ident[1] = static_cast<uint8_t>(icao >> 16), ident[2] = static_cast<uint8_t>(icao >> 8),
                ident[3] = static_cast<uint8_t>(icao);
                setParity(ident);
                units.push_back(beastUnit(ident));
            }

            // Odd kinds give DF 5 and even kinds DF 4, each with its own value in bits 20 to 32,
            // and parity is set using the aircraft's address.
            std::vector<uint8_t> surveillance =
                reply(kind % 2 ? 5 : 4, 20, 32, kind % 2 ? 0x0A0F : 0x1838, false);
            setParity(surveillance, icao);
            units.push_back(beastUnit(surveillance));

            // The first byte holds DF 11 in its top five bits and 5 in the low three, followed by
            // the address bytes. setParity is given kind, not the address.
            std::vector<uint8_t> allCall = {static_cast<uint8_t>((11 << 3) | 5),
                                            static_cast<uint8_t>(icao >> 16),
                                            static_cast<uint8_t>(icao >> 8),
                                            static_cast<uint8_t>(icao),
                                            0,
                                            0,
                                            0};
            setParity(allCall, kind);
            units.push_back(beastUnit(allCall));

            // Comm-B: selected intention, track and turn, heading and speed, identification.
            static const char* const kRegisters[] = {"85E42F31300000", "81951536E024D4", "8F39F91A7E27C4",
                                                     "202CC371C31DE0", "00000000000000"};
            // The long reply takes the header from the matching surveillance reply, and the
            // register text replaces bytes 4 to 10 before parity is set. Kind 4 gets all zeros.
            std::vector<uint8_t> commB = reply(kind % 2 ? 21 : 20, 20, 32, kind % 2 ? 0x0A0F : 0x1838, true);
            const std::vector<uint8_t> mb = fromHex(kRegisters[kind]);
            std::copy(mb.begin(), mb.end(), commB.begin() + 4);
            setParity(commB, icao);
            units.push_back(beastUnit(commB));
        }
    }
    return units;
}

// The whole per-frame path: framing check, CRC residual, the decode records and the decode.
void BM_ParseCrcDecode(benchmark::State& state) {
    // The feed is built once, outside the timed loop.
    const std::vector<std::vector<uint8_t>> units = buildFeed();
    ModesDecoder decoder;
    CoverageEstimator estimator;
    ModesMessage raw;
    uint64_t frames = 0;
    uint32_t residuals = 0;
    uint64_t positions = 0;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& unit : units) {
            raw.parse(FORMAT_BEAST, unit.data(), static_cast<uint32_t>(unit.size()));
            // frames keeps growing across iterations, so message time only moves forward, even
            // when the same feed replays.
            raw.time = kStartTime + static_cast<uint32_t>(frames / kFramesPerSecond);
            raw.estimator = &estimator;
            // Residuals are summed only so the CRC work has a result that is kept.
            residuals += modesCrcResidual(raw.data.data(), raw.length);
            // A new Message and ModesData per frame, so allocation is part of the measured cost.
            auto message = std::make_shared<Message>(raw);
            auto data = std::make_shared<ModesData>();
            benchmark::DoNotOptimize(decoder.decode(message, data));
            // Frames whose decode set LAT are counted for the positions counter.
            positions += data->has(ModesField::LAT);
            ++frames;
        }
    }
    benchmark::DoNotOptimize(residuals);
    // Share of frames that produced a position: shows the position cache is really exercised.
    state.counters["positions"] = static_cast<double>(positions) / static_cast<double>(frames);
    // kIsRate divides the frame total by the elapsed time.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_ParseCrcDecode)->Unit(benchmark::kMillisecond);

// The decode alone, reusing one message and one data record.
void BM_DecodeOnly(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> units = buildFeed();
    std::vector<std::shared_ptr<Message>> messages;
    for (const std::vector<uint8_t>& unit : units) {
        auto message = std::make_shared<Message>();
        // Drops the 9-byte Beast header, which buildFeed always writes unescaped.
        message->data.assign(unit.begin() + 9, unit.end());
        message->length = static_cast<uint32_t>(message->data.size());
        messages.push_back(message);
    }
    ModesDecoder decoder;
    // One record is shared by every decode and is never reset between frames.
    auto data = std::make_shared<ModesData>();
    uint64_t frames = 0;
    for (auto _ : state) {
        for (const std::shared_ptr<Message>& message : messages) {
            message->time = kStartTime + static_cast<uint32_t>(frames / kFramesPerSecond);
            benchmark::DoNotOptimize(decoder.decode(message, data));
            ++frames;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
