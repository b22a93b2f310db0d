/*
 * Applies each decoded message to one aircraft's record, and derives values that the message does
 * not carry itself. update() runs in a fixed order. It first does the appearance and signal
 * bookkeeping, then the flight record's first and last values and its message counts, then the
 * core cells. After that it runs only the steps whose inputs the message holds: position, the
 * detail-field walk, heading, temperature and wind. The detail-field walk uses a table built once,
 * which maps each presence bit of the decoded record to a field id and to the byte offset of its
 * value, grouped by how that value is read. Every write carries the table's change counter v and
 * the message time t, and resetAfterExpiry() empties the record between flights.
 */
#include "core/aircraft/Aircraft.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/Geodesy.h"
#include "core/aircraft/AircraftContext.h"
#include "core/aircraft/FlightRecorder.h"
#include "core/aircraft/MagneticDeclination.h"
#include "core/aircraft/WindAndTemperature.h"
#include "core/filter/IcaoCountryTable.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"

namespace {
// The id of a presence bit that feeds no detail field.
constexpr unsigned kNoField = 0xFF;
// Detail fields arrive a few at a time and then stay: the list grows by this many, not by
// doubling, which would leave up to half of it unused in every aircraft.
constexpr std::size_t kFieldGrowth = 4;

// Copied with memcpy, which the language allows for viewing a float's bits; comparing these
// patterns treats a repeated NaN as equal to itself.
inline uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Which detail field a presence bit feeds and where its value sits in the decoded record,
// with the bits sorted by how their value is read: the walk over a message's bits then needs
// neither a member pointer nor a choice of kind per field.
struct FieldOfBit {
    struct Entry {
        uint8_t id = kNoField;
        uint16_t offset = 0;  // of the value in ModesData
    };
    // Indexed by presence bit, 0 to 127: bit b lives in presence word b / 64, at position b % 64.
    std::array<Entry, 128> of;
    // Bits read as int, byte and double; the averaged airspeed and the heading have their own way.
    uint64_t intBits[2] = {0, 0};
    uint64_t byteBits[2] = {0, 0};
    uint64_t doubleBits[2] = {0, 0};
    // Set when the table has a TAS source; updateFields() then passes TAS through tasAverage
    // instead of the plain walk.
    bool tasWalked = false;
    uint64_t walked[2] = {0, 0};  // the three kinds together
    // Bits that no field names keep id kNoField and appear in no mask, so the walk never reaches
    // them.
    FieldOfBit() {
        // Offsets are measured on a default instance: a member's address, reached through the
        // row's member pointer, minus the instance's own address.
        static const ModesData probe;
        const auto offsetOf = [](const void* member) {
            return static_cast<uint16_t>(static_cast<const char*>(member) -
                                         reinterpret_cast<const char*>(&probe));
        };
        for (unsigned f = 0; f < kFieldCount; ++f) {
            const FieldSource* row = fieldSource(f);
            if (!row->hasSource) continue;
            const unsigned bit = static_cast<unsigned>(row->source);
            Entry& entry = of[bit];
            entry.id = static_cast<uint8_t>(f);
            // Example: bit 70 sits in word 1 under mask 1 << 6.
            const uint64_t mask = uint64_t{1} << (bit % 64);
            // The heading gets its id but no mask, because updateHeading() corrects and averages
            // it rather than copying it.
            if (f == FIELD_HDG) continue;
            if (f == FIELD_TAS) {
                tasWalked = true;
            } else if (row->doubleMember) {
                entry.offset = offsetOf(&(probe.*row->doubleMember));
                doubleBits[bit / 64] |= mask;
            } else if (row->byteMember) {
                entry.offset = offsetOf(&(probe.*row->byteMember));
                byteBits[bit / 64] |= mask;
            } else {
                entry.offset = offsetOf(&(probe.*row->intMember));
                intBits[bit / 64] |= mask;
            }
        }
        // walked lets updateFields() skip word 1 with one test when no walked bit in it is
        // present.
        for (unsigned word = 0; word < 2; ++word)
            walked[word] = intBits[word] | byteBits[word] | doubleBits[word];
    }
};
const FieldOfBit fieldOfBit;
}  // namespace

// The country row is found once from the address, and its texts' lengths are cached so update()
// confirms flag and name without strlen. lastSeen gets only its value here, bypassing set().
Aircraft::Aircraft(const AircraftContext* context, uint32_t icao, uint32_t t, uint32_t version)
    : context(context), country(findIcaoCountry(icao)), firstSeen(t), firstSeenVersion(version), icao(icao) {
    if (country) {
        countryFlagLength = static_cast<uint8_t>(std::strlen(country->flag));
        countryNameLength = static_cast<uint8_t>(std::strlen(country->country));
    }
    lastSeen.value = t;
    // Every id starts without a slot, so field() returns null until fieldEntry() creates the
    // field.
    fieldSlot.fill(kNoSlot);
}

// Growing the list can move it, so a FieldValue pointer or reference taken before this call must
// not be used after it. deriveTemperature(), deriveWind() and updateHeading() read their inputs
// before the fieldEntry() that may add a field.
FieldValue& Aircraft::addField(unsigned id) {
    // The index is the size before emplace_back, so it is the new element's position: with three
    // fields held, the new one takes slot 3.
    fieldSlot[id] = static_cast<uint8_t>(fieldValues.size());
    // Example: size 4 with capacity 4 reserves room for 8.
    if (fieldValues.size() == fieldValues.capacity()) fieldValues.reserve(fieldValues.size() + kFieldGrowth);
    fieldValues.emplace_back(fieldSource(id)->type);
    return fieldValues.back();
}

// Linear scan returning the first entry with this id.
const TimedString* Aircraft::infoField(unsigned id) const {
    for (const auto& entry : infoFields)
        if (entry.first == id) return &entry.second;
    return nullptr;
}

// Keeps infoFields sorted with each id at most once: lower_bound finds the first entry whose id is
// not below the key, and a missing id is inserted there. toJson therefore emits facts in id order.
TimedString& Aircraft::infoFieldEntry(unsigned id) {
    auto at = std::lower_bound(
        infoFields.begin(), infoFields.end(), id,
        [](const std::pair<uint8_t, TimedString>& e, unsigned key) { return e.first < key; });
    if (at == infoFields.end() || at->first != id)
        at = infoFields.emplace(at, static_cast<uint8_t>(id), TimedString());
    return at->second;
}

// True only for a field that exists, has been set, and is fresh at t.
bool Aircraft::freshField(unsigned id, uint32_t t) const {
    const FieldValue* f = field(id);
    return f != nullptr && f->isSet() && f->isFresh(t);
}

void Aircraft::update(const Message& message, const ModesData& d, uint32_t v) {
    const uint32_t t = d.TIMESTAMP;
    FlightRecorder* recorder = context->flightRecorder;

    // isRemove at 1 marks a closed flight; because it is cleared just below, this branch runs once
    // per reappearance.
    if (isRemove.isSet() && isRemove.value == 1) {
        // Heard again after its flight was closed: a new appearance and a new flight.
        firstSeen = t;
        firstSeenVersion = v;
        if (recorder) recorder->requestAircraftInfo(icao);
    }
    // Every message shows the aircraft again, so hide and remove go back to 0.
    isHide.set(0, v, t);
    isRemove.set(0, v, t);
    lastSeen.set(t, v, t);

    // The sample that makes room leaves the sum (it is 0 while the ring is filling).
    signalSum += message.signal;
    signalSum -= signalSamples[signalIndex];
    signalSamples[signalIndex] = message.signal;
    if (++signalIndex == kSignalSamples) signalIndex = 0;
    if (signalCount < kSignalSamples) ++signalCount;
    // Example: signals 100, 110 and 120 give a sum of 330 over a count of 3, so the level is 110.
    // The eleventh message subtracts the first sample as it overwrites it, and from then on the
    // count stays 10.
    signalLevel.set(static_cast<int32_t>(signalSum / signalCount), v, t);

    count.force(count.value + 1, v, t);

    // Runs before the track is chosen below, which may read history.curTrack.
    history.update(d, v);

    updateFlightValues(d, t);
    countForFlight(d);

    // Without an id the label is set empty, so a label from an earlier message does not linger.
    if (message.hasId) {
        sourceLabel.set(message.id, v, t);
    } else {
        sourceLabel.set("", 0, v, t);
    }

    // From the position stored so far: a message's own position comes later.
    trackAmendment.set(declinationOfPosition(), v, t);

    // The flag is only ever written with the block's text, so holdsIt is always true.
    if (countryFlagLength != 0) confirmBlockText(countryFlag, country->flag, countryFlagLength, true, v);
    const TimedString* databaseCountry = infoField(INFO_MODES_COUNTRY);
    // A database country outranks the block's name. While the fact exists the block is never used,
    // and an empty fact leaves modesCountry as it is.
    if (databaseCountry) {
        if (!databaseCountry->value.empty()) {
            modesCountry.set(databaseCountry->value, v, 0);
            modesCountryFromBlock = false;
        }
    } else if (countryNameLength != 0) {
        // The flag is raised after the call, so the first write from the block is a full set()
        // rather than a confirmation.
        confirmBlockText(modesCountry, country->country, countryNameLength, modesCountryFromBlock, v);
        modesCountryFromBlock = true;
    }

    // Unsigned difference: with the last multilateration at 1000 and t at 1061, 61 exceeds 60 and
    // the flag is forced to 0. A DF 18 message with CF 2 below can raise it again in the same
    // call.
    if (isMlat.isSet() && isMlat.value == 1 && t - lastMlatTime > kMlatTimeoutSeconds) isMlat.force(0, v, t);
    if (d.DF == 18 && d.has(ModesField::CF) && d.CF == 2) {
        isMlat.set(1, v, t);
        lastMlatTime = t;
    } else if (d.DF == 17 || d.DF == 19) {
        adsb.set(1, v, t);
    }

    if (d.has(ModesField::SQUAWK)) squawk.set(d.SQUAWK, v, t);

    // A track from a message that also carries BDS 5,0 is not taken. The history's track is used
    // then, and it also feeds the flight record.
    if (d.has(ModesField::TT) && !d.has(ModesField::BDS50)) {
        track.set(static_cast<float>(d.TT), v, t);
    } else if (history.hasTrack()) {
        track.set(history.curTrack, v, t);
        flight.LastTrack.record(history.curTrack);
        flight.FirstTrack.recordFirst(history.curTrack);
    }

    // A route is requested only when a recorder exists and set() returns true.
    if (d.has(ModesField::CALLSIGN) && callsign.set(d.CALLSIGN, v, t) && recorder)
        recorder->requestRoute(d.CALLSIGN, icao);

    if (d.has(ModesField::ALTITUDE)) altitude.set(static_cast<float>(d.ALTITUDE), v, t);
    if (d.has(ModesField::GS)) speed.set(static_cast<float>(d.GS), v, t);
    if (d.has(ModesField::VR)) vspeed.set(static_cast<float>(d.VR), v, t);
    // A landing or take-off ends any climb or descent.
    if (d.has(ModesField::GR) && onGround.set(d.GR, v, t)) vspeed.set(0.0f, v, t);

    // What each step needs is tested here, so that most messages call none but the field walk.
    if (d.has(ModesField::LAT) && d.has(ModesField::LON)) updatePosition(d, v, t);
    updateFields(d, v, t);
    if (d.has(ModesField::HDG)) updateHeading(d, v, t);
    if (mayDeriveTemperature(d)) deriveTemperature(v, t);
    if (mayDeriveWind(d)) deriveWind(v, t);
}

void Aircraft::confirmBlockText(TimedString& cell, const char* text, std::size_t length, bool holdsIt,
                                uint32_t v) {
    if (holdsIt && cell.version != 0 && cell.staleVersion == 0) {
        cell.stamp = 0;  // what set() does when the text is the same
        return;
    }
    cell.set(text, length, v, 0);
}

// Bit-pattern comparison: 0.0 moving to -0.0 counts as a move, and a NaN repeated with the same
// bits does not force a lookup on every message.
float Aircraft::declinationOfPosition() {
    const uint32_t latBits = floatBits(lat.value), lonBits = floatBits(lon.value);
    if (!declinationKnown || latBits != declinationLatBits || lonBits != declinationLonBits) {
        declination = declinationAt(lat.value, lon.value);
        declinationLatBits = latBits;
        declinationLonBits = lonBits;
        declinationKnown = true;
    }
    return declination;
}

void Aircraft::updateFlightValues(const ModesData& d, uint32_t t) {
    flight.EndTime = t;
    if (d.has(ModesField::CALLSIGN)) flight.Callsign.record(d.CALLSIGN);
    const auto both = [](auto& first, auto& last, auto value) {
        last.record(value);
        first.recordFirst(value);
    };
    if (d.has(ModesField::SQUAWK)) both(flight.FirstSquawk, flight.LastSquawk, d.SQUAWK);
    if (d.has(ModesField::GR)) both(flight.FirstIsOnGround, flight.LastIsOnGround, d.GR);
    if (d.has(ModesField::VR)) both(flight.FirstVerticalRate, flight.LastVerticalRate, d.VR);
    if (d.has(ModesField::LAT)) both(flight.FirstLat, flight.LastLat, static_cast<float>(d.LAT));
    if (d.has(ModesField::LON)) both(flight.FirstLon, flight.LastLon, static_cast<float>(d.LON));
    if (d.has(ModesField::GS))
        both(flight.FirstGroundSpeed, flight.LastGroundSpeed, static_cast<float>(d.GS));
    if (d.has(ModesField::ALTITUDE)) both(flight.FirstAltitude, flight.LastAltitude, d.ALTITUDE);
    if (d.has(ModesField::TT)) both(flight.FirstTrack, flight.LastTrack, static_cast<float>(d.TT));
    // Once raised during a flight, these stay raised.
    const auto sticky = [](Recorded<uint8_t>& flag, uint8_t value) {
        // An invalid flag takes its first reading even when it is 0; after that only nonzero
        // readings are recorded. Readings 0, 1, 0 leave 1.
        if (!flag.valid || value != 0) flag.record(value);
    };
    if (d.has(ModesField::ALRT)) sticky(flight.HadAlert, d.ALRT);
    if (d.has(ModesField::SPI)) sticky(flight.HadSpi, d.SPI);
    if (d.has(ModesField::PA)) sticky(flight.HadEmergency, d.PA);
}

// Each message is counted once: ADS-B formats by type code, all others by downlink format.
void Aircraft::countForFlight(const ModesData& d) {
    const int32_t df = d.DF;
    if (df == 17 || df == 18 || df == 19) {
        ++flight.NumADSBMsgRec;
        const int32_t tc = d.TC;
        if (tc >= 1 && tc <= 4) {
            ++flight.NumIDMsgRec;
        } else if (tc == 19) {
            ++flight.NumAirVelMsgRec;
        } else if (tc >= 5 && tc <= 22) {
            ++flight.NumPosMsgRec;
            if (tc <= 8) {
                ++flight.NumSurPosMsgRec;
            } else {
                ++flight.NumAirPosMsgRec;
            }
        }
        // ADS-B messages are not also counted as Mode S.
        return;
    }
    ++flight.NumModeSMsgRec;
    switch (df) {
        case 0:
        case 16:
            ++flight.NumAirToAirMsgRec;
            break;
        case 4:
        case 20:
            ++flight.NumSurAltMsgRec;
            break;
        case 5:
        case 21:
            ++flight.NumSurIDMsgRec;
            break;
        case 11:
            ++flight.NumAirCallRepMsgRec;
            break;
        default:
            break;
    }
}

// The position is stored before the reference check, so it is kept even when there is no
// reference; distance and azimuth then keep their last values.
void Aircraft::updatePosition(const ModesData& d, uint32_t v, uint32_t t) {
    lat.set(static_cast<float>(d.LAT), v, t);
    lon.set(static_cast<float>(d.LON), v, t);

    const Configuration& config = *context->configuration;
    double refLat = 0;
    double refLon = 0;
    // A configured reference point wins over the fixed receiver position.
    if (config.referencePointGiven) {
        refLat = config.referenceLat;
        refLon = config.referenceLon;
    } else if (!context->fixedPosition || !context->fixedPosition->get(refLat, refLon)) {
        return;
    }
    const double m = distanceMeters(refLat, refLon, lat.value, lon.value);
    // Converted to the unit chosen by config.metric before it is stored as a float.
    distance.set(static_cast<float>(m * metersToShownUnit(config.metric)), v, t);
    azimuth.set(static_cast<float>(bearingDeg(refLat, refLon, lat.value, lon.value)), v, t);
}

namespace {
// Calls set(bit) for every bit of `bits`, numbered from `base`.
template <typename Set>
inline void forEachBit(uint64_t bits, unsigned base, Set&& set) {
    // Example: bits 0b1010 with base 64 visit 65, then 67; bits & (bits - 1) clears the lowest set
    // bit on each turn.
    while (bits != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits)) + base;
        bits &= bits - 1;
        set(fieldOfBit.of[bit]);
    }
}

// memcpy reads at any byte offset without needing aligned storage.
template <typename T>
inline T valueAt(const char* record, uint16_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
}  // namespace

// Each pass sees only bits of its own kind, so the callbacks need no type test.
inline void Aircraft::updateFieldsOfWord(const ModesData& d, unsigned word, uint32_t v, uint32_t t) {
    const char* record = reinterpret_cast<const char*>(&d);
    const uint64_t present = d.presence[word];
    const unsigned base = word * 64;
    forEachBit(present & fieldOfBit.intBits[word], base, [&](const FieldOfBit::Entry& f) {
        fieldEntry(f.id).setInt(v, t, valueAt<int32_t>(record, f.offset));
    });
    forEachBit(present & fieldOfBit.byteBits[word], base, [&](const FieldOfBit::Entry& f) {
        fieldEntry(f.id).setByte(v, t, valueAt<uint8_t>(record, f.offset));
    });
    forEachBit(present & fieldOfBit.doubleBits[word], base, [&](const FieldOfBit::Entry& f) {
        fieldEntry(f.id).setFloat(v, t, static_cast<float>(valueAt<double>(record, f.offset)));
    });
}

void Aircraft::updateFields(const ModesData& d, uint32_t v, uint32_t t) {
    updateFieldsOfWord(d, 0, v, t);
    // Only Comm-B registers fill the second word: most messages leave it empty.
    if ((d.presence[1] & fieldOfBit.walked[1]) != 0) updateFieldsOfWord(d, 1, v, t);
    // TAS is averaged, and the field takes tasAverage.lastAccepted rather than the raw reading.
    if (fieldOfBit.tasWalked && d.has(ModesField::TAS)) {
        tasAverage.add(d.TAS);
        fieldEntry(FIELD_TAS).setInt(v, t, tasAverage.lastAccepted);
    }
}

// When HRD is fresh and 0 (trueNorth), the heading is kept as sent. Otherwise, with a fresh
// position, the declination is added and the result wrapped: 355 plus 10 gives 365, stored as 5.
void Aircraft::updateHeading(const ModesData& d, uint32_t v, uint32_t t) {
    double h = d.HDG;
    const FieldValue* hrd = field(FIELD_HRD);
    const bool trueNorth = hrd && hrd->isSet() && hrd->isFresh(t) && hrd->value.b == 0;
    if (lat.isSet() && lat.isFresh(t) && lon.isSet() && lon.isFresh(t) && !trueNorth) {
        h += declinationOfPosition();
        if (h > 360.0) h -= 360.0;
        if (h < 0.0) h += 360.0;
    }
    // The field shows the average's last accepted value, not h itself.
    headingAverage.add(h);
    fieldEntry(FIELD_HDG).setFloat(v, t, static_cast<float>(headingAverage.lastAccepted));
}

void Aircraft::deriveTemperature(uint32_t v, uint32_t t) {
    // A temperature is written only when staticAirTemperature() returns one.
    if (!freshField(FIELD_TAS, t) || !freshField(FIELD_MACH, t)) return;
    const std::optional<double> celsius =
        staticAirTemperature(tasAverage.lastAccepted, field(FIELD_MACH)->value.i);
    if (celsius) fieldEntry(FIELD_TEMP).setFloat(v, t, static_cast<float>(*celsius));
}

void Aircraft::deriveWind(uint32_t v, uint32_t t) {
    // Wind needs fresh TAS, heading, ground speed and track together.
    if (!freshField(FIELD_TAS, t) || !freshField(FIELD_HDG, t)) return;
    if (!speed.isSet() || !speed.isFresh(t) || !track.isSet() || !track.isFresh(t)) return;
    const int32_t tas = field(FIELD_TAS)->value.i;
    const float hdg = field(FIELD_HDG)->value.f;
    const float gs = speed.value;
    const float trk = track.value;
    WindMemo& memo = windMemo;
    const uint32_t hdgBits = floatBits(hdg), gsBits = floatBits(gs), trkBits = floatBits(trk);
    if (!memo.valid || memo.tas != tas || memo.hdgBits != hdgBits || memo.gsBits != gsBits ||
        memo.trkBits != trkBits) {
        // The memo is reset with derived false before computing, so inputs that give no wind are
        // remembered too, and an identical next message returns without the trigonometry.
        memo = WindMemo{true, false, tas, hdgBits, gsBits, trkBits, 0, 0};
        const WindVectors vectors{static_cast<double>(tas), gs, trk, hdg};
        const std::optional<double> speed = windSpeed(vectors, kAircraftWindRounding);
        if (!speed) return;
        memo.derived = true;
        memo.speed = static_cast<int32_t>(*speed);
        memo.direction = windDirection(vectors, kAircraftWindRounding);
    }
    // With unchanged inputs, both fields are written again and their times refreshed.
    if (!memo.derived) return;
    fieldEntry(FIELD_WS).setInt(v, t, memo.speed);
    fieldEntry(FIELD_WD).setInt(v, t, memo.direction);
}

// Clears what clients see for the closed flight but keeps the record. firstSeen, the detail fields
// and the averages stay. firstSeenVersion 0 stops F from being sent, because no epoch is below 0.
// isRemove and isHide are left for update() to read.
void Aircraft::resetAfterExpiry() {
    for (TimedValue<float>* cell :
         {&track, &altitude, &speed, &vspeed, &azimuth, &distance, &lat, &lon, &trackAmendment})
        cell->reset();
    for (TimedValue<uint8_t>* cell : {&onGround, &adsb, &isMlat}) cell->reset();
    squawk.reset();
    signalLevel.reset();
    count.reset();
    lastSeen.reset();
    for (TimedString* cell : {&route, &callsign, &sourceLabel, &countryFlag, &modesCountry}) cell->reset();
    firstSeenVersion = 0;
    history.clear();
    infoFields.clear();
    flightId = 0;
    flightOpen = false;
    flight.clearKeepingCallsign();
}
