/*
 * Looks up an aircraft's stored facts by its six-digit hex Mode S address, and adds a row for it
 * when the file lacks it and may be written. For a known aircraft, getAircraftInfo's select feeds
 * readStoredAircraft, which copies each non-empty column into the info by position. It adds photo
 * and silhouette URLs only when a matching file exists on disk, and addSeenCount then adds the
 * visit count. For an unknown aircraft, insertAircraft adds the row with the country derived from
 * the address.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/aircraft/FieldMnemonic.h"
#include "core/filter/IcaoCountryTable.h"
#include "database/BaseStationDb.h"
#include "database/PhotoLocator.h"

namespace {
// These are the web paths put in the info; the disk directories searched come from the
// configuration, and only the file name is shared.
const char* const kPhotoPath = "/img/aircrafts";
const char* const kSilhouettePath = "/img/silhouettes";
// Columns after AircraftID; a column's info field id is its position among these.
constexpr int kInfoColumns = 19;

// A name taken from the database becomes part of a file path: one plain file name only.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A file-system error while checking counts as absent.
bool isRegularFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A NULL column gives an empty string, so callers treat NULL and "" alike; the byte count takes
// the text whole, even past an embedded zero byte.
std::string columnText(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
}
}  // namespace

std::string BaseStationDb::modeSText(uint32_t icao) {
    char text[8];
    // Only the low 24 bits are printed, as six uppercase hex digits with leading zeros: 0x4CA123
    // gives "4CA123" and 0x123 gives "000123", which fits the 8-byte buffer with its terminator.
    std::snprintf(text, sizeof text, "%06X", icao & 0xFFFFFFu);
    return text;
}

std::string BaseStationDb::findPhoto(const std::string& name) const {
    // A PhotoLocator, when set, supplies the directory; otherwise the configuration's is read
    // directly.
    const std::string& directory = photoLocator ? photoLocator->picturesDir() : configuration.picturesDir;
    if (directory.empty() || !plainFileName(name)) return std::string();
    if (!isRegularFile(directory + "/" + name + ".jpg")) return std::string();
    return std::string(kPhotoPath) + "/" + name + ".jpg";
}

std::string BaseStationDb::findSilhouette(const std::string& typeCode) const {
    const std::string& directory = configuration.silhouettesDir;
    if (directory.empty() || !plainFileName(typeCode)) return std::string();
    if (!isRegularFile(directory + "/" + typeCode + ".bmp")) return std::string();
    return std::string(kSilhouettePath) + "/" + typeCode + ".bmp";
}

void BaseStationDb::readStoredAircraft(sqlite3_stmt* row, uint32_t icao, AircraftInfo& info) {
    const bool withPictures = !configuration.picturesDir.empty();
    for (int column = 1; column <= kInfoColumns; ++column) {
        // Columns 1 to 19 give field ids 0 to 18, so the SELECT's order after AircraftID must
        // follow the field ids: column 3, Registration, becomes id 2.
        const unsigned id = static_cast<unsigned>(column - 1);
        const std::string text = columnText(row, column);
        // The look-up runs even for an empty registration: findPhoto rejects the empty name, and
        // the Mode S text is tried next, e.g. "4CA123.jpg".
        if (id == INFO_REGISTRATION && withPictures) {
            std::string photo = findPhoto(text);
            // The address 0 is no aircraft's name.
            if (photo.empty() && icao != 0) photo = findPhoto(modeSText(icao));
            if (!photo.empty()) info[INFO_PHOTO_URL] = photo;
        }
        // Empty and NULL columns leave the field unset instead of storing "".
        if (text.empty()) continue;
        info[id] = text;
        if (id == INFO_ICAO_TYPE_CODE) {
            const std::string silhouette = findSilhouette(text);
            if (!silhouette.empty()) info[INFO_SILHOUETTE_URL] = silhouette;
        }
    }
}

// The seen number counts the current visit too: two earlier Flights rows give "3". On failure
// INFO_SEEN stays unset, but the stored facts are still returned.
void BaseStationDb::addSeenCount(int64_t aircraftId, AircraftInfo& info) {
    try {
        DbStatement count(*this, "SELECT COUNT(FlightID) FROM Flights WHERE AircraftID=?;");
        sqlite3_bind_int64(count.get(), 1, aircraftId);
        if (count.step() != SQLITE_ROW) {
            logError("Error get seen number");
            throw BaseStationDbException("Error get seen number");
        }
        info[INFO_SEEN] = std::to_string(sqlite3_column_int64(count.get(), 0) + 1);
    } catch (const BaseStationDbException&) {
        // Logged where it arose; the other facts still count.
    }
}

int64_t BaseStationDb::selectAircraftId(const std::string& modeS) {
    DbStatement select(*this, "SELECT AircraftID FROM Aircraft WHERE ModeS = ? LIMIT 1;");
    sqlite3_bind_text(select.get(), 1, modeS.data(), static_cast<int>(modeS.size()), SQLITE_TRANSIENT);
    if (select.step() != SQLITE_ROW) {
        const std::string message = "getAircraftInfo() Can't find aircraft " + modeS;
        logError(message);
        throw BaseStationDbException(message);
    }
    return sqlite3_column_int64(select.get(), 0);
}

int64_t BaseStationDb::insertAircraft(uint32_t icao, const std::string& country) {
    const std::string modeS = modeSText(icao);
    {
        // Without a country the country columns are left out rather than bound empty. INSERT OR
        // IGNORE turns a conflicting row into no change instead of an error, which the check after
        // this block handles.
        DbStatement insert(
            *this, country.empty()
                       ? "INSERT OR IGNORE INTO Aircraft (ModeS, FirstCreated, LastModified) VALUES (?, "
                         "datetime(), datetime());"
                       : "INSERT OR IGNORE INTO Aircraft (ModeS, ModeSCountry, Country, FirstCreated, "
                         "LastModified) VALUES (?, ?, ?, datetime(), datetime());");
        sqlite3_bind_text(insert.get(), 1, modeS.data(), static_cast<int>(modeS.size()), SQLITE_TRANSIENT);
        if (!country.empty()) {
            sqlite3_bind_text(insert.get(), 2, country.data(), static_cast<int>(country.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.get(), 3, country.data(), static_cast<int>(country.size()),
                              SQLITE_TRANSIENT);
        }
        insert.step();
    }
    // An ignored insert leaves the last row id of some earlier insert, maybe of another
    // table: the row that is there is looked up instead.
    if (sqlite3_changes(db) == 1) return lastInsertRowId();
    return selectAircraftId(modeS);
}

// aircraftId is set only when a row is found or inserted; for an unknown aircraft on a read-only
// file the result is null and aircraftId is left as it was.
std::unique_ptr<AircraftInfo> BaseStationDb::getAircraftInfo(uint32_t icao, int64_t& aircraftId) {
    requireOpen();
    const std::string modeS = modeSText(icao);
    auto info = std::make_unique<AircraftInfo>();
    bool known = false;
    {
        DbStatement select(
            *this,
            "SELECT AircraftID,ModeSCountry,Country,Registration,Manufacturer,ICAOTypeCode,Type,SerialNo,"
            "PopularName,GenericName,AircraftClass,Engines,OwnershipStatus,RegisteredOwners,MTOW,"
            "YearBuilt,UserNotes,UserTag,InfoUrl,OperatorFlagCode FROM Aircraft WHERE ModeS = ? LIMIT 1;");
        sqlite3_bind_text(select.get(), 1, modeS.data(), static_cast<int>(modeS.size()), SQLITE_TRANSIENT);
        if (select.step() == SQLITE_ROW) {
            known = true;
            aircraftId = sqlite3_column_int64(select.get(), 0);
            readStoredAircraft(select.get(), icao, *info);
        }
    }
    if (known) {
        addSeenCount(aircraftId, *info);
        return info;
    }
    if (readOnly) return nullptr;
    const std::string country = icaoCountryName(icao);
    aircraftId = insertAircraft(icao, country);
    // Country and a seen count of 1 are filled only when the address maps to a country; otherwise
    // the new aircraft's info comes back empty.
    if (!country.empty()) {
        (*info)[INFO_MODES_COUNTRY] = country;
        (*info)[INFO_COUNTRY] = country;
        (*info)[INFO_SEEN] = "1";
    }
    return info;
}
