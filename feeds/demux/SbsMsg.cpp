#include "feeds/demux/SbsMsg.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/Logger.h"

namespace {

// Integers past this are nonsense in any SBS field; reading saturates here instead of overflowing.
constexpr uint64_t kIntegerCap = uint64_t{1} << 53;
// Longest field text handed to the decimal reader; a line holds at most 256 characters.
constexpr std::size_t kMaxFieldText = 256;

// Highest altitude an 11-bit 25-foot altitude number can carry: 2047 * 25 - 1000.
constexpr double kMaxAltitudeFeet = 50175;
// The lowest airfields lie near -1300 ft; lower readings come from a broken feed.
constexpr double kMinAltitudeFeet = -2000;
// A velocity component travels as a 10-bit value where 1 means 0 knots.
constexpr double kMaxGroundSpeedKnots = 1022;
// The vertical rate travels as a 9-bit count of 64 ft/min steps where 1 means 0.
constexpr double kMaxVerticalRateFpm = 510 * 64;
constexpr double kMaxTrackDegrees = 360;

using Fields = std::array<std::string_view, SbsMsg::kFieldCount>;

// Splits at every ','; returns the number of fields (empty ones count), keeping the first
// kFieldCount of them.
std::size_t splitFields(std::string_view text, Fields& fields) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view field =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (count < fields.size()) fields[count] = field;
        ++count;
        if (comma == std::string_view::npos) return count;
        start = comma + 1;
    }
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Reads like strtol: leading blanks, a sign, an optional "0x" in base 16, then digits of the
// base up to the first other character; no digits give 0. Saturates at kIntegerCap.
int64_t readInteger(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digitValue(text[i + 2]) < 16) {
        i += 2;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= base) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > kIntegerCap) value = kIntegerCap;
    }
    const auto magnitude = static_cast<int64_t>(value);
    return negative ? -magnitude : magnitude;
}

// Reads a decimal floating-point number as strtod does (exponents, "inf" and "nan" included);
// no number gives 0.
double readDecimal(std::string_view text) {
    char buffer[kMaxFieldText + 1];
    const std::size_t length = text.size() < kMaxFieldText ? text.size() : kMaxFieldText;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return std::strtod(buffer, nullptr);
}

bool readFlag(std::string_view text) {
    return text != "0";
}

std::string asString(std::string_view text) {
    return std::string(text);
}

}  // namespace

SbsMsg::ParseResult SbsMsg::parse(std::string_view text) {
    Fields fields{};
    const std::size_t count = splitFields(text, fields);
    const std::string_view kind = fields[0];
    if (kind != "MSG" && kind != "MLAT") {
        Logger::debugLazy([&] { return "SbsMsg() not MSG message " + asString(kind); });
        return ParseResult::NotSbs;
    }
    mlat = kind == "MLAT";
    // An "MSG" line is held to its field count; an "MLAT" line is read as far as it goes,
    // and missing fields count as empty.
    if (!mlat && count != kFieldCount) {
        Logger::debugLazy([&] { return "SbsMsg() invalid format " + asString(text); });
        return ParseResult::Rejected;
    }
    const auto field = [&](std::size_t number) { return fields[number - 1]; };

    const int64_t transmissionType = readInteger(field(2), 10);
    if (transmissionType < 1 || transmissionType > 8) {
        Logger::debugLazy([&] { return "SbsMsg() invalid Transmission Type " + asString(field(2)); });
        return ParseResult::Rejected;
    }
    type = static_cast<int>(transmissionType);

    // An address wider than 24 bits cannot be one; it is as unreadable as no address.
    const int64_t address = readInteger(field(5), 16);
    if (address <= 0 || address > 0xFFFFFF) {
        Logger::debugLazy([&] { return "SbsMsg() invalid HexIdent " + asString(field(5)); });
        return ParseResult::Rejected;
    }
    icao = static_cast<uint32_t>(address);

    if (!field(11).empty()) {
        callsign.assign(field(11));
        flags |= kCallsign;
    }
    if (!field(12).empty()) {
        altitude = static_cast<double>(readInteger(field(12), 10));
        if (field(12) != "0" && altitude == 0) {
            Logger::debugLazy([&] { return "SbsMsg() invalid Altitude " + asString(field(12)); });
            return ParseResult::Rejected;
        }
        flags |= kAltitude;
    }
    if (!field(13).empty()) {
        groundSpeed = static_cast<double>(readInteger(field(13), 10));
        if (field(13) != "0" && groundSpeed == 0) {
            Logger::debugLazy([&] { return "SbsMsg() invalid Ground Speed " + asString(field(13)); });
            return ParseResult::Rejected;
        }
        flags |= kGroundSpeed;
    }
    if (!field(14).empty()) {
        track = readDecimal(field(14));
        if (track > kMaxTrackDegrees) {
            Logger::debugLazy([&] { return "SbsMsg() invalid track " + asString(field(14)); });
            return ParseResult::Rejected;
        }
        flags |= kTrack;
    }
    if (!field(15).empty()) {
        latitude = readDecimal(field(15));
        flags |= kLatitude;
    }
    if (!field(16).empty()) {
        longitude = readDecimal(field(16));
        flags |= kLongitude;
    }
    if (!field(17).empty()) {
        verticalRate = readDecimal(field(17));
        flags |= kVerticalRate;
    }
    if (!field(18).empty()) {
        squawk = static_cast<uint32_t>(readInteger(field(18), 16));
        flags |= kSquawk;
    }
    if (!field(19).empty()) {
        alert = readFlag(field(19));
        flags |= kAlert;
    }
    if (!field(20).empty()) {
        emergency = readFlag(field(20));
        flags |= kEmergency;
    }
    if (!field(21).empty()) {
        spi = readFlag(field(21));
        flags |= kSpi;
    }
    if (!field(22).empty()) {
        onGround = readFlag(field(22));
        flags |= kOnGround;
    }
    return ParseResult::Accepted;
}

bool SbsMsg::valuesInRange() const {
    struct Check {
        uint64_t bit;
        double value;
        double low;
        double high;
        const char* label;
    };
    const Check checks[] = {
        {kAltitude, altitude, kMinAltitudeFeet, kMaxAltitudeFeet, "Altitude"},
        {kGroundSpeed, groundSpeed, 0, kMaxGroundSpeedKnots, "Ground Speed"},
        {kTrack, track, 0, kMaxTrackDegrees, "Track"},
        {kLatitude, latitude, -90, 90, "Latitude"},
        {kLongitude, longitude, -180, 180, "Longitude"},
        {kVerticalRate, verticalRate, -kMaxVerticalRateFpm, kMaxVerticalRateFpm, "Vertical Rate"},
    };
    for (const Check& check : checks) {
        if (!has(check.bit)) continue;
        // Written so that not-a-number fails too.
        if (!(std::isfinite(check.value) && check.value >= check.low && check.value <= check.high)) {
            Logger::debugLazy([&] {
                return std::string("SbsMsg() out of range ") + check.label + " " +
                       std::to_string(check.value);
            });
            return false;
        }
    }
    return true;
}
