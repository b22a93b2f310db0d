// Values the table works out from several messages: true heading, static air temperature, wind.

#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "core/Logger.h"
#include "core/aircraft/MagneticDeclination.h"
#include "core/globe/GlobeRecord.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = kPi / 180;
constexpr double kKelvinOffset = 273.15;
constexpr double kMachKnotsFactor = 38.975;  // speed of sound in knots per square root of a kelvin
constexpr double kMinTemperature = -80;      // a believable static air temperature in cruise, degrees C
constexpr double kMaxTemperature = -10;
constexpr double kMaxWindKnots = 180;  // faster winds are noise in the speeds or headings

// "ICAO 4840D6:" starts every line of these values.
std::ostringstream debugStart(uint32_t icao) {
    char address[8];
    std::snprintf(address, sizeof address, "%06X", icao & 0xFFFFFFu);
    std::ostringstream out;
    out << "ICAO " << address << ":";
    return out;
}

// The text of these lines is built only when a DEBUG line reaches the console or the file.
template <typename BuildText>
void debugLine(BuildText&& build) {
    if (Logger::isDebugEnabled()) Logger::debugLazy(std::forward<BuildText>(build));
}

}  // namespace

void GlobeRecord::applyTrueHeading(const ModesData& d) {
    if (!d.has(ModesField::HDG)) return;
    double h = d.HDG;
    // A heading that says it is magnetic (or says nothing) is turned to true north where we know the place.
    if (isValid(ModesField::LAT) && isValid(ModesField::LON) && (!isValid(ModesField::HRD) || HRD != 0)) {
        const float declination = declinationAt(static_cast<float>(LAT), static_cast<float>(LON));
        h += declination;
        if (h > 360) h -= 360;
        if (h < 0) h += 360;
        debugLine([&] {
            std::ostringstream out = debugStart(icao);
            out << " HDG " << d.HDG << " MagneticDeclination " << declination * kDegrees;
            return out.str();
        });
    }
    headingAverage.add(h);
    setValid(ModesField::HDG);
}

void GlobeRecord::deriveTemperature(const ModesData& d) {
    if (d.has(ModesField::TEMP) || !(d.has(ModesField::TAS) || d.has(ModesField::MACH))) return;
    if (!isValid(ModesField::TAS) || !isValid(ModesField::MACH) || MACH == 0) return;
    const double ratio = tasAverage.lastAccepted * 1000.0 / (MACH * kMachKnotsFactor);
    const double t = ratio * ratio - kKelvinOffset;
    if (!(t > kMinTemperature && t < kMaxTemperature)) return;
    debugLine([&] {
        std::ostringstream out = debugStart(icao);
        out << " TAS " << tasAverage.lastAccepted << " MACH " << MACH << " TEMPC " << t;
        return out.str();
    });
    TEMP = t;
    setValid(ModesField::TEMP);
}

void GlobeRecord::deriveWind(const ModesData& d) {
    if (d.has(ModesField::WDIR) || d.has(ModesField::WSPD)) return;
    if (!(d.has(ModesField::TT) || d.has(ModesField::TAS) || d.has(ModesField::GS) || d.has(ModesField::HDG)))
        return;
    if (!isValid(ModesField::TAS) || !isValid(ModesField::GS) || !isValid(ModesField::TT) ||
        !isValid(ModesField::HDG))
        return;
    const double tas = tasAverage.lastAccepted;
    const double gs = GS;
    const double trk = trackAverage.lastAccepted;
    const double hdg = headingAverage.lastAccepted;
    const double drift = hdg * kDegrees - trk * kDegrees;
    const double half = std::sin(drift / 2);
    // The wind is what separates the air vector from the ground vector.
    const double speedSquared = (tas - gs) * (tas - gs) + half * half * 4 * tas * gs;
    auto describe = [&](std::ostringstream& out) {
        out << " GS " << gs << " TAS " << tas << " TT " << trk << " HDG " << hdg;
    };
    if (speedSquared >= 0) {
        const double speed = std::sqrt(speedSquared);
        if (speed > 0 && speed < kMaxWindKnots) {
            debugLine([&] {
                std::ostringstream out = debugStart(icao);
                describe(out);
                out << " WSPD " << speed;
                return out.str();
            });
            WSPD = static_cast<int32_t>(speed);
            setValid(ModesField::WSPD);
        }
    }
    if (!isValid(ModesField::WSPD)) return;
    double direction = std::atan2(tas * std::sin(drift), tas * std::cos(drift) - gs) + trk * kDegrees;
    if (direction < 0) direction += 2 * kPi;
    if (direction > 2 * kPi) direction -= 2 * kPi;
    WDIR = static_cast<int32_t>(direction * 180 / kPi);
    setValid(ModesField::WDIR);
    debugLine([&] {
        std::ostringstream out = debugStart(icao);
        describe(out);
        out << " WSPD " << WSPD << " WDIR " << WDIR;
        return out.str();
    });
}
