#pragma once

#include <string>

#include "tools/simulator/ModeSReplies.h"

// Ground-initiated Comm-B registers carried in the MB field of DF 20 and 21 replies.
namespace sim {

// BDS 4,0 selected vertical intention.
struct SelectedIntention {
    int mcpAltitudeFeet = 0;
    int fmsAltitudeFeet = 0;
    double baroSettingMillibar = 1013.2;
    bool modesValid = true;
    bool vnav = false;
    bool altitudeHold = false;
    bool approach = false;
    bool targetSourceValid = true;
    int targetAltitudeSource = 2;  // 0 unknown, 1 aircraft altitude, 2 MCP/FCU, 3 FMS
};

// BDS 5,0 track and turn report.
struct TrackAndTurn {
    double rollDegrees = 0;  // negative: left wing down
    double trueTrackDegrees = 0;
    double groundSpeedKnots = 0;
    double trackRateDegreesPerSecond = 0;
    double trueAirspeedKnots = 0;
};

// BDS 6,0 heading and speed report.
struct HeadingAndSpeed {
    double magneticHeadingDegrees = 0;
    double indicatedAirspeedKnots = 0;
    double mach = 0;
    int baroRateFeetPerMinute = 0;
    int inertialRateFeetPerMinute = 0;
};

CommBField encodeIdentificationRegister(const std::string& callsign);  // BDS 2,0
CommBField encodeSelectedIntention(const SelectedIntention& value);
CommBField encodeTrackAndTurn(const TrackAndTurn& value);
CommBField encodeHeadingAndSpeed(const HeadingAndSpeed& value);

}  // namespace sim
