#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ThrottledError.h"
#include "feeds/demux/SbsMsg.h"

class DemuxContext;

// Text part of the demultiplexer: cuts lines and turns each into its messages (an AVR or
// AVR-mlat frame, or an SBS text line followed by the frames rebuilt from its values).
class ModesAsciiDemultiplexor {
  public:
    // Longest line kept; longer ones are cut here so hostile input cannot grow memory.
    static constexpr std::size_t kMaxLineLength = 256;
    // Shorter lines carry no frame; receivers send such lines (or a bare CR LF) as heartbeat.
    static constexpr std::size_t kMinLineLength = 4;

    ModesAsciiDemultiplexor(DemuxContext& context, ThrottledError::Now clock);

    // Bytes that may stand in a text stream: printable up to 'z', CR and LF.
    static bool isTextByte(uint8_t byte) {
        return byte == '\r' || byte == '\n' || (byte >= 0x20 && byte <= 0x7A);
    }

    // Reads text bytes from the start of the chunk up to the first byte that cannot be
    // text; returns how many were read and counts the completed lines in lines.
    std::size_t feedText(const uint8_t* bytes, std::size_t count, int& lines);

    // Takes one text byte; true when it completed a line, whose messages are counted in messages.
    bool put(uint8_t byte, int& messages);

    // A byte that cannot be text broke the line being read.
    void dropLine() { length = 0; }

    // Writes the count of overlong lines left out once its interval is over; cheap while none is owed.
    void flushLines() { tooBigString.flush(); }

  private:
    int processLine();
    int handOnSbs(std::string_view line, std::string_view text);
    int handOnAvr(std::string_view line);

    DemuxContext& context;
    // A peer can send nothing but overlong lines: a few ERROR lines a second tell of them all.
    ThrottledError tooBigString;
    char line[kMaxLineLength];
    std::size_t length = 0;
    uint8_t frames[SbsMsg::kWorkAreaSize];
};
