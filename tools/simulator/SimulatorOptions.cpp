/*
 * Turns command-line arguments into SimulatorOptions with Boost.Program_options, then checks the
 * values in a fixed order. It returns the first problem as an Error result, or the generated usage
 * text for --help. Some values are read into locals (format, speed, count, receiver position and
 * destinations) and validated before they are stored or converted. One destination is chosen: a
 * file or standard output, an outgoing connection or a listening socket. frameLimit later combines
 * --count and --duration into a single frame limit.
 */
#include "tools/simulator/SimulatorOptions.h"

#include <boost/program_options.hpp>
#include <cmath>
#include <limits>
#include <sstream>

namespace sim {

namespace po = boost::program_options;

namespace {

constexpr double kMaxFramesPerSecond = 10e6;  // far beyond any receiver; keeps the pacing arithmetic sane
constexpr int kMaxAircraft = 100000;          // every aircraft is kept in memory with its schedule
constexpr double kMaxSpeedMps = 1000;         // beyond any aircraft a receiver hears
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
constexpr double kMinPositionInterval = 0.1;  // seconds; the model's schedule needs a positive interval
constexpr double kMaxPositionInterval = 60;

bool parseHostPort(const std::string& text, bool hostRequired, std::string& host, unsigned short& port) {
    // The text is split at the last colon, so in 'host:30005' everything before it is the host.
    // Without a colon the whole text is the port, and host keeps whatever the caller put in it.
    const auto colon = text.rfind(':');
    std::string portText = text;
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else if (hostRequired) {
        return false;
    }
    if (host.empty() && hostRequired) {
        return false;
    }
    // Allowing at most five decimal digits keeps std::stoul from throwing or overflowing; the
    // numeric range is checked next.
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(portText);
    // Port 0 is refused only when a host is required, that is for --connect.
    if (value > 65535 || (hostRequired && value == 0)) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

ParseResult error(const std::string& message) {
    return {ParseResult::Action::Error, message};
}

}  // namespace

ParseResult parseSimulatorOptions(const std::vector<std::string>& arguments, SimulatorOptions& options) {
    std::string format = "beast";
    std::string connect;
    std::string listen;
    std::string output;
    long long count = 0;
    double speedMps = 0;
    // The receiver position defaults to whatever the caller preset in options, and is written back
    // only after the range check.
    double lat = options.traffic.receiver.lat;
    double lon = options.traffic.receiver.lon;

    po::options_description description(
        "skyloom-sim: simulated Mode S / ADS-B traffic as a receiver feed\n\nOptions");
    description.add_options()("help,h", "print this help")(
        "seed", po::value<std::uint64_t>(&options.traffic.seed)->default_value(1),
        "random seed; the same seed gives the same traffic")(
        "aircraft,n", po::value<int>(&options.traffic.aircraft)->default_value(40), "number of aircraft")(
        "ground", po::value<int>(&options.traffic.onGround)->default_value(-1),
        "aircraft on the surface (default: about one in ten)")(
        "lat", po::value<double>(&lat)->default_value(lat), "receiver latitude, degrees")(
        "lon", po::value<double>(&lon)->default_value(lon), "receiver longitude, degrees")(
        "radius", po::value<double>(&options.traffic.radiusKm)->default_value(250),
        "airborne traffic range around the receiver, km")(
        "rate", po::value<double>(&options.traffic.framesPerSecond)->default_value(200),
        "frames per second of simulated time")(
        "speed", po::value<double>(&speedMps)->default_value(0),
        "ground speed of every airborne aircraft in m/s, held for the whole run (0: each its own)")(
        "position-interval", po::value<double>(&options.traffic.positionInterval)->default_value(0.5),
        "nominal seconds between an airborne aircraft's position reports")(
        "unpaced", po::bool_switch(&options.unpaced), "write as fast as possible instead of in real time")(
        "count", po::value<long long>(&count)->default_value(0), "stop after this many frames (0: no limit)")(
        "duration", po::value<double>(&options.duration)->default_value(0),
        "stop after this many seconds of simulated time (0: no limit)")(
        "format,f", po::value<std::string>(&format)->default_value("beast"), "beast, avr, avrmlat or sbs")(
        "output,o", po::value<std::string>(&output),
        "write to this file; '-' is standard output (the default)")(
        "connect", po::value<std::string>(&connect), "connect to HOST:PORT and send the feed there")(
        "listen", po::value<std::string>(&listen), "listen on [HOST:]PORT and send the feed to every client")(
        "flip-rate", po::value<double>(&options.flipRate)->default_value(0),
        "fraction of frames sent with one bit flipped")(
        "garbage-rate", po::value<double>(&options.garbageRate)->default_value(0),
        "fraction of frames preceded by junk")("truth", po::value<std::string>(&options.truthPath),
                                               "write the ground truth as JSON to this file")(
        "epoch", po::value<double>(&options.epochSeconds)->default_value(0),
        "Unix time of the start, for SBS dates (0: now)")("quiet,q", po::bool_switch(&options.quiet),
                                                          "no summary on standard error");

    po::variables_map values;
    try {
        // Parse problems such as an unknown option or a value that does not convert arrive as
        // exceptions, and become an Error result carrying Boost's message.
        po::store(po::command_line_parser(arguments).options(description).run(), values);
        po::notify(values);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    // Help is checked before every validation below, so --help still works alongside values that
    // parse but would fail those checks.
    if (values.count("help") != 0) {
        std::ostringstream text;
        text << description;
        return {ParseResult::Action::Help, text.str()};
    }

    if (!parseFeedFormat(format, options.format)) {
        return error("unknown format '" + format + "' (beast, avr, avrmlat or sbs)");
    }
    // The negated forms reject NaN as well as out-of-range values, since every comparison with NaN
    // is false.
    if (!(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180)) {
        return error("receiver position out of range");
    }
    options.traffic.receiver = {lat, lon};
    if (options.traffic.aircraft < 1 || options.traffic.aircraft > kMaxAircraft) {
        return error("--aircraft must be between 1 and " + std::to_string(kMaxAircraft));
    }
    // The default -1 for --ground passes this check, because it is below any allowed --aircraft
    // count.
    if (options.traffic.onGround > options.traffic.aircraft) {
        return error("--ground cannot exceed --aircraft");
    }
    if (!(options.traffic.radiusKm > 0 && options.traffic.radiusKm <= 2000)) {
        return error("--radius must be above 0 and at most 2000 km");
    }
    if (!(options.traffic.framesPerSecond > 0 && options.traffic.framesPerSecond <= kMaxFramesPerSecond)) {
        return error("--rate must be above 0 and at most 10000000");
    }
    if (!(speedMps >= 0 && speedMps <= kMaxSpeedMps)) {
        return error("--speed must be between 0 and " + std::to_string(static_cast<int>(kMaxSpeedMps)));
    }
    // Converts m/s to knots: 100 m/s / 0.514444 gives about 194.4 kt, and 0 stays 0.
    options.traffic.speedKnots = speedMps / kMetresPerSecondPerKnot;
    if (!(options.traffic.positionInterval >= kMinPositionInterval &&
          options.traffic.positionInterval <= kMaxPositionInterval)) {
        return error("--position-interval must be between 0.1 and 60 seconds");
    }
    // --count is read as signed, so a negative value is caught before the conversion to an
    // unsigned limit.
    if (count < 0) {
        return error("--count must be 0 or more");
    }
    options.count = static_cast<std::uint64_t>(count);
    // isfinite rejects an infinite duration, which the comparison alone would let through.
    if (!(options.duration >= 0 && std::isfinite(options.duration))) {
        return error("--duration must be 0 or more");
    }
    if (!(options.flipRate >= 0 && options.flipRate <= 1) ||
        !(options.garbageRate >= 0 && options.garbageRate <= 1)) {
        return error("--flip-rate and --garbage-rate are fractions between 0 and 1");
    }

    // --output counts whenever it is given, even as an empty string, so an empty name reaches the
    // error below instead of falling back to standard output.
    const int destinations = (values.count("output") != 0) + !connect.empty() + !listen.empty();
    if (destinations > 1) {
        return error("choose one of --output, --connect and --listen");
    }
    if (!connect.empty()) {
        options.destination = Destination::Connect;
        if (!parseHostPort(connect, true, options.host, options.port)) {
            return error("--connect needs HOST:PORT, got '" + connect + "'");
        }
    } else if (!listen.empty()) {
        options.destination = Destination::Listen;
        // With only a port given, listening defaults to every local IPv4 address.
        options.host = "0.0.0.0";
        if (!parseHostPort(listen, false, options.host, options.port)) {
            return error("--listen needs [HOST:]PORT, got '" + listen + "'");
        }
    } else {
        options.destination = Destination::File;
        options.path = values.count("output") != 0 ? output : "-";
        if (options.path.empty()) {
            return error("--output needs a file name or '-'");
        }
    }
    return {};
}

std::uint64_t frameLimit(const SimulatorOptions& options) {
    std::uint64_t limit = options.count;
    if (options.duration > 0) {
        // Duration times rate, rounded up: 0.5 s at 3 frames per second allows 2 frames.
        const double frames = std::ceil(options.duration * options.traffic.framesPerSecond);
        // Very large products saturate at the largest uint64_t, because converting an out-of-range
        // double to an integer is undefined.
        const auto byDuration = frames >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(frames);
        // Zero means no limit for either value. With --count 500 and 10 s at 200 frames per second
        // the limit is min(500, 2000) = 500, and with both at 0 it stays 0.
        limit = limit == 0 ? byDuration : std::min(limit, byDuration);
    }
    return limit;
}

}  // namespace sim
