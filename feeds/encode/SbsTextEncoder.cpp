/*
 * Turns decoded messages into SBS text lines in a scratch buffer that is reused from line to line.
 * writeLine picks the transmission type, chooses a MSG or MLAT line, sizes scratch, formats the
 * clock once and hands off to writeMsgLine or writeMlatLine; the public encode methods then copy
 * the result out. MLAT lines pass through a per-address cache of merged values. The cache is
 * purged at most once per second of clock time, and every value it still holds is repeated on each
 * line. Text lines that arrived as text bypass all this through encodeSbsTextLine.
 */
#include "feeds/encode/SbsTextEncoder.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/model/ModesData.h"
#include "core/model/ModesMessage.h"

namespace {
// Multilateration results, rebuilt from "MLAT" text lines, arrive as DF 18 with this control field.
constexpr int kMlatControlField = 2;

// Room for everything of a line but the callsign: the widest double in fixed notation takes
// 317 characters, and a line has at most four of them.
constexpr std::size_t kLineBound = 1600;
// The window given to each fixed-notation to_chars call, wider than the 317 characters of the
// widest double, so the conversion always has room.
constexpr std::size_t kMaxFixed = 340;
// Wider than the 20 characters of the most negative long long.
constexpr std::size_t kMaxInt = 24;

// A raw copy with no terminator; the caller advances by the returned end.
inline char* put(char* p, const char* text, std::size_t length) {
    std::memcpy(p, text, length);
    return p + length;
}

// N - 1 drops the literal's terminating NUL, so "-1" writes two characters.
template <std::size_t N>
inline char* put(char* p, const char (&text)[N]) {
    return put(p, text, N - 1);
}

inline char* putInt(char* p, long long value) {
    return std::to_chars(p, p + kMaxInt, value).ptr;
}

// Rounds to the given decimals, e.g. 123.456 with 1 gives "123.5".
inline char* putFixed(char* p, double value, int decimals) {
    return std::to_chars(p, p + kMaxFixed, value, std::chars_format::fixed, decimals).ptr;
}

// At least four upper-case digits, more when the value needs them.
inline char* putHex4(char* p, uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Digits are added while higher bits remain set: 0x1200 gives "1200", and 0x12345 gives
    // "12345".
    int digits = 4;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *p++ = kDigits[(value >> (4 * i)) & 0x0F];
    return p;
}

// Always exactly six digits with leading zeros, e.g. 0xABCD gives "00ABCD". Bits above 24 are
// ignored.
inline char* putAddress(char* p, uint32_t icao) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 5; i >= 0; --i) p[5 - i] = kDigits[(icao >> (4 * i)) & 0x0F];
    return p + 6;
}

inline char* putFlag(char* p, bool value) {
    // True is written as "-1" and false as "0".
    return value ? put(p, "-1") : put(p, "0");
}

// Writes 2 * 23 + 1 = 47 characters: the text, a comma, the text again.
inline char* putTimeTwice(char* p, const char* time) {
    p = put(p, time, kSbsTimeLength);
    *p++ = ',';
    return put(p, time, kSbsTimeLength);
}
}  // namespace

// Mapping for squitters DF 17 to 19 by type code: TC 1 to 4 give 1, 5 to 8 give 2, 0, 9 to 18 and
// 20 to 22 give 3, 19 gives 4 and 28 gives 6. For example, DF 17 with TC 11 gives 3, and TC 23
// gives 0, so no line is written.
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
        // The other DFs map by DF alone, and any DF not listed gives 0.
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
    // The pointer must not be null. The clock is read here, so each line carries the moment it was
    // encoded, not when the message was decoded.
    return encodeAt(*data, line, sbsClockMicros());
}

// line is replaced only when a line was written; on false it keeps its old contents.
bool SbsTextEncoder::encodeAt(const ModesData& data, std::string& line, int64_t nowMicros) {
    const std::size_t length = writeLine(data, nowMicros);
    if (length == 0) return false;
    line.assign(scratch.data(), length);
    return true;
}

bool SbsTextEncoder::encode(const ModesData& data, EncodedBuffer& out) {
    const std::size_t length = writeLine(data, sbsClockMicros());
    if (length == 0) return false;
    out.assign(scratch.data(), scratch.data() + length);
    return true;
}

std::size_t SbsTextEncoder::writeLine(const ModesData& data, int64_t nowMicros) {
    const int type = transmissionType(data);
    if (type == 0) return 0;
    // A line is MLAT only when the message is DF 18 and carries CF equal to 2. Any other DF 18
    // message gets a MSG line.
    const bool mlat = data.DF == 18 && data.has(ModesField::CF) && data.CF == kMlatControlField;
    // The callsign written is the message's, or for an MLAT line possibly the one remembered.
    std::size_t callsignLength = data.CALLSIGN.size();
    // writeMlatLine writes the remembered callsign, which may be longer than the message's own, so
    // scratch is sized for the longer of the two.
    if (mlat) {
        const auto it = mlatCache.find(data.ICAO);
        if (it != mlatCache.end()) callsignLength = std::max(callsignLength, it->second.callsign.size());
    }
    // Scratch only grows. The callsign is the only field with no fixed bound, so it is added to
    // kLineBound.
    if (scratch.size() < kLineBound + callsignLength) scratch.resize(kLineBound + callsignLength);

    char time[kSbsTimeLength];
    timeFormatter.write(nowMicros, useLocalTime, time);
    char* const begin = scratch.data();
    char* const end =
        mlat ? writeMlatLine(data, nowMicros / 1000000, time, begin) : writeMsgLine(data, type, time, begin);
    return static_cast<std::size_t>(end - begin);
}

char* SbsTextEncoder::writeMsgLine(const ModesData& data, int type, const char* time, char* p) const {
    p = put(p, "MSG,");
    p = putInt(p, type);
    p = put(p, ",0,0,");
    p = putAddress(p, data.ICAO);
    p = put(p, ",0,");
    // The date-time text fills two fields (date, time); fields 7 to 10 carry it twice.
    p = putTimeTwice(p, time);
    *p++ = ',';
    // Only type 1 lines carry a callsign. Other types leave the field empty even when a callsign
    // was decoded.
    if (type == 1 && data.has(ModesField::CALLSIGN)) p = put(p, data.CALLSIGN.data(), data.CALLSIGN.size());
    *p++ = ',';
    // A type 2 line without altitude still gets "0"; other types leave the field empty.
    if (data.has(ModesField::ALTITUDE)) {
        p = putInt(p, data.ALTITUDE);
    } else if (type == 2) {
        *p++ = '0';
    }
    *p++ = ',';
    if (data.has(ModesField::GS)) p = putFixed(p, data.GS, 1);
    *p++ = ',';
    // Track is written only on type 2 and type 4 lines.
    if ((type == 2 || type == 4) && data.has(ModesField::TT)) p = putFixed(p, data.TT, 1);
    *p++ = ',';
    if (data.has(ModesField::LAT)) p = putFixed(p, data.LAT, 6);
    *p++ = ',';
    if (data.has(ModesField::LON)) p = putFixed(p, data.LON, 6);
    *p++ = ',';
    if (data.has(ModesField::VR)) p = putInt(p, data.VR);
    *p++ = ',';
    if (data.has(ModesField::SQUAWK)) p = putHex4(p, static_cast<uint32_t>(data.SQUAWK));
    *p++ = ',';
    if (data.has(ModesField::ALRT)) p = putFlag(p, data.ALRT != 0);
    *p++ = ',';
    if (data.has(ModesField::PA)) p = putFlag(p, data.PA != 0);
    *p++ = ',';
    if (data.has(ModesField::SPI)) p = putFlag(p, data.SPI != 0);
    *p++ = ',';
    if (data.has(ModesField::GR)) p = putFlag(p, data.GR != 0);
    // A MSG line ends after the on-ground field, while an MLAT line ends with three more empty
    // fields.
    return put(p, "\r\n");
}

void SbsTextEncoder::purgeMlatCache(int64_t nowSecond) {
    // The purge runs at most once per distinct second. lastPurgeSecond starts at 0, so the first
    // call at any later second purges.
    if (nowSecond == lastPurgeSecond) return;
    lastPurgeSecond = nowSecond;
    // Truncated to 32 bits to match record.time. Example with expiry 30: at now 1000 a record
    // stamped 970 has age 30 and stays, one stamped 969 is erased, and one stamped 1001 wraps to
    // 4294967295 and is erased.
    const uint32_t now = static_cast<uint32_t>(nowSecond);
    mlatCache.eraseIf([now](const std::pair<uint32_t, SbsMlatRecord>& entry) {
        // Unsigned age: a record stamped in the future counts as old.
        return now - entry.second.time > kMlatRecordExpiry;
    });
}

char* SbsTextEncoder::writeMlatLine(const ModesData& data, int64_t nowSecond, const char* time, char* p) {
    // The purge runs before the lookup, so an expired record for this address is dropped and
    // rebuilt from this message alone.
    purgeMlatCache(nowSecond);
    SbsMlatRecord& record = mlatCache.try_emplace(data.ICAO).first->second;
    record.icao = data.ICAO;
    // The record's age is counted from the message's own TIMESTAMP, not from the clock reading
    // used for the line.
    record.time = data.TIMESTAMP;

    // Each value is replaced only when this message carries it. Older values and their known flags
    // stay until the whole record expires.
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

    // The fixed fields after "MLAT" and the ",1," after the address are written the same for every
    // aircraft.
    p = put(p, "MLAT,3,1,1,");
    p = putAddress(p, record.icao);
    p = put(p, ",1,");
    // The date-time text fills two fields (date, time); fields 7 to 10 carry it twice.
    p = putTimeTwice(p, time);
    *p++ = ',';
    if (record.callsignKnown) p = put(p, record.callsign.data(), record.callsign.size());
    *p++ = ',';
    if (record.altitudeKnown) p = putInt(p, record.altitude);
    *p++ = ',';
    // MLAT lines print ground speed and track as whole numbers and lat/lon with 4 decimals,
    // coarser than MSG lines.
    if (record.groundSpeedKnown) p = putFixed(p, record.groundSpeed, 0);
    *p++ = ',';
    if (record.trackKnown) p = putFixed(p, record.track, 0);
    *p++ = ',';
    if (record.latKnown) p = putFixed(p, record.lat, 4);
    *p++ = ',';
    if (record.lonKnown) p = putFixed(p, record.lon, 4);
    *p++ = ',';
    if (record.verticalRateKnown) p = putInt(p, record.verticalRate);
    *p++ = ',';
    if (record.squawkKnown) p = putHex4(p, record.squawk);
    *p++ = ',';
    if (record.alertKnown) p = putFlag(p, record.alert);
    *p++ = ',';
    if (record.emergencyKnown) p = putFlag(p, record.emergency);
    *p++ = ',';
    if (record.spiKnown) p = putFlag(p, record.spi);
    *p++ = ',';
    if (record.onGroundKnown) p = putFlag(p, record.onGround);
    return put(p, ",,,\r\n");
}

bool encodeSbsTextLine(const ModesMessage& message, EncodedBuffer& out) {
    // Only messages whose format is FORMAT_MSG are echoed. For them out becomes exactly length + 2
    // bytes, e.g. a 50-byte line gives 52 bytes ending in CR LF.
    if (message.format != FORMAT_MSG) return false;
    out.resize(message.length + 2);
    std::copy(message.data.begin(), message.data.begin() + message.length, out.begin());
    out[message.length] = '\r';
    out[message.length + 1] = '\n';
    return true;
}
