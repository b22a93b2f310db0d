#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/aircraft/AircraftTable.h"

struct AircraftContext;
class Message;
struct ModesData;

// Counter ids; counterName gives the key under which each is reported.
enum StatsCounter : int32_t {
    TOTAL_MSG = 0,
    MODEAC_MSG,
    MODES_MSG,
    MODES_SHORT,
    MODES_LONG,
    ADSB_MSG,
    OUTPUT_BYTES,
    OUTPUT_POSITIONS,
    ADSB_NONE,
    ADSB_NOPOSITION,
    ADSB_IDENT,
    ADSB_SPOS,
    ADSB_APOS,
    ADSB_SPEED,
    ADSB_STATUS,
    ADSB_TSTATE,
    ADSB_ASTATUS,
};
constexpr int32_t kStatsCounterCount = 17;

constexpr uint32_t kPolarSectors = 36;  // 10 degrees each
constexpr uint32_t kPolarBands = 6;     // the last band holds everything beyond
constexpr uint32_t kOutlineDegrees = 360;

// Receiver statistics for the web interface, and the owner of the aircraft table.
// `lock` guards every counter and array. It is never held while the table's lock is taken:
// a ChunkHold, the one holder of both, takes the table's lock first.
class Stats {
  public:
    explicit Stats(const AircraftContext* context);
    ~Stats();

    // The report key of a counter id ("TOTAL_MSG"...); "" for an unknown id.
    static const char* counterName(int32_t id);

    // Adds n to a counter; the counter exists from its first addition.
    void add(int32_t id, uint64_t n);
    // One decoded message that passed the filters; main thread only.
    void update(const Message& message, const ModesData& data);

    // Holds the statistics and the aircraft table for the messages of one received chunk, so
    // that each message's updates take no lock of their own; other threads wait for the chunk.
    // The holding thread's add and update calls know they hold it. A null Stats holds nothing;
    // a hold inside another of the same thread adds nothing.
    class ChunkHold {
      public:
        explicit ChunkHold(Stats* stats);
        ~ChunkHold();
        ChunkHold(const ChunkHold&) = delete;
        ChunkHold& operator=(const ChunkHold&) = delete;

      private:
        Stats* held = nullptr;
    };

    // Reading side; the caller holds `lock`.
    bool hasCounter(int32_t id) const {
        return id >= 0 && id < kStatsCounterCount && ((counterPresent >> id) & 1u);
    }
    uint64_t counterTotal(int32_t id) const { return hasCounter(id) ? counters[id] : 0; }

    const AircraftContext* context;
    uint32_t histogramSize;
    std::vector<uint64_t> distanceHistogram;
    std::array<uint64_t, 24> messagesByHour{};
    std::array<uint64_t, 24> positionsByHour{};
    int32_t utcOffset;
    uint32_t lastHour = 0;
    std::array<std::array<uint64_t, kPolarBands>, kPolarSectors> polarMessages{};
    std::array<float, kPolarSectors> polarMaxDistance{};
    std::array<float, kOutlineDegrees> outlineDistance{};
    std::array<float, kOutlineDegrees> outlineLat{};
    std::array<float, kOutlineDegrees> outlineLon{};
    std::array<uint64_t, 32> messagesByDF{};
    std::array<uint64_t, 32> messagesByTypeCode{};
    uint32_t startupTime;
    std::unique_ptr<AircraftTable> aircraftTable;
    mutable std::mutex lock;

  private:
    // The hour of the day of the last message's second, kept while the second and the offset stay.
    struct HourOfSecond {
        bool valid = false;
        uint32_t second = 0;
        int32_t offset = 0;
        uint32_t hour = 0;
    } hourOfSecond;
    uint32_t hourOf(uint32_t t);

    // The Stats whose ChunkHold this thread holds, if any.
    static thread_local const Stats* heldByThisThread;

    void addLocked(int32_t id, uint64_t n);
    void countKinds(const ModesData& data);
    void countPosition(const ModesData& data, uint32_t hour);

    std::array<uint64_t, kStatsCounterCount> counters{};
    uint32_t counterPresent = 0;
};
