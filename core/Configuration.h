#pragma once

#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

// Stream formats shared by endpoints, frame records and output servers.
enum MessageFormat : uint32_t {
    FORMAT_NONE = 0,
    FORMAT_BEAST = 1,
    FORMAT_SBS10001 = 2,
    FORMAT_SBS30006 = 3,
    FORMAT_AVR = 4,
    FORMAT_AVRMLAT = 5,
    FORMAT_MSG = 6,
    FORMAT_BIN = 7,
    FORMAT_FATSV = 8,
};

// Thrown with an empty message after the ERROR line has been logged.
class ConfigException : public std::runtime_error {
public:
    ConfigException() : std::runtime_error("") {}
};

extern const char* const programVersion;

// One input or output endpoint from the command line.
struct ConnectionParams {
    enum Direction { INPUT = 0, OUTPUT = 1 };
    // Input kinds.
    enum { IN_LISTEN = 0, IN_CONNECT = 1, IN_SERIAL = 2, IN_UDP = 3 };
    // Output kinds.
    enum { OUT_LISTEN = 0, OUT_CONNECT = 1, OUT_UDP = 4, OUT_CONNECT_ID = 5 };

    std::string description;
    int direction = INPUT;
    int kind = 0;
    int format = FORMAT_NONE;
    std::string host;
    int port = 0;
    std::string greeting;
    std::string device;
    int speed = 115200;
    int flowControl = 0;  // 0 none, 1 software, 2 hardware
    std::string id;
    bool hasId = false;
    bool mlat = false;

    std::string formatName() const;
    void describe();
};

struct AdditionalPoint {
    std::string label;
    float lat = 0;
    float lon = 0;
};

// Every setting of the program; written once from the command line, read-only afterwards.
class Configuration {
public:
    std::list<ConnectionParams> endpoints;
    std::vector<AdditionalPoint> additionalPoints;
    std::string silhouettesDir;
    std::string picturesDir;
    std::string dbFile;
    std::string flightRouteDbFile;
    bool localTime = false;
    uint32_t filterExpire = 20;
    uint32_t filterCount = 6;
    uint32_t filterTime = 60;
    bool countryFilter = true;
    uint32_t globesPort = 0;
    std::string globesTable;
    std::string globesStation;
    uint32_t flightExpireTime = 3600;
    uint32_t webPort = 0;
    std::string webUser;
    std::string webPassword;
    bool metric = false;
    bool disableWebLog = false;
    bool interrogatorFilter = false;
    bool logNoConsole = false;
    uint32_t logLevel = 4;
    std::string logFile;
    float locationLat = 0;
    float locationLon = 0;
    bool locationGiven = false;
    bool additionalPointsGiven = false;
    bool referencePointGiven = false;
    std::string referenceLabel;
    float referenceLat = 0;
    float referenceLon = 0;
    std::string googleKey;
    bool dbReadOnly = false;
    bool keepalive = false;

    static bool parseLatLon(const std::string& text, std::string& label, float& lat, float& lon);
};

std::vector<std::string> splitColon(const std::string& text);
