#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/AddressMap.h"
#include "feeds/encode/EncodedBuffer.h"
#include "feeds/encode/SbsTime.h"

struct ModesData;
class ModesMessage;

// One aircraft's merged multilateration state: every value the latest MLAT line repeats.
struct SbsMlatRecord {
    uint32_t icao = 0;
    std::string callsign;
    bool callsignKnown = false;
    int altitude = 0;
    bool altitudeKnown = false;
    double groundSpeed = 0;
    bool groundSpeedKnown = false;
    double track = 0;
    bool trackKnown = false;
    double lat = 0;
    bool latKnown = false;
    double lon = 0;
    bool lonKnown = false;
    int verticalRate = 0;
    bool verticalRateKnown = false;
    unsigned squawk = 0;
    bool squawkKnown = false;
    bool alert = false;
    bool alertKnown = false;
    bool emergency = false;
    bool emergencyKnown = false;
    bool spi = false;
    bool spiKnown = false;
    bool onGround = false;
    bool onGroundKnown = false;
    uint32_t time = 0;  // decode second of the last message merged in
};

// Turns one decoded message into an SBS text line: "MSG" for ordinary messages, "MLAT" for
// multilateration results, which repeat every value heard for the aircraft lately.
class SbsTextEncoder {
  public:
    // A multilateration record that gets no message for longer than this is forgotten.
    static constexpr uint32_t kMlatRecordExpiry = 30;

    // One complete line ending in "\r\n" in line; false when the message has no SBS form.
    bool encode(const std::shared_ptr<ModesData>& data, std::string& line);
    // The same with the clock reading given, in microseconds since 1970.
    bool encodeAt(const ModesData& data, std::string& line, int64_t nowMicros);
    // The same straight into an output buffer, for the fan-out.
    bool encode(const ModesData& data, EncodedBuffer& out);

    // The transmission type of a MSG line, 0 when the message has none.
    static int transmissionType(const ModesData& data);

    std::size_t mlatRecordCount() const { return mlatCache.size(); }

    bool useLocalTime = false;

  private:
    // Writes the line into scratch and returns its length, 0 when the message has no SBS form.
    std::size_t writeLine(const ModesData& data, int64_t nowMicros);
    char* writeMsgLine(const ModesData& data, int type, const char* time, char* p) const;
    char* writeMlatLine(const ModesData& data, int64_t nowSecond, const char* time, char* p);
    void purgeMlatCache(int64_t nowSecond);

    std::vector<char> scratch;  // the line being written; its capacity stays from line to line

    AddressMap<SbsMlatRecord> mlatCache;
    int64_t lastPurgeSecond = 0;
    SbsTimeFormatter timeFormatter;
};

// The "msg" form of an SBS text line received as such: its bytes and "\r\n". False for anything
// else; frames rebuilt from a text line have none, the line itself already reaches the outputs.
bool encodeSbsTextLine(const ModesMessage& message, EncodedBuffer& out);
