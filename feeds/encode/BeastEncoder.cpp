#include "feeds/encode/BeastEncoder.h"

#include <array>
#include <cstring>

#include "core/model/ModesMessage.h"

namespace {
// The bytes after the type that are checked for escapes at once: timestamp, signal and the
// longest frame, rounded up to whole words.
constexpr std::size_t kCheckedBody = 24;
static_assert(2 + kCheckedBody <= kMaxBeastFrame, "the checked body lies within the frame");

// Copies a frame of 2, 7 or 14 bytes (or any other length) with fixed-size moves.
inline void copyFrameBytes(char* to, const uint8_t* from, uint32_t length) {
    if (length >= 8 && length <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4 && length < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else {
        std::memcpy(to, from, length);
    }
}

// The frame in `frame`; returns its end, or null when the message has no Beast form.
char* buildFrame(const ModesMessage& message, std::array<char, kMaxBeastFrame>& frame) {
    if (message.format == FORMAT_NONE || message.format == FORMAT_MSG) return nullptr;
    const uint8_t type = beastType(message.length);
    if (type == 0) return nullptr;

    char* p = frame.data();
    *p++ = static_cast<char>(kBeastEscape);
    *p++ = static_cast<char>(type);
    // Most frames hold no 0x1a at all: copied whole, and escaped byte by byte only when one shows.
    // The checked bytes beyond the frame are zero, never an escape.
    char* body = p;
    std::memset(body, 0, kCheckedBody);
    std::memcpy(p, message.timestamp.data(), message.timestamp.size());
    p += message.timestamp.size();
    *p++ = static_cast<char>(message.signal);
    copyFrameBytes(p, message.data.data(), message.length);
    p += message.length;
    if (!holdsBeastEscape<kCheckedBody>(body)) return p;

    p = body;
    for (uint8_t byte : message.timestamp) p = putBeastEscaped(p, byte);
    p = putBeastEscaped(p, message.signal);
    for (uint32_t i = 0; i < message.length; ++i) p = putBeastEscaped(p, message.data[i]);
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
    EncodedBuffer frame(beastFrameLength(kBeastModeAc), 0);
    frame[0] = static_cast<char>(kBeastEscape);
    frame[1] = static_cast<char>(kBeastModeAc);
    return frame;
}
