// Any byte stream, cut into reads of any sizes, in any recognition state: no crash, no
// unbounded growth, and the same messages as when the stream arrives in one read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "feeds/demux/ModesDemultiplexor.h"

namespace {

struct Seen {
    MessageFormat format;
    bool mlat;
    bool fromSbsText;
    std::vector<uint8_t> data;
    std::array<uint8_t, 6> timestamp;
    uint8_t signal;

    bool operator==(const Seen& o) const {
        return format == o.format && mlat == o.mlat && fromSbsText == o.fromSbsText && data == o.data &&
               timestamp == o.timestamp && signal == o.signal;
    }
};

ModesMessageSink recordInto(std::vector<Seen>& seen) {
    return [&seen](const std::shared_ptr<ModesMessage>& m) {
        if (m->length != m->data.size()) __builtin_trap();
        seen.push_back(Seen{m->format, m->mlat, m->fromSbsText, m->data, m->timestamp, m->signal});
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks SBS detection, the next four the pattern of read sizes.
    constexpr size_t kHeader = 5;
    if (size < kHeader) return 0;
    const bool sbsDetection = data[0] & 1;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + kHeader;
    const size_t length = size - kHeader;

    std::vector<Seen> whole;
    ModesDemultiplexor reference(recordInto(whole), DemuxSource{"fuzz", true, "id"});
    reference.setSbsDetection(sbsDetection);
    reference.feed(stream, length);

    std::vector<Seen> chunked;
    ModesDemultiplexor demux(recordInto(chunked), DemuxSource{"fuzz", true, "id"});
    demux.setSbsDetection(sbsDetection);
    size_t at = 0;
    for (size_t read = 0; at < length; ++read) {
        // Reads of 0 to 63 bytes; an empty read is legal and must change nothing.
        size_t n = sizes[read % 4] & 0x3F;
        if (n > length - at) n = length - at;
        demux.feed(stream + at, n);
        at += n;
        if (read > 4 * length + 8) break;  // only empty reads left in the pattern
    }
    if (at < length) demux.feed(stream + at, length - at);

    if (!(chunked == whole) || demux.state() != reference.state()) {
        std::fprintf(stderr, "chunked %zu messages, whole %zu\n", chunked.size(), whole.size());
        __builtin_trap();
    }
    return 0;
}
