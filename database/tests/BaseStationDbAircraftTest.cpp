/*
 * Tests getAircraftInfo of BaseStationDb on a file seeded with three Aircraft rows and three
 * flights. For a known address, it reads the stored facts into an AircraftInfo map, adds photo and
 * silhouette URLs when matching files exist, and adds a seen count. For an unknown address, it
 * inserts a row, with its block's country when there is one, and returns the row's AircraftID
 * through the out parameter. Other tests cover another writer inserting first, an insert that
 * stores nothing, and a seen count that fails.
 */
#include <gtest/gtest.h>

#include "core/aircraft/FieldMnemonic.h"
#include "core/filter/IcaoCountryTable.h"
#include "database/tests/DbTestSupport.h"

using dbtest::DbFixture;
using testsupport::SqlFile;
using testsupport::writeFile;

namespace {
// An address in no national block.
constexpr uint32_t kNoBlock = 0xFFFFF0;

// Seeds the database and points the configuration at empty pictures and silhouettes directories.
// Each test writes the files it needs before building its BaseStationDb.
class AircraftLookupTest : public DbFixture {
  protected:
    void SetUp() override {
        DbFixture::SetUp();
        SqlFile f(path);
        // Row 5 fills every column, row 6 has only an empty ICAO type code, and row 7 is address
        // 000000. Aircraft 5 has two flights, and aircraft 6 has one.
        f.exec(
            "INSERT INTO Aircraft "
            "(AircraftID,ModeS,ModeSCountry,Country,Registration,Manufacturer,ICAOTypeCode,Type,"
            "SerialNo,PopularName,GenericName,AircraftClass,Engines,OwnershipStatus,RegisteredOwners,MTOW,"
            "YearBuilt,"
            "UserNotes,UserTag,InfoUrl,OperatorFlagCode,FirstCreated,LastModified) VALUES "
            "(5,'4CA123','Ireland','Ireland','EI-ABC','Boeing','B738','','30001','737','Jet','L2J','2','"
            "Private',"
            "'Ryan','79000',2001,'note','TAG','http://x','RYR','x','x'),"
            "(6,'4CA124',NULL,NULL,NULL,NULL,'',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
            "NULL,NULL,"
            "'x','x'),"
            "(7,'000000',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
            "NULL,NULL,NULL,"
            "'x','x');"
            "INSERT INTO Flights (SessionID,AircraftID,StartTime) VALUES (1,5,'x'),(1,5,'x'),(1,6,'x');");
        pictures = dir.path("pictures");
        silhouettes = dir.path("silhouettes");
        mkdir(pictures.c_str(), 0755);
        mkdir(silhouettes.c_str(), 0755);
        app.configuration->picturesDir = pictures;
        app.configuration->silhouettesDir = silhouettes;
    }
    std::string pictures, silhouettes;
};
}  // namespace

TEST_F(AircraftLookupTest, KnownAircraftGivesEveryStoredFactWithPhotoSilhouetteAndSeenCount) {
    writeFile(pictures + "/EI-ABC.jpg", "jpeg");
    writeFile(silhouettes + "/B738.bmp", "BM");
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA123, id);
    ASSERT_TRUE(info);
    EXPECT_EQ(id, 5);
    // SEEN is the flight count plus one: aircraft 5 has two seeded flights, giving 3.
    const AircraftInfo expected = {{INFO_MODES_COUNTRY, "Ireland"},
                                   {INFO_COUNTRY, "Ireland"},
                                   {INFO_REGISTRATION, "EI-ABC"},
                                   {INFO_MANUFACTURER, "Boeing"},
                                   {INFO_ICAO_TYPE_CODE, "B738"},
                                   {INFO_SERIAL_NO, "30001"},
                                   {INFO_POPULAR_NAME, "737"},
                                   {INFO_GENERIC_NAME, "Jet"},
                                   {INFO_AIRCRAFT_CLASS, "L2J"},
                                   {INFO_ENGINES, "2"},
                                   {INFO_OWNERSHIP_STATUS, "Private"},
                                   {INFO_REGISTERED_OWNERS, "Ryan"},
                                   {INFO_MTOW, "79000"},
                                   {INFO_YEAR_BUILT, "2001"},
                                   {INFO_USER_NOTES, "note"},
                                   {INFO_USER_TAG, "TAG"},
                                   {INFO_INFO_URL, "http://x"},
                                   {INFO_OPERATOR_FLAG_CODE, "RYR"},
                                   {INFO_SEEN, "3"},
                                   {INFO_PHOTO_URL, "/img/aircrafts/EI-ABC.jpg"},
                                   {INFO_SILHOUETTE_URL, "/img/silhouettes/B738.bmp"}};
    EXPECT_EQ(*info, expected);  // the empty Type stores no entry
    // infoFieldMnemonic gives SEE for the seen field.
    EXPECT_EQ(infoFieldMnemonic(INFO_SEEN), "SEE");
}

TEST_F(AircraftLookupTest, PhotoFallsBackToTheModeSNameButNeverForAddressZero) {
    // Aircraft 6 has no registration, so its photo is found under its Mode S text, 4CA124.
    writeFile(pictures + "/4CA124.jpg", "jpeg");
    writeFile(pictures + "/000000.jpg", "jpeg");
    // Files named only by their extension must not match an empty registration or type code.
    writeFile(pictures + "/.jpg", "jpeg");
    writeFile(silhouettes + "/.bmp", "BM");
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA124, id);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (AircraftInfo{{INFO_PHOTO_URL, "/img/aircrafts/4CA124.jpg"}, {INFO_SEEN, "2"}}));
    // Address 0 matches row 7, yet gets no photo although 000000.jpg exists. It has no flights, so
    // seen is 1.
    auto zero = db.getAircraftInfo(0, id);
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, (AircraftInfo{{INFO_SEEN, "1"}}));
}

TEST_F(AircraftLookupTest, NoPicturesDirectoryNoPhotoAndDirectoriesAreNotFiles) {
    mkdir((pictures + "/EI-ABC.jpg").c_str(), 0755);  // a directory is no photograph
    // An empty silhouettes directory gives no silhouette, even though B738.bmp exists.
    app.configuration->silhouettesDir = "";
    writeFile(silhouettes + "/B738.bmp", "BM");
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA123, id);
    EXPECT_EQ(info->count(INFO_PHOTO_URL), 0u);
    EXPECT_EQ(info->count(INFO_SILHOUETTE_URL), 0u);
    // findPhoto returns an empty string for this name.
    EXPECT_EQ(db.findPhoto("../basestation"), "");
}

TEST_F(AircraftLookupTest, UnknownAircraftInsideABlockIsInsertedWithItsCountry) {
    // 0x4CA999 lies in a block named Ireland, so the inserted row takes that country.
    ASSERT_STREQ(icaoCountryName(0x4CA999), "Ireland");
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA999, id);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info,
              (AircraftInfo{{INFO_MODES_COUNTRY, "Ireland"}, {INFO_COUNTRY, "Ireland"}, {INFO_SEEN, "1"}}));
    SqlFile f(path);
    EXPECT_EQ(
        f.rows("SELECT AircraftID,ModeSCountry,Country,Registration FROM Aircraft WHERE ModeS='4CA999'"),
        std::vector<std::string>{std::to_string(id) + "|Ireland|Ireland|NULL"});
    // Aircraft rows are stamped in UTC.
    EXPECT_LE(
        dbtest::secondsFromNow(f.value("SELECT FirstCreated FROM Aircraft WHERE ModeS='4CA999'"), false), 5);
    EXPECT_LE(
        dbtest::secondsFromNow(f.value("SELECT LastModified FROM Aircraft WHERE ModeS='4CA999'"), false), 5);
    // Seen again: now a known aircraft.
    int64_t again = 0;
    // The second call finds the row inserted by the first and returns the same id. Seen stays 1
    // because no flight was opened.
    auto second = db.getAircraftInfo(0x4CA999, again);
    EXPECT_EQ(again, id);
    EXPECT_EQ((*second)[INFO_SEEN], "1");
}

TEST_F(AircraftLookupTest, UnknownAircraftOutsideEveryBlockGetsTheShortInsertAndAnEmptyMap) {
    // An empty country name means no block: the row keeps NULL countries and the map comes back
    // empty, with no seen entry.
    ASSERT_STREQ(icaoCountryName(kNoBlock), "");
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(kNoBlock, id);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->empty());
    SqlFile f(path);
    EXPECT_EQ(f.rows("SELECT AircraftID,ModeS,ModeSCountry,Country FROM Aircraft WHERE ModeS='FFFFF0'"),
              std::vector<std::string>{std::to_string(id) + "|FFFFF0|NULL|NULL"});
}

TEST_F(AircraftLookupTest, AnIgnoredInsertNeverHandsOutAnotherTablesRowId) {
    // Another writer puts the aircraft in just before the insert (here a trigger stands in for it):
    // the insert is ignored and SQLite's last row id still names the flight opened before.
    {
        SqlFile f(path);
        f.exec(
            "CREATE TRIGGER Racer BEFORE INSERT ON Aircraft WHEN NEW.ModeS='4CA777' BEGIN "
            "INSERT INTO Aircraft (AircraftID,ModeS,FirstCreated,LastModified) VALUES "
            "(900,'4CA777','y','y'); END;");
    }
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    db.openSession();
    // Opening a flight first makes SQLite's last insert row id name that flight.
    const int64_t flight = db.openFlight(5);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA777, id);
    ASSERT_TRUE(info);
    // The id returned is the row the trigger put in, not the flight's id.
    EXPECT_EQ(id, 900);
    EXPECT_NE(id, flight);
}

TEST_F(AircraftLookupTest, AnInsertThatStoresNothingIsAnErrorNotAForeignId) {
    {
        SqlFile f(path);
        // RAISE(IGNORE) drops every insert into Aircraft without an error.
        f.exec("CREATE TRIGGER Refuse BEFORE INSERT ON Aircraft BEGIN SELECT RAISE(IGNORE); END;");
    }
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    db.openSession();
    db.openFlight(5);
    int64_t id = -1;
    try {
        db.getAircraftInfo(0x4CA778, id);
        FAIL();
    } catch (const BaseStationDbException& e) {
        // The message names the address in its Mode S text form.
        EXPECT_STREQ(e.what(), "getAircraftInfo() Can't find aircraft 4CA778");
    }
    // The same message is also logged once.
    EXPECT_EQ(log.errors(), std::vector<std::string>{"getAircraftInfo() Can't find aircraft 4CA778"});
}

TEST_F(AircraftLookupTest, AFailingSeenCountKeepsTheOtherFacts) {
    {
        SqlFile f(path);
        // Renaming Flights makes the seen-count statement fail to prepare, while the Aircraft row
        // still reads.
        f.exec("ALTER TABLE Flights RENAME TO OldFlights;");
    }
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    int64_t id = 0;
    auto info = db.getAircraftInfo(0x4CA123, id);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[INFO_REGISTRATION], "EI-ABC");
    EXPECT_EQ(info->count(INFO_SEEN), 0u);
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    // The logged error begins with the failing call and the statement it was given.
    EXPECT_EQ(
        errors[0].rfind("sqlite3_prepare_v2() SELECT COUNT(FlightID) FROM Flights WHERE AircraftID=?; "), 0u)
        << errors[0];
}
