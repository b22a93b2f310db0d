/*
 * Cuts a text stream into lines and turns each completed line into messages for the shared
 * context. Bytes go one at a time through put, which keeps up to kMaxLineLength characters and, on
 * LF, hands a line of at least kMinLineLength to processLine. The same line is then tried both as
 * an SBS text line (the part before any ';') and as an AVR frame. Every message built is sent with
 * the source id, and the number sent is returned to put's caller.
 */
#include "feeds/demux/ModesAsciiDemultiplexor.h"

#include "feeds/demux/DemuxContext.h"

namespace {
const uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}
}  // namespace

ModesAsciiDemultiplexor::ModesAsciiDemultiplexor(DemuxContext& context, ThrottledError::Now clock)
    : context(context), tooBigString(context.name() + " ModesAsciiDemultiplexor too big string", clock) {}

std::size_t ModesAsciiDemultiplexor::feedText(const uint8_t* bytes, std::size_t count, int& lines) {
    int messages = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Returning the index of the first non-text byte tells the caller where text ends; every
        // byte before it has already been taken into the line.
        if (!isTextByte(bytes[i])) return i;
        if (put(bytes[i], messages)) ++lines;
    }
    return count;
}

bool ModesAsciiDemultiplexor::put(uint8_t byte, int& messages) {
    // An overlong line is reported and thrown away, and the current byte starts a new line: with
    // 256 characters kept and no LF, the 257th becomes the first of the next line.
    if (length >= kMaxLineLength) {
        tooBigString.report();
        length = 0;
    }
    // CR is skipped, so CR LF and a bare LF end a line alike.
    if (byte == '\r') return false;
    if (byte == '\n') {
        // A line shorter than four characters is dropped and does not count as completed.
        if (length < kMinLineLength) {
            length = 0;
            return false;
        }
        messages = processLine();
        length = 0;
        return true;
    }
    line[length++] = static_cast<char>(byte);
    return false;
}

int ModesAsciiDemultiplexor::processLine() {
    const std::string_view whole(line, length);
    // Without a ';', find gives npos and substr keeps the whole line.
    const std::string_view text = whole.substr(0, whole.find(';'));
    return handOnSbs(whole, text) + handOnAvr(whole);
}

int ModesAsciiDemultiplexor::handOnSbs(std::string_view whole, std::string_view text) {
    SbsMsg sbs;
    if (sbs.parse(text) != SbsMsg::ParseResult::Accepted) return 0;

    ModesMessage& lineMessage = context.nextMessage();
    // The record carries the whole line, including anything after ';'.
    lineMessage.parse(FORMAT_MSG, bytesOf(whole), static_cast<uint32_t>(whole.size()));
    lineMessage.mlat = sbs.mlat;
    context.send(true);
    int messages = 1;

    if (!sbs.valuesInRange()) return messages;
    std::size_t frameLength = 0;
    const std::size_t total = sbs.toAvr(frames, frameLength);
    // toAvr lays the rebuilt frames end to end, each frameLength bytes long; total 28 with
    // frameLength 14 gives frames at offsets 0 and 14. A frameLength of 0 ends the loop at once.
    for (std::size_t offset = 0; frameLength > 0 && offset + frameLength <= total; offset += frameLength) {
        ModesMessage& frame = context.nextMessage();
        frame.fromSbsText = true;
        // A frame that fails to parse is neither sent nor counted.
        if (!frame.parse(FORMAT_BIN, frames + offset, static_cast<uint32_t>(frameLength))) continue;
        context.send(true);
        ++messages;
    }
    return messages;
}

int ModesAsciiDemultiplexor::handOnAvr(std::string_view whole) {
    // Some receivers put "AV" before the frame's own start character.
    if (whole.size() >= 2 && whole[0] == 'A' && whole[1] == 'V') whole.remove_prefix(2);
    if (whole.empty()) return 0;
    MessageFormat format;
    switch (whole[0]) {
        case '*':
        case ':':
            format = FORMAT_AVR;
            break;
        case '@':
            format = FORMAT_AVRMLAT;
            break;
        default:
            return 0;
    }
    ModesMessage& message = context.nextMessage();
    if (!message.parse(format, bytesOf(whole), static_cast<uint32_t>(whole.size()))) return 0;
    context.send(true);
    return 1;
}
