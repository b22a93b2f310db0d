#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/decode/Cpr.h"

class Message;
struct ModesData;

// Turns the bytes of one Mode-S frame into decoded fields. Keeps no state between
// messages except the CPR position cache. Main I/O thread only.
class ModesDecoder {
  public:
    ModesDecoder() = default;
    // The position cache's states kept in a book shared with the other per-address tables.
    explicit ModesDecoder(std::shared_ptr<AddressBook> book) : cprCache(std::move(book)) {}

    // Fills data from message; false when the message has no decoded form.
    bool decode(const std::shared_ptr<Message>& message, const std::shared_ptr<ModesData>& data);

    const CprCache& positionCache() const { return cprCache; }
    CprCache& positionCache() { return cprCache; }

  private:
    // Field decoders; all work on the current frame and data.
    void decodeCapability();
    void decodeFlightStatus();
    void decodeDownlinkRequest();
    void decodeUM();
    void decodeSquawk(uint32_t identity);
    void decodeAC13();
    void decodeAC12();
    void decodeCallsign();
    bool decodeExtendedSquitter();
    bool decodePosition(uint32_t icao, bool odd, int32_t lat17, int32_t lon17, uint32_t time, double refLat,
                        double refLon, bool refValid, bool surface, double& lat, double& lon,
                        uint16_t millis = kMillisUnknown);
    bool decodeCommB();

    // Extended squitter messages, by type code.
    void decodeAddressQualifier(int32_t typeCode);
    void decodeCprPosition(bool surface);
    void decodeSurfacePosition();
    void decodeAirbornePosition(int32_t typeCode);
    bool decodeVelocity();
    void decodeTestMessage();
    void decodeAircraftStatus();
    void decodeTargetState();
    void decodeTargetStateV1();
    void decodeTargetStateV2();
    void decodeOperationalStatus();

    CprCache cprCache;

    // The message being decoded; the caller's shared pointers keep both alive during decode,
    // and these are null outside it.
    const Message* message = nullptr;
    ModesData* data = nullptr;
    const uint8_t* b = nullptr;  // frame bytes
    // The frame's CRC residual, taken from the message where the hub computed it already.
    uint32_t frameResidual() const;
    uint32_t length = 0;
};
