#include "core/aircraft/AircraftJson.h"

#include <array>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/JsonTree.h"
#include "core/aircraft/Aircraft.h"

using boost::property_tree::ptree;

namespace {

// The keys of the database facts, made once: the member records keep plain pointers.
const std::array<std::string, kInfoFieldCount>& infoKeys() {
    static const std::array<std::string, kInfoFieldCount> keys = [] {
        std::array<std::string, kInfoFieldCount> k;
        for (unsigned id = 0; id < kInfoFieldCount; ++id) k[id] = infoFieldMnemonic(id);
        return k;
    }();
    return keys;
}

template <typename Cell>
bool sendsPlain(const Cell& cell, uint32_t clientEpoch) {
    return cell.version != 0 && clientEpoch < cell.version;
}

std::string hexText(uint32_t value, const char* format) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string Aircraft::squawkText() const {
    return hexText(static_cast<uint32_t>(squawk.value), "%04X");
}

std::string Aircraft::icaoText() const {
    return hexText(icao, "%06X");
}

void Aircraft::toJson(ptree& object, bool withTrack, uint32_t clientEpoch, uint32_t n, uint32_t now,
                      uint32_t trackSince) {
    AircraftJsonBatch batch;
    if (batch.collect(*this, withTrack, clientEpoch, n, now, trackSince)) batch.toTree(0, object);
}

void AircraftJsonBatch::reserve(std::size_t aircraft, std::size_t trackPoints) {
    objects.reserve(aircraft);
    // About the members of an aircraft in flight with a few detail fields.
    members.reserve(aircraft * 24);
    points.reserve(trackPoints);
}

void AircraftJsonBatch::clear() {
    // A full reload with every track can capture far more than the usual reply.
    constexpr std::size_t kKeptMembers = 200000;
    constexpr std::size_t kKeptPoints = 100000;
    members.clear();
    objects.clear();
    points.clear();
    if (members.capacity() > kKeptMembers) std::vector<Member>().swap(members);
    if (points.capacity() > kKeptPoints) std::vector<TrackPoint>().swap(points);
}

AircraftJsonBatch::Member& AircraftJsonBatch::add(const char* key, Kind kind) {
    members.push_back(Member{key, kind, 0.0f, 0, std::string()});
    return members.back();
}

// A value shown while it is current: stale once unconfirmed for longer than the freshness
// limit, and then sent empty so that clients which saw it drop it.
template <typename Cell>
void AircraftJsonBatch::tracked(const char* key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n,
                                uint32_t now) {
    if (now != 0 && cell.version != 0 && now - cell.stamp > kFreshSeconds && cell.staleVersion == 0)
        cell.staleVersion = n;
    if (sendsPlain(cell, clientEpoch) && cell.isFresh(now)) {
        Member& m = add(key, kind);
        if constexpr (std::is_same_v<Cell, FieldValue>) {
            if (kind == FLOAT) {
                m.f = cell.value.f;
            } else {
                m.i = kind == BOOL ? cell.value.b != 0 : cell.value.i;
            }
        } else if constexpr (std::is_floating_point_v<decltype(cell.value)>) {
            m.f = cell.value;
        } else {
            m.i = kind == BOOL ? cell.value != 0 : static_cast<int64_t>(cell.value);
        }
    } else if (cell.staleVersion != 0 && clientEpoch <= cell.staleVersion) {
        add(key, EMPTY);
    }
}

bool AircraftJsonBatch::collect(Aircraft& a, bool withTrack, uint32_t c, uint32_t n, uint32_t now,
                                uint32_t trackSince) {
    const Object start{members.size(), 0, points.size(), 0};

    if (sendsPlain(a.squawk, c)) add("SQ", SQUAWK).i = a.squawk.value;
    tracked("A", a.altitude, FLOAT, c, n, now);
    tracked("S", a.speed, FLOAT, c, n, now);
    tracked("V", a.vspeed, FLOAT, c, n, now);
    tracked("T", a.track, FLOAT, c, n, now);
    tracked("AZ", a.azimuth, FLOAT, c, n, now);
    tracked("D", a.distance, FLOAT, c, n, now);
    tracked("G", a.onGround, BOOL, c, n, now);
    tracked("LA", a.lat, FLOAT, c, n, now);
    tracked("LO", a.lon, FLOAT, c, n, now);
    if (sendsPlain(a.sourceLabel, c) && a.sourceLabel.isFresh(now))
        add("SID", TEXT).text = a.sourceLabel.value;
    if (sendsPlain(a.count, c)) add("C", INT).i = a.count.value;
    if (sendsPlain(a.adsb, c)) add("AB", BOOL).i = a.adsb.value != 0;
    tracked("L", a.signalLevel, INT, c, n, now);
    if (c < a.firstSeenVersion) add("F", INT).i = a.firstSeen;
    if (sendsPlain(a.lastSeen, c)) add("Z", INT).i = a.lastSeen.value;
    if (sendsPlain(a.callsign, c)) add("CS", TEXT).text = a.callsign.value;
    if (sendsPlain(a.route, c)) add("FR", TEXT).text = a.route.value;

    // Database fact 0 shares its key with the country row below: one member, the later value.
    std::size_t countryMember = SIZE_MAX;
    for (const auto& entry : a.infoFields) {
        if (entry.first >= kInfoFieldCount || !sendsPlain(entry.second, c)) continue;
        if (entry.first == INFO_MODES_COUNTRY) countryMember = members.size();
        add(infoKeys()[entry.first].c_str(), TEXT).text = entry.second.value;
    }
    for (unsigned id = 0; id < kFieldCount; ++id) {
        FieldValue* f = a.field(id);
        if (f == nullptr) continue;
        if (f->type != FieldValue::FLOAT && f->type != FieldValue::BYTE && f->type != FieldValue::INT)
            continue;
        const Kind kind = f->type == FieldValue::FLOAT ? FLOAT : f->type == FieldValue::BYTE ? BOOL : INT;
        tracked(fieldSource(id)->key, *f, kind, c, n, now);
    }
    if (c != 0 && c < a.history.resetVersion) add("FSYNC", BOOL).i = 1;
    if (sendsPlain(a.isRemove, c)) add("R", BOOL).i = a.isRemove.value != 0;
    if (sendsPlain(a.isHide, c)) add("Y", BOOL).i = a.isHide.value != 0;
    if (withTrack) addTrack(a.history, trackSince);
    if (sendsPlain(a.isMlat, c)) add("MLAT", BOOL).i = a.isMlat.value != 0;
    if (sendsPlain(a.trackAmendment, c)) add("TAM", FLOAT).f = a.trackAmendment.value;
    if (sendsPlain(a.countryFlag, c)) add("CFL", FLAG).text = a.countryFlag.value;
    if (sendsPlain(a.modesCountry, c)) {
        if (countryMember != SIZE_MAX) {
            members[countryMember].text = a.modesCountry.value;
        } else {
            add("MC", TEXT).text = a.modesCountry.value;
        }
    }

    if (members.size() == start.memberBegin) return false;
    add("I", ICAO).i = a.icao;
    objects.push_back(Object{start.memberBegin, members.size(), start.pointBegin, points.size()});
    return true;
}

void AircraftJsonBatch::addTrack(const AircraftTrack& history, uint32_t trackSince) {
    const std::size_t first = points.size();
    history.forEachPoint([&](const TrackPoint& p) {
        if (trackSince == 0 || p.version >= trackSince) points.push_back(p);
    });
    if (points.size() > first) add("TRACK", TRACK);
}

void AircraftJsonBatch::writeMember(const Member& m, const Object& o, ptree& out) const {
    using namespace jsontree;
    switch (m.kind) {
        case EMPTY:
            appendNode(out, m.key);
            break;
        case FLOAT:
            appendLeaf(out, m.key, floatText(m.f));
            break;
        case INT:
            appendLeaf(out, m.key, std::to_string(m.i));
            break;
        case BOOL:
            appendLeaf(out, m.key, boolText(m.i != 0));
            break;
        case TEXT:
            appendLeaf(out, m.key, m.text);
            break;
        case FLAG:
            appendLeaf(out, m.key, "/img/flags/" + m.text);
            break;
        case SQUAWK:
            appendLeaf(out, m.key, hexText(static_cast<uint32_t>(m.i), "%04X"));
            break;
        case ICAO:
            appendLeaf(out, m.key, hexText(static_cast<uint32_t>(m.i), "%06X"));
            break;
        case TRACK:
            putTrackPoints(out, points.data() + o.pointBegin, points.data() + o.pointEnd);
            break;
    }
}

void AircraftJsonBatch::toTree(std::size_t i, ptree& out) const {
    const Object& o = objects[i];
    for (std::size_t m = o.memberBegin; m < o.memberEnd; ++m) writeMember(members[m], o, out);
}

void AircraftJsonBatch::appendTo(ptree& array) const {
    for (std::size_t i = 0; i < objects.size(); ++i) toTree(i, jsontree::appendElement(array));
}
