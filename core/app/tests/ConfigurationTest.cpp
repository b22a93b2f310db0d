/*
 * Runs parseCommandLine on fixed argument lists and checks both the resulting Configuration and
 * the exact log lines read back through Logger::readWebLog. Each run closes the logger before and
 * after and turns the console off, so the web log holds only that run's lines. The cases cover one
 * exact error line per rejected value, the prefix on option-library errors, help skipping value
 * checks, endpoint group order and descriptions, stored and clamped single settings, and
 * splitColon's empty fields.
 */
#include "core/app/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/Logger.h"

namespace {

// stop mirrors any result other than PARSE_CONTINUE; errors and infos hold message text with the
// line prefix cut off.
struct Parsed {
    bool stop = false;
    ParseResult result = PARSE_CONTINUE;
    std::vector<std::string> errors;  // messages of ERROR lines, oldest first
    std::vector<std::string> infos;
};

Parsed parse(Configuration& configuration, std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"skyloom"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Closing first drops lines left by earlier runs.
    Logger::close();
    Logger::setConsole(false, LOG_INFO);
    Parsed parsed;
    parsed.result = parseCommandLine(configuration, static_cast<int>(argv.size()), argv.data());
    parsed.stop = parsed.result != PARSE_CONTINUE;
    // The log is walked from back to front to get the oldest-first order the field comment states;
    // every non-error level lands in infos.
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            // Offset 34 is where the message starts: the level word begins at 25, as the prefix
            // test shows, and "ERROR    " takes nine characters with its padding.
            const std::string message = it->line.substr(34);
            (it->level == LOG_ERROR ? parsed.errors : parsed.infos).push_back(message);
        }
    });
    Logger::close();
    return parsed;
}

}  // namespace

// Exactly one ERROR line per case shows that each rejection logs once and stops further checks;
// messages are compared character for character, so any change to a message text must be mirrored
// in this table.
TEST(ConfigurationTest, RejectedValuesLogOneExactErrorLine) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    } cases[] = {
        {{"--outServer", "xyz:1"}, "Incorrect message type xyz"},
        {{"--outServer", "beast:abc"}, "Incorrect outServer port number abc"},
        {{"--outServer", "beast:70000"}, "Incorrect outServer port number 70000"},
        {{"--outServer", "beast"}, "Incorrect outServer options beast"},
        {{"--outConnect", "fatsv:h:1"}, "Incorrect outConnect protocol type fatsv"},
        {{"--outConnectUdp", "fatsv:h:1"}, "Incorrect outConnect protocol type fatsv"},
        {{"--outConnectUdp", "avr:h"}, "Incorrect outConnectUdp options avr:h"},
        {{"--outConnectUdp", "avr:h:0"}, "Incorrect outConnectUdp port number 0"},
        {{"--outConnect", "avr:h:-3"}, "Incorrect outConnect port number -3"},
        {{"--outConnectId", "h:30"}, "Incorrect outConnect options h:30"},
        {{"--inConnect", "host"}, "Incorrect inConnect options host"},
        {{"--inConnect", "host:0"}, "Incorrect inConnect port number 0"},
        {{"--inConnectId", "h:1:123456789"}, "ID length for inConnectId must not exceed  8 charachters"},
        {{"--inConnectId", "h:1"}, "Incorrect inConnectId options h:1"},
        {{"--inServerId", "1:123456789"}, "ID length for inServerId must not exceed  8 charachters"},
        {{"--inServerId", "1"}, "Incorrect inServerId 1"},
        {{"--inServer", "x"}, "Incorrect inServer x"},
        {{"--inServer", "65536"}, "Incorrect inServer 65536"},
        {{"--inServerUdp", "0"}, "Incorrect inListenUdp option 0"},
        {{"--inSerial", "/dev/ttyS0:0"}, "Incorrect inSerial buadRate 0"},
        {{"--inSerial", "/dev/ttyS0:9600:Bogus"}, "Incorrect inSerial flowControl option Bogus"},
        {{"--inSerial", "/dev/ttyS0:9600:none:x"}, "Incorrect inSerial options /dev/ttyS0:9600:none:x"},
        {{"--globes", "1:t"}, "Incorrenct globes options 1:t"},
        {{"--globes", "0:t:s"}, "Incorrenct globes port 0"},
        {{"--globes", "99999:t:s"}, "Incorrenct globes port 99999"},
        {{"--web-auth", "user"}, "Invalid --web-auth option format"},
        {{"--web-auth", "user:"}, "Invalid --web-auth option format"},
        {{"--web-auth", "a:b:c"}, "Invalid --web-auth option format"},
        {{"--location", "36.2"}, "Can't parse --location parameters"},
        {{"--add-reference-point", "1"}, "Can't parse --add-reference-point parameters"},
        {{"--add-points", "1"}, "Unable to parse additional point location: 1"},
        {{"--db", "a", "--dbro", "b"}, "Parse command line db and dbro is mutually exclusie"},
    };
    for (const Case& c : cases) {
        Configuration configuration;
        std::vector<const char*> argv{"skyloom"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
        EXPECT_EQ(parseCommandLine(configuration, static_cast<int>(argv.size()), argv.data()), PARSE_REJECTED)
            << c.error;
        std::vector<std::string> errors;
        Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
            for (const WebLogEntry& e : log) {
                if (e.level == LOG_ERROR) errors.push_back(e.line.substr(34));
            }
        });
        // ASSERT stops before errors[0] is read from an empty list.
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_EQ(errors[0], c.error);
    }
    Logger::close();
}

TEST(ConfigurationTest, OptionLibraryErrorsArePrefixed) {
    // Four library failures: an unknown flag, a non-numeric value for a uint32_t option, a
    // single-value option repeated, and an unknown flag beside --help, which shows help does not
    // rescue a line the library refuses.
    for (auto args : {std::vector<const char*>{"--bogus"}, {"--web", "abc"}, {"--web", "1", "--web", "2"},
                      {"--help", "--bogus"}}) {
        Configuration configuration;
        std::vector<const char*> argv{"skyloom"};
        argv.insert(argv.end(), args.begin(), args.end());
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
        EXPECT_EQ(parseCommandLine(configuration, static_cast<int>(argv.size()), argv.data()),
                  PARSE_REJECTED);
        std::string first;
        Logger::readWebLog([&](const std::list<WebLogEntry>& log, int) {
            // Only one line in total, so the version info line is never logged when storing fails.
            ASSERT_EQ(log.size(), 1u);
            // Offset 25 starts at the level word, so the check covers the padded level as well as
            // the prefix.
            first = log.front().line.substr(25);
        });
        EXPECT_EQ(first.rfind("ERROR    Parse command line ", 0), 0u) << first;
    }
    Logger::close();
}

TEST(ConfigurationTest, HelpSkipsValueChecks) {
    Configuration configuration;
    testing::internal::CaptureStdout();
    // "--location 1" and "xyz:1" would each be rejected, yet no error appears because help returns
    // first.
    Parsed parsed = parse(configuration, {"--help", "--outServer", "xyz:1", "--location", "1"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(parsed.stop);
    EXPECT_EQ(parsed.result, PARSE_HELP);
    EXPECT_TRUE(parsed.errors.empty());
    // Help output opens with the program name and version line, then the options caption.
    EXPECT_EQ(out.rfind("Skyloom v.20170506\nProgram options", 0), 0u);
    for (const char* option : {"--inConnectId", "--outConnectUdp", "--globes", "--add-reference-point",
                               "--flight-expire-time", "--log-level", "--metric", "-h [ --help ]"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

TEST(ConfigurationTest, EndpointsKeepGroupOrderAndDescriptions) {
    Configuration c;
    // Values are given out of group order on purpose; the endpoints must come back in group order.
    Parsed parsed = parse(c, {"--outServer", "BEAST:30005", "--outServer", "msgmlat:30003", "--inServer", "30004",
                              "--inConnect", "10.0.0.1:30005", "--inSerial", "/dev/ttyUSB0", "--outConnectId",
                              "h:40:N:1.5:2.5", "--inServerId", "0:abcdefgh", "--inConnectId", "r:3:id",
                              "--inServerUdp", "5000", "--outConnectUdp", "avrmlat:h:9", "--outConnect",
                              "beastmlat:h:8", "--inSerial", "/dev/x:9600:HARDWARE"});
    ASSERT_FALSE(parsed.stop);
    std::vector<std::string> descriptions;
    for (const ConnectionParams& p : c.endpoints) descriptions.push_back(p.description);
    // inServerId entries describe themselves as inServer, an inSerial without speed shows 115200,
    // type names print lowercased, and outConnectId's description contains its greeting.
    const std::vector<std::string> expected = {
        "inConnect(10.0.0.1:30005)", "inConnectId(r:3:id)", "inServer(30004)", "inServer(0:abcdefgh)",
        "inSerial(/dev/ttyUSB0:115200)", "inSerial(/dev/x:9600)", "inServerUdp(5000)", "outConnect(beastmlat:h:8)",
        "outServer(beast:30005)", "outServer(msgmlat:30003)", "outConnectUdp(avrmlat:h:9)",
        "outConnectId(#N\r\n#1.5\r\n#2.5\r\n:h:40)"};
    EXPECT_EQ(descriptions, expected);
    // endpoints is reached through iterators, so indexes go through std::next.
    auto at = [&](std::size_t i) { return *std::next(c.endpoints.begin(), static_cast<long>(i)); };
    // at(5) is the second inSerial, whose "HARDWARE" maps to 2 regardless of case; at(4) had no
    // flow field and keeps 0.
    EXPECT_EQ(at(5).flowControl, 2);
    EXPECT_EQ(at(4).flowControl, 0);
    EXPECT_TRUE(at(7).mlat);
    EXPECT_EQ(at(7).format, FORMAT_BEAST);
    EXPECT_EQ(at(9).format, FORMAT_MSG);
    EXPECT_TRUE(at(9).mlat);
    // avrmlat is a format of its own with mlat false, unlike beastmlat and msgmlat.
    EXPECT_EQ(at(10).format, FORMAT_AVRMLAT);
    EXPECT_FALSE(at(10).mlat);
    EXPECT_EQ(at(11).format, FORMAT_AVR);
    EXPECT_EQ(at(11).kind, ConnectionParams::OUT_CONNECT_ID);
    EXPECT_EQ(at(11).greeting, "#N\r\n#1.5\r\n#2.5\r\n");
    EXPECT_EQ(at(1).id, "id");
    EXPECT_TRUE(at(1).hasId);
    // The oldest info line is the version line, logged right after the help check.
    EXPECT_EQ(parsed.infos.front(), "Skyloom v.20170506");
}

TEST(ConfigurationTest, SingleSettingsAreStoredAndClamped) {
    Configuration c;
    // Covers a trailing slash dropped from "/img/" but kept on "/", two --add-points tokens after
    // one flag, and a globes value with empty table and station.
    Parsed parsed = parse(c, {"--flight-expire-time", "5", "--silhouettes", "/img/", "--pictures", "/",
                              "--web-auth", "u:p", "--location", "36.2:-15.3", "--add-points", "1:2",
                              "3:4:Label", "--add-reference-point", "38.5:-12.6:Ref", "--dbro", "x.db",
                              "--globes", "30100::", "--filter-nocountry", "--log-level", "5", "--keep"});
    ASSERT_FALSE(parsed.stop);
    // 5 is below the minimum and is clamped up to 60.
    EXPECT_EQ(c.flightExpireTime, 60u);
    EXPECT_EQ(c.silhouettesDir, "/img");
    EXPECT_EQ(c.picturesDir, "/");
    EXPECT_EQ(c.webUser, "u");
    EXPECT_EQ(c.webPassword, "p");
    EXPECT_TRUE(c.locationGiven);
    EXPECT_FLOAT_EQ(c.locationLat, 36.2f);
    EXPECT_FLOAT_EQ(c.locationLon, -15.3f);
    ASSERT_EQ(c.additionalPoints.size(), 2u);
    // A point given without a label gets an empty one.
    EXPECT_EQ(c.additionalPoints[0].label, "");
    EXPECT_EQ(c.additionalPoints[1].label, "Label");
    EXPECT_TRUE(c.referencePointGiven);
    EXPECT_EQ(c.referenceLabel, "Ref");
    EXPECT_TRUE(c.dbReadOnly);
    EXPECT_EQ(c.dbFile, "x.db");
    EXPECT_EQ(c.globesPort, 30100u);
    EXPECT_EQ(c.globesTable, "");
    EXPECT_FALSE(c.countryFilter);
    EXPECT_EQ(c.logLevel, 5u);
    EXPECT_TRUE(c.keepalive);
    EXPECT_NE(std::find(parsed.infos.begin(), parsed.infos.end(), "Magnetic declination value was calculated"),
              parsed.infos.end());

    Configuration high;
    ASSERT_FALSE(parse(high, {"--flight-expire-time", "99999"}).stop);
    // 99999 is above the maximum and is clamped down to 10800.
    EXPECT_EQ(high.flightExpireTime, 10800u);
}

TEST(ConfigurationTest, SplitColonKeepsEmptyFields) {
    // Empty input still gives one empty field, which is why inSerial can always read f[0].
    EXPECT_EQ(splitColon(""), std::vector<std::string>{""});
    EXPECT_EQ(splitColon("a:"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(splitColon("::"), (std::vector<std::string>{"", "", ""}));
}
