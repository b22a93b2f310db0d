/*
 * Turns emitted frames into feed bytes: Beast binary with doubled 0x1a bytes, AVR and timestamped
 * AVR as hex text lines, and SBS MSG lines filled from the aircraft state rather than the frame
 * bits. FeedEncoder::append may put junk before a frame and flip one bit of its copy, then writes
 * it in the configured format. Every random choice, including the timestamp base picked at
 * construction, comes from one SimRandom seeded from the settings, and the encoder counts flipped
 * frames and junk insertions.
 */
#include "tools/simulator/FeedEncoder.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

constexpr std::uint8_t kBeastEscape = 0x1a;
constexpr double kTimestampHz = 12e6;  // Beast receivers count a 12 MHz clock
constexpr std::uint64_t kTimestampMask = (std::uint64_t{1} << 48) - 1;
constexpr int kMaxGarbageBytes = 32;
constexpr int kMaxGarbageLine = 40;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes exactly digits hex characters, most significant first: 0xABC with 6 digits gives 000ABC,
// and bits above the width are dropped.
void appendHex(std::string& out, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out.push_back(kHexDigits[(value >> (4 * i)) & 0x0F]);
    }
}

// A data byte equal to 0x1a is sent twice, so a reader can tell it from the single 0x1a that opens
// the next message.
void appendEscaped(std::string& out, std::uint8_t byte) {
    out.push_back(static_cast<char>(byte));
    if (byte == kBeastEscape) {
        out.push_back(static_cast<char>(byte));
    }
}

// AllCall, and any value not listed, gets message type 8.
const char* sbsType(FrameKind kind) {
    switch (kind) {
        case FrameKind::Identification:
            return "1";
        case FrameKind::SurfacePosition:
            return "2";
        case FrameKind::AirbornePosition:
            return "3";
        case FrameKind::AirborneVelocity:
            return "4";
        case FrameKind::AltitudeReply:
        case FrameKind::CommBAltitude:
            return "5";
        case FrameKind::IdentityReply:
        case FrameKind::CommBIdentity:
            return "6";
        case FrameKind::AllCall:
            break;
    }
    return "8";
}

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

bool parseFeedFormat(const std::string& name, FeedFormat& format) {
    if (name == "beast") {
        format = FeedFormat::Beast;
    } else if (name == "avr") {
        format = FeedFormat::Avr;
    } else if (name == "avrmlat") {
        format = FeedFormat::AvrMlat;
    } else if (name == "sbs" || name == "msg") {
        format = FeedFormat::Sbs;
    } else {
        return false;
    }
    return true;
}

bool isTextFormat(FeedFormat format) {
    return format != FeedFormat::Beast;
}

void appendBeast(std::string& out, const ModeSFrame& frame, std::uint64_t timestamp, std::uint8_t signal) {
    out.push_back(static_cast<char>(kBeastEscape));
    // '2' marks a short frame, '3' any other length.
    out.push_back(frame.length == kShortFrameBytes ? '2' : '3');
    // The low six bytes of the timestamp, most significant first; higher bits are not sent.
    for (int i = 5; i >= 0; --i) {
        appendEscaped(out, static_cast<std::uint8_t>(timestamp >> (8 * i)));
    }
    appendEscaped(out, signal);
    for (std::size_t i = 0; i < frame.length; ++i) {
        appendEscaped(out, frame.bytes[i]);
    }
}

void appendAvr(std::string& out, const ModeSFrame& frame) {
    out.push_back('*');
    out += frame.hex();
    out += ";\r\n";
}

void appendAvrMlat(std::string& out, const ModeSFrame& frame, std::uint64_t timestamp) {
    out.push_back('@');
    appendHex(out, timestamp & kTimestampMask, 12);
    out += frame.hex();
    out += ";\r\n";
}

void appendSbs(std::string& out, const EmittedFrame& emitted, const AircraftIdentity& identity,
               const std::string& dateTime) {
    const AircraftState& s = emitted.state;
    const FrameKind kind = emitted.kind;
    // fields[0] is SBS field 11, the callsign, followed by altitude, ground speed, track,
    // latitude, longitude, vertical rate, squawk, three flags and on-ground at fields[11]; a field
    // a kind does not set stays empty.
    std::string fields[12];  // fields 11 to 22 of the line
    const std::string flag = "0";
    const std::string ground = identity.onGround ? "-1" : "0";
    const std::string altitude = std::to_string(std::lround(s.altitudeFeet));
    char squawk[8];
    // Four octal digits: a squawk held as 640 prints as 1200.
    std::snprintf(squawk, sizeof squawk, "%04o", static_cast<unsigned>(identity.squawk));
    switch (kind) {
        case FrameKind::Identification:
            fields[0] = identity.callsign;
            break;
        case FrameKind::SurfacePosition:
            fields[1] = altitude;
            fields[2] = format("%.1f", s.groundSpeedKnots);
            fields[3] = format("%.1f", s.trackDegrees);
            fields[4] = format("%.6f", s.position.lat);
            fields[5] = format("%.6f", s.position.lon);
            break;
        case FrameKind::AirbornePosition:
            fields[1] = altitude;
            fields[4] = format("%.6f", s.position.lat);
            fields[5] = format("%.6f", s.position.lon);
            break;
        case FrameKind::AirborneVelocity:
            fields[2] = format("%.1f", s.groundSpeedKnots);
            fields[3] = format("%.1f", s.trackDegrees);
            fields[6] = std::to_string(std::lround(s.verticalRateFpm));
            break;
        case FrameKind::AltitudeReply:
        case FrameKind::CommBAltitude:
            fields[1] = altitude;
            break;
        case FrameKind::IdentityReply:
        case FrameKind::CommBIdentity:
            fields[7] = squawk;
            break;
        case FrameKind::AllCall:
            break;
    }
    // Identification and velocity lines leave the three flags and on-ground empty.
    if (kind != FrameKind::Identification && kind != FrameKind::AirborneVelocity) {
        fields[8] = fields[9] = fields[10] = flag;
        fields[11] = ground;
    }
    out += "MSG,";
    out += sbsType(kind);
    out += ",1,1,";
    appendHex(out, identity.icao, 6);
    out += ",1,";
    // dateTime carries its own comma, so each copy fills a date and a time field, generated and
    // then logged.
    out += dateTime;
    out.push_back(',');
    out += dateTime;
    for (const std::string& field : fields) {
        out.push_back(',');
        out += field;
    }
    out += "\r\n";
}

std::string sbsDateTime(double unixSeconds) {
    const double whole = std::floor(unixSeconds);
    // Rounding can give 1000 ms, which is carried into the seconds: 12.9996 becomes 13 s and 0 ms.
    int millis = static_cast<int>(std::lround((unixSeconds - whole) * 1000));
    std::time_t seconds = static_cast<std::time_t>(whole);
    if (millis >= 1000) {
        millis -= 1000;
        ++seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];  // room for any int the compiler can imagine in each field
    std::snprintf(text, sizeof text, "%04d/%02d/%02d,%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

FeedEncoder::FeedEncoder(const FeedEncoderSettings& settings)
    : settings_(settings),
      random_(settings.seed ^ 0x5EED5EED5EED5EEDull),
      // Receivers count from power-up; start somewhere along the counter, not at 0.
      timestampBase_(random_.next() & 0xFFFFFFFFFFull) {}

bool FeedEncoder::append(std::string& out, const EmittedFrame& emitted, const AircraftIdentity& identity) {
    // With a zero rate no random number is drawn for junk, so later draws are not shifted.
    if (settings_.garbageRate > 0 && random_.chance(settings_.garbageRate)) {
        appendGarbage(out);
    }
    // A copy, so a flip leaves emitted.frame as it was.
    ModeSFrame frame = emitted.frame;
    bool corrupted = false;
    // SBS lines take their values from the state, not the frame bits, so they are never flipped or
    // counted as corrupted.
    if (settings_.format != FeedFormat::Sbs && settings_.flipRate > 0 && random_.chance(settings_.flipRate)) {
        // Bit numbers start at 1 as putBits counts them, up to 112 for a 14-byte frame.
        const int bit = random_.integer(1, static_cast<int>(frame.length * 8));
        putBits(frame.bytes.data(), bit, 1, getBits(frame.bytes.data(), bit, 1) ^ 1);
        corrupted = true;
        ++corrupted_;
    }
    // Simulated seconds become 12 MHz ticks past the base: 1.5 s adds 18,000,000 ticks, and the
    // sum wraps at 48 bits.
    const std::uint64_t ticks =
        (timestampBase_ + static_cast<std::uint64_t>(std::llround(emitted.time * kTimestampHz))) &
        kTimestampMask;
    switch (settings_.format) {
        case FeedFormat::Beast:
            appendBeast(out, frame, ticks, emitted.signal);
            break;
        case FeedFormat::Avr:
            appendAvr(out, frame);
            break;
        case FeedFormat::AvrMlat:
            appendAvrMlat(out, frame, ticks);
            break;
        case FeedFormat::Sbs:
            appendSbs(out, emitted, identity, sbsDateTime(settings_.epochSeconds + emitted.time));
            break;
    }
    return corrupted;
}

void FeedEncoder::appendGarbage(std::string& out) {
    ++garbage_;
    if (isTextFormat(settings_.format)) {
        // Printable junk on a line of its own, so a text reader meets a bad line, not binary.
        const int length = random_.integer(1, kMaxGarbageLine);
        for (int i = 0; i < length; ++i) {
            // 0x21 to 0x7A are printable and never a space, CR or LF.
            out.push_back(static_cast<char>(random_.integer(0x21, 0x7A)));
        }
        out += "\r\n";
        return;
    }
    // Binary junk is not escaped, so any 0x1a in it can pose as a message start to a Beast reader.
    const int length = random_.integer(1, kMaxGarbageBytes);
    for (int i = 0; i < length; ++i) {
        out.push_back(static_cast<char>(random_.integer(0, 255)));
    }
}

}  // namespace sim
