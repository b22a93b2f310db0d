#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/model/FrameBytes.h"

// Beast binary framing: the escape byte, a type byte, the 6-byte receiver timestamp (most
// significant byte first), the signal byte and the frame's data. After the type byte every
// escape byte is sent twice, so that a lone one always starts a frame.

constexpr uint8_t kBeastEscape = 0x1A;
constexpr uint8_t kBeastModeAc = '1';  // a Mode A/C reply
constexpr uint8_t kBeastShort = '2';   // a short Mode-S frame
constexpr uint8_t kBeastLong = '3';    // a long one
constexpr uint32_t kBeastTimestampOffset = 2;
constexpr uint32_t kBeastSignalOffset = 8;
constexpr uint32_t kBeastHeaderLength = 9;  // escape, type, 6 timestamp bytes, signal
// Largest Beast frame on the wire: 2 + (6 + 1 + 14) bytes, each of them possibly doubled.
constexpr std::size_t kMaxBeastFrame = 2 + 2 * (kBeastHeaderLength - 2 + kLongFrame);

// The data bytes a type announces: 2, 7 or 14; 0 for a byte that is no type.
constexpr uint32_t beastDataLength(uint8_t type) {
    switch (type) {
        case kBeastModeAc:
            return kModeAcFrame;
        case kBeastShort:
            return kShortFrame;
        case kBeastLong:
            return kLongFrame;
        default:
            return 0;
    }
}

// A whole frame of a type without its escapes: 11, 16 or 23 bytes; 0 for a byte that is no type.
constexpr uint32_t beastFrameLength(uint8_t type) {
    return beastDataLength(type) == 0 ? 0 : kBeastHeaderLength + beastDataLength(type);
}

// The type of a frame with this many data bytes, the inverse of beastDataLength; 0 for a
// length Beast has no type for.
constexpr uint8_t beastType(uint32_t dataLength) {
    return dataLength == kModeAcFrame  ? kBeastModeAc
           : dataLength == kShortFrame ? kBeastShort
           : dataLength == kLongFrame  ? kBeastLong
                                       : 0;
}

// Writes one byte that follows the type, twice when it is the escape; returns the next place.
inline char* putBeastEscaped(char* out, uint8_t byte) {
    *out++ = static_cast<char>(byte);
    if (byte == kBeastEscape) *out++ = static_cast<char>(byte);
    return out;
}

// Whether any of the `Count` bytes at `bytes` is the escape, a word at a time.
template <std::size_t Count>
inline bool holdsBeastEscape(const char* bytes) {
    static_assert(Count % 8 == 0, "whole words");
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    constexpr uint64_t kEscapes = kOnes * kBeastEscape;
    uint64_t found = 0;
    for (std::size_t i = 0; i < Count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word ^= kEscapes;  // an escape becomes a zero byte
        found |= (word - kOnes) & ~word & kHighs;
    }
    return found != 0;
}

// Cuts Beast frames out of a stream, removing their escapes; a partial frame waits for the next
// chunk. A byte after a starting escape that is no type is reported and looked at again as a
// possible start; an escape inside a frame followed by anything but a second one drops the frame
// together with that byte.
//
// The sink is told of each event as it happens:
//   sink.frame(bytes, length)  a whole frame, escapes removed (11, 16 or 23 bytes)
//   sink.notAType()            the byte after a starting escape is no type
// It is passed by value, as a handle to where the events go: a copy in a register costs the
// per-frame path nothing, a reference to it would cost a load on every frame.
class BeastFrameReader {
  public:
    // The longest frame is 23 bytes once its escapes are removed.
    static constexpr std::size_t kFrameCapacity = 128;

    // Returns the number of frames completed in this chunk.
    template <typename Sink>
    int feed(const uint8_t* bytes, std::size_t count, Sink sink);
    // Takes one byte; true when it completed a frame.
    template <typename Sink>
    bool put(uint8_t byte, Sink sink);
    // Forgets a partial frame and hunts for the next escape.
    void reset() { framing = HUNT; }

  private:
    enum Framing { HUNT = 0, IN_FRAME = 1, TYPE_EXPECTED = 2, ESCAPE = 3 };

    template <typename Sink>
    bool append(uint8_t byte, Sink sink);
    template <typename Sink>
    void complete(Sink sink) {
        sink.frame(frame, length);
        framing = HUNT;
    }

    uint8_t frame[kFrameCapacity];
    uint32_t length = 0;
    uint32_t expected = 0;
    int framing = HUNT;
};

template <typename Sink>
int BeastFrameReader::feed(const uint8_t* bytes, std::size_t count, Sink sink) {
    int frames = 0;
    std::size_t i = 0;
    while (i < count) {
        // Most of a stream is frame bodies without escapes, and junk between frames: both are
        // taken in runs up to the next escape; the state machine sees only the bytes around it.
        if (framing == IN_FRAME) {
            const std::size_t want = std::min<std::size_t>(expected - length, count - i);
            const void* escape = std::memchr(bytes + i, kBeastEscape, want);
            const std::size_t run =
                escape ? static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - (bytes + i)) : want;
            std::memcpy(frame + length, bytes + i, run);
            length += static_cast<uint32_t>(run);
            i += run;
            if (length == expected) {
                complete(sink);
                ++frames;
                continue;
            }
            if (i == count) break;
        } else if (framing == HUNT && bytes[i] != kBeastEscape) {
            // Frames mostly follow each other directly; only junk needs the search.
            const void* escape = std::memchr(bytes + i, kBeastEscape, count - i);
            if (escape == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - bytes);
        }
        if (put(bytes[i++], sink)) ++frames;
    }
    return frames;
}

template <typename Sink>
bool BeastFrameReader::put(uint8_t byte, Sink sink) {
    switch (framing) {
        case TYPE_EXPECTED:
            expected = beastFrameLength(byte);
            if (expected == 0) {
                sink.notAType();
                framing = HUNT;
                // The byte may itself start the next frame.
                return put(byte, sink);
            }
            frame[1] = byte;
            length = 2;
            framing = IN_FRAME;
            return false;
        case IN_FRAME:
            if (byte == kBeastEscape) {
                framing = ESCAPE;
                return false;
            }
            return append(byte, sink);
        case ESCAPE:
            if (byte == kBeastEscape) {
                framing = IN_FRAME;
                return append(byte, sink);
            }
            // An unescaped escape byte cut the frame; it goes, and so does this byte.
            framing = HUNT;
            return false;
        default:
            if (byte == kBeastEscape) {
                frame[0] = byte;
                length = 1;
                framing = TYPE_EXPECTED;
            }
            return false;
    }
}

template <typename Sink>
bool BeastFrameReader::append(uint8_t byte, Sink sink) {
    frame[length++] = byte;
    if (length < expected) return false;
    complete(sink);
    return true;
}

// A quick look over a raw chunk for the Beast frames in it, escapes left in place: calls
// visit(data) with the first `peek` data bytes of every short or long frame found, for as long
// as it returns true. An escaped byte in a header shifts what visit sees, and a frame may hide
// another: the look is a guess, which is all a prefetch needs.
template <typename Visit>
void peekBeastFrames(const uint8_t* bytes, std::size_t count, std::size_t peek, Visit&& visit) {
    const std::size_t looked = kBeastHeaderLength + peek;
    for (std::size_t at = 0; at + looked <= count;) {
        // Text inputs hold no escape byte: one quick search finds none and ends the look.
        const void* escape = std::memchr(bytes + at, kBeastEscape, count - at);
        if (escape == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - bytes);
        if (at + looked > count) break;
        if (bytes[at + 1] != kBeastShort && bytes[at + 1] != kBeastLong) {
            ++at;
            continue;
        }
        if (!visit(bytes + at + kBeastHeaderLength)) break;
        at += beastFrameLength(kBeastShort);  // the shortest frame
    }
}
