// Any SBS text line: parsing never crashes, and whatever frames come out are well formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/decode/Crc24.h"
#include "feeds/demux/ModesDemultiplexor.h"
#include "feeds/demux/SbsMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    SbsMsg msg;
    if (msg.parse(text.substr(0, text.find(';'))) == SbsMsg::ParseResult::Accepted && msg.valuesInRange()) {
        uint8_t area[SbsMsg::kWorkAreaSize];
        std::size_t frameLength = 0;
        const std::size_t total = msg.toAvr(area, frameLength);
        const bool sizesValid =
            (total == 7 && frameLength == 7) ||
            ((total == 0 || total == 14 || total == 28 || total == 42) && frameLength == 14);
        if (!sizesValid) __builtin_trap();
        for (std::size_t at = 0; at + frameLength <= total; at += frameLength) {
            const uint8_t* frame = area + at;
            const int df = frame[0] >> 3;
            const uint32_t residual = modesCrcResidual(frame, static_cast<uint32_t>(frameLength));
            const uint32_t address = (uint32_t{frame[1]} << 16) | (frame[2] << 8) | frame[3];
            // Squitters and the all-call reply carry a clean parity after the address; the other replies
            // overlay it.
            const bool clean = df == 17 || df == 18 || df == 11;
            if ((clean && (residual != 0 || address != msg.icao)) || (!clean && residual != msg.icao)) {
                std::fprintf(stderr, "DF %d residual %06X\n", df, residual);
                __builtin_trap();
            }
        }
    }

    // The same text as a received line, through the whole text path.
    ModesDemultiplexor demux([](const std::shared_ptr<ModesMessage>&) {}, DemuxSource{"fuzz", false, ""});
    demux.feed(data, size);
    static const uint8_t kLineEnd[] = {'\r', '\n'};
    demux.feed(kLineEnd, sizeof kLineEnd);
    return 0;
}
