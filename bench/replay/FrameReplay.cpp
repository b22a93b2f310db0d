// Replays recorded frames through ServerManager::passMessageToOutputs with their own receive
// times (not the clock's), the aircraft table on, and writes to OUT_DIR what every output format
// received and what the aircraft table and the counters hold at the end. Two builds fed the same
// frames must write the same files: `cmp -s` tells whether a change kept the outputs.
//
// Usage: frame_replay OUT_DIR [--beast FILE FRAMES_PER_SECOND] [--text FILE]...
//   --beast: a Beast file (as skyloom-sim writes it), frame i received at i / FRAMES_PER_SECOND s;
//   --text:  lines "YYYY-MM-DDTHH:MM:SS.ffffff  HEX", each received at its own time (read as UTC).
// Frames are handed on in groups of kChunkFrames, as one received chunk is.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "core/aircraft/Stats.h"
#include "core/model/BeastFraming.h"
#include "core/model/ModesMessage.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"

namespace {

constexpr std::size_t kChunkFrames = 100;       // frames of one received chunk
constexpr uint32_t kBeastStart = 1700000000;    // receive second of the first Beast frame
constexpr uint32_t kExpiryAfterSeconds = 4000;  // a last pass after every flight has expired

// Keeps every byte sent to it.
class CapturingOutput : public BaseOutputServer {
  public:
    explicit CapturingOutput(bool mlatOnly) : BaseOutputServer(nullptr, "capture", mlatOnly) {}
    void start() override {}
    void send(const EncodedBufferPtr& buffer) override { bytes.append(buffer->data(), buffer->size()); }
    bool takesBatches() const override { return true; }
    std::string bytes;
};

struct TimedFrame {
    std::shared_ptr<ModesMessage> message;
};

uint32_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<uint32_t>(era * 146097 + static_cast<int>(doe) - 719468);
}

std::shared_ptr<ModesMessage> avrMessage(const std::string& hex, uint32_t seconds, uint16_t millis) {
    const std::string line = "*" + hex + ";";
    auto message = std::make_shared<ModesMessage>();
    if (!message->parse(FORMAT_AVR, reinterpret_cast<const uint8_t*>(line.data()),
                        static_cast<uint32_t>(line.size())))
        return nullptr;
    message->time = seconds;
    message->millis = millis;
    return message;
}

bool readText(const std::string& path, std::vector<TimedFrame>& frames) {
    std::ifstream in(path);
    if (!in) return false;
    std::string when, hex;
    while (in >> when >> hex) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        if (sscanf(when.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s) != 6) continue;
        const uint32_t seconds =
            daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400u +
            static_cast<uint32_t>(h * 3600 + mi * 60) + static_cast<uint32_t>(s);
        const auto millis = static_cast<uint16_t>((s - static_cast<int>(s)) * 1000);
        if (auto message = avrMessage(hex, seconds, millis)) frames.push_back({message});
    }
    return true;
}

// Keeps every frame a reader cuts out of a Beast file, frame i received at i / rate seconds.
struct ReplayFrames {
    std::vector<TimedFrame>& frames;
    double rate;
    std::size_t& index;
    void frame(const uint8_t* bytes, uint32_t length) {
        auto message = std::make_shared<ModesMessage>();
        if (!message->parse(FORMAT_BEAST, bytes, length)) return;
        const double at = static_cast<double>(index++) / rate;
        message->time = kBeastStart + static_cast<uint32_t>(at);
        message->millis = static_cast<uint16_t>((at - static_cast<uint32_t>(at)) * 1000);
        frames.push_back({message});
    }
    void notAType() {}
};

bool readBeast(const std::string& path, double rate, std::vector<TimedFrame>& frames) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t index = 0;
    BeastFrameReader reader;
    reader.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                ReplayFrames{frames, rate, index});
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: frame_replay OUT_DIR [--beast FILE FRAMES_PER_SECOND] [--text FILE]...\n";
        return 2;
    }
    const std::string outDir = argv[1];
    std::vector<TimedFrame> frames;
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        bool read = false;
        if (key == "--beast" && i + 2 < argc) {
            read = readBeast(argv[i + 1], std::stod(argv[i + 2]), frames);
            i += 2;
        } else if (key == "--text" && i + 1 < argc) {
            read = readText(argv[i + 1], frames);
            i += 1;
        }
        if (!read) {
            std::cerr << "cannot read " << key << " " << (i < argc ? argv[i] : "") << "\n";
            return 2;
        }
    }

    Application app;
    app.configuration->webPort = 1;  // the aircraft table and statistics; nothing is opened
    app.configuration->locationGiven = true;
    app.configuration->locationLat = 52.3f;
    app.configuration->locationLon = 4.8f;
    app.createWebServer();
    const std::map<int, std::string> formats = {{FORMAT_BEAST, "beast"},
                                                {FORMAT_SBS10001, "sbs"},
                                                {FORMAT_AVR, "avr"},
                                                {FORMAT_AVRMLAT, "avrmlat"},
                                                {FORMAT_MSG, "msg"}};
    std::map<int, std::shared_ptr<CapturingOutput>> outputs;
    for (const auto& [format, name] : formats) {
        outputs[format] = std::make_shared<CapturingOutput>(false);
        app.serverManager->addOutput(format, outputs[format]);
    }
    auto mlatBeast = std::make_shared<CapturingOutput>(true);
    app.serverManager->addOutput(FORMAT_BEAST, mlatBeast);

    uint32_t lastTime = 0;
    for (std::size_t at = 0; at < frames.size(); at += kChunkFrames) {
        Stats::ChunkHold hold(app.stats.get());
        ServerManager::Batch batch(*app.serverManager);
        for (std::size_t i = at; i < std::min(frames.size(), at + kChunkFrames); ++i) {
            app.serverManager->passMessageToOutputs(frames[i].message);
            lastTime = frames[i].message->time;
        }
    }

    // The aircraft table as a client that has seen nothing would be told, by address.
    AircraftTable& table = *app.stats->aircraftTable;
    std::ostringstream aircraft;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        std::map<uint32_t, Aircraft*> byAddress;
        for (const auto& entry : table.aircraft) byAddress[entry.first] = entry.second.get();
        for (const auto& [icao, a] : byAddress) {
            boost::property_tree::ptree object;
            a->toJson(object, true, 0, table.changeCounter, lastTime, 0);
            boost::property_tree::write_json(aircraft, object, false);
        }
        table.removeExpired(lastTime + kExpiryAfterSeconds);
        aircraft << "after expiry: " << table.aircraft.size() << " aircraft, counter " << table.changeCounter
                 << "\n";
    }
    std::ostringstream counters;
    {
        std::lock_guard<std::mutex> guard(app.stats->lock);
        for (int32_t id = 0; id < kStatsCounterCount; ++id)
            counters << Stats::counterName(id) << " " << app.stats->counterTotal(id) << "\n";
        for (std::size_t df = 0; df < app.stats->messagesByDF.size(); ++df)
            counters << "DF" << df << " " << app.stats->messagesByDF[df] << "\n";
    }

    bool written = writeFile(outDir + "/aircraft.json", aircraft.str()) &&
                   writeFile(outDir + "/counters.txt", counters.str()) &&
                   writeFile(outDir + "/beastmlat.bin", mlatBeast->bytes);
    for (const auto& [format, name] : formats)
        written &= writeFile(outDir + "/" + name + ".out", outputs[format]->bytes);
    std::cout << frames.size() << " frames replayed; beast " << outputs[FORMAT_BEAST]->bytes.size()
              << " bytes, " << table.aircraft.size() << " aircraft left\n";
    return written ? 0 : 1;
}
