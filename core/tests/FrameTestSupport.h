#pragma once

// Building and decoding Mode-S frames in tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/Crc24.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"

namespace frametest {

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes value into the bits first to last of the frame, numbered from 1 at the most
// significant bit of byte `offset` (offset 4 numbers the ME and MB fields).
inline void putBits(std::vector<uint8_t>& frame, int first, int last, uint32_t value, int offset = 4) {
    for (int n = last; n >= first; --n, value >>= 1) {
        const int bit = offset * 8 + n - 1;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        frame[bit / 8] = (value & 1) ? (frame[bit / 8] | mask) : (frame[bit / 8] & ~mask);
    }
}

// Sets the parity field so that the frame's CRC residual is `residual` (0 for a clean squitter,
// the address for an address/parity overlay).
inline void setParity(std::vector<uint8_t>& frame, uint32_t residual = 0) {
    const std::size_t n = frame.size() - 3;
    const uint32_t parity = modesCrc(frame.data(), static_cast<uint32_t>(n)) ^ residual;
    frame[n] = static_cast<uint8_t>(parity >> 16);
    frame[n + 1] = static_cast<uint8_t>(parity >> 8);
    frame[n + 2] = static_cast<uint8_t>(parity);
}

// A 14-byte DF 17 squitter from address and type code, rest zero, parity set.
inline std::vector<uint8_t> squitter(uint32_t icao, int typeCode, int sub = 0) {
    std::vector<uint8_t> frame(14, 0);
    frame[0] = (17 << 3) | 5;
    frame[1] = static_cast<uint8_t>(icao >> 16);
    frame[2] = static_cast<uint8_t>(icao >> 8);
    frame[3] = static_cast<uint8_t>(icao);
    frame[4] = static_cast<uint8_t>((typeCode << 3) | sub);
    setParity(frame);
    return frame;
}

struct Decoded {
    bool ok = false;
    std::shared_ptr<ModesData> data = std::make_shared<ModesData>();
    const ModesData& operator*() const { return *data; }
    const ModesData* operator->() const { return data.get(); }
};

inline Decoded decodeBytes(ModesDecoder& decoder, const std::vector<uint8_t>& bytes, uint32_t time = 1000000,
                           CoverageEstimator* estimator = nullptr) {
    auto message = std::make_shared<Message>();
    message->data = bytes;
    message->length = static_cast<uint32_t>(bytes.size());
    message->time = time;
    message->estimator = estimator;
    Decoded result;
    result.ok = decoder.decode(message, result.data);
    return result;
}

inline Decoded decodeFrame(const std::vector<uint8_t>& bytes, uint32_t time = 1000000) {
    ModesDecoder decoder;
    return decodeBytes(decoder, bytes, time);
}

inline Decoded decodeHex(const std::string& hex, uint32_t time = 1000000) {
    ModesDecoder decoder;
    return decodeBytes(decoder, fromHex(hex), time);
}

// Compact position report of a latitude and longitude: the published encoding with
// 15 latitude zones per quarter, airborne (360-degree) or surface (90-degree) range.
struct CprReport {
    int32_t lat17;
    int32_t lon17;
};

inline int longitudeZones(double lat) {
    const double pi = 3.14159265358979323846;
    if (std::fabs(lat) >= 87) {
        return 1;
    }
    const double c = std::cos(pi * lat / 180);
    return static_cast<int>(std::floor(2 * pi / std::acos(1 - (1 - std::cos(pi / 30)) / (c * c))));
}

inline CprReport encodeCpr(double lat, double lon, bool odd, bool surface) {
    const double range = surface ? 90 : 360;
    const double scale = 131072;
    const double dlat = range / (odd ? 59 : 60);
    const double yz = std::floor(scale * (lat - dlat * std::floor(lat / dlat)) / dlat + 0.5);
    const double rlat = dlat * (yz / scale + std::floor(lat / dlat));
    const int zones = std::max(longitudeZones(rlat) - (odd ? 1 : 0), 1);
    const double dlon = range / zones;
    const double xz = std::floor(scale * (lon - dlon * std::floor(lon / dlon)) / dlon + 0.5);
    return {static_cast<int32_t>(yz) & 0x1FFFF, static_cast<int32_t>(xz) & 0x1FFFF};
}

// Places a report in the CPR bits of a position squitter (ME 22 format, 23-39 lat, 40-56 lon).
inline void putCpr(std::vector<uint8_t>& frame, const CprReport& report, bool odd) {
    putBits(frame, 22, 22, odd ? 1 : 0);
    putBits(frame, 23, 39, static_cast<uint32_t>(report.lat17));
    putBits(frame, 40, 56, static_cast<uint32_t>(report.lon17));
    setParity(frame);
}

}  // namespace frametest
