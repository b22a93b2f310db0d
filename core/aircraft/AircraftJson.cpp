/*
 * Turns an aircraft's changed values into JSON in two steps. collect() walks one aircraft and
 * appends to flat arrays: a (key, kind) member for each value sent, a 32-bit value for kinds that
 * carry one, length-prefixed text in chars, track points, and finally an Object recording each
 * array's range. toTree() and appendTo() render into a property tree, and writeText() into a text
 * writer, both walking members and values in step. A batch holds many aircraft and is reused after
 * clear(); toJson() builds a one-aircraft batch.
 */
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
    // Built on first use and never changed, so the c_str() pointers handed out stay valid.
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
// Must follow the enum's order, since a NamedKey indexes its own text here.
const char* const kNamedKeyTexts[kNamedKeys] = {
    "SQ", "A", "S",  "V",  "T",  "AZ",    "D", "G", "LA",    "LO",   "SID", "C",   "AB", "L",
    "F",  "Z", "CS", "FR", "MC", "FSYNC", "R", "Y", "TRACK", "MLAT", "TAM", "CFL", "I",
};
// Key numbers run from the 27 named keys, to one per field id, to one per fact id; the assertion
// below keeps the last within a byte.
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
    // Example: with 27 named keys, key 30 is field id 3's key.
    if (key < kFieldKeysFrom) return kNamedKeyTexts[key];
    if (key < kInfoKeysFrom) return fieldSource(key - kFieldKeysFrom)->key;
    return infoKeys()[key - kInfoKeysFrom].c_str();
}

// Floats travel through values as their bit patterns; bitsFloat() restores them exactly.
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

// Sent plainly when the value was ever written (version not 0) and changed after the client's
// epoch; a client at epoch 0 gets every written value.
template <typename Cell>
bool sendsPlain(const Cell& cell, uint32_t clientEpoch) {
    return cell.version != 0 && clientEpoch < cell.version;
}

// The hex digits of a full 32-bit value, the most hexChars() writes.
constexpr std::size_t kHexChars = 8;  // a 32-bit value
constexpr int kSquawkDigits = 4;
constexpr int kIcaoDigits = 6;

// Upper-case hexadecimal with at least `digits` digits, as "%0*X" writes it; returns the end.
char* hexChars(char* out, uint32_t value, int digits) {
    // Digits are produced lowest first into reversed, then padding goes out, then the digits in
    // order. 0x1A with 4 digits gives 001A; a value wider than digits is written whole.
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

// buffer holds kHexChars, which covers any 32-bit value at the 4 or 6 digits used here.
std::string hexText(uint32_t value, int digits) {
    char buffer[kHexChars];
    return std::string(buffer, hexChars(buffer, value, digits));
}

}  // namespace

std::string Aircraft::squawkText() const {
    // The stored value's hex digits: 0x7700 reads 7700.
    return hexText(static_cast<uint32_t>(squawk.value), kSquawkDigits);
}

std::string Aircraft::icaoText() const {
    return hexText(icao, kIcaoDigits);
}

void Aircraft::toJson(ptree& object, bool withTrack, uint32_t clientEpoch, uint32_t n, uint32_t now,
                      uint32_t trackSince) {
    AircraftJsonBatch batch;
    // When collect() finds nothing due, object is left untouched.
    if (batch.collect(*this, withTrack, clientEpoch, n, now, trackSince)) batch.toTree(0, object);
}

void AircraftJsonBatch::reserve(std::size_t aircraft, std::size_t trackPoints) {
    // About the members, values and text of an aircraft in flight with a few detail fields.
    constexpr std::size_t kMembersPerAircraft = 32;
    constexpr std::size_t kValuesPerAircraft = 24;
    constexpr std::size_t kCharsPerAircraft = 48;
    // Sized from per-aircraft estimates; only trackPoints is exact.
    objects.reserve(aircraft);
    members.reserve(aircraft * kMembersPerAircraft);
    values.reserve(aircraft * kValuesPerAircraft);
    chars.reserve(aircraft * kCharsPerAircraft);
    points.reserve(trackPoints);
}

void AircraftJsonBatch::clear() {
    // A full reload with every track can capture far more than the usual reply.
    constexpr std::size_t kKeptMembers = 400000;
    constexpr std::size_t kKeptValues = 300000;
    constexpr std::size_t kKeptPoints = 100000;
    constexpr std::size_t kKeptChars = 1 << 20;
    // Clears for reuse, then frees any array whose capacity passed its limit, so one large reply
    // does not keep that memory.
    members.clear();
    values.clear();
    objects.clear();
    points.clear();
    chars.clear();
    // Swapping with an empty container releases the storage, which clear() alone keeps.
    if (members.capacity() > kKeptMembers) std::vector<Member>().swap(members);
    if (values.capacity() > kKeptValues) std::vector<uint32_t>().swap(values);
    if (points.capacity() > kKeptPoints) std::vector<TrackPoint>().swap(points);
    if (chars.capacity() > kKeptChars) std::string().swap(chars);
}

// For kinds without a value: EMPTY, the booleans and TRACK.
void AircraftJsonBatch::add(uint8_t key, Kind kind) {
    members.push_back(Member{key, kind});
}

// values gets one entry per member of a kind that carries one; toTree() and writeText() pair them
// by counting, so the two pushes belong together.
void AircraftJsonBatch::add(uint8_t key, Kind kind, uint32_t value) {
    members.push_back(Member{key, kind});
    values.push_back(value);
}

void AircraftJsonBatch::addBool(uint8_t key, bool value) {
    add(key, value ? TRUE_BOOL : FALSE_BOOL);
}

void AircraftJsonBatch::addFloat(uint8_t key, float value) {
    add(key, FLOAT, floatBits(value));
}

// Stores a 4-byte size, then the bytes, and returns the offset of the size. Into an empty chars,
// "AB" goes at 0 and takes bytes 0 to 5; the next text starts at 6.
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
    // memcpy because a size can sit at any offset.
    std::memcpy(&size, chars.data() + at, sizeof size);
    return chars.data() + at + sizeof size;
}

// A value shown while it is current: stale once unconfirmed for longer than the freshness
// limit, and then sent empty so that clients which saw it drop it.
template <typename Cell>
void AircraftJsonBatch::tracked(uint8_t key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n,
                                uint32_t now) {
    // Staleness is marked once, at the counter n of the first request that finds the value old;
    // now 0 marks nothing. Marked at 9, a client at epoch 7 or 9 gets an empty member, and one at
    // 10 gets none.
    if (now != 0 && cell.version != 0 && now - cell.stamp > kFreshSeconds && cell.staleVersion == 0)
        cell.staleVersion = n;
    // A value sent plainly must also still be fresh; a stale one falls through to the empty
    // branch.
    if (sendsPlain(cell, clientEpoch) && cell.isFresh(now)) {
        // A FieldValue's union member is chosen by kind, and other cells by their value's type.
        if constexpr (std::is_same_v<Cell, FieldValue>) {
            if (kind == FLOAT) {
                addFloat(key, cell.value.f);
            } else if (kind == BOOL) {
                addBool(key, cell.value.b != 0);
            } else {
                add(key, kind, static_cast<uint32_t>(cell.value.i));
            }
        } else if constexpr (std::is_floating_point_v<decltype(cell.value)>) {
            addFloat(key, cell.value);
        } else {
            // Narrower values widen to 32 bits; signed ones keep their bits, and INT reads them
            // back signed.
            static_assert(sizeof cell.value <= sizeof(uint32_t), "a value holds 32 bits");
            if (kind == BOOL) {
                addBool(key, cell.value != 0);
            } else {
                add(key, kind, static_cast<uint32_t>(cell.value));
            }
        }
    } else if (cell.staleVersion != 0 && clientEpoch <= cell.staleVersion) {
        add(key, EMPTY);
    }
}

// Member order here is output order. Returns false, adding nothing, when no value is due; the
// address goes in only after that test, so an unchanged aircraft produces no object.
bool AircraftJsonBatch::collect(Aircraft& a, bool withTrack, uint32_t c, uint32_t n, uint32_t now,
                                uint32_t trackSince) {
    const auto memberBegin = static_cast<uint32_t>(members.size());
    const auto valueBegin = static_cast<uint32_t>(values.size());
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
    if (sendsPlain(a.adsb, c)) addBool(KEY_AB, a.adsb.value != 0);
    tracked(KEY_L, a.signalLevel, INT, c, n, now);
    // F follows firstSeenVersion rather than a cell's version.
    if (c < a.firstSeenVersion) add(KEY_F, UINT, a.firstSeen);
    if (sendsPlain(a.lastSeen, c)) add(KEY_Z, UINT, a.lastSeen.value);
    if (sendsPlain(a.callsign, c)) addText(KEY_CS, TEXT, a.callsign.value);
    if (sendsPlain(a.route, c)) addText(KEY_FR, TEXT, a.route.value);

    // Database fact 0 shares its key with the country row below: one member, the later value.
    std::size_t countryValue = SIZE_MAX;
    for (const auto& entry : a.infoFields) {
        if (entry.first >= kInfoFieldCount || !sendsPlain(entry.second, c)) continue;
        // values.size() before addText() is the index this fact's value takes, kept so
        // modesCountry can overwrite it.
        if (entry.first == INFO_MODES_COUNTRY) countryValue = values.size();
        addText(infoKey(entry.first), TEXT, entry.second.value);
    }
    // Fields go in id order; types other than float, byte and int are not sent, and a byte field
    // goes out as a boolean.
    for (unsigned id = 0; id < kFieldCount; ++id) {
        FieldValue* f = a.field(id);
        if (f == nullptr) continue;
        if (f->type != FieldValue::FLOAT && f->type != FieldValue::BYTE && f->type != FieldValue::INT)
            continue;
        const Kind kind = f->type == FieldValue::FLOAT ? FLOAT : f->type == FieldValue::BYTE ? BOOL : INT;
        tracked(fieldKey(id), *f, kind, c, n, now);
    }
    // A client that has data (epoch not 0) from before the track's reset is told to drop its
    // track.
    if (c != 0 && c < a.history.resetVersion) addBool(KEY_FSYNC, true);
    if (sendsPlain(a.isRemove, c)) addBool(KEY_R, a.isRemove.value != 0);
    if (sendsPlain(a.isHide, c)) addBool(KEY_Y, a.isHide.value != 0);
    if (withTrack) addTrack(a.history, trackSince);
    if (sendsPlain(a.isMlat, c)) addBool(KEY_MLAT, a.isMlat.value != 0);
    if (sendsPlain(a.trackAmendment, c)) addFloat(KEY_TAM, a.trackAmendment.value);
    if (sendsPlain(a.countryFlag, c)) addText(KEY_CFL, FLAG, a.countryFlag.value);
    if (sendsPlain(a.modesCountry, c)) {
        if (countryValue != SIZE_MAX) {
            // The replaced text stays in chars unused, and the member keeps its place among the
            // facts.
            values[countryValue] = stored(a.modesCountry.value);
        } else {
            addText(KEY_MC, TEXT, a.modesCountry.value);
        }
    }

    // Nothing due leaves members, values, chars and points as before, since texts and points are
    // added only together with their member.
    if (members.size() == memberBegin) return false;
    add(KEY_I, ICAO, a.icao);
    objects.push_back(Object{memberBegin, static_cast<uint32_t>(members.size()), valueBegin, pointBegin,
                             static_cast<uint32_t>(points.size())});
    return true;
}

// trackSince 0 takes every point, otherwise only points from that version on; the member is added
// only when a point was.
void AircraftJsonBatch::addTrack(const AircraftTrack& history, uint32_t trackSince) {
    const std::size_t first = points.size();
    history.forEachPoint([&](const TrackPoint& p) {
        if (trackSince == 0 || p.version >= trackSince) points.push_back(p);
    });
    if (points.size() > first) add(KEY_TRACK, TRACK);
}

void AircraftJsonBatch::writeMember(const Member& m, uint32_t value, const Object& o, ptree& out) const {
    using namespace jsontree;
    // value is the member's entry in values, or 0 for kinds without one.
    const char* key = keyText(m.key);
    uint32_t size = 0;
    switch (m.kind) {
        case EMPTY:
            appendNode(out, key);
            break;
        case FALSE_BOOL:
        case TRUE_BOOL:
            appendLeaf(out, key, boolText(m.kind == TRUE_BOOL));
            break;
        case TRACK:
            // Writes the object's points in place of a keyed value.
            putTrackPoints(out, points.data() + o.pointBegin, points.data() + o.pointEnd);
            break;
        case FLOAT:
            appendLeaf(out, key, floatText(bitsFloat(value)));
            break;
        case INT:
            appendLeaf(out, key, std::to_string(static_cast<int32_t>(value)));
            break;
        case UINT:
            appendLeaf(out, key, std::to_string(value));
            break;
        case TEXT: {
            const char* text = textAt(value, size);
            appendLeaf(out, key, std::string(text, size));
            break;
        }
        case FLAG: {
            const char* text = textAt(value, size);
            // The stored text is appended to kFlagsPath.
            appendLeaf(out, key, kFlagsPath + std::string(text, size));
            break;
        }
        case SQUAWK:
            appendLeaf(out, key, hexText(value, kSquawkDigits));
            break;
        case ICAO:
            appendLeaf(out, key, hexText(value, kIcaoDigits));
            break;
        case BOOL:  // never kept
            break;
    }
}

void AircraftJsonBatch::toTree(std::size_t i, ptree& out) const {
    const Object& o = objects[i];
    // v advances only for kinds with a value, which keeps it in step with values from
    // o.valueBegin.
    uint32_t v = o.valueBegin;
    for (std::size_t m = o.memberBegin; m < o.memberEnd; ++m)
        writeMember(members[m], hasValue(members[m].kind) ? values[v++] : 0, o, out);
}

void AircraftJsonBatch::appendTo(ptree& array) const {
    // One array element per collected aircraft, in collect() order.
    for (std::size_t i = 0; i < objects.size(); ++i) toTree(i, jsontree::appendElement(array));
}

void AircraftJsonBatch::writeValue(const Member& m, uint32_t value, const Object& o,
                                   jsontext::TextWriter& out) const {
    // Numeric kinds format into number, and written() passes on the used length.
    char number[jsontree::kNumberChars];
    const auto written = [&](const char* end) { out.value(number, static_cast<std::size_t>(end - number)); };
    uint32_t size = 0;
    switch (m.kind) {
        case EMPTY:
            // EMPTY goes out as an empty string value.
            out.value("", 0);
            break;
        case FALSE_BOOL:
            out.value("false", 5);
            break;
        case TRUE_BOOL:
            out.value("true", 4);
            break;
        case TRACK:
            writeTrackPoints(out, points.data() + o.pointBegin, points.data() + o.pointEnd);
            break;
        case FLOAT:
            written(jsontree::floatChars(number, bitsFloat(value)));
            break;
        case INT:
            written(std::to_chars(number, number + sizeof number, static_cast<int32_t>(value)).ptr);
            break;
        case UINT:
            written(std::to_chars(number, number + sizeof number, value).ptr);
            break;
        case TEXT: {
            const char* text = textAt(value, size);
            out.value(text, size);
            break;
        }
        case FLAG: {
            const char* text = textAt(value, size);
            // Written as two parts, the path then the text, without joining them first.
            out.value(kFlagsPath, sizeof kFlagsPath - 1, text, size);
            break;
        }
        case SQUAWK:
            written(hexChars(number, value, kSquawkDigits));
            break;
        case ICAO:
            written(hexChars(number, value, kIcaoDigits));
            break;
        case BOOL:  // never kept
            break;
    }
}

// Fixed byte guesses per member, point and object, plus the stored text, which includes each
// text's 4-byte size.
std::size_t AircraftJsonBatch::textSizeGuess() const {
    // A member's key, quotes, colon, comma and number; a track point's three numbers; an
    // object's braces and comma.
    constexpr std::size_t kMemberBytes = 24;
    constexpr std::size_t kPointBytes = 40;
    constexpr std::size_t kObjectBytes = 4;
    return members.size() * kMemberBytes + chars.size() + points.size() * kPointBytes +
           objects.size() * kObjectBytes;
}

// Objects are joined by commas with no enclosing brackets, and member keys come from keyText().
void AircraftJsonBatch::writeText(jsontext::TextWriter& out) const {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Object& o = objects[i];
        if (i != 0) out.put(',');
        out.put('{');
        uint32_t v = o.valueBegin;
        for (std::size_t m = o.memberBegin; m < o.memberEnd; ++m) {
            const Member& member = members[m];
            if (m != o.memberBegin) out.put(',');
            out.key(keyText(member.key));
            writeValue(member, hasValue(member.kind) ? values[v++] : 0, o, out);
        }
        out.put('}');
    }
}
