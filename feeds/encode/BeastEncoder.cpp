#include "feeds/encode/BeastEncoder.h"

#include <array>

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

bool encodeBeast(const ModesMessage& message, EncodedBuffer& out) {
    if (message.format == FORMAT_NONE || message.format == FORMAT_MSG) return false;
    const char type = frameType(message.length);
    if (type == 0) return false;

    std::array<char, kMaxBeastFrame> frame;
    char* p = frame.data();
    *p++ = static_cast<char>(kEscape);
    *p++ = type;
    for (uint8_t byte : message.timestamp) p = putEscaped(p, byte);
    p = putEscaped(p, message.signal);
    for (uint32_t i = 0; i < message.length; ++i) p = putEscaped(p, message.data[i]);
    out.assign(frame.data(), p);
    return true;
}

EncodedBuffer beastKeepaliveFrame() {
    EncodedBuffer frame(11, 0);
    frame[0] = static_cast<char>(kEscape);
    frame[1] = '1';
    return frame;
}
