// The "getStats" requests of the running binary fed with simulated traffic: every reply is
// strict JSON, compressed or not; the incremental aircraft list adds up to the full copy; a
// client with an epoch from before a restart gets everything again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Gzip.h"
#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/SkyloomProcess.h"
#include "support/SocketQueues.h"
#include "support/StrictJson.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

// Beast frames of `aircraft` simulated aircraft around 52.0 N 4.5 E.
std::string simulatedFrames(int aircraft, int count, int seed) {
    const std::string path =
        "/tmp/skyloom-stats-" + std::to_string(getpid()) + "-" + std::to_string(seed) + ".bin";
    {
        SkyloomProcess simulator({"--seed", std::to_string(seed), "--aircraft", std::to_string(aircraft),
                                  "--count", std::to_string(count), "--unpaced", "--quiet", "-o", path},
                                 SKYLOOM_SIM_EXECUTABLE);
        EXPECT_EQ(simulator.waitExit(std::chrono::seconds(30)), 0);
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    unlink(path.c_str());
    return content.str();
}

// A Beast stream cut into pieces at frame starts, so each piece stands on its own.
std::vector<std::string> pieces(const std::string& frames, std::size_t count) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        std::size_t to = i == count ? frames.size() : frames.size() * i / count;
        // A frame starts at 0x1A that is not an escaped (doubled) one.
        while (to < frames.size() &&
               !(frames[to] == '\x1a' && frames[to + 1] != '\x1a' && frames[to - 1] != '\x1a'))
            ++to;
        out.push_back(frames.substr(from, to - from));
        from = to;
    }
    return out;
}

// One running server with a receiver input and its web port.
class Server {
  public:
    explicit Server(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--web",      std::to_string(web), "--inServer", std::to_string(in),
                                         "--location", "52.0:4.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<SkyloomProcess>(args);
        EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started"))
            << process->output();
        EXPECT_TRUE(receiver.connect(in));
        http = std::make_unique<HttpConnection>(web);
        EXPECT_TRUE(http->connected());
    }
    ~Server() {
        receiver.close();
        http.reset();
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(), 0) << process->output();
        EXPECT_EQ(process->output().find("ERROR"), std::string::npos) << process->output();
    }

    // The reply to one "getStats" request, checked to be strict JSON with status "OK".
    ptree ask(const std::string& data, bool gzip = false) {
        const HttpReply reply = http->exchange(httpPostJson("{\"req\":\"getStats\",\"data\":" + data + "}",
                                                            gzip ? "Accept-Encoding: gzip\r\n" : ""));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        std::string body = reply.body;
        if (gzip) {
            EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
            std::string plain;
            gunzipString(body, plain);
            body = plain;
        }
        std::string error;
        EXPECT_TRUE(isStrictJson(body, &error)) << error << "\n" << data;
        ptree tree;
        std::istringstream in(body);
        boost::property_tree::read_json(in, tree);
        EXPECT_EQ(tree.get<std::string>("status"), "OK") << body.substr(0, 200);
        lastBody = body;
        return tree.get_child("stats", ptree());
    }

    int web = freeTcpPort();
    int in = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
    TcpPeer receiver;
    std::unique_ptr<HttpConnection> http;
    std::string lastBody;
};

using Values = std::map<std::string, std::string>;
using Aircraft = std::map<std::string, Values>;

// What the web page keeps: values merged by address, "" dropping a value, "R" dropping the aircraft.
void merge(Aircraft& model, const ptree& flights) {
    for (const auto& element : flights) {
        const ptree& object = element.second;
        const std::string icao = object.get<std::string>("I");
        if (object.get<std::string>("R", "false") == "true") {
            model.erase(icao);
            continue;
        }
        Values& values = model[icao];
        for (const auto& member : object) {
            if (member.first == "FSYNC" || member.first == "TRACK") continue;
            if (member.second.data().empty()) {
                values.erase(member.first);
            } else {
                values[member.first] = member.second.data();
            }
        }
    }
}

// Waits until the server has taken in all the traffic sent so far: every byte read from the
// receiver's connection, and the messages counted (the count holds between two asks).
void waitForTraffic(Server& server) {
    const bool read = waitUntil([&] { return queuedBytes("tcp", server.in) == 0; });
    uint64_t last = 0;
    const bool counted = waitUntil([&] {
        const uint64_t total =
            server.ask("{\"statsType\":\"counters\"}").get<uint64_t>("counters.TOTAL_MSG", 0);
        const bool settled = total > 0 && total == last;
        last = total;
        return settled;
    });
    EXPECT_TRUE(read && counted) << "the traffic never settled";
}

// Polls "flights" from `epoch` until a reply brings nothing new; the model then holds the
// server's state at the returned epoch.
uint32_t pollUntilQuiet(Server& server, Aircraft& model, uint32_t epoch) {
    const bool quiet = waitUntil(
        [&] {
            const ptree stats =
                server.ask("{\"statsType\":\"flights\",\"id\":" + std::to_string(epoch) + "}");
            epoch = stats.get<uint32_t>("epoch");
            if (stats.get_child("flights").empty()) return true;
            merge(model, stats.get_child("flights"));
            return false;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(100));
    EXPECT_TRUE(quiet) << "the aircraft list never settled";
    return epoch;
}

// The full copy as of `since` or later: identical requests share a list built a moment ago, so
// one asked for just after the traffic settled may still show the table from before.
Aircraft fullCopy(Server& server, uint32_t since, uint32_t& epoch) {
    Aircraft model;
    const bool current = waitUntil([&] {
        const ptree stats = server.ask("{\"statsType\":\"flights\",\"id\":0}");
        epoch = stats.get<uint32_t>("epoch");
        if (epoch < since) return false;
        merge(model, stats.get_child("flights"));
        return true;
    });
    EXPECT_TRUE(current) << "the full copy never caught up with epoch " << since;
    return model;
}

}  // namespace

TEST(StatsRequestsTest, EveryReportOfALiveServerIsStrictJson) {
    const std::vector<std::string> traffic = pieces(simulatedFrames(60, 40000, 11), 8);
    Server server({"--metric", "--add-reference-point", "51.9:4.4:-", "--add-points", "52.1:4.6:-",
                   "52.2:4.7:0.5", "52.3:4.8:say \"hi\"\\/"});
    uint32_t epoch = 0;
    uint32_t logIndex = 0;
    std::string selected;
    bool gzip = false;
    for (const std::string& piece : traffic) {
        ASSERT_TRUE(server.receiver.sendAll(piece));
        waitForTraffic(server);
        for (const char* type : {"df", "counters", "chart", "polarDistances", "tracks", "ver"}) {
            server.ask(std::string("{\"statsType\":\"") + type + "\"}", gzip = !gzip);
        }
        const ptree flights =
            server.ask("{\"statsType\":\"flights\",\"id\":" + std::to_string(epoch) + ",\"icao\":\"" +
                       selected + "\",\"tid\":" + std::to_string(epoch) + "}");
        epoch = flights.get<uint32_t>("epoch");
        if (selected.empty() && !flights.get_child("flights").empty())
            selected = flights.get_child("flights").front().second.get<std::string>("I");
        if (!selected.empty())
            server.ask("{\"statsType\":\"track\",\"icao\":\"" + selected + "\",\"tid\":0}");
        const ptree log = server.ask("{\"statsType\":\"log\",\"index\":" + std::to_string(logIndex) + "}");
        if (!log.empty()) logIndex = log.back().second.front().second.get_value<uint32_t>();
    }

    waitForTraffic(server);
    const ptree counters = server.ask("{\"statsType\":\"counters\"}").get_child("counters");
    EXPECT_GT(counters.get<uint64_t>("TOTAL_MSG"), 30000u);
    EXPECT_GT(counters.get<uint32_t>("FLIGHTS_ADSB"), 40u);
    EXPECT_EQ(counters.get<std::string>("RECEIVER_LAT"), "52");
    EXPECT_EQ(counters.get<std::string>("REFPOINT_LABEL"), "-");
    EXPECT_NE(server.lastBody.find("{\"label\":\"-\",\"lattitude\":52.099998,\"longtitude\":4.5999999}"),
              std::string::npos)
        << server.lastBody;
    // Values are typed by their text alone: a label that is a number arrives as one.
    EXPECT_NE(server.lastBody.find("{\"label\":0.5,\"lattitude\":52.200001,\"longtitude\":4.6999998}"),
              std::string::npos);
    EXPECT_NE(server.lastBody.find("\"label\":\"say \\\"hi\\\"\\\\\\/\""), std::string::npos);

    const ptree outline = server.ask("{\"statsType\":\"polarDistances\"}").get_child("polarDistances");
    EXPECT_EQ(outline.size(), 360u);
    const ptree chart = server.ask("{\"statsType\":\"chart\"}");
    EXPECT_EQ(chart.get<std::string>("M"), "true");
    EXPECT_FALSE(chart.get_child("distances").empty());
    ASSERT_FALSE(selected.empty());
    const ptree track = server.ask("{\"statsType\":\"track\",\"icao\":\"" + selected + "\",\"tid\":0}");
    EXPECT_EQ(track.count("epoch"), 1u);

    // The banner is line 1, so a page that starts from 0 shows it.
    const ptree log = server.ask("{\"statsType\":\"log\",\"index\":0}");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().second.front().second.data(), "1");
    EXPECT_NE(log.front().second.back().second.data().find("Skyloom v.20170506"), std::string::npos);
    EXPECT_GT(logIndex, 1u);
}

TEST(StatsRequestsTest, IncrementalAircraftListAddsUpToTheFullCopy) {
    const std::vector<std::string> traffic = pieces(simulatedFrames(50, 30000, 12), 6);
    Server server({});
    Aircraft model;
    uint32_t epoch = 0;
    for (const std::string& piece : traffic) {
        ASSERT_TRUE(server.receiver.sendAll(piece));
        waitForTraffic(server);
        const ptree stats = server.ask("{\"statsType\":\"flights\",\"id\":" + std::to_string(epoch) + "}");
        EXPECT_EQ(stats.front().first, "M");
        epoch = stats.get<uint32_t>("epoch");
        merge(model, stats.get_child("flights"));
    }
    waitForTraffic(server);
    epoch = pollUntilQuiet(server, model, epoch);
    uint32_t fullEpoch = 0;
    const Aircraft full = fullCopy(server, epoch, fullEpoch);
    // Nothing changed between the two: the incremental copy must equal the full one.
    Aircraft unchanged = model;
    pollUntilQuiet(server, unchanged, epoch);
    ASSERT_EQ(unchanged, model);
    EXPECT_GT(full.size(), 40u);
    EXPECT_EQ(model, full);
}

TEST(StatsRequestsTest, AClientFromBeforeARestartGetsEverything) {
    uint32_t oldEpoch = 0;
    std::string oldStart;
    {
        Server first({});
        ASSERT_TRUE(first.receiver.sendAll(simulatedFrames(30, 20000, 13)));
        waitForTraffic(first);
        Aircraft model;
        oldEpoch = pollUntilQuiet(first, model, 0);
        oldStart = first.ask("{\"statsType\":\"flights\",\"id\":0}").get<std::string>("s");
    }
    Server second({});
    ASSERT_TRUE(second.receiver.sendAll(simulatedFrames(5, 1000, 14)));
    waitForTraffic(second);
    Aircraft settled;
    const uint32_t epoch = pollUntilQuiet(second, settled, 0);
    ASSERT_LT(epoch, oldEpoch);
    const ptree stats = second.ask("{\"statsType\":\"flights\",\"id\":" + std::to_string(oldEpoch) + "}");
    Aircraft again;
    merge(again, stats.get_child("flights"));
    EXPECT_EQ(again, settled);
    EXPECT_FALSE(again.empty());
    EXPECT_GE(stats.get<uint32_t>("s"), static_cast<uint32_t>(std::stoul(oldStart)));
}

TEST(StrictJsonCheckerTest, AcceptsJsonAndRejectsWhatIsNot) {
    for (const char* good :
         {"{}", "{\"a\":[1,-0.5,2e3,true,false,null,\"\\u0009\\/\"]}\n", "[]", "0", "\"x\""}) {
        EXPECT_TRUE(isStrictJson(good)) << good;
    }
    for (const char* bad :
         {"", "{\"a\":-}", "{\"a\":.5}", "{\"a\":01}", "{\"a\":1.}", "{\"a\":1,}", "[1 2]", "{\"a\":\"\t\"}",
          "{\"a\":\"\\x\"}", "{a:1}", "{\"a\":TRUE}", "{} {}", "{\"a\":nan}"}) {
        EXPECT_FALSE(isStrictJson(bad)) << bad;
    }
}
