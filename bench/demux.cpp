// The demultiplexer alone, with a sink that keeps nothing: bytes per second, and heap
// allocations per message once the stream is running.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/model/ModesMessage.h"
#include "feeds/demux/ModesDemultiplexor.h"

namespace {
// Relaxed ordering is enough, since only the running total is ever read.
std::atomic<long> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; malloc and free pair up here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Every allocation through this operator new is counted, whether or not it succeeds.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte, so a distinct non-null pointer is returned.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form ignores the size and frees like the plain one.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::size_t kReadSize = 1500;  // about one network packet per read

// The list mixes 14-byte and 7-byte frames, taken in turn by index modulo 6.
const char* const kFrames[] = {"8D406B902015A678D4D220AA4BDA", "8D40621D58C382D690C8AC2863A7",
                               "8D485020994409940838175B284F", "5D4840D6202CC3",
                               "A0001838CA38000000000027B5CB", "02C60CB41DFA96"};

// The byte count is half the number of hex characters.
std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out(hex.size() / 2);
    ModesMessage::hexToBytes(hex.data(), out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

std::vector<uint8_t> beastStream(int frames) {
    std::vector<uint8_t> s;
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> frame = bytesOf(kFrames[i % 6]);
        s.push_back(0x1A);
        s.push_back(frame.size() == 14 ? '3' : '2');
        // The header is two zero bytes, the low three bytes of i, then 0x1A and 0x55. Every unit
        // therefore contains at least one byte that must be doubled.
        const uint8_t header[] = {
            0,    0,   static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
            0x1A, 0x55};
        for (uint8_t b : header) {
            s.push_back(b);
            // Any 0x1A is written twice, whether it is the fixed header byte or a counter byte.
            // For example, i = 26 has 0x1A as its last counter byte.
            if (b == 0x1A) s.push_back(b);
        }
        for (uint8_t b : frame) {
            s.push_back(b);
            if (b == 0x1A) s.push_back(b);
        }
    }
    return s;
}

std::vector<uint8_t> textStream(int lines, bool sbs) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        if (sbs) {
            // For example, i = 12 gives altitude 3 + "2" + "000" = 32000 and latitude 52.2012. The
            // line varies these two fields only.
            s += "MSG,3,1,1,406B90,1,2017/05/06,12:00:00.000,2017/05/06,12:00:00.000,,3" +
                 std::to_string(i % 10) + "000,,,52." + std::to_string(2000 + i % 7000) +
                 ",3.9194,,,0,0,0,0\r\n";
        } else {
            s += std::string("*") + kFrames[i % 6] + ";\r\n";
        }
    }
    return std::vector<uint8_t>(s.begin(), s.end());
}

void run(benchmark::State& state, const std::vector<uint8_t>& stream) {
    // The console is switched off, with LOG_INFO passed.
    Logger::setConsole(false, LOG_INFO);  // no DEBUG text is built, as in a normal run
    long messages = 0;
    ModesDemultiplexor demux([&messages](const std::shared_ptr<ModesMessage>&) { ++messages; },
                             DemuxSource{"bench", false, ""});
    // A first read lets the stream be recognised before counting starts. The count and the
    // allocation baseline are reset after it, so neither includes this read.
    demux.feed(stream.data(), std::min(kReadSize, stream.size()));  // recognition and first records
    messages = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        // Reads of 1,500 bytes cut units across boundaries, and the last read of a pass is
        // shorter.
        for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
            demux.feed(stream.data() + at, std::min(kReadSize, stream.size() - at));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // The ratio covers every allocation made during the timed passes and reports 0 if no message
    // came out.
    state.counters["allocs/message"] =
        messages > 0 ? static_cast<double>(allocations.load() - before) / static_cast<double>(messages) : 0;
}

void BM_DemuxBeast(benchmark::State& state) {
    // With six frames in turn, 3,000 frames give 500 of each.
    run(state, beastStream(3000));
}
void BM_DemuxAvr(benchmark::State& state) {
    run(state, textStream(3000, false));
}
void BM_DemuxSbsText(benchmark::State& state) {
    run(state, textStream(3000, true));
}

}  // namespace

BENCHMARK(BM_DemuxBeast);
BENCHMARK(BM_DemuxAvr);
BENCHMARK(BM_DemuxSbsText);
BENCHMARK_MAIN();
