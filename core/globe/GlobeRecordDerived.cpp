// Values the table works out from several messages: true heading, static air temperature, wind.

#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>

#include "core/Logger.h"
#include "core/aircraft/MagneticDeclination.h"
#include "core/aircraft/WindAndTemperature.h"
#include "core/globe/GlobeRecord.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = kPi / 180;

// "ICAO 4840D6:" starts every line of these values.
std::ostringstream debugStart(uint32_t icao) {
    char address[8];
    std::snprintf(address, sizeof address, "%06X", icao & 0xFFFFFFu);
    std::ostringstream out;
    out << "ICAO " << address << ":";
    return out;
}

// The text of these lines is built only when a DEBUG line reaches the console or the file;
// the building stays out of the updates that run for every message.
template <typename BuildText>
[[gnu::noinline]] void debugLine(BuildText&& build) {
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
    if (!mayDeriveTemperature(d)) return;
    if (!isValid(ModesField::TAS) || !isValid(ModesField::MACH)) return;
    const std::optional<double> derived = staticAirTemperature(tasAverage.lastAccepted, MACH);
    if (!derived) return;
    const double t = *derived;
    debugLine([&] {
        std::ostringstream out = debugStart(icao);
        out << " TAS " << tasAverage.lastAccepted << " MACH " << MACH << " TEMPC " << t;
        return out.str();
    });
    TEMP = t;
    setValid(ModesField::TEMP);
}

void GlobeRecord::deriveWind(const ModesData& d) {
    if (!mayDeriveWind(d)) return;
    if (!isValid(ModesField::TAS) || !isValid(ModesField::GS) || !isValid(ModesField::TT) ||
        !isValid(ModesField::HDG))
        return;
    const WindVectors vectors{static_cast<double>(tasAverage.lastAccepted), GS, trackAverage.lastAccepted,
                              headingAverage.lastAccepted};
    auto describe = [&](std::ostringstream& out) {
        out << " GS " << vectors.gs << " TAS " << vectors.tas << " TT " << vectors.track << " HDG "
            << vectors.heading;
    };
    if (const std::optional<double> speed = windSpeed(vectors, kGlobeWindRounding)) {
        debugLine([&] {
            std::ostringstream out = debugStart(icao);
            describe(out);
            out << " WSPD " << *speed;
            return out.str();
        });
        WSPD = static_cast<int32_t>(*speed);
        setValid(ModesField::WSPD);
    }
    // A speed from an earlier message turns with the vectors of this one.
    if (!isValid(ModesField::WSPD)) return;
    WDIR = windDirection(vectors, kGlobeWindRounding);
    setValid(ModesField::WDIR);
    debugLine([&] {
        std::ostringstream out = debugStart(icao);
        describe(out);
        out << " WSPD " << WSPD << " WDIR " << WDIR;
        return out.str();
    });
}
