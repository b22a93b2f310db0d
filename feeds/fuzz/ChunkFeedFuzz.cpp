// Any byte stream, cut into chunks of any sizes, fed as an input session feeds it: through the
// look-ahead that fetches the records of the frames it spots, the demultiplexer, the filters,
// the decoder and the aircraft table. No crash, and the look-ahead reads nothing outside a chunk
// (the chunk is copied to a buffer of its own size for each call).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "feeds/input/InputFeed.h"

namespace {

struct Fixture {
    Application app;
    std::unique_ptr<ModesDemultiplexor> demultiplexer;
    Fixture() {
        app.configuration->webPort = 1;  // the aircraft table and statistics; nothing is opened
        app.createWebServer();
        demultiplexer = makeDemultiplexor(app.serverManager.get(), "fuzz", nullptr, false);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One application for the whole run: what one input leaves in the tables meets the next.
    static Fixture fixture;
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t count = std::min(step, size - at);
        const std::vector<uint8_t> chunk(data + at, data + at + count);
        feedChunk(fixture.app.serverManager.get(), *fixture.demultiplexer, chunk.data(), chunk.size());
    }
    return 0;
}
