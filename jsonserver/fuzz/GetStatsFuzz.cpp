// Feeds arbitrary bytes as the body of a "/json" request to the "getStats" command of a server
// with a few aircraft: request parsing, the key and the text of a list reply identical requests
// share, report choice, parameter conversion, every report, and the JSON writer over the reply.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

#include "core/Configuration.h"
#include "core/JsonInput.h"
#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/app/Application.h"
#include "core/app/CommandLine.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "jsonserver/src/json_parser_write.h"
#include "jsonserver/stats/StatsReports.h"

namespace {

Application& server() {
    static Application* app = [] {
        auto* a = new Application;
        const char* args[] = {
            "skyloom", "--web",        "8080",     "--location",     "52:4.5", "--add-reference-point",
            "51:4:-",  "--add-points", "52.5:5:x", "--log-noconsole"};
        parseCommandLine(*a->configuration, 10, args);
        a->createWebServer();
        Message message;
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        for (uint32_t i = 0; i < 20; ++i) {
            ModesData d;
            d.ICAO = 0x4840D0 + i;
            d.TIMESTAMP = now;
            d.DF = 17;
            d.TC = 11;
            d.LAT = 52.0 + i * 0.01;
            d.LON = 4.5;
            d.ALTITUDE = 1000 * static_cast<int32_t>(i);
            d.set(ModesField::LAT);
            d.set(ModesField::LON);
            d.set(ModesField::ALTITUDE);
            a->stats->update(message, d);
        }
        return a;
    }();
    return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Application& app = server();
    boost::property_tree::ptree request;
    try {
        // As the "/json" dispatch reads a body.
        jsoninput::readJson(std::string(reinterpret_cast<const char*>(data), size), request);
    } catch (const boost::property_tree::json_parser_error&) {
        return 0;
    }
    try {
        statsreport::ListRequest list;
        if (statsreport::readListRequest(request, list)) {
            statsreport::settleEpoch(app.statsSources(), list);
            const std::string key = statsreport::listKeyText(app.statsSources(), list);
            std::string json;
            statsreport::writeListReply(app.statsSources(), list, json);
        }
    } catch (const statsreport::StatsRequestError&) {
        // An unreadable epoch: the report answers it with an error below.
    }
    boost::property_tree::ptree reply;
    reply.put("status", "OK");
    statsreport::answer(app.statsSources(), request, reply);
    std::ostringstream out;
    write_json_internal_tiny(out, reply);
    return 0;
}
