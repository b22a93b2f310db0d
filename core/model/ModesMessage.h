#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/model/ReceiveTime.h"

class CoverageEstimator;

// One raw frame as cut out of an input stream: the bare Mode-S or Mode A/C bytes
// (or, for "msg", the SBS text line) with the receiver timestamp and signal level.
class ModesMessage {
  public:
    ModesMessage() = default;

    // Checks the framing of one input unit of the given format and keeps its frame bytes.
    // After a false return the record holds no data.
    bool parse(MessageFormat format, const uint8_t* bytes, uint32_t length);

    // Converts count pairs of hexadecimal digits; a non-digit counts as 0 for its nibble.
    static void hexToBytes(const char* text, uint8_t* out, uint32_t count);

    // The 48-bit receiver timestamp as a number.
    uint64_t timestampValue() const;

    MessageFormat format = FORMAT_NONE;
    bool mlat = false;
    std::array<uint8_t, 6> timestamp{};  // most significant byte first; zero where the format has none
    uint8_t signal = 0;
    std::vector<uint8_t> data;               // frame bytes (2, 7 or 14), or the text line for "msg"
    uint32_t length = 0;                     // always data.size()
    bool fromSbsText = false;                // set by the demultiplexer; parse never changes it
    CoverageEstimator* estimator = nullptr;  // not owned; may be null
    uint32_t time = 0;                       // receive time, whole seconds since 1970
    uint16_t millis = kMillisUnknown;        // milliseconds into that second
    bool hasId = false;
    std::string id;

  private:
    bool parseBeast(const uint8_t* bytes, uint32_t length);
    bool parseSbsBinary(const uint8_t* bytes, uint32_t length);
    bool parseAvr(const uint8_t* bytes, uint32_t length);
    bool parseAvrMlat(const uint8_t* bytes, uint32_t length);
    void setData(const uint8_t* bytes, uint32_t count);
    void setHexData(const uint8_t* digits, uint32_t count);
};
