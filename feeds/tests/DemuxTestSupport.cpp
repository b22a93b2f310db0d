/*
 * Helpers for demultiplexor tests. They build sbs payloads and sbs text lines from fields, feed a
 * stream to a ModesDemultiplexor in chosen pieces while recording what comes out, and read the log
 * lines written after a capture starts.
 */
#include "feeds/tests/DemuxTestSupport.h"

#include "core/decode/Crc24.h"

namespace demuxtest {

// The first byte depends on frame length and downlink format. For example, frame[0]=0x8D gives
// 0x8D>>3 = 17, so a 14-byte frame gets 0x01, while a 14-byte non-extended frame gets 0x05. The
// counter is written in three bytes, low byte first. Mode A/C frames are copied whole. Other
// frames lose their last three bytes, which are replaced by the CRC residual, high byte first.
Bytes sbsPayload(const Bytes& frame, uint32_t counter) {
    Bytes out;
    const bool extended = frame.size() == 14 && ((frame[0] >> 3) == 17 || (frame[0] >> 3) == 18);
    out.push_back(frame.size() == 14 ? (extended ? 0x01 : 0x05) : frame.size() == 7 ? 0x07 : 0x09);
    out.push_back(0x00);
    out.push_back(static_cast<uint8_t>(counter));
    out.push_back(static_cast<uint8_t>(counter >> 8));
    out.push_back(static_cast<uint8_t>(counter >> 16));
    if (frame.size() == 2) {
        append(out, frame);
        return out;
    }
    out.insert(out.end(), frame.begin(), frame.end() - 3);
    const uint32_t residual = modesCrcResidual(frame.data(), static_cast<uint32_t>(frame.size()));
    out.push_back(static_cast<uint8_t>(residual >> 16));
    out.push_back(static_cast<uint8_t>(residual >> 8));
    out.push_back(static_cast<uint8_t>(residual));
    return out;
}

// Fields are joined by commas in a fixed order; the ids and both date-time pairs are fixed values.
std::string sbsLine(const SbsFields& f) {
    return f.kind + "," + f.type + ",1,1," + f.icao + ",1,2017/05/06,12:00:00.000,2017/05/06,12:00:00.000," +
           f.callsign + "," + f.altitude + "," + f.groundSpeed + "," + f.track + "," + f.latitude + "," +
           f.longitude + "," + f.verticalRate + "," + f.squawk + "," + f.alert + "," + f.emergency + "," +
           f.spi + "," + f.onGround;
}

// cuts are absolute offsets into stream and must not decrease. Each piece between them is fed in
// turn, then the rest. finalState receives the demultiplexor state at the end when it is not null.
std::vector<Received> runChunked(const Bytes& stream, const std::vector<std::size_t>& cuts, bool sbsDetection,
                                 int* finalState) {
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"test", false, ""});
    demux.setSbsDetection(sbsDetection);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        demux.feed(stream.data() + from, cut - from);
        from = cut;
    }
    demux.feed(stream.data() + from, stream.size() - from);
    if (finalState != nullptr) *finalState = demux.state();
    return recorder.messages;
}

namespace {
// Reads the sequence number the web log will give to its next entry.
int32_t currentSequence() {
    int32_t sequence = 0;
    Logger::readWebLog([&](const std::list<WebLogEntry>&, int32_t next) { sequence = next; });
    return sequence;
}
}  // namespace

// Remembers where the log stood when the capture began and turns console output off with debug
// level.
LogCapture::LogCapture() : start(currentSequence()) {
    Logger::setConsole(false, LOG_DEBUG);
}

LogCapture::~LogCapture() = default;

// Walks the web log from back to front and keeps only entries with a sequence number at or after
// start.
std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int32_t) {
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->sequence >= start) out.push_back(it->line);
        }
    });
    return out;
}

// Counts captured lines that end with the given text; an empty ending matches every line.
int LogCapture::count(const std::string& ending) const {
    int n = 0;
    for (const std::string& line : lines()) {
        if (line.size() >= ending.size() &&
            line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            ++n;
    }
    return n;
}

}  // namespace demuxtest
