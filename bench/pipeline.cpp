// Received Beast bytes through the demultiplexer, the filters, the decoder and the encoders
// of four output formats, as one input session drives them.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Random.h"
#include "core/app/Application.h"
#include "core/decode/Crc24.h"
#include "core/globe/GlobeTable.h"
#include "core/model/ModesMessage.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/demux/ModesDemultiplexor.h"

namespace {

constexpr int kAircraft = 300;
constexpr int kFramesPerStream = 20000;
// Feeding 4096-byte slices lets a frame, or an escaped 0x1a pair, straddle two calls to feed.
constexpr std::size_t kReadSize = 4096;  // bytes per socket read

// An output that only counts: the buffer is let go at once, as a fast client's write would.
class CountingOutputServer : public BaseOutputServer {
public:
    CountingOutputServer() : BaseOutputServer(nullptr, "counter", false) {}
    void start() override {}
    // Records the size and count and keeps no reference, so the buffer is released as soon as the
    // caller drops it.
    void send(const EncodedBufferPtr& buffer) override {
        bytes += buffer->size();
        ++buffers;
    }
    uint64_t bytes = 0;
    uint64_t buffers = 0;
};

using bench::Random;

using Frame = std::vector<uint8_t>;

// Writes value's low (last − first + 1) bits into bits first to last, low bit at last. For
// example, bits 9 to 32 are bytes 1 to 3, so putBits(frame, 9, 32, icao) stores the 24-bit address
// big-endian there.
void putBits(Frame& frame, int first, int last, uint32_t value) {
    // Bits numbered from 1 at the most significant bit of byte 0.
    for (int n = last; n >= first; --n, value >>= 1) {
        const int bit = n - 1;
        // Bit n − 1 sits in byte (n − 1) / 8 at shift (n − 1) % 8 from the top, so n = 9 is byte 1
        // with mask 0x80.
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        frame[bit / 8] = (value & 1) ? (frame[bit / 8] | mask) : (frame[bit / 8] & ~mask);
    }
}

// Computes the CRC over every byte except the last three, XORs in overlay and stores the result
// big-endian in those three bytes. DF11 and DF17 pass 0. DF4, DF5, DF20 and DF21 pass the address,
// because their parity field carries the address.
void setParity(Frame& frame, uint32_t overlay) {
    const uint32_t n = static_cast<uint32_t>(frame.size() - 3);
    const uint32_t parity = modesCrc(frame.data(), n) ^ overlay;
    frame[n] = static_cast<uint8_t>(parity >> 16);
    frame[n + 1] = static_cast<uint8_t>(parity >> 8);
    frame[n + 2] = static_cast<uint8_t>(parity);
}

// Number of longitude zones for a latitude, using the CPR formula with 15 latitude zones per
// quadrant (π/30 = 2π/60). It returns 1 from 87 degrees on.
int cprZones(double lat) {
    const double pi = 3.14159265358979323846;
    if (std::fabs(lat) >= 87) return 1;
    const double c = std::cos(pi * lat / 180);
    return static_cast<int>(std::floor(2 * pi / std::acos(1 - (1 - std::cos(pi / 30)) / (c * c))));
}

// Airborne compact position report: 17-bit latitude and longitude.
std::array<uint32_t, 2> cpr(double lat, double lon, bool odd) {
    // Latitude zones are 6 degrees wide for even reports (360/60) and 360/59 for odd ones. yz is
    // the position inside the zone scaled to 2^17 = 131072 and rounded. For example, even latitude
    // 52.25 lies 4.25 into its zone, and 4.25 / 6 × 131072 = 92842.67, which becomes 92843.
    const double dlat = 360.0 / (odd ? 59 : 60);
    const double yz = std::floor(131072 * (lat - dlat * std::floor(lat / dlat)) / dlat + 0.5);
    // rlat is the latitude of the cell actually encoded. The longitude zone count is taken from
    // it, so encoder and decoder agree on the number of zones.
    const double rlat = dlat * (yz / 131072 + std::floor(lat / dlat));
    // Odd reports use one zone fewer, but never fewer than 1.
    const int zones = std::max(cprZones(rlat) - (odd ? 1 : 0), 1);
    const double dlon = 360.0 / zones;
    const double xz = std::floor(131072 * (lon - dlon * std::floor(lon / dlon)) / dlon + 0.5);
    // Rounding can give exactly 131072 at the top of a zone. The 17-bit mask turns that into 0.
    return {static_cast<uint32_t>(yz) & 0x1FFFF, static_cast<uint32_t>(xz) & 0x1FFFF};
}

Frame squitter(uint32_t icao) {
    Frame frame(14, 0);
    // The downlink format sits in the top five bits and the capability in the low three: (17 << 3)
    // | 5 = 0x8D.
    frame[0] = (17 << 3) | 5;
    putBits(frame, 9, 32, icao);
    return frame;
}

// Puts the format in the top five bits and leaves the rest zero. Callers use 7 bytes for short
// replies and 14 for long ones.
Frame reply(int df, std::size_t length) {
    Frame frame(length, 0);
    frame[0] = static_cast<uint8_t>(df << 3);
    return frame;
}

// A mix like a busy receiver's: positions and velocities most, identification, surveillance
// and Comm-B replies, all-call replies.
std::vector<Frame> trafficFrames(Random& random) {
    struct Plane {
        uint32_t icao;
        double lat, lon;
        int altitude;
    };
    std::vector<Plane> planes;
    for (int i = 0; i < kAircraft; ++i) {
        const uint32_t base = (i % 2) ? 0x400000 : 0x3C0000;  // United Kingdom and Germany blocks
        // Altitudes run from 1000 to 35975 feet in 25-foot steps.
        planes.push_back({base + random.next() % 0x3FFFF, random.uniform(49, 55), random.uniform(-3, 10),
                          static_cast<int>(random.next() % 1400) * 25 + 1000});
    }
    std::vector<Frame> frames;
    for (int i = 0; i < kFramesPerStream; ++i) {
        Plane& plane = planes[random.next() % planes.size()];
        // Each pick moves the aircraft by up to 0.001 degree on each axis, so successive reports
        // stay close together.
        plane.lat += random.uniform(-0.001, 0.001);
        plane.lon += random.uniform(-0.001, 0.001);
        const uint32_t kind = random.next() % 10;
        Frame frame;
        if (kind <= 2) {  // airborne position, even and odd
            frame = squitter(plane.icao);
            const bool odd = random.next() & 1;
            const auto report = cpr(plane.lat, plane.lon, odd);
            // The 12-bit field is the 25-foot code with a Q bit of 1 inserted at 0x10. At 30000
            // feet n = 0x4D8, and ((0x4D0) << 1) | 0x10 | 0x8 gives 0x9B8.
            const uint32_t n = static_cast<uint32_t>((plane.altitude + 1000) / 25);
            putBits(frame, 33, 37, 11);
            putBits(frame, 41, 52, ((n & 0x7F0) << 1) | 0x10 | (n & 0x0F));
            // Bit 54 is the odd/even flag, followed by 17 bits of latitude and 17 of longitude.
            putBits(frame, 54, 54, odd);
            putBits(frame, 55, 71, report[0]);
            putBits(frame, 72, 88, report[1]);
            setParity(frame, 0);
        } else if (kind <= 4) {  // airborne velocity
            frame = squitter(plane.icao);
            // Type 19, subtype 1, with its direction bits and speeds. The speeds start at 1, so
            // none of them is the zero code for missing data.
            putBits(frame, 33, 37, 19);
            putBits(frame, 38, 40, 1);
            putBits(frame, 46, 46, random.next() & 1);
            putBits(frame, 47, 56, 1 + random.next() % 400);
            putBits(frame, 57, 57, random.next() & 1);
            putBits(frame, 58, 67, 1 + random.next() % 400);
            putBits(frame, 69, 69, random.next() & 1);
            putBits(frame, 70, 78, 1 + random.next() % 40);
            setParity(frame, 0);
        } else if (kind == 5) {  // identification
            frame = squitter(plane.icao);
            putBits(frame, 33, 37, 4);
            // Eight 6-bit characters with values 1 to 26, the letters A to Z in the ADS-B
            // character set, taken from the address.
            for (int c = 0; c < 8; ++c) putBits(frame, 41 + 6 * c, 46 + 6 * c, 1 + (plane.icao >> c) % 26);
            setParity(frame, 0);
        } else if (kind == 6) {  // altitude reply
            frame = reply(4, 7);
            const uint32_t n = static_cast<uint32_t>((plane.altitude + 1000) / 25);
            // Spreads n into the 13-bit altitude code, leaving the M bit (0x40) clear and setting
            // the Q bit (0x10). At 30000 feet n = 0x4D8, and 0x1300 | 0x20 | 0x10 | 0x8 gives
            // 0x1338.
            putBits(frame, 20, 32, ((n & 0x7E0) << 2) | ((n & 0x010) << 1) | 0x10 | (n & 0x0F));
            setParity(frame, plane.icao);
        } else if (kind == 7) {  // identity reply
            frame = reply(5, 7);
            // Fills the 13-bit identity field with the address's low bits.
            putBits(frame, 20, 32, plane.icao & 0x1FFF);
            setParity(frame, plane.icao);
        } else if (kind == 8) {  // all-call reply
            frame = reply(11, 7);
            // Sets capability 5 in the low three bits, next to the DF11 format.
            frame[0] |= 5;
            putBits(frame, 9, 32, plane.icao);
            setParity(frame, 0);
        } else {  // Comm-B reply with some register content
            frame = reply(20 + static_cast<int>(random.next() & 1), 14);
            // Bytes 4 to 10 make up the 56-bit register field, here filled with random content.
            for (int byte = 4; byte < 11; ++byte) frame[byte] = static_cast<uint8_t>(random.next());
            setParity(frame, plane.icao);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Each frame is written as 0x1a, then a type byte ('2' for 7 bytes, '3' for 14), a 6-byte
// timestamp, a signal byte and the frame. Every 0x1a inside the header or the frame is doubled;
// the leading marker is not.
std::vector<uint8_t> beastStream(const std::vector<Frame>& frames) {
    std::vector<uint8_t> stream;
    uint64_t clock = 0;
    for (const Frame& frame : frames) {
        // At 12 MHz, 12000 ticks are one millisecond, which paces the stream at about 1000 frames
        // a second.
        clock += 12000 + frame.size();  // a 12 MHz receiver clock, about 1000 frames a second
        std::array<uint8_t, 7> header;
        // The low 48 bits of the clock are stored big-endian: i = 0 shifts by 40 and i = 5 by 0.
        for (int i = 0; i < 6; ++i) header[i] = static_cast<uint8_t>(clock >> (40 - 8 * i));
        // Signal bytes from 0x40 to 0xBF, varied by the frame's fourth byte.
        header[6] = static_cast<uint8_t>(0x40 + frame[3] % 0x80);
        stream.push_back(0x1a);
        stream.push_back(frame.size() == 7 ? '2' : '3');
        for (uint8_t byte : header) {
            stream.push_back(byte);
            if (byte == 0x1a) stream.push_back(byte);
        }
        for (uint8_t byte : frame) {
            stream.push_back(byte);
            if (byte == 0x1a) stream.push_back(byte);
        }
    }
    return stream;
}

struct Pipeline {
    Pipeline() {
        // outputs follows the order of this format list, so outputs[2] is the FORMAT_MSG output
        // read by the msg_bytes counter.
        for (int format : {FORMAT_BEAST, FORMAT_AVR, FORMAT_MSG, FORMAT_SBS10001}) {
            auto output = std::make_shared<CountingOutputServer>();
            app.serverManager->addOutput(format, output);
            outputs.push_back(output);
        }
        // running is switched on only once all four outputs are added.
        app.serverManager->running = true;
    }
    uint64_t buffers() const {
        uint64_t total = 0;
        for (const auto& output : outputs) total += output->buffers;
        return total;
    }

    Application app;
    std::vector<std::shared_ptr<CountingOutputServer>> outputs;
};

void BM_BeastBytesToFourFormats(benchmark::State& state) {
    Random random;
    // The stream is built once, before timing starts. Only feeding it through the pipeline is
    // measured.
    const std::vector<uint8_t> stream = beastStream(trafficFrames(random));
    Pipeline pipeline;
    ServerManager& hub = *pipeline.app.serverManager;
    // The callback captures hub by reference. pipeline is declared before demux, so it is
    // destroyed after it and the reference stays valid.
    ModesDemultiplexor demux([&hub](const std::shared_ptr<ModesMessage>& message) { hub.passMessageToOutputs(message); },
                             DemuxSource{"bench", false, ""});
    int64_t frames = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < stream.size(); offset += kReadSize) {
            // min trims the last slice to the bytes that remain. feed returns the frames it
            // delivered, summed here across all iterations.
            frames += demux.feed(stream.data() + offset, std::min(kReadSize, stream.size() - offset));
        }
    }
    state.SetItemsProcessed(frames);
    // Buffers and frames are both totals over all iterations, so their ratio is a per-frame
    // average.
    state.counters["buffers_per_frame"] = static_cast<double>(pipeline.buffers()) / static_cast<double>(frames);
    // A running total over all iterations, not the output of a single pass.
    state.counters["msg_bytes"] = static_cast<double>(pipeline.outputs[2]->bytes);
}
BENCHMARK(BM_BeastBytesToFourFormats)->Unit(benchmark::kMillisecond);

// The traffic frames as received messages, ready for the outputs.
std::vector<std::shared_ptr<ModesMessage>> trafficMessages(Random& random) {
    // Wraps each generated frame as a Beast message with a fixed time and signal. The
    // demultiplexer is skipped, so only the outputs' own work is timed.
    const std::vector<Frame> frames = trafficFrames(random);
    std::vector<std::shared_ptr<ModesMessage>> messages;
    for (const Frame& frame : frames) {
        auto message = std::make_shared<ModesMessage>();
        message->format = FORMAT_BEAST;
        message->data = frame;
        message->length = static_cast<uint32_t>(frame.size());
        message->time = 1700000000;
        message->signal = 0x60;
        messages.push_back(message);
    }
    return messages;
}

void BM_FramesToFourFormats(benchmark::State& state) {
    Random random;
    const std::vector<std::shared_ptr<ModesMessage>> messages = trafficMessages(random);
    Pipeline pipeline;
    ServerManager& hub = *pipeline.app.serverManager;
    for (auto _ : state) {
        for (const auto& message : messages) hub.passMessageToOutputs(message);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
    // Divides by every message sent across all iterations, the same total used for items.
    state.counters["buffers_per_frame"] =
        static_cast<double>(pipeline.buffers()) / static_cast<double>(state.iterations() * messages.size());
}
BENCHMARK(BM_FramesToFourFormats)->Unit(benchmark::kMillisecond);

// The same with "--globes": every decoded message also goes into the Vadez-E table.
void BM_FramesToFourFormatsAndGlobeTable(benchmark::State& state) {
    Random random;
    const std::vector<std::shared_ptr<ModesMessage>> messages = trafficMessages(random);
    Pipeline pipeline;
    // The app owns the table through its shared_ptr, and the stages get a raw pointer to it. The
    // table therefore lives as long as pipeline.
    pipeline.app.globeTable = std::make_shared<GlobeTable>();
    pipeline.app.serverManager->stages.globeTable = pipeline.app.globeTable.get();
    ServerManager& hub = *pipeline.app.serverManager;
    for (auto _ : state) {
        for (const auto& message : messages) hub.passMessageToOutputs(message);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
    // Reports how many aircraft the table holds after the run.
    state.counters["aircraft"] = static_cast<double>(pipeline.app.globeTable->size());
}
BENCHMARK(BM_FramesToFourFormatsAndGlobeTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
