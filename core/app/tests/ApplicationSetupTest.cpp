/*
 * Checks what Application::createServers and createWebServer build from a parsed command line:
 * which web components exist for a given web port, which output servers each endpoint format turns
 * into, the globes table with its unstarted server, and that every part holds pointers to the
 * shared parts it uses. The parse helper prepends a program name, silences the console, closes the
 * logger and reports only whether parsing may continue; each case uses a fresh Application.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/app/Application.h"
#include "core/app/CommandLine.h"
#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/Logger.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "jsonserver/globes/GlobesServer.h"

namespace {

// args is taken by value so the program name can be inserted at the front without touching the
// caller's list.
bool parse(Application& application, std::vector<const char*> args) {
    args.insert(args.begin(), "skyloom");
    Logger::setConsole(false, LOG_INFO);
    const ParseResult parsed =
        parseCommandLine(*application.configuration, static_cast<int>(args.size()), args.data());
    Logger::close();
    return parsed == PARSE_CONTINUE;
}

}  // namespace

TEST(ApplicationSetupTest, WebComponentsExistOnlyWithAWebPort) {
    // "0" is a valid --web value that leaves the web components out, so both iterations parse and
    // differ only in what createWebServer builds.
    for (const char* web : {"0", "8080"}) {
        Application application;
        ASSERT_TRUE(parse(application, {"--web", web, "--location", "36.5:-15.25", "--db", "x.db"}));
        application.createServers();
        application.createWebServer();
        const bool withWeb = std::string(web) != "0";
        EXPECT_EQ(application.stats != nullptr, withWeb) << web;
        EXPECT_EQ(application.airInfo != nullptr, withWeb) << web;
        // ASSERT because the branch below dereferences fixedPosition.
        ASSERT_EQ(application.fixedPosition != nullptr, withWeb) << web;
        if (withWeb) {
            double lat = 0, lon = 0;
            // The --location value reaches the fixed position unchanged; 36.5 and -15.25 are exact
            // in float and double, so DOUBLE_EQ holds.
            ASSERT_TRUE(application.fixedPosition->get(lat, lon));
            EXPECT_DOUBLE_EQ(lat, 36.5);
            EXPECT_DOUBLE_EQ(lon, -15.25);
        }
    }
}

TEST(ApplicationSetupTest, EndpointsBecomeServersUnderTheirFormats) {
    Application application;
    // Seven endpoints: three outServer values, an outConnectId (AVR by definition), a beast
    // outConnectUdp, and two inputs, inServer and inServerUdp.
    ASSERT_TRUE(parse(application, {"--outServer", "fatsv:30100", "--outServer", "fatsv:30101", "--outServer",
                                    "msgmlat:30102", "--outConnectId", "host:30103:N", "--outConnectUdp",
                                    "beast:host:30104", "--inServer", "30105", "--inServerUdp", "30106"}));
    application.createServers();
    const ServerManager& hub = *application.serverManager;
    // outputs is keyed by format with one entry per endpoint, so two fatsv servers count 2.
    EXPECT_EQ(hub.outputs.count(FORMAT_FATSV), 2u);
    EXPECT_NE(application.fatsvTracker, nullptr);  // one tracker for both
    ASSERT_EQ(hub.outputs.count(FORMAT_MSG), 1u);
    // msgmlat parses as MSG with mlat set, which shows up as mlatOnly on the output.
    EXPECT_TRUE(hub.outputs.find(FORMAT_MSG)->second->mlatOnly);
    ASSERT_EQ(hub.outputs.count(FORMAT_AVR), 1u);
    EXPECT_FALSE(hub.outputs.find(FORMAT_AVR)->second->mlatOnly);
    EXPECT_TRUE(hub.outputs.find(FORMAT_AVR)->second->takesBatches());     // a TCP stream
    // The only beast entry comes from the outConnectUdp value.
    EXPECT_FALSE(hub.outputs.find(FORMAT_BEAST)->second->takesBatches());  // datagrams: one message each
    EXPECT_EQ(hub.inputs.size(), 2u);

    Application none;
    ASSERT_TRUE(parse(none, {"--outServer", "avr:30107"}));
    none.createServers();
    // With no fatsv output, no tracker is made.
    EXPECT_EQ(none.fatsvTracker, nullptr);
}

TEST(ApplicationSetupTest, GlobesMakesTheTableAndItsServer) {
    const struct {
        const char* value;
        const char* name;
        const char* path;
    } cases[] = {{"30200:table:STN", "GlobeS(30200:table:STN)", "/table"},
                 {"30201::", "GlobeS(30201::)", "/"}};
    for (const auto& c : cases) {
        Application application;
        ASSERT_TRUE(parse(application, {"--globes", c.value}));
        application.createServers();
        ASSERT_NE(application.globeTable, nullptr);
        ASSERT_NE(application.globesServer, nullptr);
        // The server's name is the option name around the raw value.
        EXPECT_EQ(application.globesServer->name, c.name);
        EXPECT_EQ(application.globesServer->tablePath, c.path);
        // createServers only constructs: no web server is opened and no thread runs until
        // start-up.
        EXPECT_EQ(application.globesServer->webServer, nullptr);  // nothing opened before start-up
        EXPECT_FALSE(application.globesServer->thread.joinable());
    }
    Application none;
    ASSERT_TRUE(parse(none, {"--outServer", "avr:30202"}));
    none.createServers();
    EXPECT_EQ(none.globeTable, nullptr);
    EXPECT_EQ(none.globesServer, nullptr);
}

// Every part is handed the others it uses as they are made: a missing hand-over would leave, say,
// the statistics uncounted or the flights unrecorded without any error.
TEST(ApplicationSetupTest, EveryPartIsHandedWhatItUses) {
    // With "0", stats, fixedPosition and airInfo are null, so the pointer checks below then
    // compare null with null; "<< web" tags which iteration failed.
    for (const char* web : {"0", "8080"}) {
        Application application;
        ASSERT_TRUE(parse(application, {"--web", web, "--location", "36.5:-15.25", "--db", "x.db", "--globes",
                                        "30300:t:S", "--outServer", "fatsv:30301"}));
        application.createServers();
        application.createWebServer();
        const HubStages& stages = application.serverManager->stages;
        EXPECT_EQ(stages.addressBook, application.addressBook.get());
        EXPECT_EQ(stages.messageFilter, application.messageFilter.get());
        EXPECT_EQ(stages.sameDbFilter, application.sameDbFilter.get());
        EXPECT_EQ(stages.decoder, application.decoder.get());
        EXPECT_EQ(stages.sbsTextEncoder, application.sbsTextEncoder.get());
        ASSERT_NE(application.globeTable, nullptr);
        EXPECT_EQ(stages.globeTable, application.globeTable.get());
        ASSERT_NE(application.fatsvTracker, nullptr);
        EXPECT_EQ(stages.fatsvTracker, application.fatsvTracker.get());
        EXPECT_EQ(stages.stats, application.stats.get()) << web;
        EXPECT_EQ(application.globesServer->globeTable, application.globeTable.get());
        EXPECT_EQ(application.globesServer->stats, application.stats.get()) << web;

        const AircraftContext& context = application.aircraftContext;
        EXPECT_EQ(context.configuration, application.configuration.get());
        // addressBook is compared as a whole, not through get() like the other members.
        EXPECT_EQ(context.addressBook, application.addressBook);
        EXPECT_EQ(context.fixedPosition, application.fixedPosition.get()) << web;
        EXPECT_EQ(context.flightRecorder, application.airInfo.get()) << web;
        // baseStationDb may be absent, so its photo link is checked only when it exists.
        if (application.baseStationDb) {
            EXPECT_EQ(application.baseStationDb->photoLocator, application.photoLocator.get());
        }
        const StatsSources sources = application.statsSources();
        EXPECT_EQ(sources.stats, application.stats.get());
        EXPECT_EQ(sources.fixedPosition, application.fixedPosition.get());
    }
}
