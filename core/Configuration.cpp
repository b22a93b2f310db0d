/*
 * Parses colon-separated arguments and names connections. splitColon breaks text into fields,
 * parseLatLon reads a position from them, and ConnectionParams builds a readable description from
 * its direction, kind and format.
 */
#include "core/Configuration.h"

#include <cstdlib>

const char* const programVersion = "v.20170506";


// Empty fields are kept: "a::b" gives three fields with an empty middle, and an empty string gives
// one empty field.
std::vector<std::string> splitColon(const std::string& text) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type colon = text.find(':', start);
        if (colon == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

std::string ConnectionParams::formatName() const {
    static const char* const names[] = {"none", "beast", "sbs10001", "sbs30006", "avr",
                                        "avrmlat", "msg", "bin", "fatsv"};
    // Names are indexed by the format value, so the array follows the format enumeration up to
    // FORMAT_FATSV; any other value gives "unknown".
    std::string name = (format >= 0 && format <= static_cast<int>(FORMAT_FATSV)) ? names[format] : "unknown";
    // Only msg and beast get an mlat suffix: beast with mlat set becomes "beastmlat".
    if (mlat && (name == "msg" || name == "beast")) name += "mlat";
    return name;
}

void ConnectionParams::describe() {
    const std::string portText = std::to_string(port);
    // Outputs and inputs use separate kind values, so the direction chooses the switch; a kind
    // that matches no case leaves description unchanged.
    if (direction == OUTPUT) {
        switch (kind) {
            case OUT_CONNECT:
                description = "outConnect(" + formatName() + ":" + host + ":" + portText + ")";
                break;
            case OUT_LISTEN:
                description = "outServer(" + formatName() + ":" + portText + ")";
                break;
            case OUT_UDP:
                description = "outConnectUdp(" + formatName() + ":" + host + ":" + portText + ")";
                break;
            case OUT_CONNECT_ID:
                description = "outConnectId(" + greeting + ":" + host + ":" + portText + ")";
                break;
        }
        return;
    }
    switch (kind) {
        case IN_CONNECT:
            description = hasId ? "inConnectId(" + host + ":" + portText + ":" + id + ")"
                                : "inConnect(" + host + ":" + portText + ")";
            break;
        case IN_LISTEN:
            description = hasId ? "inServer(" + portText + ":" + id + ")" : "inServer(" + portText + ")";
            break;
        case IN_SERIAL:
            description = "inSerial(" + device + ":" + std::to_string(speed) + ")";
            break;
        case IN_UDP:
            description = "inServerUdp(" + portText + ")";
            break;
    }
}

bool Configuration::parseLatLon(const std::string& text, std::string& label, float& lat, float& lon) {
    const std::vector<std::string> fields = splitColon(text);
    // The label is assigned only when a third field is given. strtod gives 0 for text it cannot
    // read, so a malformed number still returns true.
    if (fields.size() != 2 && fields.size() != 3) return false;
    lat = static_cast<float>(std::strtod(fields[0].c_str(), nullptr));
    lon = static_cast<float>(std::strtod(fields[1].c_str(), nullptr));
    if (fields.size() == 3) label = fields[2];
    return true;
}
