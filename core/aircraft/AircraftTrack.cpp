#include "core/aircraft/AircraftTrack.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/Geodesy.h"
#include "core/Logger.h"
#include "core/model/ModesData.h"

namespace {
constexpr float kTrackChangeDeg = 3.0f;              // a turn of more than this is worth a point
constexpr double kAltitudeChangeFeet = 256.0;        // a climb or descent of more than this too
constexpr double kSpeedChangeKnots = 5.0;            // and a speed change of more than this
constexpr int32_t kMaxStoredAltitude = 47000;        // altitudes above this are decoding noise
constexpr uint32_t kGroundTrustReports = 5;          // on-ground reports needed before they are trusted
constexpr uint32_t kJumpWindowSeconds = 600;         // jumps are judged over at most this time
constexpr double kMaxSpeedMetersPerSecond = 5000.0;  // nothing that flies moves faster
constexpr double kGroundMoveMeters = 5.0;            // on the ground every move beyond this is kept
constexpr double kAirMoveMeters = 250.0;             // in the air a track needs this much distance
constexpr int32_t kLowAltitudeFeet = 250;            // below this an aircraft moves like on the ground
constexpr double kLowSpeedAltitudeHundreds = 15.0;   // below 1500 ft every speed report counts

float angularDifference(float a, float b) {
    float d = std::fabs(a - b);
    if (d > 180.0f) d = 360.0f - d;
    return d;
}
}  // namespace

void AircraftTrack::trackChanged() {
    if (!has(LAST_TRACK_VALID) || angularDifference(curTrack, lastTrack) > kTrackChangeDeg) set(PENDING);
}

void AircraftTrack::update(const ModesData& d, uint32_t v) {
    const uint32_t t = d.TIMESTAMP;
    const bool hasPos = d.has(ModesField::LAT) && d.has(ModesField::LON);

    if (hasPos) {
        curLat = static_cast<float>(d.LAT);
        curLon = static_cast<float>(d.LON);
        if (has(HAS_POSITION)) {
            if (t - lastPositionTime > kTrackGapSeconds) {
                gapPending = 1;
                set(PENDING);
            }
        } else {
            set(PENDING);
        }
        lastPositionTime = t;
        set(HAS_POSITION);
        if (!has(ORIGIN_SET)) {
            originLat = curLat;
            originLon = curLon;
            originTrig = latitudeTrig(originLat);
            set(ORIGIN_SET);
        }
        if (!has(CHECK_SET)) {
            checkLat = curLat;
            checkLon = curLon;
            checkTime = t;
            set(CHECK_SET);
        }
    }

    if (d.has(ModesField::GR)) {
        ++groundReports;
        if (groundReports > kGroundTrustReports) {
            set(GROUND_KNOWN);
            onGround = d.GR;
        }
    } else {
        groundPointStored = 0;
    }

    // A track from a Comm-B track-and-turn report is too coarse for the history.
    if (d.has(ModesField::TT) && !d.has(ModesField::BDS50)) {
        curTrack = static_cast<float>(d.TT);
        set(HAS_TRACK);
        trackChanged();
    }

    if (d.has(ModesField::ALTITUDE)) {
        curAltitude = d.ALTITUDE;
        set(HAS_ALTITUDE);
        if (!has(LAST_ALTITUDE_VALID) ||
            std::fabs(static_cast<double>(lastAltitude) - curAltitude) > kAltitudeChangeFeet)
            set(PENDING);
    }

    if (hasPos && has(CHECK_SET)) {
        const uint32_t dt = t - checkTime;
        // Most reports move an aircraft far less than could matter here: the bound settles them.
        const double bound = distanceUpperBoundMeters(checkLat, checkLon, curLat, curLon);
        const bool settled = (dt > 0 ? bound / dt : bound) <= kMaxSpeedMetersPerSecond &&
                             (!onGroundKnown() || bound <= kGroundMoveMeters);
        const double m = settled ? 0.0 : distanceMeters(checkLat, checkLon, curLat, curLon);
        const double speed = dt > 0 ? m / dt : m;
        if (!settled && dt < kJumpWindowSeconds && speed > kMaxSpeedMetersPerSecond) {
            // A position no aircraft could reach: start the history afresh from the next one.
            unset(HAS_POSITION);
            unset(CHECK_SET);
            gapPending = 0;
            discardPoints();
            resetVersion = v;
            const uint32_t icao = d.ICAO;
            Logger::debugLazy([icao] {
                char text[8];
                std::snprintf(text, sizeof text, "%06X", icao & 0xFFFFFFu);
                return std::string(text) + " Track Reset";
            });
        } else {
            if (m > kGroundMoveMeters && onGroundKnown()) set(PENDING);
            checkLat = curLat;
            checkLon = curLon;
            checkTime = t;
        }
    }

    if (hasPos && has(ORIGIN_SET)) {
        double threshold = kAirMoveMeters;
        if (onGroundKnown()) {
            threshold = kGroundMoveMeters;
        } else if (has(HAS_ALTITUDE) && curAltitude < kLowAltitudeFeet) {
            threshold = kGroundMoveMeters;
        }
        // The bounds settle most moves; only one near the threshold needs the haversine.
        if (distanceUpperBoundMeters(originLat, originLon, curLat, curLon) > threshold &&
            (distanceLowerBoundMeters(originLat, originLon, curLat, curLon) > threshold ||
             distanceMeters(originLat, originLon, curLat, curLon) > threshold)) {
            // The point reached becomes the next origin: its sine and cosine serve both bearings.
            const LatitudeTrig here = latitudeTrig(curLat);
            const double back = bearingDeg(here, curLon, originTrig, originLon) + 180.0;
            curTrack = static_cast<float>(back - 360.0 * std::trunc(back / 360.0));
            originLat = curLat;
            originLon = curLon;
            originTrig = here;
            set(HAS_TRACK);
            trackChanged();
        }
    }

    if (d.has(ModesField::GS)) {
        groundSpeed = d.GS;
        set(SPEED_SEEN);
        if (onGroundKnown() || (has(HAS_ALTITUDE) && curAltitude * 0.01 < kLowSpeedAltitudeHundreds) ||
            !has(LAST_SPEED_VALID) || std::fabs(d.GS - lastGroundSpeed) > kSpeedChangeKnots)
            set(PENDING);
    }

    if (!has(HAS_POSITION) || !has(PENDING)) return;

    if (has(HAS_ALTITUDE)) {
        if (curAltitude < kMaxStoredAltitude) {
            lastAltitude = static_cast<float>(curAltitude);
            set(LAST_ALTITUDE_VALID);
        }
    } else if (groundPointStored && !onGroundKnown()) {
        // Without any altitude a point after a ground point would look like a landing.
        return;
    }
    if (has(HAS_TRACK)) {
        lastTrack = curTrack;
        set(LAST_TRACK_VALID);
    }
    TrackPoint p;
    if (has(SPEED_SEEN)) {
        p.hasSpeed = true;
        p.groundSpeed = groundSpeed;
        lastGroundSpeed = groundSpeed;
        set(LAST_SPEED_VALID);
    }
    if (onGroundKnown()) {
        p.altitude = kGroundAltitude;
        groundPointStored = 1;
    } else {
        p.altitude = lastAltitude;
    }
    p.afterGap = gapPending != 0;
    gapPending = 0;
    p.version = v;
    p.time = t;
    p.lat = curLat;
    p.lon = curLon;
    storePoint(p);
    unset(PENDING);
}

void AircraftTrack::storePoint(const TrackPoint& p) {
    if (points.size() < kMaxTrackPoints) {
        points.push_back(p);
        return;
    }
    points[head] = p;  // the oldest point makes room
    head = (head + 1) % points.size();
}

void AircraftTrack::discardPoints() {
    std::vector<TrackPoint>().swap(points);
    head = 0;
}
