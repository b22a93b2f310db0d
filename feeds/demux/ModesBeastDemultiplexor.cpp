/*
 * Turns every frame the Beast reader cuts from the stream into a message, marks multilateration
 * results, and hands the message on with the source id. The reader reports back through Sink,
 * which calls handOn for each frame and logNotAType when a frame fails the reader's type check.
 */
#include "feeds/demux/ModesBeastDemultiplexor.h"

#include <cstring>

#include "core/Logger.h"
#include "feeds/demux/DemuxContext.h"

ModesBeastDemultiplexor::ModesBeastDemultiplexor(DemuxContext& context) : context(context) {}

int ModesBeastDemultiplexor::feed(const uint8_t* bytes, std::size_t count) {
    return reader.feed(bytes, count, Sink{*this});
}

bool ModesBeastDemultiplexor::put(uint8_t byte) {
    return reader.put(byte, Sink{*this});
}

void ModesBeastDemultiplexor::logNotAType() {
    Logger::debugLazy([&] { return context.name() + " ModesBeastDemultiplexor incorrect message"; });
}

void ModesBeastDemultiplexor::handOn(const uint8_t* frame, uint32_t length) {
    ModesMessage& message = context.nextMessage();
    message.parse(FORMAT_BEAST, frame, length);
    message.mlat = isMlat(frame, length);
    context.send(true);
}

bool ModesBeastDemultiplexor::isMlat(const uint8_t* frame, uint32_t length) {
    // Multilateration results carry "MLAT" where the timestamp would be, with zero signal.
    static constexpr uint8_t kMlatMark[] = {0x00, 'M', 'L', 'A', 'T', 0x00};
    // The six-byte mark is compared starting one byte past the timestamp offset.
    if (std::memcmp(frame + kBeastTimestampOffset + 1, kMlatMark, sizeof kMlatMark) == 0) return true;
    // A keepalive: Mode A/C frame with nothing in it.
    constexpr uint32_t kModeAcLength = beastFrameLength(kBeastModeAc);
    // A Mode A/C frame that is zero from the timestamp offset to its end also returns true, so it
    // is marked mlat.
    if (length != kModeAcLength || frame[1] != kBeastModeAc) return false;
    for (uint32_t i = kBeastTimestampOffset; i < kModeAcLength; ++i) {
        if (frame[i] != 0) return false;
    }
    return true;
}
