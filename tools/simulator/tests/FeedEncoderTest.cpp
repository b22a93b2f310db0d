/*
 * Tests the feed encoders at byte level: Beast framing and escaping, AVR and timestamped AVR hex
 * lines, SBS comma fields and their UTC date-time text, FeedEncoder's bit-flip and junk-insertion
 * counters, and format-name parsing. Small helpers build a frame from a byte list and split text
 * on a separator. Another helper reads Beast output back by undoing doubled escape bytes, so
 * escaped wire bytes can be compared with the bytes that went in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/simulator/FeedEncoder.h"
#include "tools/simulator/ModeSEncoding.h"

using namespace sim;

namespace {

// The length counts the bytes given, so seven bytes make a short frame and fourteen a long one.
ModeSFrame frameOf(std::initializer_list<std::uint8_t> bytes) {
    ModeSFrame frame;
    for (std::uint8_t b : bytes) {
        frame.bytes[frame.length++] = b;
    }
    return frame;
}

// Starts with one empty part, so n separators give n + 1 parts and a trailing separator leaves an
// empty last part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

// Reads Beast frames back the way a receiver's reader would, undoing the escapes.
std::vector<std::string> unescapeBeast(const std::string& wire) {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < wire.size();) {
        EXPECT_EQ(static_cast<std::uint8_t>(wire[i]), 0x1a) << "at " << i;
        std::string frame(1, wire[i++]);
        frame.push_back(wire[i++]);
        // Type '2' is a short frame: 2 header, 6 timestamp, 1 signal and 7 payload bytes make 16.
        // Any other type is read as 23 bytes with a 14-byte payload.
        const std::size_t total = frame[1] == '2' ? 16 : 23;
        while (frame.size() < total && i < wire.size()) {
            // Inside a frame a 0x1a byte must come doubled; the first copy is dropped.
            if (static_cast<std::uint8_t>(wire[i]) == 0x1a) {
                EXPECT_EQ(static_cast<std::uint8_t>(wire[i + 1]), 0x1a) << "lone escape at " << i;
                ++i;
            }
            frame.push_back(wire[i++]);
        }
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

TEST(FeedEncoderTest, BeastDoublesEveryEscapeByteAfterTheType) {
    const ModeSFrame frame = frameOf({0x5D, 0x1A, 0x40, 0xD6, 0x1A, 0x1A, 0x01});
    std::string wire;
    // Six bytes need doubling: the two 0x1a in the timestamp, the 0x1a signal byte and three in
    // the payload, giving 16 + 6 = 22.
    appendBeast(wire, frame, 0x1A00001A0000ull, 0x1A);
    // 2 header bytes, 6 + 1 + 7 payload bytes, and one extra byte per 0x1a inside them.
    EXPECT_EQ(wire.size(), 2u + 14u + 6u);
    const std::vector<std::string> frames = unescapeBeast(wire);
    ASSERT_EQ(frames.size(), 1u);
    const std::string& f = frames[0];
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(f[1], '2');
    // The timestamp goes out as six bytes, most significant first.
    EXPECT_EQ(f.substr(2, 6), std::string("\x1a\x00\x00\x1a\x00\x00", 6));
    EXPECT_EQ(static_cast<std::uint8_t>(f[8]), 0x1a);
    EXPECT_EQ(f.substr(9), std::string("\x5d\x1a\x40\xd6\x1a\x1a\x01", 7));
}

TEST(FeedEncoderTest, BeastTypeFollowsFrameLength) {
    ModeSFrame longFrame;
    longFrame.length = kLongFrameBytes;
    longFrame.bytes[0] = 0x8D;
    std::string wire;
    // No byte after the header is 0x1a, so nothing is doubled. The length is exactly 2 + 6 + 1 +
    // 14 = 23, with type byte 0x33 for a long frame.
    appendBeast(wire, longFrame, 0x0102030405FFull, 0x80);
    ASSERT_EQ(wire.size(), 23u);
    EXPECT_EQ(wire.substr(0, 2), "\x1a\x33");
    EXPECT_EQ(wire.substr(2, 6), "\x01\x02\x03\x04\x05\xff");
    EXPECT_EQ(static_cast<std::uint8_t>(wire[8]), 0x80);
}

TEST(FeedEncoderTest, AvrLinesCarryUpperCaseHex) {
    const ModeSFrame frame = frameOf({0x5d, 0xab, 0xcd, 0xef, 0x01, 0x02, 0x03});
    std::string avr;
    appendAvr(avr, frame);
    // AVR wraps the hex in '*' and ';' and ends with CRLF. The timestamped form starts with '@'
    // and twelve hex digits of timestamp before the frame.
    EXPECT_EQ(avr, "*5DABCDEF010203;\r\n");
    std::string mlat;
    appendAvrMlat(mlat, frame, 0x00A1B2C3D4E5ull);
    EXPECT_EQ(mlat, "@00A1B2C3D4E55DABCDEF010203;\r\n");
}

TEST(FeedEncoderTest, SbsLinesHaveTwentyTwoFieldsAndTheRightType) {
    AircraftIdentity identity;
    identity.icao = 0x4840D6;
    identity.callsign = "KLM1023";
    identity.squawk = 07700;
    EmittedFrame emitted;
    emitted.state.altitudeFeet = 38000;
    emitted.state.position = {52.2572, 3.91937};
    emitted.state.groundSpeedKnots = 420.04;
    emitted.state.trackDegrees = 90.25;
    emitted.state.verticalRateFpm = -640;

    struct Case {
        FrameKind kind;
        const char* type;
        std::size_t field;  // 1-based field that must hold `value`
        const char* value;
    };
    // Each case checks one field for one message type. Both altitude frames give SBS type 5, both
    // identity frames give 6 and the all-call gives 8. Speed and track print with one decimal, and
    // the squawk prints as its octal digits.
    const Case cases[] = {
        {FrameKind::Identification, "1", 11, "KLM1023"}, {FrameKind::SurfacePosition, "2", 15, "52.257200"},
        {FrameKind::AirbornePosition, "3", 12, "38000"}, {FrameKind::AirbornePosition, "3", 16, "3.919370"},
        {FrameKind::AirborneVelocity, "4", 13, "420.0"}, {FrameKind::AirborneVelocity, "4", 14, "90.2"},
        {FrameKind::AirborneVelocity, "4", 17, "-640"},  {FrameKind::AltitudeReply, "5", 12, "38000"},
        {FrameKind::CommBAltitude, "5", 12, "38000"},    {FrameKind::IdentityReply, "6", 18, "7700"},
        {FrameKind::CommBIdentity, "6", 18, "7700"},     {FrameKind::AllCall, "8", 22, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        emitted.kind = c.kind;
        std::string line;
        appendSbs(line, emitted, identity, "2024/01/02,03:04:05.006");
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::vector<std::string> fields = split(line.substr(0, line.size() - 2), ',');
        // A line always has 22 fields even where most are empty for its type; the date string
        // passed in splits into fields 7 and 8.
        ASSERT_EQ(fields.size(), 22u) << line;
        EXPECT_EQ(fields[0], "MSG");
        EXPECT_EQ(fields[1], c.type);
        EXPECT_EQ(fields[4], "4840D6");
        EXPECT_EQ(fields[6], "2024/01/02");
        EXPECT_EQ(fields[7], "03:04:05.006");
        EXPECT_EQ(fields[c.field - 1], c.value) << line;
    }
}

TEST(FeedEncoderTest, SbsDateTimeIsUtcWithMilliseconds) {
    EXPECT_EQ(sbsDateTime(0), "1970/01/01,00:00:00.000");
    EXPECT_EQ(sbsDateTime(1704164645.006), "2024/01/02,03:04:05.006");
    // .9996 s rounds to 1000 ms, which carries into the seconds field.
    EXPECT_EQ(sbsDateTime(1704164645.9996), "2024/01/02,03:04:06.000");
}

TEST(FeedEncoderTest, FlipRateOneSpoilsEveryFrameByOneBit) {
    FeedEncoderSettings settings;
    settings.format = FeedFormat::Avr;
    settings.flipRate = 1;
    FeedEncoder encoder(settings);
    AircraftIdentity identity;
    EmittedFrame emitted;
    emitted.frame =
        frameOf({0x8D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98});
    for (int i = 0; i < 50; ++i) {
        std::string line;
        // In these tests append returns true when every frame gets a flipped bit, and false
        // further down where no bits are flipped.
        EXPECT_TRUE(encoder.append(line, emitted, identity));
        // The line is '*', then 28 hex digits for 14 bytes, then ';' and CRLF.
        ASSERT_EQ(line.size(), 1u + 28u + 3u);
        int differing = 0;
        const std::string original = emitted.frame.hex();
        // Summing the popcounts of the xor of each original and emitted hex digit counts the
        // differing bits over the whole frame.
        for (std::size_t d = 0; d < 28; ++d) {
            const int a = std::stoi(original.substr(d, 1), nullptr, 16);
            const int b = std::stoi(line.substr(1 + d, 1), nullptr, 16);
            differing += __builtin_popcount(static_cast<unsigned>(a ^ b));
        }
        EXPECT_EQ(differing, 1) << line;
    }
    EXPECT_EQ(encoder.corrupted(), 50u);
}

TEST(FeedEncoderTest, TextGarbageIsPrintableLines) {
    FeedEncoderSettings settings;
    settings.format = FeedFormat::Avr;
    settings.garbageRate = 1;
    FeedEncoder encoder(settings);
    AircraftIdentity identity;
    EmittedFrame emitted;
    emitted.frame = frameOf({0x5D, 0x48, 0x40, 0xD6, 0x00, 0x00, 0x00});
    std::string out;
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(encoder.append(out, emitted, identity));
    }
    EXPECT_EQ(encoder.garbageInsertions(), 20u);
    const std::vector<std::string> lines = split(out, '\n');
    ASSERT_EQ(lines.size(), 41u);  // junk and frame in turn, then the empty rest after the last '\n'
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        for (std::size_t c = 0; c + 1 < line.size(); ++c) {
            // Every character before the '\r' lies between 0x21 and 0x7A: printable, with no
            // space.
            EXPECT_GE(line[c], 0x21);
            EXPECT_LE(line[c], 0x7A);
        }
        // Each append writes its junk line before the frame, so odd indices hold the unchanged
        // frame.
        if (i % 2 == 1) {
            EXPECT_EQ(line, "*5D4840D6000000;\r");
        }
    }
}

TEST(FeedEncoderTest, FormatNamesAreRecognised) {
    FeedFormat format = FeedFormat::Beast;
    EXPECT_TRUE(parseFeedFormat("avr", format));
    EXPECT_EQ(format, FeedFormat::Avr);
    EXPECT_TRUE(parseFeedFormat("avrmlat", format));
    EXPECT_EQ(format, FeedFormat::AvrMlat);
    EXPECT_TRUE(parseFeedFormat("sbs", format));
    EXPECT_EQ(format, FeedFormat::Sbs);
    EXPECT_TRUE(parseFeedFormat("beast", format));
    EXPECT_EQ(format, FeedFormat::Beast);
    // Names are case-sensitive, and an empty name is rejected.
    EXPECT_FALSE(parseFeedFormat("BEAST", format));
    EXPECT_FALSE(parseFeedFormat("", format));
}
