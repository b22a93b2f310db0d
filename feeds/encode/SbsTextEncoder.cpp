#include "feeds/encode/SbsTextEncoder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/model/ModesData.h"
#include "core/model/ModesMessage.h"

namespace {
// Multilateration results, rebuilt from "MLAT" text lines, arrive as DF 18 with this control field.
constexpr int kMlatControlField = 2;

void appendInt(std::string& line, long long value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    line.append(text, result.ptr);
}

void appendFixed(std::string& line, double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) {
        line.append(text, result.ptr);
        return;
    }
    // Only absurdly large values need more room than the fast path has.
    char wide[512];
    const int length = std::snprintf(wide, sizeof(wide), "%.*f", decimals, value);
    if (length > 0)
        line.append(wide, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(wide) - 1));
}

void appendHex(std::string& line, uint32_t value, int minDigits) {
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%0*X", minDigits, value);
    line.append(text, static_cast<std::size_t>(length));
}

void appendAddress(std::string& line, uint32_t icao) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[6];
    for (int i = 5; i >= 0; --i) {
        text[i] = kDigits[icao & 0x0F];
        icao >>= 4;
    }
    line.append(text, sizeof(text));
}

void appendFlag(std::string& line, bool value) {
    line.append(value ? "-1" : "0");
}

void appendTimeTwice(std::string& line, const char* time) {
    line.append(time, kSbsTimeLength);
    line.push_back(',');
    line.append(time, kSbsTimeLength);
}
}  // namespace

int SbsTextEncoder::transmissionType(const ModesData& data) {
    switch (data.DF) {
        case 17:
        case 18:
        case 19: {
            const int tc = data.TC;
            if (tc >= 1 && tc <= 4) return 1;
            if (tc >= 5 && tc <= 8) return 2;
            if (tc == 0 || (tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22)) return 3;
            if (tc == 19) return 4;
            if (tc == 28) return 6;
            return 0;
        }
        case 4:
        case 20:
            return 5;
        case 5:
        case 21:
            return 6;
        case 0:
        case 16:
            return 7;
        case 11:
            return 8;
        default:
            return 0;
    }
}

bool SbsTextEncoder::encode(const std::shared_ptr<ModesData>& data, std::string& line) {
    return encodeAt(*data, line, sbsClockMicros());
}

bool SbsTextEncoder::encodeAt(const ModesData& data, std::string& line, int64_t nowMicros) {
    const int type = transmissionType(data);
    if (type == 0) return false;
    char time[kSbsTimeLength];
    timeFormatter.write(nowMicros, useLocalTime, time);
    line.clear();
    if (data.DF == 18 && data.has(ModesField::CF) && data.CF == kMlatControlField) {
        writeMlatLine(data, nowMicros / 1000000, time, line);
    } else {
        writeMsgLine(data, type, time, line);
    }
    return true;
}

void SbsTextEncoder::writeMsgLine(const ModesData& data, int type, const char* time,
                                  std::string& line) const {
    line.append("MSG,");
    appendInt(line, type);
    line.append(",0,0,");
    appendAddress(line, data.ICAO);
    line.append(",0,");
    appendTimeTwice(line, time);
    line.push_back(',');
    appendTimeTwice(line, time);
    line.push_back(',');
    if (type == 1 && data.has(ModesField::CALLSIGN)) line.append(data.CALLSIGN);
    line.push_back(',');
    if (data.has(ModesField::ALTITUDE)) {
        appendInt(line, data.ALTITUDE);
    } else if (type == 2) {
        line.push_back('0');
    }
    line.push_back(',');
    if (data.has(ModesField::GS)) appendFixed(line, data.GS, 1);
    line.push_back(',');
    if ((type == 2 || type == 4) && data.has(ModesField::TT)) appendFixed(line, data.TT, 1);
    line.push_back(',');
    if (data.has(ModesField::LAT)) appendFixed(line, data.LAT, 6);
    line.push_back(',');
    if (data.has(ModesField::LON)) appendFixed(line, data.LON, 6);
    line.push_back(',');
    if (data.has(ModesField::VR)) appendInt(line, data.VR);
    line.push_back(',');
    if (data.has(ModesField::SQUAWK)) appendHex(line, static_cast<uint32_t>(data.SQUAWK), 4);
    line.push_back(',');
    if (data.has(ModesField::ALRT)) appendFlag(line, data.ALRT != 0);
    line.push_back(',');
    if (data.has(ModesField::PA)) appendFlag(line, data.PA != 0);
    line.push_back(',');
    if (data.has(ModesField::SPI)) appendFlag(line, data.SPI != 0);
    line.push_back(',');
    if (data.has(ModesField::GR)) appendFlag(line, data.GR != 0);
    line.append("\r\n");
}

void SbsTextEncoder::purgeMlatCache(int64_t nowSecond) {
    if (nowSecond == lastPurgeSecond) return;
    lastPurgeSecond = nowSecond;
    const uint32_t now = static_cast<uint32_t>(nowSecond);
    for (auto it = mlatCache.begin(); it != mlatCache.end();) {
        // Unsigned age: a record stamped in the future counts as old.
        if (now - it->second.time > kMlatRecordExpiry) {
            it = mlatCache.erase(it);
        } else {
            ++it;
        }
    }
}

void SbsTextEncoder::writeMlatLine(const ModesData& data, int64_t nowSecond, const char* time,
                                   std::string& line) {
    purgeMlatCache(nowSecond);
    SbsMlatRecord& record = mlatCache[data.ICAO];
    record.icao = data.ICAO;
    record.time = data.TIMESTAMP;

    if (data.has(ModesField::CALLSIGN)) {
        record.callsign = data.CALLSIGN;
        record.callsignKnown = true;
    }
    if (data.has(ModesField::ALTITUDE)) {
        record.altitude = data.ALTITUDE;
        record.altitudeKnown = true;
    }
    if (data.has(ModesField::GS)) {
        record.groundSpeed = data.GS;
        record.groundSpeedKnown = true;
    }
    if (data.has(ModesField::TT)) {
        record.track = data.TT;
        record.trackKnown = true;
    }
    if (data.has(ModesField::LAT)) {
        record.lat = data.LAT;
        record.latKnown = true;
    }
    if (data.has(ModesField::LON)) {
        record.lon = data.LON;
        record.lonKnown = true;
    }
    if (data.has(ModesField::VR)) {
        record.verticalRate = data.VR;
        record.verticalRateKnown = true;
    }
    if (data.has(ModesField::SQUAWK)) {
        record.squawk = static_cast<unsigned>(data.SQUAWK);
        record.squawkKnown = true;
    }
    if (data.has(ModesField::ALRT)) {
        record.alert = data.ALRT != 0;
        record.alertKnown = true;
    }
    if (data.has(ModesField::PA)) {
        record.emergency = data.PA != 0;
        record.emergencyKnown = true;
    }
    if (data.has(ModesField::SPI)) {
        record.spi = data.SPI != 0;
        record.spiKnown = true;
    }
    if (data.has(ModesField::GR)) {
        record.onGround = data.GR != 0;
        record.onGroundKnown = true;
    }

    line.append("MLAT,3,1,1,");
    appendAddress(line, record.icao);
    line.append(",1,");
    appendTimeTwice(line, time);
    line.push_back(',');
    appendTimeTwice(line, time);
    line.push_back(',');
    if (record.callsignKnown) line.append(record.callsign);
    line.push_back(',');
    if (record.altitudeKnown) appendInt(line, record.altitude);
    line.push_back(',');
    if (record.groundSpeedKnown) appendFixed(line, record.groundSpeed, 0);
    line.push_back(',');
    if (record.trackKnown) appendFixed(line, record.track, 0);
    line.push_back(',');
    if (record.latKnown) appendFixed(line, record.lat, 4);
    line.push_back(',');
    if (record.lonKnown) appendFixed(line, record.lon, 4);
    line.push_back(',');
    if (record.verticalRateKnown) appendInt(line, record.verticalRate);
    line.push_back(',');
    if (record.squawkKnown) appendHex(line, record.squawk, 4);
    line.push_back(',');
    if (record.alertKnown) appendFlag(line, record.alert);
    line.push_back(',');
    if (record.emergencyKnown) appendFlag(line, record.emergency);
    line.push_back(',');
    if (record.spiKnown) appendFlag(line, record.spi);
    line.push_back(',');
    if (record.onGroundKnown) appendFlag(line, record.onGround);
    line.append(",,,\r\n");
}

bool encodeSbsTextLine(const ModesMessage& message, EncodedBuffer& out) {
    if (message.format != FORMAT_MSG) return false;
    out.resize(message.length + 2);
    std::copy(message.data.begin(), message.data.begin() + message.length, out.begin());
    out[message.length] = '\r';
    out[message.length + 1] = '\n';
    return true;
}
