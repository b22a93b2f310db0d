#pragma once

// Helpers shared by the demultiplexer tests: a sink that records what it is handed,
// builders for Beast frames, SBS binary packets and SBS text lines, and a view of the log.

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/model/ModesMessage.h"
#include "feeds/demux/ModesDemultiplexor.h"
#include "feeds/encode/SbsBinaryEncoder.h"

namespace demuxtest {

using Bytes = std::vector<uint8_t>;

// What one handed-on message held, copied at once (the demultiplexer reuses its records).
struct Received {
    MessageFormat format = FORMAT_NONE;
    bool mlat = false;
    bool fromSbsText = false;
    std::array<uint8_t, 6> timestamp{};
    uint8_t signal = 0;
    Bytes data;
    bool hasId = false;
    std::string id;
    const CoverageEstimator* estimator = nullptr;

    bool operator==(const Received& other) const {
        return format == other.format && mlat == other.mlat && fromSbsText == other.fromSbsText &&
               timestamp == other.timestamp && signal == other.signal && data == other.data &&
               hasId == other.hasId && id == other.id;
    }
    std::string text() const { return std::string(data.begin(), data.end()); }
};

inline std::ostream& operator<<(std::ostream& out, const Received& r) {
    out << "{format " << r.format << (r.mlat ? " mlat" : "") << (r.fromSbsText ? " fromSbsText" : "")
        << " data ";
    static const char* digits = "0123456789ABCDEF";
    for (uint8_t b : r.data) out << digits[b >> 4] << digits[b & 15];
    return out << "}";
}

struct Recorder {
    std::vector<Received> messages;

    ModesMessageSink sink() {
        return [this](const std::shared_ptr<ModesMessage>& m) {
            Received r;
            r.format = m->format;
            r.mlat = m->mlat;
            r.fromSbsText = m->fromSbsText;
            r.timestamp = m->timestamp;
            r.signal = m->signal;
            r.data = m->data;
            r.hasId = m->hasId;
            r.id = m->id;
            r.estimator = m->estimator;
            messages.push_back(r);
        };
    }
};

inline Bytes fromHex(const std::string& hex) {
    Bytes out(hex.size() / 2);
    ModesMessage::hexToBytes(hex.data(), out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

inline std::string toHex(const uint8_t* data, std::size_t length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
inline std::string toHex(const Bytes& data) {
    return toHex(data.data(), data.size());
}

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// One Beast frame as sent: 0x1a, type, timestamp, signal, frame; every later 0x1a doubled.
inline Bytes beastFrame(const Bytes& frame, const std::array<uint8_t, 6>& timestamp = {0, 0, 0, 1, 2, 3},
                        uint8_t signal = 0x40) {
    const char type = frame.size() == 2 ? '1' : frame.size() == 7 ? '2' : '3';
    Bytes body(timestamp.begin(), timestamp.end());
    body.push_back(signal);
    append(body, frame);
    Bytes out{0x1A, static_cast<uint8_t>(type)};
    for (uint8_t b : body) {
        out.push_back(b);
        if (b == 0x1A) out.push_back(b);
    }
    return out;
}

// One SBS binary packet as sent: DLE STX, payload, DLE ETX, CRC; every DLE doubled.
inline Bytes sbsPacket(const Bytes& payload, int crcOverride = -1) {
    const uint16_t crc =
        crcOverride >= 0 ? static_cast<uint16_t>(crcOverride) : sbsCrc16(payload.data(), payload.size());
    Bytes out{0x10, 0x02};
    for (uint8_t b : payload) {
        out.push_back(b);
        if (b == 0x10) out.push_back(b);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    for (uint8_t b : {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
        out.push_back(b);
        if (b == 0x10) out.push_back(b);
    }
    return out;
}

// The payload of an SBS binary packet for a Mode-S frame: kind, flags, 24-bit counter,
// then the frame with its parity replaced by the CRC residual, as receivers send it.
Bytes sbsPayload(const Bytes& frame, uint32_t counter);

// Field values of one SBS text line, fields 11 to 22 as text.
struct SbsFields {
    std::string kind = "MSG";
    std::string type = "3";
    std::string icao = "406B90";
    std::string callsign, altitude, groundSpeed, track, latitude, longitude, verticalRate, squawk;
    std::string alert = "0", emergency = "0", spi = "0", onGround = "0";
};
std::string sbsLine(const SbsFields& f);

// Feeds the stream cut at the given offsets (ascending, inside the stream) and returns what came out.
std::vector<Received> runChunked(const Bytes& stream, const std::vector<std::size_t>& cuts, bool sbsDetection,
                                 int* finalState = nullptr);

// The log lines written since construction, newest last.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // How many lines end with the given text (the time and level come first).
    int count(const std::string& ending) const;

  private:
    int32_t start;
};

}  // namespace demuxtest
