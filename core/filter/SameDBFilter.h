#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct ModesData;

// What the twin-address filter knows of one address.
struct SameDBRecord {
    uint32_t icao = 0;
    int32_t squawk = 0;
    uint32_t hits = 0;       // messages seen
    uint32_t firstTime = 0;  // second of the first message
    uint32_t lastTime = 0;   // second of the latest message
    bool squawkKnown = false;
    bool callsignKnown = false;
    std::string callsign;
    // The record of the address that differs in the lowest bit, while there is one.
    SameDBRecord* twin = nullptr;
};

// Drops a message whose address differs from a better-established address only in its lowest
// bit while carrying the same identity: a reply whose parity was damaged in that one bit.
class SameDBFilter {
  public:
    // A record silent this long is forgotten, however well established: the map stays bounded
    // and an address that has left cannot keep its twin's messages out.
    static constexpr uint32_t kIdleExpiry = 60;

    SameDBFilter() = default;
    // The records point at each other and are remembered by address: not to be copied.
    SameDBFilter(const SameDBFilter&) = delete;
    SameDBFilter& operator=(const SameDBFilter&) = delete;

    // True when the message is to be kept.
    bool accept(const std::shared_ptr<ModesData>& data);

    std::size_t size() const { return records.size(); }

    uint32_t filterCount = 6;
    uint32_t filterTime = 60;
    uint32_t lastPurge = 0;

  private:
    void purge(uint32_t time);

    // Held by value: one allocation per address, as there is one record per address heard.
    // The map's elements stay where they are until erased, so records can point at each other.
    std::unordered_map<uint32_t, SameDBRecord> records;
    // Records found lately, one per slot by the address's low bits: the few hundred aircraft in
    // range come back again and again. Every purge that erases forgets them all.
    std::array<SameDBRecord*, 1024> recent{};
};
