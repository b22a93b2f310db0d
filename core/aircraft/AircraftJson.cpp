#include "core/aircraft/AircraftJson.h"

#include <array>
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/JsonText.h"
#include "core/JsonTree.h"
#include "core/aircraft/Aircraft.h"

using boost::property_tree::ptree;

namespace {

// The keys of the database facts, made once: tree members keep their addresses.
const std::array<std::string, kInfoFieldCount>& infoKeys() {
    static const std::array<std::string, kInfoFieldCount> keys = [] {
        std::array<std::string, kInfoFieldCount> k;
        for (unsigned id = 0; id < kInfoFieldCount; ++id) k[id] = infoFieldMnemonic(id);
        return k;
    }();
    return keys;
}

// Member keys by number: these, then the detail fields' keys by field id, then the database
// facts' keys by fact id.
enum NamedKey : uint8_t {
    KEY_SQ,
    KEY_A,
    KEY_S,
    KEY_V,
    KEY_T,
    KEY_AZ,
    KEY_D,
    KEY_G,
    KEY_LA,
    KEY_LO,
    KEY_SID,
    KEY_C,
    KEY_AB,
    KEY_L,
    KEY_F,
    KEY_Z,
    KEY_CS,
    KEY_FR,
    KEY_MC,
    KEY_FSYNC,
    KEY_R,
    KEY_Y,
    KEY_TRACK,
    KEY_MLAT,
    KEY_TAM,
    KEY_CFL,
    KEY_I,
    kNamedKeys
};
const char* const kNamedKeyTexts[kNamedKeys] = {
    "SQ", "A", "S",  "V",  "T",  "AZ",    "D", "G", "LA",    "LO",   "SID", "C",   "AB", "L",
    "F",  "Z", "CS", "FR", "MC", "FSYNC", "R", "Y", "TRACK", "MLAT", "TAM", "CFL", "I",
};
constexpr unsigned kFieldKeysFrom = kNamedKeys;
constexpr unsigned kInfoKeysFrom = kFieldKeysFrom + kFieldCount;
static_assert(kInfoKeysFrom + kInfoFieldCount <= 256, "a key's number takes one byte");

uint8_t fieldKey(unsigned id) {
    return static_cast<uint8_t>(kFieldKeysFrom + id);
}
uint8_t infoKey(unsigned id) {
    return static_cast<uint8_t>(kInfoKeysFrom + id);
}

// Always the same address for a key, as the tree's prepared members want.
const char* keyText(uint8_t key) {
    if (key < kFieldKeysFrom) return kNamedKeyTexts[key];
    if (key < kInfoKeysFrom) return fieldSource(key - kFieldKeysFrom)->key;
    return infoKeys()[key - kInfoKeysFrom].c_str();
}

uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
float bitsFloat(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Where the page finds a country's flag.
constexpr char kFlagsPath[] = "/img/flags/";

template <typename Cell>
bool sendsPlain(const Cell& cell, uint32_t clientEpoch) {
    return cell.version != 0 && clientEpoch < cell.version;
}

constexpr std::size_t kHexChars = 8;  // a 32-bit value
constexpr int kSquawkDigits = 4;
constexpr int kIcaoDigits = 6;

// Upper-case hexadecimal with at least `digits` digits, as "%0*X" writes it; returns the end.
char* hexChars(char* out, uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char reversed[kHexChars];
    int n = 0;
    do {
        reversed[n++] = kDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    for (int pad = digits - n; pad > 0; --pad) *out++ = '0';
    while (n > 0) *out++ = reversed[--n];
    return out;
}

std::string hexText(uint32_t value, int digits) {
    char buffer[kHexChars];
    return std::string(buffer, hexChars(buffer, value, digits));
}

}  // namespace

std::string Aircraft::squawkText() const {
    return hexText(static_cast<uint32_t>(squawk.value), kSquawkDigits);
}

std::string Aircraft::icaoText() const {
    return hexText(icao, kIcaoDigits);
}

void Aircraft::toJson(ptree& object, bool withTrack, uint32_t clientEpoch, uint32_t n, uint32_t now,
                      uint32_t trackSince) {
    AircraftJsonBatch batch;
    if (batch.collect(*this, withTrack, clientEpoch, n, now, trackSince)) batch.toTree(0, object);
}

void AircraftJsonBatch::reserve(std::size_t aircraft, std::size_t trackPoints) {
    // About the members and text of an aircraft in flight with a few detail fields.
    constexpr std::size_t kMembersPerAircraft = 24;
    constexpr std::size_t kCharsPerAircraft = 48;
    objects.reserve(aircraft);
    members.reserve(aircraft * kMembersPerAircraft);
    chars.reserve(aircraft * kCharsPerAircraft);
    points.reserve(trackPoints);
}

void AircraftJsonBatch::clear() {
    // A full reload with every track can capture far more than the usual reply.
    constexpr std::size_t kKeptMembers = 200000;
    constexpr std::size_t kKeptPoints = 100000;
    constexpr std::size_t kKeptChars = 1 << 20;
    members.clear();
    objects.clear();
    points.clear();
    chars.clear();
    if (members.capacity() > kKeptMembers) std::vector<Member>().swap(members);
    if (points.capacity() > kKeptPoints) std::vector<TrackPoint>().swap(points);
    if (chars.capacity() > kKeptChars) std::string().swap(chars);
}

void AircraftJsonBatch::add(uint8_t key, Kind kind, uint32_t value) {
    members.push_back(Member{key, kind, value});
}

void AircraftJsonBatch::addFloat(uint8_t key, float value) {
    add(key, FLOAT, floatBits(value));
}

uint32_t AircraftJsonBatch::stored(const std::string& text) {
    const auto at = static_cast<uint32_t>(chars.size());
    const auto size = static_cast<uint32_t>(text.size());
    chars.append(reinterpret_cast<const char*>(&size), sizeof size);
    chars.append(text);
    return at;
}

void AircraftJsonBatch::addText(uint8_t key, Kind kind, const std::string& text) {
    add(key, kind, stored(text));
}

const char* AircraftJsonBatch::textAt(uint32_t at, uint32_t& size) const {
    std::memcpy(&size, chars.data() + at, sizeof size);
    return chars.data() + at + sizeof size;
}

// A value shown while it is current: stale once unconfirmed for longer than the freshness
// limit, and then sent empty so that clients which saw it drop it.
template <typename Cell>
void AircraftJsonBatch::tracked(uint8_t key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n,
                                uint32_t now) {
    if (now != 0 && cell.version != 0 && now - cell.stamp > kFreshSeconds && cell.staleVersion == 0)
        cell.staleVersion = n;
    if (sendsPlain(cell, clientEpoch) && cell.isFresh(now)) {
        if constexpr (std::is_same_v<Cell, FieldValue>) {
            if (kind == FLOAT) {
                addFloat(key, cell.value.f);
            } else {
                add(key, kind, kind == BOOL ? cell.value.b != 0 : static_cast<uint32_t>(cell.value.i));
            }
        } else if constexpr (std::is_floating_point_v<decltype(cell.value)>) {
            addFloat(key, cell.value);
        } else {
            static_assert(sizeof cell.value <= sizeof(uint32_t), "a member holds 32 bits");
            add(key, kind, kind == BOOL ? cell.value != 0 : static_cast<uint32_t>(cell.value));
        }
    } else if (cell.staleVersion != 0 && clientEpoch <= cell.staleVersion) {
        add(key, EMPTY);
    }
}

bool AircraftJsonBatch::collect(Aircraft& a, bool withTrack, uint32_t c, uint32_t n, uint32_t now,
                                uint32_t trackSince) {
    const auto memberBegin = static_cast<uint32_t>(members.size());
    const auto pointBegin = static_cast<uint32_t>(points.size());

    if (sendsPlain(a.squawk, c)) add(KEY_SQ, SQUAWK, static_cast<uint32_t>(a.squawk.value));
    tracked(KEY_A, a.altitude, FLOAT, c, n, now);
    tracked(KEY_S, a.speed, FLOAT, c, n, now);
    tracked(KEY_V, a.vspeed, FLOAT, c, n, now);
    tracked(KEY_T, a.track, FLOAT, c, n, now);
    tracked(KEY_AZ, a.azimuth, FLOAT, c, n, now);
    tracked(KEY_D, a.distance, FLOAT, c, n, now);
    tracked(KEY_G, a.onGround, BOOL, c, n, now);
    tracked(KEY_LA, a.lat, FLOAT, c, n, now);
    tracked(KEY_LO, a.lon, FLOAT, c, n, now);
    if (sendsPlain(a.sourceLabel, c) && a.sourceLabel.isFresh(now))
        addText(KEY_SID, TEXT, a.sourceLabel.value);
    if (sendsPlain(a.count, c)) add(KEY_C, INT, static_cast<uint32_t>(a.count.value));
    if (sendsPlain(a.adsb, c)) add(KEY_AB, BOOL, a.adsb.value != 0);
    tracked(KEY_L, a.signalLevel, INT, c, n, now);
    if (c < a.firstSeenVersion) add(KEY_F, UINT, a.firstSeen);
    if (sendsPlain(a.lastSeen, c)) add(KEY_Z, UINT, a.lastSeen.value);
    if (sendsPlain(a.callsign, c)) addText(KEY_CS, TEXT, a.callsign.value);
    if (sendsPlain(a.route, c)) addText(KEY_FR, TEXT, a.route.value);

    // Database fact 0 shares its key with the country row below: one member, the later value.
    std::size_t countryMember = SIZE_MAX;
    for (const auto& entry : a.infoFields) {
        if (entry.first >= kInfoFieldCount || !sendsPlain(entry.second, c)) continue;
        if (entry.first == INFO_MODES_COUNTRY) countryMember = members.size();
        addText(infoKey(entry.first), TEXT, entry.second.value);
    }
    for (unsigned id = 0; id < kFieldCount; ++id) {
        FieldValue* f = a.field(id);
        if (f == nullptr) continue;
        if (f->type != FieldValue::FLOAT && f->type != FieldValue::BYTE && f->type != FieldValue::INT)
            continue;
        const Kind kind = f->type == FieldValue::FLOAT ? FLOAT : f->type == FieldValue::BYTE ? BOOL : INT;
        tracked(fieldKey(id), *f, kind, c, n, now);
    }
    if (c != 0 && c < a.history.resetVersion) add(KEY_FSYNC, BOOL, 1);
    if (sendsPlain(a.isRemove, c)) add(KEY_R, BOOL, a.isRemove.value != 0);
    if (sendsPlain(a.isHide, c)) add(KEY_Y, BOOL, a.isHide.value != 0);
    if (withTrack) addTrack(a.history, trackSince);
    if (sendsPlain(a.isMlat, c)) add(KEY_MLAT, BOOL, a.isMlat.value != 0);
    if (sendsPlain(a.trackAmendment, c)) addFloat(KEY_TAM, a.trackAmendment.value);
    if (sendsPlain(a.countryFlag, c)) addText(KEY_CFL, FLAG, a.countryFlag.value);
    if (sendsPlain(a.modesCountry, c)) {
        if (countryMember != SIZE_MAX) {
            members[countryMember].value = stored(a.modesCountry.value);
        } else {
            addText(KEY_MC, TEXT, a.modesCountry.value);
        }
    }

    if (members.size() == memberBegin) return false;
    add(KEY_I, ICAO, a.icao);
    objects.push_back(Object{memberBegin, static_cast<uint32_t>(members.size()), pointBegin,
                             static_cast<uint32_t>(points.size())});
    return true;
}

void AircraftJsonBatch::addTrack(const AircraftTrack& history, uint32_t trackSince) {
    const std::size_t first = points.size();
    history.forEachPoint([&](const TrackPoint& p) {
        if (trackSince == 0 || p.version >= trackSince) points.push_back(p);
    });
    if (points.size() > first) add(KEY_TRACK, TRACK);
}

void AircraftJsonBatch::writeMember(const Member& m, const Object& o, ptree& out) const {
    using namespace jsontree;
    const char* key = keyText(m.key);
    uint32_t size = 0;
    switch (m.kind) {
        case EMPTY:
            appendNode(out, key);
            break;
        case FLOAT:
            appendLeaf(out, key, floatText(bitsFloat(m.value)));
            break;
        case INT:
            appendLeaf(out, key, std::to_string(static_cast<int32_t>(m.value)));
            break;
        case UINT:
            appendLeaf(out, key, std::to_string(m.value));
            break;
        case BOOL:
            appendLeaf(out, key, boolText(m.value != 0));
            break;
        case TEXT: {
            const char* text = textAt(m.value, size);
            appendLeaf(out, key, std::string(text, size));
            break;
        }
        case FLAG: {
            const char* text = textAt(m.value, size);
            appendLeaf(out, key, kFlagsPath + std::string(text, size));
            break;
        }
        case SQUAWK:
            appendLeaf(out, key, hexText(m.value, kSquawkDigits));
            break;
        case ICAO:
            appendLeaf(out, key, hexText(m.value, kIcaoDigits));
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

void AircraftJsonBatch::writeValue(const Member& m, const Object& o, jsontext::TextWriter& out) const {
    char number[jsontree::kNumberChars];
    const auto written = [&](const char* end) { out.value(number, static_cast<std::size_t>(end - number)); };
    uint32_t size = 0;
    switch (m.kind) {
        case EMPTY:
            out.value("", 0);
            break;
        case FLOAT:
            written(jsontree::floatChars(number, bitsFloat(m.value)));
            break;
        case INT:
            written(std::to_chars(number, number + sizeof number, static_cast<int32_t>(m.value)).ptr);
            break;
        case UINT:
            written(std::to_chars(number, number + sizeof number, m.value).ptr);
            break;
        case BOOL:
            if (m.value != 0) {
                out.value("true", 4);
            } else {
                out.value("false", 5);
            }
            break;
        case TEXT: {
            const char* text = textAt(m.value, size);
            out.value(text, size);
            break;
        }
        case FLAG: {
            const char* text = textAt(m.value, size);
            out.value(kFlagsPath, sizeof kFlagsPath - 1, text, size);
            break;
        }
        case SQUAWK:
            written(hexChars(number, m.value, kSquawkDigits));
            break;
        case ICAO:
            written(hexChars(number, m.value, kIcaoDigits));
            break;
        case TRACK:
            writeTrackPoints(out, points.data() + o.pointBegin, points.data() + o.pointEnd);
            break;
    }
}

void AircraftJsonBatch::writeText(jsontext::TextWriter& out) const {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Object& o = objects[i];
        if (i != 0) out.put(',');
        out.put('{');
        for (std::size_t m = o.memberBegin; m < o.memberEnd; ++m) {
            if (m != o.memberBegin) out.put(',');
            out.key(keyText(members[m].key));
            writeValue(members[m], o, out);
        }
        out.put('}');
    }
}
