/*
 * Builds a seeded population of aircraft and gives out their transmissions one frame at a time.
 * The constructor draws weather and field elevation. createAircraft() then gives each aircraft an
 * identity, a start state and one schedule slot per frame kind, all held in slots_. next() takes
 * the slot at the top of slots_, advances that aircraft to the frame's time, encodes the frame,
 * adds a range-based signal level and puts the slot back one interval later. Frame time comes only
 * from the frame index and framesPerSecond, so the output rate is fixed and the slots decide only
 * which frame comes next. random_, seeded from settings.seed, feeds every draw, including each
 * aircraft's own seed.
 */
#include "tools/simulator/TrafficModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tools/simulator/CommBRegisters.h"
#include "tools/simulator/ExtendedSquitter.h"
#include "tools/simulator/ModeSReplies.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
constexpr double kAirfieldRadiusKm = 2.0;          // ground traffic starts on the receiver's airfield
constexpr double kTransitionAltitudeFeet = 18000;  // standard pressure setting above it
// For example, with a 100 km radius the signal reaches its floor at 160 km.
constexpr double kSignalRangeFactor = 1.6;         // signal fades to its floor at this many radii
constexpr int kSignalFloor = 10;
constexpr int kSignalNoise = 8;

// Nominal transmission intervals in seconds, close to what real transponders do.
constexpr double kVelocityInterval = 0.5;
constexpr double kSurfacePositionInterval = 1.0;
constexpr double kIdentificationInterval = 5.0;
constexpr double kAllCallInterval = 1.0;
constexpr double kAltitudeReplyInterval = 2.5;
constexpr double kIdentityReplyInterval = 5.0;
constexpr double kCommBAltitudeInterval = 1.5;
constexpr double kCommBIdentityInterval = 4.0;
constexpr double kSurfaceReplyInterval = 10.0;

// Operators with the address block of their state of registry, so that addresses fall in
// allocated blocks as real ones do.
struct Operator {
    // prefix starts the callsign; low and high bound the addresses pickAddress may hand out, both
    // ends included.
    const char* prefix;
    std::uint32_t low;
    std::uint32_t high;
};

// Several entries share one address block; the used set keeps addresses unique across all of them.
const Operator kAirlines[] = {
    {"KLM", 0x480000, 0x487FFF}, {"BAW", 0x400000, 0x43FFFF}, {"DLH", 0x3C0000, 0x3FFFFF},
    {"AFR", 0x380000, 0x3BFFFF}, {"EZY", 0x400000, 0x43FFFF}, {"RYR", 0x4CA000, 0x4CAFFF},
    {"UAE", 0x896000, 0x896FFF}, {"SAS", 0x4A8000, 0x4AFFFF}, {"IBE", 0x340000, 0x37FFFF},
    {"AAL", 0xA00000, 0xAFFFFF}, {"UAL", 0xA00000, 0xAFFFFF}, {"DAL", 0xA00000, 0xAFFFFF},
    {"SWR", 0x4B0000, 0x4B7FFF}, {"AUA", 0x440000, 0x447FFF}, {"TAP", 0x490000, 0x497FFF},
    {"THY", 0x4B8000, 0x4BFFFF}, {"QTR", 0x06A000, 0x06A3FF}, {"ACA", 0xC00000, 0xC3FFFF},
    {"JBU", 0xA00000, 0xAFFFFF}, {"WZZ", 0x470000, 0x477FFF},
};
// Used for non-airline aircraft with N callsigns, and as the fallback when another block is full.
const Operator kUnitedStates{"N", 0xA00000, 0xAFFFFF};
const Operator kUnitedKingdom{"G", 0x400000, 0x43FFFF};
const Operator kGermany{"D", 0x3C0000, 0x3FFFFF};
// After 64 random picks that are all taken, pickAddress walks the block in order instead.
constexpr int kRandomAddressTries = 64;  // then the block is walked for a free address

// Each character is drawn on its own from A to Z.
std::string letters(SimRandom& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text.push_back(static_cast<char>('A' + random.integer(0, 25)));
    }
    return text;
}

// makeIdentity draws again whenever it lands on one of these values.
bool reservedSquawk(std::uint16_t squawk) {
    return squawk == 0 || squawk == 07500 || squawk == 07600 || squawk == 07700;
}

}  // namespace

// A negative aircraft count becomes 0. QNH is rounded to 0.1 millibar, and field elevation is a
// multiple of 25 ft from 0 to 1000.
TrafficModel::TrafficModel(const TrafficSettings& settings) : settings_(settings), random_(settings.seed) {
    settings_.aircraft = std::max(settings_.aircraft, 0);
    weather_.windFromDegrees = random_.uniform(0, 360);
    weather_.windKnots = random_.uniform(0, 60);
    weather_.qnhMillibar = std::round(random_.uniform(990, 1035) * 10) / 10;
    fieldElevationFeet_ = 25 * random_.integer(0, 40);
    createAircraft();
}

void TrafficModel::createAircraft() {
    const int total = settings_.aircraft;
    int ground = settings_.onGround;
    if (ground < 0) {
        // A negative onGround means choose automatically: a tenth of the fleet, at least one, once
        // there are 4 or more aircraft. For example, 25 aircraft give 2 on the ground, 5 give 1,
        // and 3 give none.
        ground = total >= 4 ? std::max(1, total / 10) : 0;
    }
    ground = std::min(ground, total);

    std::unordered_set<std::uint32_t> used;
    for (int i = 0; i < total; ++i) {
        // The last ground indices are the ground aircraft; with 10 aircraft and 1 on the ground,
        // only index 9 is.
        const bool onGround = i >= total - ground;
        AircraftIdentity identity = makeIdentity(onGround, used);
        AircraftState start = makeStart(onGround);
        // makeIdentity gives category 1 to every non-airline aircraft. Airborne ones are reset to
        // level flight between 1,500 and 9,500 ft in 500 ft steps.
        if (identity.category == 1 && !onGround) {
            // Light aircraft fly low and slow.
            start.altitudeFeet = 500 * random_.integer(3, 19);
            start.cruiseAltitudeFeet = start.selectedAltitudeFeet = start.altitudeFeet;
            start.verticalRateFpm = 0;
            start.groundSpeedKnots = random_.uniform(90, 160);
        }
        // A fixed speed setting replaces the drawn airborne speed, and holdSpeed() is applied to
        // every aircraft, ground ones included.
        if (settings_.speedKnots > 0 && !onGround) start.groundSpeedKnots = settings_.speedKnots;
        aircraft_.emplace_back(identity, start, settings_.receiver, settings_.radiusKm, random_.next());
        if (settings_.speedKnots > 0) aircraft_.back().holdSpeed();
    }
    // These per-aircraft counters let encode() alternate even and odd positions and step through
    // the Comm-B registers.
    positionCount_.assign(aircraft_.size(), 0);
    commBCount_.assign(aircraft_.size(), 0);

    // Ground aircraft get five frame kinds and airborne ones eight. Only the airborne position
    // interval comes from the settings.
    for (std::size_t i = 0; i < aircraft_.size(); ++i) {
        if (aircraft_[i].identity().onGround) {
            addSlot(i, FrameKind::SurfacePosition, kSurfacePositionInterval);
            addSlot(i, FrameKind::Identification, kIdentificationInterval);
            addSlot(i, FrameKind::AllCall, kAllCallInterval);
            addSlot(i, FrameKind::IdentityReply, kIdentityReplyInterval);
            addSlot(i, FrameKind::AltitudeReply, kSurfaceReplyInterval);
        } else {
            addSlot(i, FrameKind::AirbornePosition, settings_.positionInterval);
            addSlot(i, FrameKind::AirborneVelocity, kVelocityInterval);
            addSlot(i, FrameKind::Identification, kIdentificationInterval);
            addSlot(i, FrameKind::AllCall, kAllCallInterval);
            addSlot(i, FrameKind::AltitudeReply, kAltitudeReplyInterval);
            addSlot(i, FrameKind::IdentityReply, kIdentityReplyInterval);
            addSlot(i, FrameKind::CommBAltitude, kCommBAltitudeInterval);
            addSlot(i, FrameKind::CommBIdentity, kCommBIdentityInterval);
        }
    }
}

AircraftIdentity TrafficModel::makeIdentity(bool onGround, std::unordered_set<std::uint32_t>& used) {
    AircraftIdentity id;
    id.onGround = onGround;
    const Operator* registry = &kUnitedStates;
    const bool airline = random_.chance(0.8);
    if (airline) {
        registry = &kAirlines[random_.integer(0, static_cast<int>(std::size(kAirlines)) - 1)];
        id.callsign = registry->prefix;
        // Flight numbers run from 1 to 9999. A letter may be added only while the callsign is
        // shorter than 7 characters, so a three-letter prefix with four digits never gets one.
        id.callsign += std::to_string(random_.integer(1, 9999));
        if (id.callsign.size() < 7 && random_.chance(0.2)) {
            id.callsign += letters(random_, 1);
        }
        const int heavy = random_.integer(0, 9);
        // Of ten equal draws, 7 give category 3, 2 give 5 and 1 gives 4.
        id.category = heavy < 7 ? 3 : (heavy < 9 ? 5 : 4);
    } else {
        switch (random_.integer(0, 2)) {
            case 0:
                id.callsign = "N" + std::to_string(random_.integer(100, 999)) + letters(random_, 2);
                break;
            case 1:
                registry = &kUnitedKingdom;
                id.callsign = "G" + letters(random_, 4);
                break;
            default:
                registry = &kGermany;
                id.callsign = "D" + letters(random_, 4);
                break;
        }
        id.category = 1;
    }
    id.icao = pickAddress(registry->low, registry->high, used);
    // pickAddress returns 0 when every address in the block is taken, and the address is then
    // taken from the large block instead.
    if (id.icao == 0) {
        id.icao = pickAddress(kUnitedStates.low, kUnitedStates.high, used);  // the small block is full
    }

    // Codes are drawn over the whole 0 to 07777 octal range until one is not reserved.
    do {
        id.squawk = static_cast<std::uint16_t>(random_.integer(0, 07777));
    } while (reservedSquawk(id.squawk));

    // Repeated entries weight the draw: 11 appears 6 times in 12, so half of airborne aircraft get
    // it.
    static const int kAirborneTypeCodes[] = {11, 11, 11, 11, 11, 11, 12, 13, 10, 9, 14, 18};
    static const int kSurfaceTypeCodes[] = {6, 6, 6, 5, 7, 8};
    id.airborneTypeCode =
        kAirborneTypeCodes[random_.integer(0, static_cast<int>(std::size(kAirborneTypeCodes)) - 1)];
    id.surfaceTypeCode =
        kSurfaceTypeCodes[random_.integer(0, static_cast<int>(std::size(kSurfaceTypeCodes)) - 1)];
    id.reportsAirspeed = !onGround && random_.chance(0.15);
    return id;
}

AircraftState TrafficModel::makeStart(bool onGround) {
    AircraftState s;
    s.trackDegrees = random_.uniform(0, 360);
    if (onGround) {
        s.position = destination(settings_.receiver, random_.uniform(0, 360),
                                 kAirfieldRadiusKm * std::sqrt(random_.uniform()));
        s.altitudeFeet = s.selectedAltitudeFeet = s.cruiseAltitudeFeet = fieldElevationFeet_;
        // 60% of ground aircraft stand still; the rest taxi at 5 to 25 knots.
        s.groundSpeedKnots = random_.chance(0.6) ? 0 : random_.uniform(5, 25);
        return s;
    }
    // Spread evenly over the disc around the receiver.
    s.position = destination(settings_.receiver, random_.uniform(0, 360),
                             settings_.radiusKm * std::sqrt(random_.uniform()));
    s.cruiseAltitudeFeet = 1000 * random_.integer(28, 41);
    // 60% start at their cruise level, from 28,000 to 41,000 ft. The rest start between 3,000 and
    // 27,000 ft, either climbing to cruise or descending toward 2,000 to 4,000 ft.
    if (random_.chance(0.6)) {
        s.altitudeFeet = s.selectedAltitudeFeet = s.cruiseAltitudeFeet;
    } else {
        s.altitudeFeet = 100 * random_.integer(30, 270);
        const bool climbing = random_.chance(0.5);
        s.selectedAltitudeFeet = climbing ? s.cruiseAltitudeFeet : 1000 * random_.integer(2, 4);
        const double rate = random_.uniform(800, 2500);
        s.verticalRateFpm = climbing ? rate : -rate;
    }
    // Worked case: at 35,000 ft the speed is 250 + 35 * 6 = 460 knots, plus or minus 30, then
    // clamped to 140 to 520.
    s.groundSpeedKnots = std::clamp(250 + s.altitudeFeet / 1000 * 6 + random_.uniform(-30, 30), 140.0, 520.0);
    return s;
}

// The used set records every address given out. Returns 0 only when both the random picks and the
// full walk find nothing free.
std::uint32_t TrafficModel::pickAddress(std::uint32_t low, std::uint32_t high,
                                        std::unordered_set<std::uint32_t>& used) {
    const auto span = static_cast<int>(high - low);
    for (int i = 0; i < kRandomAddressTries; ++i) {
        const std::uint32_t address = low + static_cast<std::uint32_t>(random_.integer(0, span));
        if (used.insert(address).second) {
            return address;
        }
    }
    const auto start = static_cast<std::uint32_t>(random_.integer(0, span));
    for (std::uint32_t i = 0; i <= high - low; ++i) {
        // The walk starts at a random offset and wraps around. For example, with low 10, high 13
        // and start 2 it tries 12, 13, 10 and 11.
        const std::uint32_t address = low + (start + i) % (high - low + 1);
        if (used.insert(address).second) {
            return address;
        }
    }
    return 0;
}

void TrafficModel::addSlot(std::size_t aircraft, FrameKind kind, double interval) {
    // The first due time is drawn within one interval, so the same frame kind from different
    // aircraft is spread out. slotOrder_ gives every slot a distinct order value.
    slots_.push(Slot{random_.uniform(0, interval), slotOrder_++, aircraft, kind, interval});
}

EmittedFrame TrafficModel::next() {
    // The placeholder slot is only there to build a frame when there are no aircraft.
    Slot slot = slots_.empty() ? Slot{0, 0, 0, FrameKind::AllCall, 1} : slots_.top();
    EmittedFrame out;
    out.index = emitted_;
    // Worked case: frame 500 at 250 frames a second has time 2.0 s.
    out.time = static_cast<double>(emitted_) / settings_.framesPerSecond;
    ++emitted_;
    if (slots_.empty()) {
        return out;  // no aircraft: an empty frame the caller never sends
    }
    slots_.pop();
    SimAircraft& aircraft = aircraft_[slot.aircraft];
    aircraft.advanceTo(out.time);
    out.aircraft = slot.aircraft;
    out.kind = slot.kind;
    out.state = aircraft.state();
    out.frame = encode(slot, aircraft, out);
    out.signal = signalFor(out.state);
    slot.due += slot.interval;
    // A rescheduled slot takes a fresh order value.
    slot.order = slotOrder_++;
    slots_.push(slot);
    return out;
}

ModeSFrame TrafficModel::encode(const Slot& slot, SimAircraft& aircraft, EmittedFrame& out) {
    const AircraftIdentity& id = aircraft.identity();
    const AircraftState& s = aircraft.state();
    const int capability = id.onGround ? kCapabilityOnGround : kCapabilityAirborne;
    const SquitterHeader squitter{id.icao, capability};
    ReplyHeader reply;
    reply.icao = id.icao;
    reply.flightStatus = id.onGround ? kFlightStatusOnGround : kFlightStatusAirborne;
    const int altitude = static_cast<int>(std::lround(s.altitudeFeet));

    switch (slot.kind) {
        case FrameKind::Identification:
            return encodeIdentification(squitter, 4, id.category, id.callsign);
        case FrameKind::AirbornePosition: {
            AirbornePosition p;
            p.typeCode = id.airborneTypeCode;
            p.altitudeFeet = altitude;
            p.lat = s.position.lat;
            p.lon = s.position.lon;
            // The counter is per aircraft and shared by airborne and surface positions. The first
            // position is even, the next odd, and so on.
            p.odd = (positionCount_[slot.aircraft]++ & 1) != 0;
            out.oddCpr = p.odd;
            return encodeAirbornePosition(squitter, p);
        }
        case FrameKind::SurfacePosition: {
            SurfacePosition p;
            p.typeCode = id.surfaceTypeCode;
            p.groundSpeedKnots = s.groundSpeedKnots;
            p.trackValid = s.groundSpeedKnots >= 1;  // a standing aircraft has no track
            p.trackDegrees = s.trackDegrees;
            p.lat = s.position.lat;
            p.lon = s.position.lon;
            p.odd = (positionCount_[slot.aircraft]++ & 1) != 0;
            out.oddCpr = p.odd;
            return encodeSurfacePosition(squitter, p);
        }
        case FrameKind::AirborneVelocity: {
            VerticalRate vertical;
            vertical.feetPerMinute = static_cast<int>(std::lround(s.verticalRateFpm));
            vertical.fromBarometer = true;
            vertical.gnssDifferenceKnown = true;
            // This gives a fixed per-aircraft offset from -100 to +475 ft in 25 ft steps, since
            // icao % 24 ranges from 0 to 23.
            vertical.gnssAboveBaroFeet = 25 * static_cast<int>(id.icao % 24) - 100;
            if (id.reportsAirspeed) {
                const AirData air = aircraft.airData(weather_);
                AirspeedVelocity v;
                v.headingDegrees = air.headingDegrees;
                v.airspeedKnots = static_cast<int>(std::lround(air.trueAirspeedKnots));
                v.vertical = vertical;
                return encodeAirspeedVelocity(squitter, v);
            }
            GroundVelocity v;
            // Track is measured from north, so east uses sine: at track 90 and 400 knots, east is
            // 400 and north is 0.
            v.eastKnots = static_cast<int>(std::lround(s.groundSpeedKnots * std::sin(s.trackDegrees * kRad)));
            v.northKnots =
                static_cast<int>(std::lround(s.groundSpeedKnots * std::cos(s.trackDegrees * kRad)));
            // Only category 1 aircraft are marked as not IFR-capable.
            v.ifrCapable = id.category != 1;
            v.vertical = vertical;
            return encodeGroundVelocity(squitter, v);
        }
        case FrameKind::AllCall:
            return encodeAllCallReply(id.icao, capability);
        case FrameKind::AltitudeReply:
            return encodeAltitudeReply(reply, altitude);
        case FrameKind::IdentityReply:
            return encodeIdentityReply(reply, id.squawk);
        case FrameKind::CommBAltitude:
        // Both Comm-B kinds leave the switch and are handled below.
        case FrameKind::CommBIdentity:
            break;
    }

    // Comm-B: the interrogator asks for one register after another.
    const AirData air = aircraft.airData(weather_);
    CommBField mb{};
    // The counter is shared by both Comm-B kinds. It cycles through identification, selected
    // intention, track and turn, then heading and speed.
    switch (commBCount_[slot.aircraft]++ % 4) {
        case 0:
            mb = encodeIdentificationRegister(id.callsign);
            break;
        case 1: {
            SelectedIntention v;
            v.mcpAltitudeFeet = static_cast<int>(s.selectedAltitudeFeet);
            v.fmsAltitudeFeet = static_cast<int>(s.cruiseAltitudeFeet);
            // Above 18,000 ft the standard 1013.2 is reported; lower down, the run's drawn QNH.
            v.baroSettingMillibar = s.altitudeFeet > kTransitionAltitudeFeet ? 1013.2 : weather_.qnhMillibar;
            // VNAV is set when the selected altitude is the cruise altitude, and altitude hold
            // only when the vertical rate is exactly 0.
            v.vnav = s.selectedAltitudeFeet == s.cruiseAltitudeFeet;
            v.altitudeHold = s.verticalRateFpm == 0;
            mb = encodeSelectedIntention(v);
            break;
        }
        case 2: {
            TrackAndTurn v;
            v.rollDegrees = air.rollDegrees;
            v.trueTrackDegrees = s.trackDegrees;
            v.groundSpeedKnots = s.groundSpeedKnots;
            v.trackRateDegreesPerSecond = s.turnRateDegPerSec;
            v.trueAirspeedKnots = air.trueAirspeedKnots;
            mb = encodeTrackAndTurn(v);
            break;
        }
        default: {
            HeadingAndSpeed v;
            v.magneticHeadingDegrees = air.headingDegrees;
            v.indicatedAirspeedKnots = air.indicatedAirspeedKnots;
            v.mach = air.mach;
            v.baroRateFeetPerMinute = static_cast<int>(std::lround(s.verticalRateFpm));
            v.inertialRateFeetPerMinute = static_cast<int>(std::lround(s.verticalRateFpm));
            mb = encodeHeadingAndSpeed(v);
            break;
        }
    }
    return slot.kind == FrameKind::CommBAltitude ? encodeCommBAltitudeReply(reply, altitude, mb)
                                                 : encodeCommBIdentityReply(reply, id.squawk, mb);
}

std::uint8_t TrafficModel::signalFor(const AircraftState& state) {
    const double range = distanceKm(settings_.receiver, state.position);
    // Worked case: with a 100 km radius and an aircraft at 80 km, fade is 1 - 80 / 160 = 0.5,
    // giving 127 plus noise of up to 8 either way. Beyond 160 km fade is 0, and the clamp raises
    // every result to the floor of 10.
    const double fade = std::max(0.0, 1 - range / (settings_.radiusKm * kSignalRangeFactor));
    const int level = static_cast<int>(255 * fade) + random_.integer(-kSignalNoise, kSignalNoise);
    return static_cast<std::uint8_t>(std::clamp(level, kSignalFloor, 255));
}

}  // namespace sim
