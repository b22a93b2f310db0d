/*
 * Checks the Beast framing helpers: the type byte to length mapping and its inverse, escaped
 * writing, and a reader that rebuilds frames from a stream split anywhere. It also checks a
 * look-ahead that looks into complete frames without consuming them. plainFrame builds the
 * unescaped frame a reader should hand back, and onTheWire builds the escaped bytes as sent.
 * Recorder is passed by value as the reader's sink but refers to a Recorded the test owns, so
 * every copy records into the same place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/BeastFraming.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A whole frame without escapes: escape, type, timestamp, signal, data.
Bytes plainFrame(const Bytes& timestamp, uint8_t signal, const Bytes& data) {
    // The frame is unescaped, so its size is just header plus data.
    Bytes frame(kBeastHeaderLength + data.size());
    frame[0] = kBeastEscape;
    // The type byte is derived from the data length: 2, 7 or 14 bytes.
    frame[1] = beastType(static_cast<uint32_t>(data.size()));
    std::copy(timestamp.begin(), timestamp.end(), frame.begin() + kBeastTimestampOffset);
    frame[kBeastSignalOffset] = signal;
    std::copy(data.begin(), data.end(), frame.begin() + kBeastHeaderLength);
    return frame;
}

// The frame as sent: every byte after the type written through the escaping.
Bytes onTheWire(const Bytes& frame) {
    // Sized for the largest escaped frame, so no input frame can overrun the buffer.
    std::string wire(kMaxBeastFrame, '\0');
    char* end = wire.data();
    *end++ = static_cast<char>(frame[0]);
    *end++ = static_cast<char>(frame[1]);
    // Only bytes after the type go through escaping; the leading escape and the type are written
    // raw.
    for (std::size_t i = 2; i < frame.size(); ++i) end = putBeastEscaped(end, frame[i]);
    return Bytes(wire.data(), end);
}

struct Recorded {
    std::vector<Bytes> frames;
    int notATypes = 0;
};

// The reader's sink, a handle to what it records.
struct Recorder {
    // A reference, so copies of the sink handed to feed or put all append to the same record.
    Recorded& into;
    void frame(const uint8_t* bytes, uint32_t length) { into.frames.emplace_back(bytes, bytes + length); }
    // The test expects the reader never to take this path for well-formed streams.
    void notAType() { ++into.notATypes; }
};

}  // namespace

TEST(BeastFramingTest, TypesLengthsAndTheirInverse) {
    struct Case {
        uint8_t type;
        uint32_t data, frame;
    };
    const Case cases[] = {
        {'1', 2, 11}, {'2', 7, 16}, {'3', 14, 23}, {'0', 0, 0}, {'4', 0, 0}, {kBeastEscape, 0, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beastDataLength(c.type), c.data) << int{c.type};
        EXPECT_EQ(beastFrameLength(c.type), c.frame) << int{c.type};
        if (c.data != 0) {
            EXPECT_EQ(beastType(c.data), c.type);
        }
    }
    // Only data lengths 2, 7 and 14 have a type.
    for (const uint32_t noType : {0u, 1u, 3u, 6u, 8u, 13u, 15u, 23u})
        EXPECT_EQ(beastType(noType), 0) << noType;
    // Type and escape, then 21 bytes that may all be doubled.
    EXPECT_EQ(kMaxBeastFrame, 44u);
}

TEST(BeastFramingTest, EscapedFramesReadBackWholeAtEveryCut) {
    const Bytes none(6, 0x00);
    const Bytes allEscapes(6, kBeastEscape);
    const Bytes frames[] = {
        plainFrame(none, 0x80, {0x12, 0x34}),
        plainFrame({0x00, 0x1A, 0x02, 0x03, 0x04, 0x1A}, 0x1A, {0x5D, 0x1A, 0x40, 0xD6, 0x1A, 0x1A, 0x01}),
        plainFrame(allEscapes, kBeastEscape, Bytes(14, kBeastEscape)),
        plainFrame(none, 0x00,
                   {0x8D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x1A}),
    };
    for (const Bytes& frame : frames) {
        const Bytes wire = onTheWire(frame);
        ASSERT_LE(wire.size(), kMaxBeastFrame);
        // Leading junk must be skipped until the first escape.
        Bytes stream{'j', 'u', 'n', 'k'};
        stream.insert(stream.end(), wire.begin(), wire.end());
        stream.insert(stream.end(), wire.begin(), wire.end());  // straight after: no junk between
        // Every split point from 0 to the full length is tried, including an empty first or second
        // feed. The reader must carry a half-read frame, or a pending escape, across calls.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            BeastFrameReader reader;
            Recorded got;
            // feed returns the number of frames it completed in that call.
            const int first = reader.feed(stream.data(), cut, Recorder{got});
            const int second = reader.feed(stream.data() + cut, stream.size() - cut, Recorder{got});
            EXPECT_EQ(first + second, 2) << "cut at " << cut;
            ASSERT_EQ(got.frames.size(), 2u) << "cut at " << cut;
            EXPECT_EQ(got.frames[0], frame) << "cut at " << cut;
            EXPECT_EQ(got.frames[1], frame) << "cut at " << cut;
            EXPECT_EQ(got.notATypes, 0);
        }
        // A byte at a time reads the same.
        BeastFrameReader reader;
        Recorded got;
        int completed = 0;
        // put returns true on the byte that completes a frame.
        for (uint8_t byte : stream) completed += reader.put(byte, Recorder{got}) ? 1 : 0;
        EXPECT_EQ(completed, 2);
        EXPECT_EQ(got.frames, (std::vector<Bytes>{frame, frame}));
    }
}

TEST(BeastFramingTest, ALookAheadSeesTheStartOfEveryShortAndLongFrame) {
    const Bytes allCall = {0x5D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3};
    const Bytes squitter = {0x8D, 0x3C, 0x65, 0x86, 0x58, 0x9F, 0x4A,
                            0x2A, 0x17, 0x44, 0x6F, 0x5D, 0x3B, 0x12};
    // A text-format line precedes the Beast frames and must not be mistaken for one.
    Bytes stream{'*', '5', 'D', ';'};
    for (const Bytes& data : {Bytes{0x12, 0x34}, allCall, squitter}) {
        const Bytes wire = onTheWire(plainFrame(Bytes(6, 0), 0x40, data));
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    std::vector<Bytes> seen;
    // The callback gets a pointer to the first 4 data bytes of each frame long enough, and
    // returning true asks for more.
    peekBeastFrames(stream.data(), stream.size(), 4, [&](const uint8_t* data) {
        seen.emplace_back(data, data + 4);
        return true;
    });
    // The Mode A/C frame is passed over.
    EXPECT_EQ(seen, (std::vector<Bytes>{Bytes(allCall.begin(), allCall.begin() + 4),
                                        Bytes(squitter.begin(), squitter.begin() + 4)}));

    seen.clear();
    peekBeastFrames(stream.data(), stream.size(), 4, [&](const uint8_t* data) {
        seen.emplace_back(data, data + 4);
        // Returning false stops the scan after the first frame seen.
        return false;  // enough
    });
    EXPECT_EQ(seen.size(), 1u);

    // A frame is looked at once its header and the peeked bytes are all there.
    const std::size_t squitterStart = stream.size() - beastFrameLength(kBeastLong);
    for (const std::size_t more : {kBeastHeaderLength + 3, kBeastHeaderLength + 4}) {
        seen.clear();
        peekBeastFrames(stream.data(), squitterStart + more, 4, [&](const uint8_t* data) {
            seen.emplace_back(data, data + 4);
            return true;
        });
        // With only 3 data bytes of the squitter present it is not looked at; the 4th makes it
        // visible.
        EXPECT_EQ(seen.size(), more == kBeastHeaderLength + 4 ? 2u : 1u) << more;
    }
}
