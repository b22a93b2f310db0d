// The "flights" statistics reply as the web server makes it, written straight to text: a full
// copy (epoch 0) for 2,000 aircraft, the part of it spent under the aircraft table's lock, and
// the steady once-a-second poll of a page that is up to date, for 500 aircraft that all changed
// during that second. The full copy is timed for aircraft made of a few plain messages each and
// for aircraft heard through the simulator's frames and the real decoder, which carry every
// value a receiver hears (Comm-B among them). Last, the text is compared with what the JSON
// writer makes of the report's tree of the same table.
#include <benchmark/benchmark.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/AllocatorTuning.h"
#include "core/Configuration.h"
#include "core/aircraft/Stats.h"
#include "core/app/Application.h"
#include "core/app/CommandLine.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/src/json_parser_write.h"
#include "jsonserver/stats/FlightsCapture.h"
#include "jsonserver/stats/StatsReports.h"
#include "tools/simulator/TrafficModel.h"

using boost::property_tree::ptree;

namespace {

// One decoded message of kind k for aircraft i at time t, in a plausible mix: positions,
// velocities, identification, Comm-B and surveillance replies.
ModesData makeMessage(uint32_t i, int kind, uint32_t t, int round) {
    ModesData d;
    d.ICAO = 0x400000 + i * 7;
    d.TIMESTAMP = t;
    const double lat = 45.0 + (i % 100) * 0.1 + round * 0.01;
    const double lon = 5.0 + (i / 100) * 0.1 + round * 0.005;
    switch (kind) {
        case 0:
            d.DF = 17;
            d.TC = 11;
            d.LAT = lat;
            d.LON = lon;
            d.ALTITUDE = 30000 + static_cast<int32_t>(i % 40) * 100 + round * 300;
            d.NIC = 8;
            d.set(ModesField::LAT);
            d.set(ModesField::LON);
            d.set(ModesField::ALTITUDE);
            d.set(ModesField::NIC);
            break;
        case 1:
            d.DF = 17;
            d.TC = 19;
            d.GS = 450 + round * 7;
            d.TT = 10.0 + round * 5;
            d.VR = 64 * round;
            d.set(ModesField::GS);
            d.set(ModesField::TT);
            d.set(ModesField::VR);
            break;
        case 2:
            d.DF = 17;
            d.TC = 4;
            d.CALLSIGN = "KLM" + std::to_string(1000 + i % 9000);
            d.CAT = 3;
            d.set(ModesField::CALLSIGN);
            d.set(ModesField::CAT);
            break;
        case 3:
            d.DF = 20;
            d.ALTITUDE = 30000 + static_cast<int32_t>(i % 40) * 100 + round * 300;
            d.TAS = 460 + round;
            d.MACH = 780;
            d.HDG = 12.0 + round;
            d.set(ModesField::ALTITUDE);
            d.set(ModesField::TAS);
            d.set(ModesField::MACH);
            d.set(ModesField::HDG);
            d.set(ModesField::BDS60);
            break;
        default:
            d.DF = 5;
            d.SQUAWK = 0x1000 + static_cast<int32_t>(i % 512);
            d.FS = 0;
            d.set(ModesField::SQUAWK);
            d.set(ModesField::FS);
            break;
    }
    return d;
}

constexpr int kKinds = 5;

struct Server {
    Application app;
    Message message;
    int round = 0;
    std::string body;

    enum Traffic { PLAIN, SIMULATED };
    explicit Server(uint32_t aircraft, Traffic kind = PLAIN) {
        // As the program sets it at start-up.
        allocatortuning::coalesceFreedBlocks();
        allocatortuning::returnLargeBlocks();
        const char* args[] = {"skyloom", "--web", "8080", "--location", "50.0:8.0", "--log-noconsole"};
        parseCommandLine(*app.configuration, 6, args);
        app.createWebServer();
        message.signal = 120;
        if (kind == SIMULATED) {
            simulated(aircraft, 20);
        } else {
            for (int r = 0; r < 3; ++r) traffic(aircraft);
        }
    }
    // Every aircraft sends each kind of message once, with values that moved since last time.
    void traffic(uint32_t aircraft) {
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        for (int kind = 0; kind < kKinds; ++kind)
            for (uint32_t i = 0; i < aircraft; ++i)
                app.stats->update(message, makeMessage(i, kind, now, round));
        ++round;
    }
    // `seconds` of simulated traffic at 10 frames a second per aircraft, decoded, ending now.
    void simulated(uint32_t aircraft, int seconds) {
        sim::TrafficSettings settings;
        settings.seed = 5;
        settings.aircraft = static_cast<int>(aircraft);
        settings.receiver = {50.0, 8.0};
        settings.framesPerSecond = 10.0 * aircraft;
        sim::TrafficModel model(settings);
        ModesDecoder decoder;
        const uint32_t start = static_cast<uint32_t>(std::time(nullptr)) - static_cast<uint32_t>(seconds);
        for (;;) {
            const sim::EmittedFrame emitted = model.next();
            if (emitted.time >= seconds) break;
            auto frame = std::make_shared<Message>();
            frame->data.assign(emitted.frame.bytes.begin(),
                               emitted.frame.bytes.begin() + emitted.frame.length);
            frame->length = static_cast<uint32_t>(emitted.frame.length);
            frame->time = start + static_cast<uint32_t>(emitted.time);
            frame->signal = emitted.signal;
            auto data = std::make_shared<ModesData>();
            if (decoder.decode(frame, data)) app.stats->update(*frame, *data);
        }
    }
    // The body as the web thread makes it: the text of the settled request, sent as it is (a new
    // string for each reply, as each becomes a shared body) or compressed.
    const std::string& reply(const ptree& request, bool gzip) {
        statsreport::ListRequest list;
        statsreport::readListRequest(request, list);
        statsreport::settleEpoch(app.statsSources(), list);
        std::string text;
        statsreport::writeListReply(app.statsSources(), list, text);
        if (gzip) {
            gzipReplyText(text, body);
        } else {
            body = std::move(text);
        }
        return body;
    }
    // The last body has gone out.
    void sent() { std::string().swap(body); }
    // The same reply made as before lists were written straight to text: the report's tree,
    // then the JSON writer.
    std::string treeText(const ptree& request) {
        ptree tree;
        tree.put("status", "OK");
        statsreport::answer(app.statsSources(), request, tree);
        std::string text;
        writeJsonText(text, tree);
        return text;
    }
};

ptree flightsRequest(uint32_t epoch) {
    std::istringstream in(
        "{\"req\":\"getStats\",\"data\":{\"statsType\":\"flights\",\"id\":" + std::to_string(epoch) + "}}");
    ptree request;
    boost::property_tree::read_json(in, request);
    return request;
}

// The part under the table's lock: expiry pass and the capture of every aircraft into groups
// prepared beforehand, as the report does. Between captures a whole reply is built and dropped,
// so the allocator holds what a server's web thread holds. range(1) picks plain or simulated
// aircraft.
void BM_FlightsLockHeld(benchmark::State& state) {
    Server server(static_cast<uint32_t>(state.range(0)), static_cast<Server::Traffic>(state.range(1)));
    const ptree request = flightsRequest(0);
    FlightsCapture capture;
    AircraftTable& table = *server.app.stats->aircraftTable;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(server.reply(request, false).size());
        server.sent();
        capture.prepare(table, 0);
        state.ResumeTiming();
        capture.collect(table, 0, 0, 0, false);
        benchmark::DoNotOptimize(capture.size());
    }
}
BENCHMARK(BM_FlightsLockHeld)
    ->ArgNames({"aircraft", "simulated"})
    ->Args({2000, Server::PLAIN})
    ->Args({2000, Server::SIMULATED})
    ->Unit(benchmark::kMillisecond);

// The whole reply until its body is ready to send: capture, JSON text, and with range(1) its gzip
// compression; range(2) picks plain or simulated aircraft. The body is freed afterwards, untimed,
// as the server frees it once sent.
void BM_FlightsFullReply(benchmark::State& state) {
    Server server(static_cast<uint32_t>(state.range(0)), static_cast<Server::Traffic>(state.range(2)));
    const ptree request = flightsRequest(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = server.reply(request, state.range(1) != 0).size();
        state.PauseTiming();
        server.sent();
        state.ResumeTiming();
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightsFullReply)
    ->ArgNames({"aircraft", "gzip", "simulated"})
    ->Args({2000, 0, Server::PLAIN})
    ->Args({2000, 1, Server::PLAIN})
    ->Args({2000, 0, Server::SIMULATED})
    ->Args({2000, 1, Server::SIMULATED})
    ->Unit(benchmark::kMillisecond);

// The same gzip reply for simulated aircraft when the server was idle for 100 ms before it, as
// when a page opens: the workers and their cores start cold. Thirty replies, so the simulated
// values are all still current.
void BM_FlightsReplyAfterIdle(benchmark::State& state) {
    Server server(static_cast<uint32_t>(state.range(0)), Server::SIMULATED);
    const ptree request = flightsRequest(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = server.reply(request, true).size();
        state.PauseTiming();
        server.sent();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.ResumeTiming();
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightsReplyAfterIdle)->Arg(2000)->Iterations(30)->Unit(benchmark::kMillisecond);

// The phases of the full reply one by one: the capture of the aircraft (with the table's lock),
// the text made of it, its gzip compression, and giving the text back to the allocator.
void BM_FlightsPhases(benchmark::State& state) {
    Server server(static_cast<uint32_t>(state.range(0)), static_cast<Server::Traffic>(state.range(1)));
    AircraftTable& table = *server.app.stats->aircraftTable;
    std::string compressed;
    std::size_t textBytes = 0;
    double captureMs = 0, writeMs = 0, gzipMs = 0, freeMs = 0;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        auto text = std::make_unique<std::string>();
        FlightsCapture& capture = FlightsCapture::ofThisThread();
        const auto t0 = Clock::now();
        capture.prepare(table, 0);
        capture.collect(table, 0, 0, 0, false);
        const auto t1 = Clock::now();
        capture.writeText("{\"flights\":", "}\n", *text);
        const auto t2 = Clock::now();
        gzipReplyText(*text, compressed);
        const auto t3 = Clock::now();
        textBytes = text->size();
        text.reset();
        const auto t4 = Clock::now();
        captureMs += ms(t0, t1);
        writeMs += ms(t1, t2);
        gzipMs += ms(t2, t3);
        freeMs += ms(t3, t4);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["capture_ms"] = captureMs / runs;
    state.counters["write_ms"] = writeMs / runs;
    state.counters["gzip_ms"] = gzipMs / runs;
    state.counters["free_ms"] = freeMs / runs;
    state.counters["text_bytes"] = static_cast<double>(textBytes);
    state.counters["gzip_bytes"] = static_cast<double>(compressed.size());
}
BENCHMARK(BM_FlightsPhases)
    ->ArgNames({"aircraft", "simulated"})
    ->Args({2000, Server::PLAIN})
    ->Args({2000, Server::SIMULATED})
    ->Unit(benchmark::kMillisecond);

// A page that polls once a second: one second of traffic (every aircraft changed), then the
// reply from the previous epoch. Only the reply is timed.
void BM_FlightsSteadyPoll(benchmark::State& state) {
    const uint32_t aircraft = static_cast<uint32_t>(state.range(0));
    Server server(aircraft);
    uint32_t epoch = server.app.stats->aircraftTable->changeCounter;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        server.traffic(aircraft);
        const ptree request = flightsRequest(epoch);
        state.ResumeTiming();
        bytes = server.reply(request, true).size();
        state.PauseTiming();
        std::lock_guard<std::mutex> guard(server.app.stats->aircraftTable->lock);
        epoch = server.app.stats->aircraftTable->changeCounter;
        state.ResumeTiming();
    }
    state.counters["gzip_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightsSteadyPoll)->Arg(500)->Unit(benchmark::kMillisecond);

// Not a timing: the lists of a simulated table, written straight to text, against the text the
// JSON writer makes of the report's tree of the same table (full, incremental after a second
// of traffic, with a selected aircraft's track, and every track). "identical" counts the lists
// that matched; a list that did not stops the run with an error.
void BM_FlightsTextMatchesTree(benchmark::State& state) {
    Server server(static_cast<uint32_t>(state.range(0)), Server::SIMULATED);
    const uint32_t before = server.app.stats->aircraftTable->changeCounter;
    server.simulated(static_cast<uint32_t>(state.range(0)), 1);
    const auto request = [](const std::string& data) {
        std::istringstream in("{\"req\":\"getStats\",\"data\":" + data + "}");
        ptree tree;
        boost::property_tree::read_json(in, tree);
        return tree;
    };
    const std::string icao = [&] {
        AircraftTable& table = *server.app.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        char text[16];
        std::snprintf(text, sizeof text, "%06X", table.aircraft.begin()->first);
        return std::string(text);
    }();
    const std::string lists[] = {
        R"({"statsType":"flights","id":0})",
        R"({"statsType":"flights","id":)" + std::to_string(before) + "}",
        R"({"statsType":"flights","id":0,"icao":")" + icao + R"(","tid":0})",
        R"({"statsType":"tracks"})",
    };
    std::size_t identical = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& data : lists) {
            const ptree r = request(data);
            // Both in one second, so that the same expiry pass and freshness tests apply.
            for (int attempt = 0; attempt < 3; ++attempt) {
                const std::time_t second = std::time(nullptr);
                const std::string text = server.reply(r, false);
                const std::string reference = server.treeText(r);
                if (std::time(nullptr) != second) continue;
                if (text != reference) {
                    state.SkipWithError(("the text differs from the tree's for " + data).c_str());
                    return;
                }
                ++identical;
                bytes += text.size();
                break;
            }
        }
    }
    state.counters["identical"] = static_cast<double>(identical);
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightsTextMatchesTree)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
