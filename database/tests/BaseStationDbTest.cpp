/*
 * Checks BaseStationDb against a fresh BaseStation file made by DbFixture in a far time zone,
 * reading every result back through a separate SqlFile connection rather than through the class
 * itself. The tests cover refusing missing files, the closed state and its errors, choosing a
 * location and writing one Sessions row per run, read-only use that leaves the file's bytes
 * unchanged, flights that need an open session, Mode S text, and closing when the session row
 * cannot be updated. Each BaseStationDb is used in the order construct, open, openSession, then
 * lookups and flights, then close.
 */
#include <gtest/gtest.h>

#include "core/aircraft/FieldMnemonic.h"
#include "core/filter/IcaoCountryTable.h"
#include "database/tests/DbTestSupport.h"

using dbtest::DbFixture;
using testsupport::fileBytes;
using testsupport::fileExists;
using testsupport::SqlFile;

namespace {
const char* const kBeforeSqlite = "";

class BaseStationDbTest : public DbFixture {};

// Opens path with a fresh BaseStationDb and returns the exception text; a throwing open must also
// leave the object closed, which is checked before the text is returned.
std::string openError(const std::string& path, bool readOnly, Application& app) {
    BaseStationDb db(*app.configuration, readOnly);
    try {
        db.open(path);
    } catch (const BaseStationDbException& e) {
        EXPECT_FALSE(db.isOpen());
        return e.what();
    }
    return kBeforeSqlite;
}
}  // namespace

TEST_F(BaseStationDbTest, MissingFileIsRefusedAndNeverCreated) {
    // Neither mode may open a missing file, and neither may create it as a side effect.
    for (bool readOnly : {false, true}) {
        const std::string missing = dir.path(readOnly ? "ro.sqb" : "rw.sqb");
        const std::string text = openError(missing, readOnly, app);
        // rfind with start position 0 only matches at the front, so this asserts the message
        // begins with "sqlite3_open", the path and a blank.
        EXPECT_EQ(text.rfind("sqlite3_open " + missing + " ", 0), 0u) << text;
        EXPECT_FALSE(fileExists(missing));
        const auto errors = log.errors();
        ASSERT_FALSE(errors.empty());
        // The thrown text is also the last logged error, so the failure is both thrown and logged.
        EXPECT_EQ(errors.back(), text);
    }
}

TEST_F(BaseStationDbTest, EmptyPathLeavesTheDatabaseClosed) {
    BaseStationDb db(*app.configuration, false);
    // open returns here without throwing yet leaves the database closed, and close on it is called
    // without error.
    db.open("");
    EXPECT_FALSE(db.isOpen());
    db.close();
    try {
        // openSession reports the closed state with this exact text; the two lookups below throw
        // the same exception type.
        db.openSession();
        FAIL();
    } catch (const BaseStationDbException& e) {
        EXPECT_STREQ(e.what(), "Database not open");
    }
    int64_t id = 0;
    EXPECT_THROW(db.getAircraftInfo(1, id), BaseStationDbException);
    EXPECT_THROW(db.closeFlights({}), BaseStationDbException);
}

TEST_F(BaseStationDbTest, EmptyLocationsGetOneHomeRowAndTheSessionUsesIt) {
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    db.openSession();
    SqlFile f(path);
    // With no Locations row, opening a session inserts exactly one, id 1, named Home at zero
    // coordinates, and the new session refers to it.
    EXPECT_EQ(f.rows("SELECT LocationID,LocationName,Latitude,Longitude,Altitude FROM Locations"),
              std::vector<std::string>{"1|Home|0.0|0.0|0.0"});
    EXPECT_EQ(f.value("SELECT LocationID FROM Sessions"), "1");
    // The session row stays open, with EndTime NULL, until close writes it.
    EXPECT_EQ(f.value("SELECT EndTime FROM Sessions"), "NULL");
    // Sessions are in local time.
    EXPECT_LE(dbtest::secondsFromNow(f.value("SELECT StartTime FROM Sessions"), true), 5);
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_LE(dbtest::secondsFromNow(f.value("SELECT EndTime FROM Sessions"), true), 5);
    // Closing adds no location, so the Home row exists once.
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Locations"), 1);
}

TEST_F(BaseStationDbTest, TheHighestLocationIsUsedAndEachRunGetsItsSession) {
    {
        SqlFile f(path);
        // 7 is inserted before 3, so the choice of 7 below follows the highest id, not insertion
        // order.
        f.exec(
            "INSERT INTO Locations VALUES (7,'Field',1,2,3); INSERT INTO Locations VALUES (3,'Roof',1,2,3);");
    }
    // Two separate runs: each writes its own Sessions row, numbered 1 and 2, and each gets an
    // EndTime on close.
    for (int run = 0; run < 2; ++run) {
        BaseStationDb db(*app.configuration, false);
        db.open(path);
        db.openSession();
        EXPECT_EQ(db.currentLocationId(), 7);
        db.close();
    }
    SqlFile f(path);
    EXPECT_EQ(f.rows("SELECT SessionID,LocationID,EndTime IS NOT NULL FROM Sessions"),
              (std::vector<std::string>{"1|7|1", "2|7|1"}));
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Locations"), 2);
}

TEST_F(BaseStationDbTest, ReadOnlyFileOpensNoSessionAndStaysByteIdentical) {
    {
        SqlFile f(path);
        f.exec(
            "INSERT INTO Aircraft (ModeS,Registration,FirstCreated,LastModified) VALUES "
            "('4CA123','EI-ABC','x','x')");
    }
    // Snapshot of the whole file; read-only use must not change a single byte.
    const std::string before = fileBytes(path);
    {
        BaseStationDb db(*app.configuration, true);
        db.open(path);
        db.openSession();
        // In read-only mode openSession returns without opening a session instead of throwing.
        EXPECT_FALSE(db.isSessionOpen());
        int64_t id = 0;
        // 0x4CA123 finds the stored ModeS text '4CA123' through the six-digit upper-case form
        // tested below; the row's AircraftID 1 comes back through id.
        auto known = db.getAircraftInfo(0x4CA123, id);
        ASSERT_TRUE(known);
        EXPECT_EQ((*known)[INFO_REGISTRATION], "EI-ABC");
        EXPECT_EQ((*known)[INFO_SEEN], "1");
        EXPECT_EQ(id, 1);
        int64_t untouched = -5;
        // An unknown code gives nullptr and leaves the out parameter as it was, shown by the -5
        // sentinel.
        EXPECT_EQ(db.getAircraftInfo(0x4CA124, untouched), nullptr);
        EXPECT_EQ(untouched, -5);
        db.closeSession();
        db.close();
    }
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(BaseStationDbTest, OpenFlightNeedsASession) {
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    try {
        // openFlight throws "Session not open" even though the file itself is open.
        db.openFlight(1);
        FAIL();
    } catch (const BaseStationDbException& e) {
        EXPECT_STREQ(e.what(), "Session not open");
    }
    db.openSession();
    // Flight ids come from the new Flights rows, 1 then 2, while the argument is stored unchanged
    // as AircraftID and EndTime stays NULL.
    EXPECT_EQ(db.openFlight(42), 1);
    EXPECT_EQ(db.openFlight(43), 2);
    SqlFile f(path);
    EXPECT_EQ(f.rows("SELECT FlightID,SessionID,AircraftID,EndTime FROM Flights"),
              (std::vector<std::string>{"1|1|42|NULL", "2|1|43|NULL"}));
    EXPECT_LE(dbtest::secondsFromNow(f.value("SELECT StartTime FROM Flights"), true), 5);
}

TEST_F(BaseStationDbTest, ModeSTextIsSixUpperCaseDigits) {
    // Zero-padded to six digits in upper case: 0xA12BC gives "0A12BC", 0xabcdef gives "ABCDEF".
    EXPECT_EQ(BaseStationDb::modeSText(0xA12BC), "0A12BC");
    EXPECT_EQ(BaseStationDb::modeSText(0), "000000");
    EXPECT_EQ(BaseStationDb::modeSText(0xabcdef), "ABCDEF");
}

TEST_F(BaseStationDbTest, CloseStillClosesTheFileWhenTheSessionRowCannotBeWritten) {
    BaseStationDb db(*app.configuration, false);
    db.open(path);
    db.openSession();
    {
        SqlFile f(path);
        // The trigger aborts every UPDATE on Sessions, so writing the session's end during close
        // fails with this message.
        f.exec(
            "CREATE TRIGGER NoEnd BEFORE UPDATE ON Sessions BEGIN SELECT RAISE(ABORT, 'sessions frozen'); "
            "END;");
    }
    // close must still release the file and log the trigger's message as its first error.
    db.close();
    EXPECT_FALSE(db.isOpen());
    const auto errors = log.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("sessions frozen"), std::string::npos) << errors.front();
    // A second close has nothing to do.
    db.close();
}

TEST_F(BaseStationDbTest, StatementsWorkWithOtherColumnSpellingsAndNoIndexes) {
    testsupport::TempDir other;
    const std::string odd = other.path("odd.sqb");
    std::string schema = testsupport::kBaseStationSchema;
    // Each spelling is lower-cased wherever it occurs, e.g. "ModeS VARCHAR" becomes "modes
    // varchar", so the statements must not depend on column name case.
    for (const char* from :
         {"ModeS VARCHAR", "ICAOTypeCode", "NumPosMsgRec", "EndTime", "LocationID INTEGER PRIMARY"}) {
        std::string lower = from;
        for (char& c : lower) c = static_cast<char>(tolower(c));
        // The replacement has the same length as the text found, so offsets after at stay valid
        // for the next search.
        for (std::size_t at = schema.find(from); at != std::string::npos; at = schema.find(from, at + 1))
            schema.replace(at, lower.size(), lower);
    }
    // Keeps only the text before the first CREATE INDEX, dropping every index.
    schema = schema.substr(0, schema.find("CREATE INDEX"));
    testsupport::createBaseStationFile(odd, schema);
    BaseStationDb db(*app.configuration, false);
    db.open(odd);
    db.openSession();
    int64_t id = 0;
    // In writable mode an unknown code is added to Aircraft, so a record and id come back, unlike
    // the read-only case above.
    ASSERT_TRUE(db.getAircraftInfo(0x4CA001, id));
    FlightRecord record;
    record.FlightID = db.openFlight(id);
    record.EndTime = 1700000000;
    record.NumPosMsgRec = 9;
    // closeFlights writes the record's end time and position count to the row named by FlightID.
    db.closeFlights({record});
    db.close();
    SqlFile f(odd);
    EXPECT_EQ(f.value("SELECT numposmsgrec FROM flights"), "9");
    EXPECT_EQ(f.value("SELECT modes FROM aircraft"), "4CA001");
    EXPECT_NE(f.value("SELECT endtime FROM sessions"), "NULL");
    EXPECT_TRUE(log.errors().empty());
}
