// Stored aircraft details, photograph and silhouette addresses and flight routes of the database
// files reach the aircraft list of the running server's "getStats" "flights" reply.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/AircraftList.h"
#include "support/BaseStationFile.h"
#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;

namespace {

// An aircraft's address and callsign as read from the simulator's truth file.
struct Flight {
    std::string icao, callsign;
};

// Simulated Beast traffic with the address and callsign of every aircraft in it.
std::string simulate(const TempDir& dir, std::vector<Flight>& flights) {
    const std::string framesPath = dir.path("frames.bin"), truthPath = dir.path("truth.json");
    // A fixed seed makes the simulator produce the same aircraft, addresses and callsigns on every
    // run.
    SkyloomProcess simulator({"--seed", "21", "--aircraft", "6", "--count", "6000", "--unpaced", "--quiet",
                              "-o", framesPath, "--truth", truthPath},
                             SKYLOOM_SIM_EXECUTABLE);
    // Failing here does not stop the setup; the files read next may then be empty and leave no
    // flights.
    EXPECT_EQ(simulator.waitExit(std::chrono::seconds(30)), 0);
    const std::string truth = fileBytes(truthPath);
    // Matches only the truth file's exact spacing, `{"icao": "…", "callsign": "…"`; entries
    // written otherwise are skipped.
    const std::regex entry("\\{\"icao\": \"([0-9A-F]{6})\", \"callsign\": \"([^\"]*)\"");
    for (std::sregex_iterator it(truth.begin(), truth.end(), entry), end; it != end; ++it)
        flights.push_back(Flight{(*it)[1], (*it)[2]});
    return fileBytes(framesPath);
}

// Each test gets its own temporary directory with a base station database, a route file and
// picture and silhouette directories.
class DatabaseDetailsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frames = simulate(dir, flights);
        // The tests give flights 0, 1 and 2 different roles: fully known, known only by a
        // photograph named after its address, and unknown.
        ASSERT_GE(flights.size(), 3u);
        path = dir.path("basestation.sqb");
        routes = dir.path("routes.sqb");
        pictures = dir.path("pictures");
        silhouettes = dir.path("silhouettes");
        // The directories must exist before the image files are written into them.
        mkdir(pictures.c_str(), 0755);
        mkdir(silhouettes.c_str(), 0755);
        createBaseStationFile(path);
        SqlFile f(path);
        // The first aircraft is known with registration and type, the second only by its photograph's name.
        f.exec(
            "INSERT INTO Aircraft (ModeS,Registration,ICAOTypeCode,Type,FirstCreated,LastModified) VALUES "
            "('" +
            flights[0].icao + "','PH-TST','B738','737-800','x','x'),('" + flights[1].icao +
            "',NULL,NULL,NULL,'x','x');");
        // The first aircraft's photograph is named by registration and the second's by address, so
        // both ways of finding a picture are covered.
        writeFile(pictures + "/PH-TST.jpg", "jpeg");
        writeFile(pictures + "/" + flights[1].icao + ".jpg", "jpeg");
        writeFile(silhouettes + "/B738.bmp", "BM");
        SqlFile r(routes, true);
        r.exec(kFlightRouteSchema);
        // Two rows for the same callsign with 10 and 20; the tests expect "EHAM-EGLL", the row
        // with 20.
        r.exec("INSERT INTO FlightRoute VALUES ('" + flights[0].callsign + "','EHAM-LEMD',10),('" +
               flights[0].callsign + "','EHAM-EGLL',20);");
    }

    // Only the database option differs between tests ("--db" writable, "--dbro" read-only); every
    // other argument is the same.
    std::vector<std::string> args(const char* dbOption) {
        return {
            "--web",  std::to_string(web), dbOption,    path,         "--frdb",          routes, "--pictures",
            pictures, "--silhouettes",     silhouettes, "--inServer", std::to_string(in)};
    }

    TempDir dir;
    std::vector<Flight> flights;
    std::string frames, path, routes, pictures, silhouettes;
    int web = freeTcpPort();
    int in = freeTcpPort();
};

}  // namespace

TEST_F(DatabaseDetailsTest, DetailsPhotographSilhouetteAndRouteReachTheAircraftList) {
    SkyloomProcess relay(args("--db"));
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    receiver.sendAll(frames);
    const std::string known = flights[0].icao, byModeS = flights[1].icao, unknown = flights[2].icao;
    // Polls the web port's aircraft list until the route, the registration and the second
    // aircraft's photograph have all appeared.
    auto aircraft = pollAircraft(web, [&](AircraftList& a) {
        return a[known].count("FR") && a[known].count("RG") && a[byModeS].count("AURL");
    });
    AircraftValues& first = aircraft[known];
    EXPECT_EQ(first["RG"], "PH-TST");
    EXPECT_EQ(first["ITC"], "B738");
    EXPECT_EQ(first["TY"], "737-800");
    EXPECT_EQ(first["AURL"], "/img/aircrafts/PH-TST.jpg");
    EXPECT_EQ(first["SURL"], "/img/silhouettes/B738.bmp");
    EXPECT_EQ(first["SEE"], "1");
    EXPECT_EQ(first["FR"], "EHAM-EGLL");  // the newer of the two rows
    EXPECT_EQ(aircraft[byModeS]["AURL"], "/img/aircrafts/" + byModeS + ".jpg");
    // The second aircraft's row has a NULL registration, so no "RG" value reaches the list.
    EXPECT_EQ(aircraft[byModeS].count("RG"), 0u);
    // An aircraft the file did not know: inserted with its country, seen for the first time.
    EXPECT_EQ(aircraft[unknown]["SEE"], "1");
    // A newly inserted aircraft's "CY" matches its "MC".
    EXPECT_EQ(aircraft[unknown]["CY"], aircraft[unknown]["MC"]);
    EXPECT_EQ(aircraft[unknown].count("FR"), 0u);
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(), 0);
    EXPECT_EQ(relay.output().find("ERROR"), std::string::npos) << relay.output();
    SqlFile f(path);
    // After SIGTERM no flight row is left open: each has an EndTime.
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NULL"), 0);
    // The two aircraft inserted in setup plus every unknown one the relay added equal the
    // simulated aircraft, so none is missing or stored twice.
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Aircraft"), static_cast<long long>(flights.size()));
}

TEST_F(DatabaseDetailsTest, AReadOnlyFileStillShowsItsDetailsAndKeepsEveryByte) {
    // Both files' bytes are kept so the end of the test can show that read-only mode wrote nothing
    // to either.
    const std::string before = fileBytes(path);
    const std::string routesBefore = fileBytes(routes);
    SkyloomProcess relay(args("--dbro"));
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    receiver.sendAll(frames);
    const std::string known = flights[0].icao;
    auto aircraft =
        pollAircraft(web, [&](AircraftList& a) { return a[known].count("FR") && a[known].count("RG"); });
    EXPECT_EQ(aircraft[known]["RG"], "PH-TST");
    EXPECT_EQ(aircraft[known]["AURL"], "/img/aircrafts/PH-TST.jpg");
    EXPECT_EQ(aircraft[known]["FR"], "EHAM-EGLL");
    EXPECT_EQ(aircraft[flights[2].icao].count("SEE"), 0u);  // unknown and not inserted
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(), 0);
    EXPECT_EQ(relay.output().find("ERROR"), std::string::npos) << relay.output();
    // Identical bytes mean no aircraft or flight row was added and the file was not rewritten.
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(fileBytes(routes), routesBefore);
}
