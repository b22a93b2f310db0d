/*
 * Turns Beast byte streams into RawFrame lists and back again. readBeastFile cuts a file's frames
 * out with BeastFrameReader. warmUpFrames and countAddresses group extended squitters by their
 * 24-bit announced address. appendBeast and stampedStream re-encode frames with a chosen 48-bit
 * stamp, and BeastStampReader::stampOf reads that stamp back from a received frame. The stamp
 * field is what links a sent frame to the same frame coming back.
 */
#include "BeastTraffic.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "core/model/BeastFraming.h"

namespace {

// Number of timestamp bytes, taken as the span from the timestamp offset to the signal offset in a
// frame header.
constexpr std::size_t kStampBytes = kBeastSignalOffset - kBeastTimestampOffset;
constexpr int kTrustedAfter = 3;  // the relay passes an address's frames from its third clean one on

// Gathers the frames a reader cuts out of a file.
struct FileFrames {
    std::vector<RawFrame>& frames;
    void frame(const uint8_t* bytes, uint32_t length) {
        RawFrame frame;
        frame.type = static_cast<char>(bytes[1]);
        frame.signal = bytes[kBeastSignalOffset];
        // The payload is what follows the header, so its length is the frame's length less the
        // header's.
        frame.length = static_cast<uint8_t>(length - kBeastHeaderLength);
        std::copy(bytes + kBeastHeaderLength, bytes + length, frame.bytes.begin());
        frames.push_back(frame);
    }
    void notAType() {}
};

bool isExtendedSquitter(const RawFrame& frame) {
    // The top five bits of the first payload byte are the downlink format; only long frames of
    // format 17 count.
    return frame.length == kLongFrame && (frame.bytes[0] >> 3) == 17;
}

uint32_t announcedAddress(const RawFrame& frame) {
    // Payload bytes 1 to 3, read big-endian, form the 24-bit address: 0x4B, 0x16, 0x8A gives
    // 0x4B168A.
    return (uint32_t{frame.bytes[1]} << 16) | (uint32_t{frame.bytes[2]} << 8) | frame.bytes[3];
}

}  // namespace

std::vector<RawFrame> readBeastFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RawFrame> frames;
    BeastFrameReader reader;
    reader.feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), FileFrames{frames});
    return frames;
}

std::vector<RawFrame> warmUpFrames(const std::vector<RawFrame>& frames) {
    std::unordered_map<uint32_t, int> seen;
    std::vector<RawFrame> warmUp;
    for (const RawFrame& frame : frames) {
        if (!isExtendedSquitter(frame)) continue;
        int& count = seen[announcedAddress(frame)];
        // Only the first frame seen for each address is used; later frames for that address only
        // raise its count.
        if (count++ > 0) continue;
        // The duplicate filter is off by default: one frame three times is three clean frames.
        for (int k = 0; k < kTrustedAfter; ++k) warmUp.push_back(frame);
    }
    return warmUp;
}

std::size_t countAddresses(const std::vector<RawFrame>& frames) {
    std::unordered_map<uint32_t, bool> seen;
    for (const RawFrame& frame : frames) {
        if (isExtendedSquitter(frame)) seen[announcedAddress(frame)] = true;
    }
    return seen.size();
}

void appendBeast(std::string& out, const RawFrame& frame, uint64_t stamp) {
    char wire[kMaxBeastFrame];
    char* end = wire;
    *end++ = static_cast<char>(kBeastEscape);
    *end++ = frame.type;
    // Writes the six stamp bytes most significant first (shifts 40, 32, and so on down to 0),
    // escaping each one.
    for (int shift = 40; shift >= 0; shift -= 8)
        end = putBeastEscaped(end, static_cast<uint8_t>(stamp >> shift));
    end = putBeastEscaped(end, frame.signal);
    for (std::size_t i = 0; i < frame.length; ++i) end = putBeastEscaped(end, frame.bytes[i]);
    out.append(wire, end);
}

BeastStream stampedStream(const std::vector<RawFrame>& frames, std::size_t count) {
    BeastStream stream;
    if (frames.empty()) return stream;
    // Reserves 24 bytes per frame; the string still grows past that when frames are longer or need
    // escaping.
    stream.bytes.reserve(count * 24);
    stream.ends.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Frames are reused in turn: with 3 frames and count 5, stamps 0 to 4 carry frames 0, 1,
        // 2, 0, 1.
        appendBeast(stream.bytes, frames[i % frames.size()], i);
        stream.ends.push_back(stream.bytes.size());
    }
    return stream;
}

uint64_t BeastStampReader::stampOf(const uint8_t* frame) {
    uint64_t value = 0;
    // Rebuilds the stamp most significant byte first, the inverse of appendBeast's shift loop.
    for (std::size_t i = 0; i < kStampBytes; ++i) value = (value << 8) | frame[kBeastTimestampOffset + i];
    return value;
}
