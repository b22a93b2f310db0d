/*
 * Turns argv into Configuration fields. buildOptions declares every option for
 * Boost.Program_options, and parseCommandLine stores them, refuses the db/dbro pair, prints help
 * when asked, copies the single settings and hands each endpoint value to EndpointReader. Every
 * rejection logs exactly one ERROR line and returns PARSE_REJECTED. Option-library errors get a
 * "Parse command line " prefix, while endpoint errors travel as ConfigException from reject up to
 * the one catch in parseCommandLine. Endpoints land in configuration.endpoints grouped by option,
 * not in command-line order.
 */
#include "core/app/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include <boost/program_options.hpp>

#include "core/Logger.h"

namespace po = boost::program_options;

namespace {

constexpr std::size_t kMaxIdLength = 8;  // source ids travel in fixed 8-character fields
constexpr int kMaxPort = 65535;
// Bounds in seconds for --flight-expire-time; values outside them are clamped, not rejected, so 5
// becomes 60 and 99999 becomes 10800.
constexpr uint32_t kMinFlightExpire = 60;
constexpr uint32_t kMaxFlightExpire = 10800;

using Values = std::vector<std::string>;

// Numbers inside endpoint values read like strtol: leading number only, 0 when there is none.
int leadingNumber(const std::string& field) { return static_cast<int>(std::strtol(field.c_str(), nullptr, 10)); }

// 0 is excluded, so a field with no leading digits, which leadingNumber turns into 0, fails here
// just as -3 or 70000 do.
bool validPort(int port) { return port >= 1 && port <= kMaxPort; }

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; callers use this
    // so output types and flow-control names match in any case, "BEAST" as "beast".
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Marked noreturn so callers such as parseOutputType need no return after it; the ERROR line is
// written before the throw, so the catch site logs nothing more.
[[noreturn]] void reject(const std::string& message) {
    Logger::error(message);
    throw ConfigException();
}

po::options_description buildOptions() {
    // 80 is the help line width and 40 the minimum width kept for descriptions.
    po::options_description options("Program options", 80, 40);
    // Endpoint options take several values after one flag (multitoken) and merge repeated flags
    // into one vector (composing), so "--outServer a --outServer b" yields both values.
    auto list = [] { return po::value<Values>()->multitoken()->composing(); };
    // --add-reference-point is multitoken but not composing, so repeating that flag is a library
    // error, and several tokens after one flag are refused later in parseCommandLine.
    options.add_options()
        ("help,h", "This help message")
        ("inConnect", list(), "Input connector. Format: host:port")
        ("inConnectId", list(), "Input connector with ID. Format: host:port:id")
        ("inServer", list(), "Input server. Format: port")
        ("inServerId", list(), "Input server with Id. Format: port:id")
        ("inServerUdp", list(), "Input udp server. Format: port")
        ("inSerial", list(), "Input serial. Format: port[:speed[:flow_control]]\nFlowControl:\t none,software,hardware")
        ("outConnect", list(), "Output connector. Format: type:host:port\nTypes:\t beast,avr,avrmlat,msg,sbs30006,beastmlat,msgmlat")
        ("outConnectId", list(), "Output connector with Id.\nFormat: host:port[:name:lat:lon:TEXT:freq]")
        ("outConnectUdp", list(), "Output udp connector. Format: type:host:port\nTypes:\t beast,avr,avrmlat,msg,sbs30006")
        ("outServer", list(), "Output server. Format: type:port\nTypes:\t beast,avr,avrmlat,msg,sbs30006,sbs10001,fatsv,beastmlat,msgmlat")
        ("globes", po::value<std::string>(), "Enable Vadez-E server. Format port:tablename:stationid")
        ("web", po::value<uint32_t>(), "Enable Web Server on port (default: off)")
        ("google-key", po::value<std::string>(), "Google Maps key")
        ("web-auth", po::value<std::string>(), "Enable web auth username:password (default: off)")
        ("disable-web-log", "Disable Web Log (default: on)")
        ("silhouettes", po::value<std::string>(), "Set Silhouettes directory")
        ("pictures", po::value<std::string>(), "Set Aircraft Pictures directory")
        ("db", po::value<std::string>(), "Set DB Filename")
        ("dbro", po::value<std::string>(), "Set DB filename for read-only using")
        ("keep", "Enable Beast output keepalive message")
        ("frdb", po::value<std::string>(), "Set FlightRoute DB Filename")
        ("location", po::value<std::string>(), "Receiver location Lat:Lon\nExample: 36.2:-15.3")
        ("add-reference-point", po::value<Values>()->multitoken(),
         "Add a new reference point for calculating distance and azimuth to the map\nExample: 38.5:-12.6:[Label1] ...")
        ("add-points", list(),
         "Add  additional points (single or list) with coordinates to the map\nExample: 36.2:-15.3:[Label1] [38.5:-12.6:[Label1]] ...")
        ("localtime", "Local Time in MSG format output (default: UTC)")
        ("filter-expire", po::value<uint32_t>(), "Filter expire time, sec (default: 20)")
        ("filter-count", po::value<uint32_t>(), "Filter min count (default: 6)")
        ("filter-time", po::value<uint32_t>(), "Filter min time, sec (default: 60)")
        ("filter-nocountry", "Disable ICAO Country filter (default: on)")
        ("filter-ic", "Enable Interrogator Code filter (default: off)")
        ("filter-dup", "Enable Duplicate filter (default: off)")
        ("flight-expire-time", po::value<uint32_t>(), "Flight expire time, sec (default: 3600)")
        ("log-noconsole", "Disable logging to console (default: on)")
        ("log-file", po::value<std::string>(), "Enable logging to file (default: off)")
        ("log-level", po::value<uint32_t>(),
         "Set logging level 0..5 (default: 4)\n0 disabled, 1 error, 2 warning, 3 notice, 4 info\n5 debug\n")
        ("metric", "Switch to metric system of distance measurement (default: imperial)");
    return options;
}

Values listOf(const po::variables_map& vm, const char* name) {
    // An option that was not given yields an empty vector, so the endpoint loops simply run zero
    // times.
    return vm.count(name) ? vm[name].as<Values>() : Values{};
}

std::string trimDirectory(std::string dir) {
    // Only one trailing slash is dropped and a lone "/" is kept, so "/img/" becomes "/img" and "/"
    // stays "/".
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

// mlat is reset first so every call leaves it defined; only msgmlat and beastmlat set it, while
// avrmlat is a format of its own with mlat false. Matching ignores case, but the rejection message
// quotes the text as given.
MessageFormat parseOutputType(const std::string& text, bool& mlat) {
    mlat = false;
    const std::string name = lower(text);
    if (name == "avr") return FORMAT_AVR;
    if (name == "avrmlat") return FORMAT_AVRMLAT;
    if (name == "msg") return FORMAT_MSG;
    if (name == "msgmlat") {
        mlat = true;
        return FORMAT_MSG;
    }
    if (name == "beast") return FORMAT_BEAST;
    if (name == "beastmlat") {
        mlat = true;
        return FORMAT_BEAST;
    }
    if (name == "sbs30006") return FORMAT_SBS30006;
    if (name == "sbs10001") return FORMAT_SBS10001;
    if (name == "fatsv") return FORMAT_FATSV;
    // reject throws, so control never falls off the end of the function.
    reject("Incorrect message type " + text);
}


namespace {

// Validated endpoint groups; each failure logs its line and throws ConfigException.
class EndpointReader {
public:
    // Keeps a reference to the Configuration being filled; each public method parses one option
    // value, checks its fields in a fixed order and appends one ConnectionParams, so the first
    // failing check decides the single error line.
    explicit EndpointReader(Configuration& configuration) : configuration(configuration) {}

    void globes(const std::string& value) {
        // Exactly three fields; empty table and station are accepted, so "30201::" passes with
        // both blank, while ports 0 and 99999 are refused.
        const Values f = splitColon(value);
        if (f.size() != 3) reject("Incorrenct globes options " + value);
        const int port = leadingNumber(f[0]);
        if (!validPort(port)) reject("Incorrenct globes port " + f[0]);
        configuration.globesPort = static_cast<uint32_t>(port);
        configuration.globesTable = f[1];
        configuration.globesStation = f[2];
    }

    void inConnect(const std::string& value) {
        const Values f = splitColon(value);
        if (f.size() != 2) reject("Incorrect inConnect options " + value);
        ConnectionParams p = input(ConnectionParams::IN_CONNECT);
        p.host = f[0];
        // The port is checked after the field count, so "host" fails on the count and "host:0" on
        // the port.
        p.port = port(f[1], "Incorrect inConnect port number " + f[1]);
        add(p);
    }

    void inConnectId(const std::string& value) {
        const Values f = splitColon(value);
        if (f.size() != 3) reject("Incorrect inConnectId options " + value);
        ConnectionParams p = input(ConnectionParams::IN_CONNECT);
        p.host = f[0];
        p.port = port(f[1], "Incorrect inConnectId port number " + f[1]);
        // The id is checked last; up to kMaxIdLength characters pass, so "abcdefgh" is accepted
        // and "123456789" is not.
        setId(p, f[2], "inConnectId");
        add(p);
    }

    void inServer(const std::string& value) {
        ConnectionParams p = input(ConnectionParams::IN_LISTEN);
        // The whole value is the port; text after the leading digits is ignored by leadingNumber,
        // while "x" or "65536" fail.
        p.port = port(value, "Incorrect inServer " + value);
        add(p);
    }

    void inServerId(const std::string& value) {
        const Values f = splitColon(value);
        if (f.size() != 2) reject("Incorrect inServerId " + value);
        ConnectionParams p = input(ConnectionParams::IN_LISTEN);
        // Uses its own range check instead of port() so that 0 can pass.
        p.port = leadingNumber(f[0]);
        // 0 is taken here (the system picks a port); anything outside a port number is not.
        if (p.port < 0 || p.port > kMaxPort) reject("Incorrect inServerId " + value);
        setId(p, f[1], "inServerId");
        add(p);
    }

    void inSerial(const std::string& value) {
        const Values f = splitColon(value);
        // f[0] always exists, since splitting an empty string still yields one empty field;
        // without more fields, speed and flowControl keep their ConnectionParams defaults.
        ConnectionParams p = input(ConnectionParams::IN_SERIAL);
        p.device = f[0];
        if (f.size() > 1) {
            p.speed = leadingNumber(f[1]);
            // Refuses both an explicit 0 and a field without leading digits; no upper bound or
            // list of standard rates is checked.
            if (p.speed == 0) reject("Incorrect inSerial buadRate " + f[1]);
        }
        if (f.size() > 2) {
            const std::string flow = lower(f[2]);
            if (flow == "none") {
                p.flowControl = 0;
            } else if (flow == "software") {
                p.flowControl = 1;
            } else if (flow == "hardware") {
                p.flowControl = 2;
            } else {
                reject("Incorrect inSerial flowControl option " + f[2]);
            }
            // The field count is checked only after flow control is parsed, so "dev:9600:Bogus:x"
            // reports the flow-control error, not the count.
            if (f.size() > 3) reject("Incorrect inSerial options " + value);
        }
        add(p);
    }

    void inServerUdp(const std::string& value) {
        ConnectionParams p = input(ConnectionParams::IN_UDP);
        p.port = port(value, "Incorrect inListenUdp option " + value);
        add(p);
    }

    // Shared by outConnect and outConnectUdp: kind picks the connection type and optionName goes
    // into the count and port messages, while the protocol message always says outConnect. The
    // type is parsed after the port, so a bad port is reported before a bad type.
    void outConnect(const std::string& value, int kind, const std::string& optionName) {
        const Values f = splitColon(value);
        if (f.size() != 3) reject("Incorrect " + optionName + " options " + value);
        ConnectionParams p = output(kind);
        p.host = f[1];
        p.port = port(f[2], "Incorrect " + optionName + " port number " + f[2]);
        p.format = parseOutputType(f[0], p.mlat);
        // parseOutputType accepts fatsv for servers, but connectors refuse it here.
        if (p.format == FORMAT_FATSV) reject("Incorrect outConnect protocol type " + f[0]);
        add(p);
    }

    void outServer(const std::string& value) {
        const Values f = splitColon(value);
        if (f.size() != 2) reject("Incorrect outServer options " + value);
        ConnectionParams p = output(ConnectionParams::OUT_LISTEN);
        p.port = port(f[1], "Incorrect outServer port number " + f[1]);
        // Unlike connectors, servers take any name parseOutputType knows, fatsv and sbs10001
        // included.
        p.format = parseOutputType(f[0], p.mlat);
        add(p);
    }

    void outConnectId(const std::string& value) {
        const Values f = splitColon(value);
        if (f.size() < 3) reject("Incorrect outConnect options " + value);
        ConnectionParams p = output(ConnectionParams::OUT_CONNECT_ID);
        p.host = f[0];
        p.port = port(f[1], "Incorrect outConnect port number " + f[1]);
        // Every field after host and port becomes one "#field\r\n" line, so "h:40:N:1.5:2.5" gives
        // "#N\r\n#1.5\r\n#2.5\r\n"; with exactly three fields the greeting has one line.
        for (std::size_t i = 2; i < f.size(); ++i) p.greeting += "#" + f[i] + "\r\n";
        // Format and mlat are fixed because this value carries no type field.
        p.format = FORMAT_AVR;
        p.mlat = false;
        add(p);
    }

    void addPoint(const std::string& value) {
        AdditionalPoint point;
        // The label is optional: "1:2" gives an empty label and "3:4:Label" gives "Label".
        if (!Configuration::parseLatLon(value, point.label, point.lat, point.lon)) {
            reject("Unable to parse additional point location: " + value);
        }
        configuration.additionalPoints.push_back(point);
        // Set on each successful point, so it stays false when --add-points is absent.
        configuration.additionalPointsGiven = true;
    }

private:
    // input and output fill only direction and kind; every other field keeps its default until the
    // caller sets it.
    static ConnectionParams input(int kind) {
        ConnectionParams p;
        p.direction = ConnectionParams::INPUT;
        p.kind = kind;
        return p;
    }
    static ConnectionParams output(int kind) {
        ConnectionParams p;
        p.direction = ConnectionParams::OUTPUT;
        p.kind = kind;
        return p;
    }
    static int port(const std::string& field, const std::string& message) {
        const int number = leadingNumber(field);
        if (!validPort(number)) reject(message);
        return number;
    }
    static void setId(ConnectionParams& p, const std::string& id, const std::string& optionName) {
        if (id.size() > kMaxIdLength) {
            reject("ID length for " + optionName + " must not exceed  " + std::to_string(kMaxIdLength) +
                   " charachters");
        }
        p.id = id;
        p.hasId = true;
    }
    // describe runs before push_back, so the stored copy carries the description built from the
    // fields already set.
    void add(ConnectionParams& p) {
        p.describe();
        configuration.endpoints.push_back(p);
    }

    // Endpoints added before a failing value stay in the configuration after the exception; the
    // caller then returns PARSE_REJECTED.
    Configuration& configuration;
};

}  // namespace

ParseResult parseCommandLine(Configuration& configuration, int argc, const char* const argv[]) {
    const po::options_description options = buildOptions();
    po::variables_map vm;
    try {
        // Unknown options, values that do not convert to the declared type and repeated
        // single-value options all throw here.
        po::store(po::parse_command_line(argc, argv, options), vm);
        // Checked between store and notify inside the same try, so its message gets the same
        // "Parse command line " prefix as library errors; since both can never pass together, the
        // later db and dbro blocks never both apply.
        if (vm.count("db") && vm.count("dbro")) {
            throw std::runtime_error(std::string("db") + " and " + "dbro" + " is mutually exclusie");
        }
        po::notify(vm);
    } catch (const std::exception& e) {
        Logger::error(std::string("Parse command line ") + e.what());
        return PARSE_REJECTED;
    }

    // Help is tested only after the whole line is stored, so "--help --bogus" is still rejected,
    // but every value check below is skipped, so help prints even beside invalid endpoint values.
    // Running with no arguments also prints help.
    if (vm.count("help") || argc == 1) {
        std::cout << "Skyloom " << programVersion << std::endl << options << std::endl;
        return PARSE_HELP;
    }
    Logger::info(std::string("Skyloom ") + programVersion);

    // as<T> throws when the option is absent, so each use below is guarded by given.
    auto text = [&vm](const char* name) { return vm[name].as<std::string>(); };
    auto number = [&vm](const char* name) { return vm[name].as<uint32_t>(); };
    auto given = [&vm](const char* name) { return vm.count(name) > 0; };

    if (given("log-level")) configuration.logLevel = number("log-level");
    if (given("log-noconsole")) configuration.logNoConsole = true;
    if (given("log-file")) configuration.logFile = text("log-file");
    if (given("localtime")) configuration.localTime = true;
    if (given("filter-nocountry")) configuration.countryFilter = false;
    if (given("disable-web-log")) configuration.disableWebLog = true;
    if (given("filter-expire")) configuration.filterExpire = number("filter-expire");
    if (given("filter-count")) configuration.filterCount = number("filter-count");
    if (given("filter-time")) configuration.filterTime = number("filter-time");
    if (given("filter-ic")) configuration.interrogatorFilter = true;
    if (given("flight-expire-time")) {
        configuration.flightExpireTime =
            std::min(std::max(number("flight-expire-time"), kMinFlightExpire), kMaxFlightExpire);
    }
    if (given("web")) configuration.webPort = number("web");
    if (given("google-key")) configuration.googleKey = text("google-key");
    if (given("silhouettes")) configuration.silhouettesDir = trimDirectory(text("silhouettes"));
    if (given("pictures")) configuration.picturesDir = trimDirectory(text("pictures"));
    if (given("db")) {
        configuration.dbFile = text("db");
        configuration.dbReadOnly = false;
    }
    if (given("keep")) configuration.keepalive = true;
    if (given("dbro")) {
        configuration.dbFile = text("dbro");
        configuration.dbReadOnly = true;
    }
    if (given("frdb")) configuration.flightRouteDbFile = text("frdb");
    if (given("add-reference-point")) {
        const Values tokens = vm["add-reference-point"].as<Values>();
        std::string label;
        float lat = 0;
        float lon = 0;
        // One token only: several tokens after the flag or an unparsable one such as "1" log the
        // same line. Parsing fills locals, so a failure leaves the reference point fields
        // untouched.
        if (tokens.size() != 1 || !Configuration::parseLatLon(tokens[0], label, lat, lon)) {
            Logger::error("Can't parse --add-reference-point parameters");
            return PARSE_REJECTED;
        }
        configuration.referencePointGiven = true;
        configuration.referenceLabel = label;
        configuration.referenceLat = lat;
        configuration.referenceLon = lon;
    }
    if (given("web-auth")) {
        const Values f = splitColon(text("web-auth"));
        // Exactly two non-empty fields: "user", "user:" and "a:b:c" all fail.
        if (f.size() != 2 || f[0].empty() || f[1].empty()) {
            Logger::error("Invalid --web-auth option format");
            return PARSE_REJECTED;
        }
        configuration.webUser = f[0];
        configuration.webPassword = f[1];
    }
    if (given("metric")) configuration.metric = true;
    if (given("location")) {
        const Values f = splitColon(text("location"));
        // Only the field count is checked; strtod reads the leading number and gives 0 for a field
        // with none.
        if (f.size() != 2) {
            Logger::error("Can't parse --location parameters");
            return PARSE_REJECTED;
        }
        configuration.locationLat = static_cast<float>(std::strtod(f[0].c_str(), nullptr));
        configuration.locationLon = static_cast<float>(std::strtod(f[1].c_str(), nullptr));
        Logger::info("Magnetic declination value was calculated");
        configuration.locationGiven = true;
    }

    // Groups run in this fixed order, which becomes the order of configuration.endpoints; the
    // first rejected value ends the whole section.
    try {
        EndpointReader reader(configuration);
        if (given("globes")) reader.globes(text("globes"));
        for (const auto& v : listOf(vm, "inConnect")) reader.inConnect(v);
        for (const auto& v : listOf(vm, "inConnectId")) reader.inConnectId(v);
        for (const auto& v : listOf(vm, "inServer")) reader.inServer(v);
        for (const auto& v : listOf(vm, "inServerId")) reader.inServerId(v);
        for (const auto& v : listOf(vm, "inSerial")) reader.inSerial(v);
        for (const auto& v : listOf(vm, "inServerUdp")) reader.inServerUdp(v);
        for (const auto& v : listOf(vm, "outConnect")) reader.outConnect(v, ConnectionParams::OUT_CONNECT, "outConnect");
        for (const auto& v : listOf(vm, "outServer")) reader.outServer(v);
        for (const auto& v : listOf(vm, "outConnectUdp")) {
            reader.outConnect(v, ConnectionParams::OUT_UDP, "outConnectUdp");
        }
        for (const auto& v : listOf(vm, "outConnectId")) reader.outConnectId(v);
        for (const auto& v : listOf(vm, "add-points")) reader.addPoint(v);
    } catch (const ConfigException&) {
        return PARSE_REJECTED;
    }
    return PARSE_CONTINUE;
}
