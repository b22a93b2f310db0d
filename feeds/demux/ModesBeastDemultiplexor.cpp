#include "feeds/demux/ModesBeastDemultiplexor.h"

#include <algorithm>
#include <cstring>

#include "core/Logger.h"
#include "feeds/demux/DemuxContext.h"

namespace {
constexpr uint8_t kEscape = 0x1A;
constexpr uint32_t kModeAcLength = 11;
constexpr uint32_t kShortLength = 16;
constexpr uint32_t kLongLength = 23;
}  // namespace

ModesBeastDemultiplexor::ModesBeastDemultiplexor(DemuxContext& context) : context(context) {}

int ModesBeastDemultiplexor::feed(const uint8_t* bytes, std::size_t count) {
    int frames = 0;
    std::size_t i = 0;
    while (i < count) {
        // Most of a stream is frame bodies without escapes, and junk between frames: both are
        // taken in runs up to the next 0x1a; the state machine sees only the bytes around it.
        if (framing == IN_FRAME) {
            const std::size_t want = std::min<std::size_t>(expected - length, count - i);
            const void* escape = std::memchr(bytes + i, kEscape, want);
            const std::size_t run =
                escape ? static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - (bytes + i)) : want;
            std::memcpy(frame + length, bytes + i, run);
            length += static_cast<uint32_t>(run);
            i += run;
            if (length == expected) {
                handOn();
                framing = HUNT;
                ++frames;
                continue;
            }
            if (i == count) break;
        } else if (framing == HUNT && bytes[i] != kEscape) {
            // Frames mostly follow each other directly; only junk needs the search.
            const void* escape = std::memchr(bytes + i, kEscape, count - i);
            if (escape == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - bytes);
        }
        if (put(bytes[i++])) ++frames;
    }
    return frames;
}

bool ModesBeastDemultiplexor::put(uint8_t byte) {
    switch (framing) {
        case TYPE_EXPECTED:
            switch (byte) {
                case '1':
                    expected = kModeAcLength;
                    break;
                case '2':
                    expected = kShortLength;
                    break;
                case '3':
                    expected = kLongLength;
                    break;
                default:
                    expected = 0;
                    Logger::debugLazy(
                        [&] { return context.name() + " ModesBeastDemultiplexor incorrect message"; });
                    framing = HUNT;
                    // The byte may itself start the next frame.
                    return put(byte);
            }
            frame[1] = byte;
            length = 2;
            framing = IN_FRAME;
            return false;
        case IN_FRAME:
            if (byte == kEscape) {
                framing = ESCAPE;
                return false;
            }
            return append(byte);
        case ESCAPE:
            if (byte == kEscape) {
                framing = IN_FRAME;
                return append(byte);
            }
            // An unescaped 0x1a cut the frame; it goes, and so does this byte.
            framing = HUNT;
            return false;
        default:
            if (byte == kEscape) {
                frame[0] = byte;
                length = 1;
                framing = TYPE_EXPECTED;
            }
            return false;
    }
}

bool ModesBeastDemultiplexor::append(uint8_t byte) {
    frame[length++] = byte;
    if (length < expected) return false;
    handOn();
    framing = HUNT;
    return true;
}

void ModesBeastDemultiplexor::handOn() {
    ModesMessage& message = context.nextMessage();
    message.parse(FORMAT_BEAST, frame, length);
    message.mlat = isMlat();
    context.send(true);
}

bool ModesBeastDemultiplexor::isMlat() const {
    // Multilateration results carry "MLAT" where the timestamp would be, with zero signal.
    static constexpr uint8_t kMlatMark[] = {0x00, 'M', 'L', 'A', 'T', 0x00};
    if (std::memcmp(frame + 3, kMlatMark, sizeof kMlatMark) == 0) return true;
    // A keepalive: Mode A/C frame with nothing in it.
    if (length != kModeAcLength || frame[1] != '1') return false;
    for (uint32_t i = 2; i < kModeAcLength; ++i) {
        if (frame[i] != 0) return false;
    }
    return true;
}
