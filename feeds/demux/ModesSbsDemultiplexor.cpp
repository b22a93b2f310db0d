#include "feeds/demux/ModesSbsDemultiplexor.h"

#include "feeds/demux/DemuxContext.h"
#include "feeds/encode/SbsBinaryEncoder.h"

namespace {
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
}  // namespace

ModesSbsDemultiplexor::ModesSbsDemultiplexor(DemuxContext& context, ThrottledError::Now clock)
    : context(context), tooBigMessage(context.name() + " ModesSbsDemultiplexor too big message", clock) {}

int ModesSbsDemultiplexor::feed(const uint8_t* bytes, std::size_t count) {
    int packets = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (put(bytes[i])) ++packets;
    }
    return packets;
}

bool ModesSbsDemultiplexor::put(uint8_t byte) {
    if (length >= kPacketCapacity) {
        tooBigMessage.report();
        length = 0;
        framing = byte == kDle ? AFTER_DLE : HUNT;
        return false;
    }
    switch (framing) {
        case HUNT:
            if (byte == kDle) {
                length = 0;
                framing = AFTER_DLE;
            }
            return false;
        case AFTER_DLE:
            framing = byte == kStx ? FIRST_BYTE : HUNT;
            return false;
        case FIRST_BYTE:
            // A packet cannot open with a DLE.
            packet[length++] = byte;
            framing = byte == kDle ? HUNT : PAYLOAD;
            return false;
        case PAYLOAD:
            if (byte == kDle) {
                framing = PAYLOAD_DLE;
            } else {
                packet[length++] = byte;
            }
            return false;
        case PAYLOAD_DLE:
            if (byte == kEtx) {
                framing = CRC_HIGH;
            } else if (byte == kDle) {
                packet[length++] = kDle;
                framing = PAYLOAD;
            } else {
                framing = HUNT;  // bad escape: the packet goes
            }
            return false;
        case CRC_HIGH:
            if (byte == kDle) {
                framing = CRC_HIGH_ESCAPED;
            } else {
                crc = static_cast<uint16_t>(byte << 8);
                framing = CRC_LOW;
            }
            return false;
        case CRC_HIGH_ESCAPED:
            if (byte != kDle) {
                framing = HUNT;
                return false;
            }
            crc = static_cast<uint16_t>(kDle << 8);
            framing = CRC_LOW;
            return false;
        case CRC_LOW:
            if (byte == kDle) {
                framing = CRC_LOW_ESCAPED;
                return false;
            }
            crc = static_cast<uint16_t>((crc & 0xFF00) | byte);
            return complete();
        case CRC_LOW_ESCAPED:
            if (byte != kDle) {
                framing = HUNT;
                return false;
            }
            crc = static_cast<uint16_t>((crc & 0xFF00) | kDle);
            return complete();
        default:
            framing = HUNT;
            return false;
    }
}

bool ModesSbsDemultiplexor::complete() {
    framing = HUNT;
    handlePacket();
    length = 0;
    return true;
}

void ModesSbsDemultiplexor::handlePacket() {
    if (sbsCrc16(packet, length) != crc) return;
    switch (packet[0]) {
        case 0x01:
        case 0x05:
        case 0x07:
        case 0x09:
            break;
        default:
            return;  // packets of other kinds carry no frame
    }
    ModesMessage& message = context.nextMessage();
    if (!message.parse(FORMAT_SBS10001, packet, static_cast<uint32_t>(length))) return;
    context.send(false);
}
