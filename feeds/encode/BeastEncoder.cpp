#include "feeds/encode/BeastEncoder.h"

#include <array>
#include <cstring>

#include "core/model/ModesMessage.h"

namespace {
constexpr uint8_t kEscape = 0x1a;

inline char frameType(uint32_t length) {
    switch (length) {
        case 2:
            return '1';
        case 7:
            return '2';
        case 14:
            return '3';
        default:
            return 0;
    }
}

inline char* putEscaped(char* out, uint8_t byte) {
    *out++ = static_cast<char>(byte);
    if (byte == kEscape) *out++ = static_cast<char>(byte);
    return out;
}
}  // namespace

namespace {
// The frame in `frame`; returns its end, or null when the message has no Beast form.
char* buildFrame(const ModesMessage& message, std::array<char, kMaxBeastFrame>& frame) {
    if (message.format == FORMAT_NONE || message.format == FORMAT_MSG) return nullptr;
    const char type = frameType(message.length);
    if (type == 0) return nullptr;

    char* p = frame.data();
    *p++ = static_cast<char>(kEscape);
    *p++ = type;
    // Most frames hold no 0x1a at all: copied whole, and escaped byte by byte only when one shows.
    char* body = p;
    std::memcpy(p, message.timestamp.data(), message.timestamp.size());
    p += message.timestamp.size();
    *p++ = static_cast<char>(message.signal);
    std::memcpy(p, message.data.data(), message.length);
    p += message.length;
    if (std::memchr(body, kEscape, static_cast<std::size_t>(p - body)) == nullptr) return p;

    p = body;
    for (uint8_t byte : message.timestamp) p = putEscaped(p, byte);
    p = putEscaped(p, message.signal);
    for (uint32_t i = 0; i < message.length; ++i) p = putEscaped(p, message.data[i]);
    return p;
}
}  // namespace

bool encodeBeast(const ModesMessage& message, EncodedBuffer& out) {
    std::array<char, kMaxBeastFrame> frame;
    char* end = buildFrame(message, frame);
    if (end == nullptr) return false;
    out.assign(frame.data(), end);
    return true;
}

std::size_t appendBeast(const ModesMessage& message, EncodedBuffer& out) {
    std::array<char, kMaxBeastFrame> frame;
    char* end = buildFrame(message, frame);
    if (end == nullptr) return 0;
    out.insert(out.end(), frame.data(), end);
    return static_cast<std::size_t>(end - frame.data());
}

EncodedBuffer beastKeepaliveFrame() {
    EncodedBuffer frame(11, 0);
    frame[0] = static_cast<char>(kEscape);
    frame[1] = '1';
    return frame;
}
