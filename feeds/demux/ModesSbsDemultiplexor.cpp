/*
 * Cuts SBS binary packets out of a byte stream with an escaped-framing state machine. DLE STX
 * opens a packet, DLE DLE inside it stands for one data byte, and DLE ETX closes the payload. Two
 * CRC bytes follow, high byte first, and either may itself be escaped as DLE DLE. A packet whose
 * CRC matches and whose kind carries data is parsed and sent without the source id.
 */
#include "feeds/demux/ModesSbsDemultiplexor.h"

#include "core/model/SbsBinaryFraming.h"
#include "feeds/demux/DemuxContext.h"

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
    // The check comes before any store, so the buffer is never written past kPacketCapacity. A DLE
    // arriving at that moment is kept as a possible start of the next packet.
    if (length >= kPacketCapacity) {
        tooBigMessage.report();
        length = 0;
        framing = byte == kSbsDle ? AFTER_DLE : HUNT;
        return false;
    }
    switch (framing) {
        case HUNT:
            if (byte == kSbsDle) {
                // Every DLE seen while hunting clears what was gathered, so a new packet always
                // starts at offset 0.
                length = 0;
                framing = AFTER_DLE;
            }
            return false;
        case AFTER_DLE:
            framing = byte == kSbsStx ? FIRST_BYTE : HUNT;
            return false;
        case FIRST_BYTE:
            // A packet cannot open with a DLE.
            packet[length++] = byte;
            // The stored DLE is not used: hunting clears length at the next DLE.
            framing = byte == kSbsDle ? HUNT : PAYLOAD;
            return false;
        case PAYLOAD:
            if (byte == kSbsDle) {
                framing = PAYLOAD_DLE;
            } else {
                packet[length++] = byte;
            }
            return false;
        case PAYLOAD_DLE:
            if (byte == kSbsEtx) {
                framing = CRC_HIGH;
            } else if (byte == kSbsDle) {
                packet[length++] = kSbsDle;
                framing = PAYLOAD;
            } else {
                // Any other byte after a DLE, STX included, abandons the packet.
                framing = HUNT;  // bad escape: the packet goes
            }
            return false;
        case CRC_HIGH:
            if (byte == kSbsDle) {
                framing = CRC_HIGH_ESCAPED;
            } else {
                // Bytes 0x12 then 0x34 give a crc of 0x1234.
                crc = static_cast<uint16_t>(byte << 8);
                framing = CRC_LOW;
            }
            return false;
        case CRC_HIGH_ESCAPED:
            if (byte != kSbsDle) {
                framing = HUNT;
                return false;
            }
            crc = static_cast<uint16_t>(kSbsDle << 8);
            framing = CRC_LOW;
            return false;
        case CRC_LOW:
            if (byte == kSbsDle) {
                framing = CRC_LOW_ESCAPED;
                return false;
            }
            crc = static_cast<uint16_t>((crc & 0xFF00) | byte);
            // complete returns true even when the packet then fails its CRC or parse, so feed
            // counts every framed packet, valid or not.
            return complete();
        case CRC_LOW_ESCAPED:
            if (byte != kSbsDle) {
                framing = HUNT;
                return false;
            }
            crc = static_cast<uint16_t>((crc & 0xFF00) | kSbsDle);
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
    // The CRC is taken over the unescaped payload only.
    if (sbsCrc16(packet, length) != crc) return;
    if (sbsDataLength(packet[0]) == 0) return;  // packets of other kinds carry no frame
    ModesMessage& message = context.nextMessage();
    if (!message.parse(FORMAT_SBS10001, packet, static_cast<uint32_t>(length))) return;
    context.send(false);
}
