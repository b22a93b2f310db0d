#include "BeastTraffic.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

namespace {

constexpr uint8_t kEscape = 0x1a;
constexpr std::size_t kStampBytes = 6;
constexpr int kTrustedAfter = 3;  // the relay passes an address's frames from its third clean one on

std::size_t frameLength(char type) {
    switch (type) {
        case '1':
            return 2;
        case '2':
            return 7;
        case '3':
            return 14;
        default:
            return 0;
    }
}

bool isExtendedSquitter(const RawFrame& frame) {
    return frame.length == 14 && (frame.bytes[0] >> 3) == 17;
}

uint32_t announcedAddress(const RawFrame& frame) {
    return (uint32_t{frame.bytes[1]} << 16) | (uint32_t{frame.bytes[2]} << 8) | frame.bytes[3];
}

void putEscaped(std::string& out, uint8_t byte) {
    out.push_back(static_cast<char>(byte));
    if (byte == kEscape) out.push_back(static_cast<char>(byte));
}

}  // namespace

std::vector<RawFrame> readBeastFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RawFrame> frames;
    std::vector<uint8_t> body;
    std::size_t i = 0;
    while (i + 1 < data.size()) {
        if (static_cast<uint8_t>(data[i]) != kEscape || frameLength(data[i + 1]) == 0) {
            ++i;
            continue;
        }
        const char type = data[i + 1];
        const std::size_t want = kStampBytes + 1 + frameLength(type);
        body.clear();
        std::size_t j = i + 2;
        while (j < data.size() && body.size() < want) {
            uint8_t byte = static_cast<uint8_t>(data[j]);
            if (byte == kEscape) {
                if (j + 1 >= data.size() || static_cast<uint8_t>(data[j + 1]) != kEscape) break;
                ++j;
            }
            body.push_back(byte);
            ++j;
        }
        if (body.size() == want) {
            RawFrame frame;
            frame.type = type;
            frame.signal = body[kStampBytes];
            frame.length = static_cast<uint8_t>(frameLength(type));
            std::copy(body.begin() + kStampBytes + 1, body.end(), frame.bytes.begin());
            frames.push_back(frame);
        }
        i = j;
    }
    return frames;
}

std::vector<RawFrame> warmUpFrames(const std::vector<RawFrame>& frames) {
    std::unordered_map<uint32_t, int> seen;
    std::vector<RawFrame> warmUp;
    for (const RawFrame& frame : frames) {
        if (!isExtendedSquitter(frame)) continue;
        int& count = seen[announcedAddress(frame)];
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
    out.push_back(static_cast<char>(kEscape));
    out.push_back(frame.type);
    for (int shift = 40; shift >= 0; shift -= 8) putEscaped(out, static_cast<uint8_t>(stamp >> shift));
    putEscaped(out, frame.signal);
    for (std::size_t i = 0; i < frame.length; ++i) putEscaped(out, frame.bytes[i]);
}

BeastStream stampedStream(const std::vector<RawFrame>& frames, std::size_t count) {
    BeastStream stream;
    if (frames.empty()) return stream;
    stream.bytes.reserve(count * 24);
    stream.ends.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        appendBeast(stream.bytes, frames[i % frames.size()], i);
        stream.ends.push_back(stream.bytes.size());
    }
    return stream;
}

bool BeastStampReader::put(uint8_t byte) {
    switch (state) {
        case HUNT:
            if (byte == kEscape) state = TYPE;
            return false;
        case TYPE:
            expected = frameLength(static_cast<char>(byte));
            if (expected == 0) {
                state = byte == kEscape ? TYPE : HUNT;
                return false;
            }
            expected += kStampBytes + 1;
            length = 0;
            state = BODY;
            return false;
        case BODY:
            if (byte == kEscape) {
                state = ESCAPED;
                return false;
            }
            break;
        case ESCAPED:
            if (byte != kEscape) {
                // A lone escape starts a new frame: the one being read was cut short.
                expected = frameLength(static_cast<char>(byte));
                if (expected == 0) {
                    state = HUNT;
                    return false;
                }
                expected += kStampBytes + 1;
                length = 0;
                state = BODY;
                return false;
            }
            state = BODY;
            break;
    }
    frame[length++] = byte;
    if (length < expected) return false;
    state = HUNT;
    return true;
}

uint64_t BeastStampReader::stamp() const {
    uint64_t value = 0;
    for (std::size_t i = 0; i < kStampBytes; ++i) value = (value << 8) | frame[i];
    return value;
}
