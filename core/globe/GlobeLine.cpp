/*
 * Formats one GlobeRecord as a colon-separated Vadez-E text line. appendGlobeLine writes the
 * fields in a fixed order through small helpers. Each helper prints the value only when the
 * record's validity bit is set and always adds the separator, so an unknown value leaves an empty
 * field and every line keeps the same field count. Message times become ages measured against the
 * caller's `now`. The line ends with the record's remaining lifetime, the station id and CR LF.
 */
#include "core/globe/GlobeLine.h"

#include <charconv>
#include <cmath>

#include "core/globe/GlobeRecord.h"

namespace {

// At or below this ALTITUDE the letter is A: 4999 gives A049, while 5000 gives F050.
constexpr int32_t kHighestAltitudeA = 4999;  // feet; above it the code letter is F
constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendInt(std::string& out, int64_t value) {
    // Any int64 needs at most 20 characters in decimal with its sign, so 24 always suffice.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, static_cast<std::size_t>(result.ptr - text));
}

// Fixed point to the nearest value; a value that rounds to zero has no sign.
void appendFixed(std::string& out, double value, int decimals) {
    // Fixed notation of the largest double runs to about 309 integer digits, so 400 leaves room
    // for the sign, the point and the few decimals used here.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const char* first = text;
    // -0.3 with 0 decimals gives "-0", and -0.0000004 with 6 gives "-0.000000"; everything after
    // the sign is zeros, so printing starts one character later and yields "0" and "0.000000".
    if (*first == '-') {
        bool zero = true;
        for (const char* c = text + 1; c < result.ptr; ++c) zero = zero && (*c == '0' || *c == '.');
        if (zero) ++first;
    }
    out.append(first, static_cast<std::size_t>(result.ptr - first));
}

void appendHex(std::string& out, uint32_t value, int digits) {
    // Digits go out most significant nibble first, exactly `digits` of them: 0x4840D6 with 6 gives
    // "4840D6", and any nibbles above those digits are not printed.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

void appendFlag(std::string& out, bool value) {
    out.push_back(value ? '1' : '0');
}

// Field 21: hundreds of feet per minute with their sign; zero is unsigned.
void appendVerticalRateCode(std::string& out, int32_t rate) {
    // Division truncates toward zero: 250 gives "+2", and -150 gives "-1" with the sign from
    // appendInt; every rate from -99 to 99 gives "0".
    const int32_t hundreds = rate / 100;
    if (hundreds > 0) out.push_back('+');
    appendInt(out, hundreds);
}

}  // namespace

void appendAltitudeCode(std::string& out, const GlobeRecord& r) {
    // The ground flag wins over any altitude, so field 13 reads "G" even while ALTITUDE is valid.
    if (r.isValid(ModesField::GR) && r.GR != 0) {
        out.push_back('G');
        return;
    }
    // With neither a ground flag nor an altitude the field stays empty; the caller adds its
    // separator regardless.
    if (!r.isValid(ModesField::ALTITUDE)) return;
    out.push_back(r.ALTITUDE <= kHighestAltitudeA ? 'A' : 'F');
    // Below sea level the code stays at its floor; the altitude field beside it keeps the true value.
    const int32_t hundreds = r.ALTITUDE > 0 ? r.ALTITUDE / 100 : 0;
    // Padded to three digits: 800 ft gives A008, 3500 ft gives A035, 37000 ft gives F370.
    if (hundreds < 100) out.push_back('0');
    if (hundreds < 10) out.push_back('0');
    appendInt(out, hundreds);
}

void appendGlobeLine(std::string& out, const GlobeRecord& r, uint32_t now, const std::string& station) {
    auto sep = [&out] { out.push_back(':'); };
    auto intField = [&](ModesField field, int64_t value) {
        if (r.isValid(field)) appendInt(out, value);
        sep();
    };
    auto fixedField = [&](ModesField field, double value, int decimals) {
        if (r.isValid(field)) appendFixed(out, value, decimals);
        sep();
    };
    auto flagField = [&](ModesField field, int value) {
        if (r.isValid(field)) appendFlag(out, value != 0);
        sep();
    };
    // A time of 0 means no message of that kind arrived and leaves the field empty; otherwise the
    // age in seconds is computed unsigned, so now 1000 and time 970 print 30.
    auto age = [&](uint32_t time) {
        if (time != 0) appendInt(out, static_cast<uint32_t>(now - time));
        sep();
    };

    appendHex(out, r.icao, 6);  // 1
    sep();
    // CAT 1 to 4 maps to D, C, B, A, followed by CAT2 as a digit, or '-' when CAT2 is unknown or
    // outside 1 to 7: CAT 4 with CAT2 3 prints "A3", and CAT 2 alone prints "C-"; any other CAT
    // leaves the field empty.
    if (r.isValid(ModesField::CAT) && r.CAT >= 1 && r.CAT <= 4) {  // 2
        out.push_back("DCBA"[r.CAT - 1]);
        if (r.isValid(ModesField::CAT2) && r.CAT2 >= 1 && r.CAT2 <= 7) {
            out.push_back(static_cast<char>('0' + r.CAT2));
        } else {
            out.push_back('-');
        }
    }
    sep();
    if (r.isValid(ModesField::CALLSIGN)) out += r.callsign;  // 3
    sep();
    // Fields 4 to 7 follow in turn; each helper adds its own separator, so no sep() follows these
    // calls.
    intField(ModesField::FS, r.FS);  // 4
    intField(ModesField::CA, r.CA);
    intField(ModesField::DR, r.DR);
    intField(ModesField::UM, r.UM);
    // The stored value is printed as four hex digits, so 0x7700 prints "7700".
    if (r.isValid(ModesField::SQUAWK)) appendHex(out, static_cast<uint32_t>(r.SQUAWK), 4);  // 8
    sep();
    fixedField(ModesField::LAT, r.LAT, 6);  // 9
    fixedField(ModesField::LON, r.LON, 6);
    intField(ModesField::NIC, r.NIC);  // 11
    intField(ModesField::NUCR, r.NUCR);
    appendAltitudeCode(out, r);  // 13
    sep();
    intField(ModesField::ALTITUDE, r.ALTITUDE);  // 14
    intField(ModesField::MBIT, r.MBIT);
    // A stored QBIT of 0 prints 1, and any other value prints 0.
    if (r.isValid(ModesField::QBIT)) appendFlag(out, r.QBIT == 0);  // 16: inverted
    sep();
    intField(ModesField::GNSS, r.GNSS);  // 17
    intField(ModesField::HAE, r.HAE);
    intField(ModesField::VSRC, r.VSRC);
    intField(ModesField::VR, r.VR);  // 20
    // Field 21 repeats VR as its signed code in hundreds; like field 20, it is empty when VR is
    // unknown.
    if (r.isValid(ModesField::VR)) appendVerticalRateCode(out, r.VR);
    sep();
    flagField(ModesField::HAB, r.HAB);                              // 22
    // Track, heading and true airspeed come from the last accepted samples of their averages, not
    // from copied fields.
    fixedField(ModesField::TT, r.trackAverage.lastAccepted, 0);     // 23
    fixedField(ModesField::HDG, r.headingAverage.lastAccepted, 0);  // 24
    intField(ModesField::AST, r.AST);                               // 25
    intField(ModesField::IAS, r.IAS);                               // 26
    intField(ModesField::TAS, r.tasAverage.lastAccepted);           // 27
    fixedField(ModesField::GS, r.GS, 0);                            // 28
    intField(ModesField::MACH, r.MACH);                             // 29
    intField(ModesField::MCPS, r.MCPS);                             // 30
    fixedField(ModesField::RA, r.RA, 0);                            // 31
    fixedField(ModesField::TR, r.TR, 0);                            // 32
    intField(ModesField::MCP, r.MCP);                               // 33
    intField(ModesField::FMS, r.FMS);                               // 34
    intField(ModesField::QNH, r.QNH);                               // 35
    intField(ModesField::FCU, r.FCU);                               // 36
    flagField(ModesField::PA, r.PA);                                // 37
    flagField(ModesField::PS, r.PS);                                // 38
    flagField(ModesField::ACAS, r.ACAS);                            // 39
    flagField(ModesField::ALRT, r.ALRT);                            // 40
    flagField(ModesField::SPI, r.SPI);                              // 41
    flagField(ModesField::GR, r.GR);                                // 42
    intField(ModesField::IC, r.IC);                                 // 43
    flagField(ModesField::SSC, r.SSC);                              // 44
    intField(ModesField::IFR, r.IFR);                               // 45
    flagField(ModesField::TS, r.TS);                                // 46
    intField(ModesField::RI, r.RI);                                 // 47
    flagField(ModesField::CC, r.CC);                                // 48
    intField(ModesField::SL, r.SL);                                 // 49
    // No validity bit guards this field: 0, meaning no extended squitter has arrived yet, leaves
    // it empty.
    if (r.lastEsDF != 0) appendInt(out, r.lastEsDF);                // 50
    sep();
    // These six flags always print 0 or 1 and are never empty.
    for (uint8_t seen : {r.seenBds40, r.seenBds50, r.seenBds60, r.seenBds65, r.seenFmt30, r.seenBds61}) {
        appendFlag(out, seen != 0);  // 51-56
        sep();
    }
    intField(ModesField::WDIR, r.WDIR);       // 57
    intField(ModesField::WSPD, r.WSPD);       // 58
    fixedField(ModesField::TEMP, r.TEMP, 0);  // 59
    for (uint32_t time : {r.timeDF0,
                          r.timeDF4,
                          r.timeDF5,
                          r.timeDF11,
                          r.timeDF16,
                          r.timeAirbornePosEven,
                          r.timeAirbornePosOdd,
                          r.timeIdentification,
                          r.timeSurfacePosEven,
                          r.timeSurfacePosOdd,
                          r.timeVelocity,
                          r.timeBds61,
                          r.timeFmt30,
                          r.timeBds65,
                          r.timeDF20Bds20,
                          r.timeDF20Bds40,
                          r.timeDF20Bds50,
                          r.timeDF20Bds60,
                          r.timeDF21Bds20,
                          r.timeDF21Bds40,
                          r.timeDF21Bds50,
                          r.timeDF21Bds60}) {
        age(time);  // 60-81
    }
    // This is the absolute time of the last message, unlike the ages before it, and it is always
    // printed.
    appendInt(out, r.lastSeen);  // 82
    sep();
    // Gives the seconds left in the record's lifetime: lastSeen 1000 and now 1045 give 15.
    appendInt(out, static_cast<uint32_t>(r.lastSeen + GlobeRecord::kLifetimeSeconds - now));  // 83
    sep();
    // The station id goes in as given; no separator follows it.
    out += station;  // 84
    out += "\r\n";
}
