/*
 * Tests ModesDemultiplexor on Beast, AVR, timestamped AVR, SBS text and SBS binary input. Each
 * stream is built from known frames with the DemuxTestSupport builders. It is fed whole, cut once
 * at every offset, one byte at a time and in random chunks, and each run must give the same
 * messages and end in the same state. Other tests check what each message carries and how the
 * demultiplexer recovers from garbage, truncated frames, bad packets and overlong units. They also
 * cover the one-time log of the detected format, source ids, the shared receive time of one read,
 * and error-log pacing driven by a clock the test moves itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "core/tests/ReceiveClockWait.h"
#include "feeds/demux/ModesDemultiplexor.h"
#include "feeds/tests/DemuxTestSupport.h"

using namespace demuxtest;

namespace {

const Bytes kIdentification = fromHex("8D406B902015A678D4D220AA4BDA");
const Bytes kPositionEven = fromHex("8D40621D58C382D690C8AC2863A7");
const Bytes kVelocity = fromHex("8D485020994409940838175B284F");
const Bytes kAllCall = fromHex("5D4840D6202CC3");
const Bytes kWithEscapes = fromHex("8D1A1A1A2015A678D4D2201A1A1A");  // 0x1a runs inside the frame
// A two-byte Mode A/C frame whose second byte is 0x1A, so beastFrame doubles it inside a type '1'
// frame.
const Bytes kModeAc = fromHex("0A1A");

// The time the demultiplexer's ERROR lines are paced by, moved on by the test itself.
ThrottledError::Clock::time_point testNow;
// Handed to the demultiplexer in the pacing test, so the ERROR log's interval passes only when the
// test moves testNow.
ThrottledError::Clock::time_point testClock() {
    return testNow;
}

// Six frames, whose Beast types follow their lengths (14 bytes '3', 7 bytes '2', 2 bytes '1'). The
// second puts 0x1A into its timestamp and signal to test unescaping there. The fifth has a zero
// signal and the "MLAT" timestamp that marks it mlat.
Bytes beastStream() {
    Bytes s;
    append(s, beastFrame(kIdentification));
    append(s, beastFrame(kAllCall, {0x1A, 0, 0x1A, 1, 2, 3}, 0x1A));
    append(s, beastFrame(kWithEscapes));
    append(s, beastFrame(kModeAc));
    append(s, beastFrame(kPositionEven, {0xFF, 0, 'M', 'L', 'A', 'T'}, 0));
    append(s, beastFrame(kVelocity));
    return s;
}

// Four lines that start with '*' or ':' and end with CR LF or a bare LF; each yields one frame.
Bytes avrStream() {
    return textBytes(
        "*8D406B902015A678D4D220AA4BDA;\r\n*5D4840D6202CC3;\r\n:8D485020994409940838175B284F;\n*0A1A;\r\n");
}

// Two lines whose '@' is followed by twelve hex digits of timestamp before the frame; each yields
// one frame.
Bytes avrMlatStream() {
    return textBytes("@0000010203048D406B902015A678D4D220AA4BDA;\r\n@FF00010203045D4840D6202CC3;\r\n");
}

// Five lines; the velocity line ends with a bare LF. The counts in streamCases give each line's
// text message plus the frames rebuilt from it: the position and MLAT lines give two frames each
// and the others one.
std::string sbsTextLines() {
    SbsFields ident;
    ident.type = "1";
    ident.callsign = "EZY85MH";
    SbsFields position;
    position.type = "3";
    position.altitude = "38000";
    position.latitude = "52.2572";
    position.longitude = "3.9194";
    SbsFields velocity;
    velocity.type = "4";
    velocity.groundSpeed = "420";
    velocity.track = "123.4";
    velocity.verticalRate = "-832";
    SbsFields squawk;
    squawk.type = "6";
    squawk.squawk = "7700";
    SbsFields mlat;
    mlat.kind = "MLAT";
    mlat.altitude = "12000";
    mlat.latitude = "-33.9";
    mlat.longitude = "151.2";
    return sbsLine(ident) + "\r\n" + sbsLine(position) + "\r\n" + sbsLine(velocity) + "\n" + sbsLine(squawk) +
           "\r\n" + sbsLine(mlat) + "\r\n";
}

// Each packet's counter rises by 0x10, so its DLE bytes move between positions in the counter from
// packet to packet.
Bytes sbsBinaryStream() {
    Bytes s;
    uint32_t counter = 0x100F10;  // DLE bytes in the counter are escaped on the wire
    for (const Bytes& frame : {kIdentification, kAllCall, kModeAc, kPositionEven, kVelocity}) {
        append(s, sbsPacket(sbsPayload(frame, counter)));
        counter += 0x10;
    }
    return s;
}

// The total is 19 messages: the heartbeat, "ok", and the blank line yield nothing, then 4 from
// AVR, 12 from SBS text, 2 from timestamped AVR and 1 from the "AV*" line.
Bytes mixedTextStream() {
    Bytes s = textBytes("\r\n");  // a heartbeat first
    append(s, avrStream());
    append(s, textBytes("ok\r\n"));  // a short line
    append(s, textBytes(sbsTextLines()));
    append(s, textBytes("\r\n"));
    append(s, avrMlatStream());
    append(s, textBytes("AV*8D406B902015A678D4D220AA4BDA;\r\n"));
    return s;
}

// Text lines first, then Beast frames: the demultiplexer must change from TEXT to BEAST partway
// through and still give all 10 messages.
Bytes textThenBeastStream() {
    Bytes s = avrStream();
    append(s, beastStream());
    return s;
}

// expectedState is compared with the state runChunked reports after the last chunk.
struct StreamCase {
    const char* name;
    Bytes stream;
    bool sbsDetection;
    std::size_t expectedMessages;
    int expectedState;
};

// SBS detection is on for the Beast and SBS binary streams and off for the text streams; the last
// case shows Beast is still found with it off.
std::vector<StreamCase> streamCases() {
    return {
        {"beast", beastStream(), true, 6, ModesDemultiplexor::BEAST},
        {"avr", avrStream(), false, 4, ModesDemultiplexor::TEXT},
        {"avrmlat", avrMlatStream(), false, 2, ModesDemultiplexor::TEXT},
        // Lines: ident (1 + 1 frame), position (1 + 2), velocity (1 + 1), squawk (1 + 1), MLAT (1 + 2).
        {"sbs text", textBytes(sbsTextLines()), false, 12, ModesDemultiplexor::TEXT},
        {"sbs binary", sbsBinaryStream(), true, 5, ModesDemultiplexor::SBS_BINARY},
        {"mixed text", mixedTextStream(), false, 4 + 12 + 2 + 1, ModesDemultiplexor::TEXT},
        {"text then beast", textThenBeastStream(), false, 4 + 6, ModesDemultiplexor::BEAST},
    };
}

}  // namespace

TEST(DemultiplexerTest, GivesTheSameMessagesHoweverTheStreamIsCut) {
    Logger::setConsole(false, LOG_INFO);  // keep the per-line DEBUG lines out of this loop
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        int state = -1;
        // The uncut run is the reference for every cut run below, and it is the only one whose
        // message count and state are checked against the case.
        const std::vector<Received> whole = runChunked(c.stream, {}, c.sbsDetection, &state);
        ASSERT_EQ(whole.size(), c.expectedMessages);
        EXPECT_EQ(state, c.expectedState);

        // One cut at every offset catches a unit split across two reads wherever the split falls.
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            const std::vector<Received> split = runChunked(c.stream, {cut}, c.sbsDetection);
            ASSERT_EQ(split, whole) << "cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.stream.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(runChunked(c.stream, everyByte, c.sbsDetection, &state), whole) << "one byte at a time";
        EXPECT_EQ(state, c.expectedState);

        // A fixed seed makes the 50 rounds the same on each run; each chunk is between 1 and 9
        // bytes.
        std::mt19937 random(7);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = 1 + random() % 9; at < c.stream.size(); at += 1 + random() % 9)
                cuts.push_back(at);
            ASSERT_EQ(runChunked(c.stream, cuts, c.sbsDetection), whole) << "round " << round;
        }
    }
    // DEBUG is turned back on for later tests, such as the AVR one, that count lines logged at
    // DEBUG.
    Logger::setConsole(false, LOG_DEBUG);
}

// Beast frames arrive with the timestamp and signal they were sent with, and with every doubled
// 0x1A back to a single byte.
TEST(DemultiplexerTest, BeastFramesCarryTimestampSignalAndMlatMark) {
    const std::vector<Received> got = runChunked(beastStream(), {}, false);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].format, FORMAT_BEAST);
    EXPECT_EQ(got[0].data, kIdentification);
    EXPECT_EQ(got[0].timestamp, (std::array<uint8_t, 6>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(got[0].signal, 0x40);
    EXPECT_FALSE(got[0].mlat);
    // Escaped 0x1a bytes in the timestamp, signal and frame arrive single.
    EXPECT_EQ(got[1].timestamp, (std::array<uint8_t, 6>{0x1A, 0, 0x1A, 1, 2, 3}));
    EXPECT_EQ(got[1].signal, 0x1A);
    EXPECT_EQ(got[1].data, kAllCall);
    EXPECT_EQ(got[2].data, kWithEscapes);
    EXPECT_EQ(got[3].data, kModeAc);
    // The fifth frame has the "MLAT" timestamp and a zero signal.
    EXPECT_TRUE(got[4].mlat);
    EXPECT_EQ(got[5].data, kVelocity);
}

// Each SBS text line is handed on first as its own text in FORMAT_MSG, and then as the frames
// rebuilt from it in FORMAT_BIN, with fromSbsText set only on those frames. The indices run ident
// 0 and 1, position 2 to 4, velocity 5 and 6, squawk 7 and 8, and MLAT 9 to 11.
TEST(DemultiplexerTest, SbsTextLineTravelsAsTextThenAsItsFrames) {
    const std::vector<Received> got = runChunked(textBytes(sbsTextLines()), {}, false);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0].format, FORMAT_MSG);
    // The text message holds the first line itself, with no line end.
    EXPECT_EQ(got[0].text(), sbsTextLines().substr(0, got[0].data.size()));
    EXPECT_FALSE(got[0].fromSbsText);
    EXPECT_EQ(got[1].format, FORMAT_BIN);
    EXPECT_TRUE(got[1].fromSbsText);
    EXPECT_EQ(toHex(got[1].data), "8D406B902015A678D4D220AA4BDA");
    // The position line: its text, then the even and the odd frame.
    EXPECT_EQ(got[2].format, FORMAT_MSG);
    EXPECT_EQ(got[3].format, FORMAT_BIN);
    EXPECT_EQ(got[4].format, FORMAT_BIN);
    // In an airborne position squitter, bit 0x04 of byte 6 is the CPR format flag: 0 for the even
    // frame, 1 for the odd.
    EXPECT_EQ(got[3].data[6] & 0x04, 0);
    EXPECT_EQ(got[4].data[6] & 0x04, 0x04);
    // "MLAT" lines mark the text, not the rebuilt frames.
    EXPECT_TRUE(got[9].mlat);
    // The first frame rebuilt from the MLAT line starts with 0x92 where the others start with
    // 0x8D, yet the mlat mark stays on its text message.
    EXPECT_EQ(got[10].data[0], 0x92);
    EXPECT_FALSE(got[10].mlat);
}

// feed returns 2 for the two lines. Both give the same FORMAT_AVR frame, including the line with
// the "AV" before its '*', and each line's text is logged once at DEBUG.
TEST(DemultiplexerTest, AvrLinesYieldFramesAndLogTheirTextAtDebug) {
    LogCapture log;
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", false, ""});
    const Bytes chunk = textBytes("*8D406B902015A678D4D220AA4BDA;\r\nAV*8D406B902015A678D4D220AA4BDA;\r\n");
    EXPECT_EQ(demux.feed(chunk.data(), chunk.size()), 2);
    ASSERT_EQ(recorder.messages.size(), 2u);
    for (const Received& r : recorder.messages) {
        EXPECT_EQ(r.format, FORMAT_AVR);
        EXPECT_EQ(r.data, kIdentification);
    }
    EXPECT_EQ(log.count("SbsMsg() not MSG message *8D406B902015A678D4D220AA4BDA"), 1);
    EXPECT_EQ(log.count("SbsMsg() not MSG message AV*8D406B902015A678D4D220AA4BDA"), 1);
}

// One line comes in over four reads, with its CR and LF in separate reads. Heartbeats, blank lines
// and the short "ab" line give nothing, and the state is TEXT from the first heartbeat on.
TEST(DemultiplexerTest, KeepsAPartialLineAcrossReadsAndIgnoresHeartbeats) {
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", false, ""});
    for (const char* chunk :
         {"\r\n", "*8D406B902015", "A678D4D2", "20AA4BDA;\r", "\n", "\r\n", "ab\n", "*5D4840D6202CC3;\n"}) {
        const Bytes bytes = textBytes(chunk);
        demux.feed(bytes.data(), bytes.size());
        EXPECT_EQ(demux.state(), ModesDemultiplexor::TEXT) << chunk;
    }
    // Only the two whole AVR lines gave a frame.
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].data, kIdentification);
    EXPECT_EQ(recorder.messages[1].data, kAllCall);
}

// The two non-ASCII bytes sit inside the second line, so only that line is lost; the rest of its
// hex belongs to the same line and yields no frame.
TEST(DemultiplexerTest, StrayByteInTextCostsOnlyItsLine) {
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", false, ""});
    Bytes stream = textBytes("*8D406B902015A678D4D220AA4BDA;\r\n*8D406B90\xC3\xA9");
    append(stream,
           textBytes("2015A678D4D220AA4BDA;\r\n*5D4840D6202CC3;\r\n:8D485020994409940838175B284F;\r\n"));
    demux.feed(stream.data(), stream.size());
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(recorder.messages[0].data, kIdentification);
    EXPECT_EQ(recorder.messages[1].data, kAllCall);
    EXPECT_EQ(recorder.messages[2].data, kVelocity);
    EXPECT_EQ(demux.state(), ModesDemultiplexor::TEXT);
}

// The 300 'x' are cut after 256 characters, which gives one "too big" log line; the remaining 300
// - 256 = 44 end at the LF and are logged as a short line of their own.
TEST(DemultiplexerTest, CutsOverlongLinesAndLogsOnce) {
    LogCapture log;
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"feeder:30003", false, ""});
    Bytes stream(300, 'x');
    stream.push_back('\n');
    append(stream, textBytes("*5D4840D6202CC3;\n"));
    demux.feed(stream.data(), stream.size());
    EXPECT_EQ(log.count("feeder:30003 ModesAsciiDemultiplexor too big string"), 1);
    // The 44 characters after the cut form a line of their own.
    EXPECT_EQ(log.count("SbsMsg() not MSG message " + std::string(44, 'x')), 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].data, kAllCall);
}

// Garbage 0x1A bytes are turned into 0x1B so that no garbage byte can look like a frame start; all
// five velocity frames after the garbage are still found.
TEST(DemultiplexerTest, SkipsGarbageBetweenBeastFramesAndResynchronises) {
    std::mt19937 random(11);
    Bytes stream = beastFrame(kIdentification);
    for (int i = 0; i < 5; ++i) {
        for (int n = 0; n < 40; ++n) {
            uint8_t b = static_cast<uint8_t>(random());
            if (b == 0x1A) b = 0x1B;
            stream.push_back(b);
        }
        append(stream, beastFrame(kVelocity));
    }
    const std::vector<Received> got = runChunked(stream, {}, false);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].data, kVelocity);
}

// The first frame is cut to 0x1A '2' and three timestamp bytes. Reading on into the next frame
// then meets its 0x1A followed by '3' rather than a doubled 0x1A, which is logged once as an
// incorrect message. The identification frame is lost with it, so only the velocity and Mode A/C
// frames come out.
TEST(DemultiplexerTest, TruncatedBeastFrameCostsItselfAndTheNextOne) {
    LogCapture log;
    Bytes stream = beastFrame(kAllCall);
    stream.resize(5);                             // 0x1a '2' and three bytes
    append(stream, beastFrame(kIdentification));  // its '3' is swallowed with the cut
    append(stream, beastFrame(kVelocity));
    append(stream, {0x1A, '5'});  // not a type: hunting goes on with the '5'
    append(stream, beastFrame(kModeAc));
    Recorder recorder;
    ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", false, ""});
    demux.feed(stream.data(), stream.size());
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].data, kVelocity);
    EXPECT_EQ(recorder.messages[1].data, kModeAc);
    EXPECT_EQ(log.count("in ModesBeastDemultiplexor incorrect message"), 1);
}

// A lone 0x1A before the frame's own 0x1A does not cost the frame, which still comes out whole.
TEST(DemultiplexerTest, DoubledEscapeStartsTheNextFrame) {
    Bytes stream{0x1A};
    append(stream, beastFrame(kIdentification));
    const std::vector<Received> got = runChunked(stream, {}, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, kIdentification);
}

// A type '1' frame of all zeros (six timestamp bytes, a signal and two data bytes) comes out as
// the Mode A/C frame {0, 0} and is marked mlat. The next frame has the "MLAT" timestamp, but its
// signal is 0x20.
TEST(DemultiplexerTest, KeepaliveIsAModeAcFrameForMlatOutputsToo) {
    const Bytes keepalive{0x1A, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes stream = keepalive;
    append(stream, beastFrame(kIdentification, {0xFF, 0, 'M', 'L', 'A', 'T'}, 0x20));
    const std::vector<Received> got = runChunked(stream, {}, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, (Bytes{0, 0}));
    EXPECT_TRUE(got[0].mlat);
    EXPECT_FALSE(got[1].mlat);  // "MLAT" in the timestamp needs a zero signal
}

// Parity is rebuilt from the residual, so the frames equal the originals. The 24-bit counter
// 0x100F10 of the first packet lands in the last three timestamp bytes.
TEST(DemultiplexerTest, SbsBinaryPacketsRestoreParityAndCounter) {
    const std::vector<Received> got = runChunked(sbsBinaryStream(), {}, true);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].format, FORMAT_SBS10001);
    EXPECT_EQ(got[0].data, kIdentification);
    EXPECT_EQ(got[0].timestamp, (std::array<uint8_t, 6>{0, 0, 0, 0x10, 0x0F, 0x10}));
    EXPECT_EQ(got[1].data, kAllCall);
    EXPECT_EQ(got[2].data, kModeAc);
    EXPECT_EQ(got[4].data, kVelocity);
}

// Three bad packets sit between two good ones: one has DLE 0x07 inserted inside it, one has CRC
// 0x1234, and one is a kind with no frame. Each is dropped without a message, and the state stays
// SBS_BINARY.
TEST(DemultiplexerTest, SbsBinaryDropsBadPacketsAndKeepsGoing) {
    Bytes payload = sbsPayload(kAllCall, 1);
    // A CRC whose high byte is a DLE travels escaped.
    for (int n = 0; (sbsCrc16(payload.data(), payload.size()) >> 8) != 0x10; ++n) {
        ASSERT_LT(n, 65536);
        payload[2] = static_cast<uint8_t>(n);
        payload[3] = static_cast<uint8_t>(n >> 8);
    }
    Bytes stream = sbsPacket(payload);
    Bytes badEscape = sbsPacket(sbsPayload(kVelocity, 2));
    badEscape.insert(badEscape.begin() + 6, {0x10, 0x07});
    append(stream, badEscape);
    append(stream, sbsPacket(sbsPayload(kVelocity, 3), 0x1234));  // wrong CRC
    append(stream, sbsPacket({0x02, 0x00, 1, 2, 3}));             // a kind without frame
    append(stream, sbsPacket(sbsPayload(kIdentification, 4)));
    int state = -1;
    const std::vector<Received> got = runChunked(stream, {}, true, &state);
    EXPECT_EQ(state, ModesDemultiplexor::SBS_BINARY);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, kAllCall);
    EXPECT_EQ(got[1].data, kIdentification);
}

// A DLE STX followed by 1100 bytes and no end is dropped with one "too big" line, and the packet
// that comes after it is still read.
TEST(DemultiplexerTest, SbsBinaryCapsAnEndlessPacket) {
    LogCapture log;
    Bytes stream{0x10, 0x02};
    stream.insert(stream.end(), 1100, 0x55);
    append(stream, sbsPacket(sbsPayload(kIdentification, 4)));
    const std::vector<Received> got = runChunked(stream, {}, true);
    EXPECT_EQ(log.count("test ModesSbsDemultiplexor too big message"), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, kIdentification);
}

// With SBS detection off the binary stream gives no messages, and the state is still DETECTING at
// the end.
TEST(DemultiplexerTest, ListeningInputNeverTakesSbsBinary) {
    int state = -1;
    const std::vector<Received> got = runChunked(sbsBinaryStream(), {}, false, &state);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(state, ModesDemultiplexor::DETECTING);
}

// Each stream is fed in two halves, yet its format is logged exactly once, and the other format's
// line never appears.
TEST(DemultiplexerTest, LogsTheDetectedFormatOnce) {
    for (bool beast : {true, false}) {
        LogCapture log;
        Recorder recorder;
        ModesDemultiplexor demux(recorder.sink(), DemuxSource{"rx:30005", false, ""});
        demux.setSbsDetection(true);
        const Bytes stream = beast ? beastStream() : sbsBinaryStream();
        const std::size_t half = stream.size() / 2;
        demux.feed(stream.data(), half);
        demux.feed(stream.data() + half, stream.size() - half);
        EXPECT_EQ(demux.state(), beast ? ModesDemultiplexor::BEAST : ModesDemultiplexor::SBS_BINARY);
        EXPECT_EQ(log.count("rx:30005 BEAST data stream detected"), beast ? 1 : 0);
        EXPECT_EQ(log.count("rx:30005 SBS data stream detected"), beast ? 0 : 1);
        EXPECT_EQ(recorder.messages.size(), beast ? 6u : 5u);
    }
}

// The source id "site7" is set on text and Beast messages but not on SBS binary ones. Every
// message points at the demultiplexer's own coverage estimator.
TEST(DemultiplexerTest, TextAndBeastMessagesCarryTheSourceId) {
    for (const Bytes& stream : {avrStream(), textBytes(sbsTextLines()), beastStream(), sbsBinaryStream()}) {
        Recorder recorder;
        ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", true, "site7"});
        demux.setSbsDetection(true);
        demux.feed(stream.data(), stream.size());
        ASSERT_FALSE(recorder.messages.empty());
        const bool binary = recorder.messages[0].format == FORMAT_SBS10001;
        for (const Received& r : recorder.messages) {
            EXPECT_EQ(r.hasId, !binary);
            EXPECT_EQ(r.id, binary ? "" : "site7");
            EXPECT_EQ(r.estimator, &demux.coverage());
        }
    }
}

// The sink keeps every message it is handed; the first and the last are different objects, and the
// first still holds its own frame after five more were handed on.
TEST(DemultiplexerTest, MessagesKeptDownstreamAreNeverReused) {
    std::vector<std::shared_ptr<ModesMessage>> kept;
    ModesDemultiplexor demux([&](const std::shared_ptr<ModesMessage>& m) { kept.push_back(m); },
                             DemuxSource{"in", false, ""});
    const Bytes stream = beastStream();
    demux.feed(stream.data(), stream.size());
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[0]->data, kIdentification);
    EXPECT_EQ(kept[5]->data, kVelocity);
    EXPECT_NE(kept[0].get(), kept[5].get());
}

// The sink waits until the clock has moved on after each frame, yet all six frames of one feed
// carry the same time and millis. The second feed gets a new instant, shared by messages 6 to 11.
TEST(ModesDemultiplexorTest, FramesOfOneReadShareTheirReceiveTime) {
    std::vector<std::pair<uint32_t, uint16_t>> times;
    ModesDemultiplexor demux(
        [&times](const std::shared_ptr<ModesMessage>& m) {
            times.emplace_back(m->time, m->millis);
            // The clock moves on between two frames.
            EXPECT_TRUE(receiveclocktest::waitForTheClockToPass({m->time, m->millis}));
        },
        DemuxSource{"in", false, ""});
    const Bytes stream = beastStream();
    demux.feed(stream.data(), stream.size());
    ASSERT_EQ(times.size(), 6u);
    for (const auto& time : times) EXPECT_EQ(time, times.front());
    // The next read is a new instant of its own.
    ASSERT_TRUE(receiveclocktest::waitForTheClockToPass({times.back().first, times.back().second}));
    demux.feed(stream.data(), stream.size());
    ASSERT_EQ(times.size(), 12u);
    for (std::size_t i = 7; i < times.size(); ++i) EXPECT_EQ(times[i], times[6]);
    EXPECT_NE(times[6], times[0]);
}

// Up to kBurst lines of one message are written per interval, and the rest are counted. The first
// feed holds 100 overlong units and writes kBurst lines. Once testNow moves on by kInterval, a
// feed with nothing overlong writes the count, 100 - kBurst - 1. Another kBurst + 2 units bring
// the plain lines to 2 * kBurst, and the last count is written when the demultiplexer is
// destroyed.
TEST(DemultiplexerTest, OverlongInputIsLoggedAFewTimesASecondWithTheNumberLeftOut) {
    // Text lines of 300 characters and SBS packets that never end, each with a good unit after it.
    Bytes overlongLine(300, 'x');
    overlongLine.push_back('\n');
    append(overlongLine, textBytes("*5D4840D6202CC3;\n"));
    Bytes endlessPacket{0x10, 0x02};
    endlessPacket.insert(endlessPacket.end(), 1100, 0x55);
    append(endlessPacket, sbsPacket(sbsPayload(kAllCall, 4)));
    constexpr int kBurst = static_cast<int>(ThrottledLine::kBurst);
    struct Case {
        const char* message;
        Bytes unit;
        Bytes good;  // a unit alone
        bool sbsDetection;
    } cases[] = {
        {"in ModesAsciiDemultiplexor too big string", overlongLine, textBytes("*5D4840D6202CC3;\n"), false},
        {"in ModesSbsDemultiplexor too big message", endlessPacket, sbsPacket(sbsPayload(kAllCall, 5)),
         true}};
    for (const Case& c : cases) {
        LogCapture log;
        Recorder recorder;
        {
            // testNow is set before the demultiplexer is built with testClock, so its first
            // interval starts from this instant.
            testNow = ThrottledError::Clock::now();
            ModesDemultiplexor demux(recorder.sink(), DemuxSource{"in", false, ""}, &testClock);
            demux.setSbsDetection(c.sbsDetection);
            Bytes burst;
            for (int i = 0; i < 100; ++i) append(burst, c.unit);
            demux.feed(burst.data(), burst.size());
            EXPECT_EQ(log.count(c.message), kBurst) << c.message;
            // Once the second is over the next chunk writes the count, though it holds nothing overlong.
            testNow += ThrottledError::kInterval;
            demux.feed(c.good.data(), c.good.size());
            const std::string leftOut =
                " (" + std::to_string(100 - kBurst - 1) + " more since the last report)";
            EXPECT_EQ(log.count(c.message + leftOut), 1) << c.message;
            // Within the next second a few whole again, then counted and written when the input goes.
            for (int i = 0; i < kBurst + 2; ++i) demux.feed(c.unit.data(), c.unit.size());
            EXPECT_EQ(log.count(c.message), 2 * kBurst) << c.message;
        }
        EXPECT_EQ(log.count(c.message + std::string(" (1 more since the last report)")), 1) << c.message;
        // Every good unit between them still went through.
        EXPECT_EQ(recorder.messages.size(), static_cast<std::size_t>(100 + 1 + kBurst + 2)) << c.message;
        for (const Received& r : recorder.messages) EXPECT_EQ(r.data, kAllCall) << c.message;
    }
}
