/*
 * Drives the application's ServerManager through its output fan-out, using recording servers
 * registered per format to capture the shared buffers that passMessageToOutputs hands them. The
 * tests cover what each format encodes and which outputs a message skips: MSG for undecoded or
 * text-rebuilt frames, and non-mlat messages for mlat-only servers. They also cover how Batch
 * holds back output for batching servers until the outermost Batch ends, the keepalive timer,
 * start and stop through Application, and purging by the clock. The message filter sits in front
 * of every output and holds back an address's first two clean frames, so most tests call trust()
 * before they expect output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/AddressBook.h"
#include "core/Logger.h"
#include "core/app/Application.h"
#include "core/decode/ModesDecoder.h"
#include "core/filter/MessageFilter.h"
#include "core/tests/FilterTestSupport.h"
#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/tests/FeedTestSupport.h"

namespace {

using namespace feedtest;
using filtertest::DebugLogCapture;

// A published identification squitter: KLM1023, address 4840D6.
const Bytes kIdentification = hexBytes("8D4840D6202CC371C32CE0576098");
// Six timestamp bytes with a 0x1a among them, so each encoder that carries the timestamp shows how
// it treats that byte: Beast writes it twice, and the AVR-MLAT text prints all six bytes as twelve
// hex digits.
const std::array<uint8_t, 6> kTimestamp = {0x00, 0x1a, 0x02, 0x03, 0x04, 0x05};

// An input that only counts its start() and stop() calls, so the application test can check that
// each runs once.
class RecordingInputServer : public BaseInputServer {
  public:
    RecordingInputServer() : BaseInputServer(nullptr, "input", false, "") {}
    void start() override { ++starts; }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// Each test gets a fresh Application and works on its ServerManager by reference; log is declared
// before app, so the capture is built before the application and destroyed after it.
class ServerManagerTest : public ::testing::Test {
  protected:
    // Registers a recording server under a format and returns it for inspection; mlatOnly gives a
    // server that is meant to see only multilateration messages.
    std::shared_ptr<RecordingOutputServer> output(int format, bool mlatOnly = false) {
        auto server = std::make_shared<RecordingOutputServer>(mlatOnly);
        hub.addOutput(format, server);
        return server;
    }
    void pass(const std::shared_ptr<ModesMessage>& message) { hub.passMessageToOutputs(message); }
    // The message filter holds back the first two clean frames of an address.
    void trust(const Bytes& squitter) {
        for (int i = 0; i < 2; ++i) pass(frameMessage(FORMAT_BEAST, squitter, kTimestamp));
    }

    DebugLogCapture log;
    Application app;
    ServerManager& hub = *app.serverManager;
};

TEST_F(ServerManagerTest, EncodesOncePerFormatAndSharesTheBufferWithEveryServerOfIt) {
    auto beast1 = output(FORMAT_BEAST);
    auto beast2 = output(FORMAT_BEAST);
    auto sbs1 = output(FORMAT_SBS10001);
    auto sbs3 = output(FORMAT_SBS30006);
    auto avr = output(FORMAT_AVR);
    auto avrMlat = output(FORMAT_AVRMLAT);
    auto msg = output(FORMAT_MSG);

    trust(kIdentification);
    for (const auto& server : {beast1, beast2, sbs1, sbs3, avr, avrMlat, msg})
        EXPECT_TRUE(server->sent.empty());

    // The third clean frame of the address passes the filter; the fourth argument is the signal
    // byte, which Beast writes after the timestamp.
    pass(frameMessage(FORMAT_BEAST, kIdentification, kTimestamp, 0x1a));
    for (const auto& server : {beast1, beast2, sbs1, sbs3, avr, avrMlat, msg})
        ASSERT_EQ(server->sent.size(), 1u);
    EXPECT_EQ(beast1->sent[0], beast2->sent[0]);  // one buffer, not a copy per server
    // The expected Beast frame is escape 0x1a, type '3' for this 14-byte frame, the six timestamp
    // bytes, the signal byte, then the frame; each 0x1a inside the timestamp and signal appears
    // twice.
    EXPECT_EQ(bytesOf(*beast1->sent[0]),
              (Bytes{0x1a, '3',  0x00, 0x1a, 0x1a, 0x02, 0x03, 0x04, 0x05, 0x1a, 0x1a, 0x8D, 0x48,
                     0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98}));
    EXPECT_EQ(*sbs1->sent[0], *sbs3->sent[0]);
    EXPECT_EQ(bytesOf(*sbs1->sent[0])[2], 0x01);  // kind of a clean squitter
    // AVR is '*', the frame in upper-case hex, ';' and CRLF; AVR-MLAT puts '@' and the twelve hex
    // digits of the timestamp before the frame.
    EXPECT_EQ(avr->texts()[0], "*8D4840D6202CC371C32CE0576098;\r\n");
    EXPECT_EQ(avrMlat->texts()[0], "@001A020304058D4840D6202CC371C32CE0576098;\r\n");
    const std::string line = msg->texts()[0];
    EXPECT_EQ(line.rfind("MSG,1,0,0,4840D6,0,", 0), 0u) << line;
    // Fields 12 to 21 are empty; the on-ground flag is whatever the decoder derived from the capability.
    EXPECT_NE(line.find(",KLM1023,,,,,,,,,,,"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST_F(ServerManagerTest, UndecodedFramesReachEveryFormatThatCanEncodeThemButMsg) {
    auto beast = output(FORMAT_BEAST);
    auto sbs = output(FORMAT_SBS10001);
    auto avr = output(FORMAT_AVR);
    auto avrMlat = output(FORMAT_AVRMLAT);
    auto msg = output(FORMAT_MSG);

    // A two-byte frame the decoder can make nothing of: no MSG line can be built, which is logged,
    // while the raw formats still carry it.
    pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}, {0, 0, 0, 0, 0, 7}, 0x20));
    EXPECT_TRUE(
        log.lastLineEndsWith("ServerManager::passMessageToOutputs(): unable to get message of type msg"));
    // The two-byte frame gets type '1' where the 14-byte one got '3'; its timestamp holds no 0x1a,
    // so nothing is doubled, and 0x20 is the signal byte.
    EXPECT_EQ(bytesOf(*beast->sent.at(0)), (Bytes{0x1a, '1', 0, 0, 0, 0, 0, 7, 0x20, 0x12, 0x34}));
    EXPECT_EQ(bytesOf(*sbs->sent.at(0))[2], 0x09);
    EXPECT_EQ(avr->texts().at(0), "*1234;\r\n");
    EXPECT_EQ(avrMlat->texts().at(0), "@0000000000071234;\r\n");
    EXPECT_TRUE(msg->sent.empty());
}

TEST_F(ServerManagerTest, TextLinesGoToMsgOutputsOnlyAndMlatOnlyOutputsGetOnlyMlat) {
    auto beast = output(FORMAT_BEAST);
    auto avr = output(FORMAT_AVR);
    auto sbs = output(FORMAT_SBS30006);
    auto msg = output(FORMAT_MSG);
    auto msgMlat = output(FORMAT_MSG, true);

    // Text lines go out unchanged apart from an added CRLF; the MLAT line is the one passed with
    // true, and it is the only line the mlat-only MSG server receives.
    pass(textMessage(
        "MSG,3,1,1,4CA123,1,2024/01/02,03:04:05.006,2024/01/02,03:04:05.006,,2000,,,,,,,0,0,0,0"));
    pass(textMessage("MLAT,3,1,1,3C6586,1,2024/01/02,03:04:05.006,2024/01/02,03:04:05.006,,,,,,,,,,,,,,,",
                     true));
    EXPECT_EQ(
        msg->texts(),
        (std::vector<std::string>{
            "MSG,3,1,1,4CA123,1,2024/01/02,03:04:05.006,2024/01/02,03:04:05.006,,2000,,,,,,,0,0,0,0\r\n",
            "MLAT,3,1,1,3C6586,1,2024/01/02,03:04:05.006,2024/01/02,03:04:05.006,,,,,,,,,,,,,,,\r\n"}));
    ASSERT_EQ(msgMlat->sent.size(), 1u);
    // This compares pointers: the mlat-only server gets the very buffer the other MSG server got,
    // not a second encoding.
    EXPECT_EQ(msgMlat->sent[0], msg->sent[1]);
    EXPECT_TRUE(beast->sent.empty());
    EXPECT_TRUE(avr->sent.empty());
    EXPECT_TRUE(sbs->sent.empty());
}

// Both servers use the Beast format, so the mlat flag on the message, not the format, decides what
// the mlat-only server receives.
TEST_F(ServerManagerTest, MlatOnlyBeastOutputsGetMultilaterationFramesOnly) {
    auto beast = output(FORMAT_BEAST);
    auto beastMlat = output(FORMAT_BEAST, true);
    pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
    auto mlatFrame = frameMessage(FORMAT_BEAST, {0x56, 0x78});
    mlatFrame->mlat = true;
    pass(mlatFrame);
    EXPECT_EQ(beast->sent.size(), 2u);
    ASSERT_EQ(beastMlat->sent.size(), 1u);
    // The mlat-only server receives the same buffer pointer as the plain server's second message.
    EXPECT_EQ(beastMlat->sent[0], beast->sent[1]);
}

// A stream output that takes several messages in one buffer.
class BatchingOutputServer : public RecordingOutputServer {
  public:
    using RecordingOutputServer::RecordingOutputServer;
    // Returning true puts this server on the batched path: inside a Batch it receives nothing
    // until the outermost Batch ends.
    bool takesBatches() const override { return true; }
};

TEST_F(ServerManagerTest, BatchGathersMessagesForStreamOutputsOnly) {
    auto stream = std::make_shared<BatchingOutputServer>();
    auto streamMlat = std::make_shared<BatchingOutputServer>(true);
    auto datagram = output(FORMAT_BEAST);
    hub.addOutput(FORMAT_BEAST, stream);
    hub.addOutput(FORMAT_BEAST, streamMlat);

    // Only this message is mlat, so streamMlat's batch holds it alone.
    auto mlatFrame = frameMessage(FORMAT_BEAST, {0x56, 0x78});
    mlatFrame->mlat = true;
    {
        // Nothing is flushed when the inner Batch leaves its block; the stream servers are served
        // only when this outer one is destroyed.
        ServerManager::Batch outer(hub);
        pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
        {
            ServerManager::Batch inner(hub);  // nested batches flush with the outermost
            pass(mlatFrame);
        }
        EXPECT_TRUE(stream->sent.empty());
        EXPECT_EQ(datagram->sent.size(), 2u);  // one buffer per message, at once
    }
    ASSERT_EQ(stream->sent.size(), 1u);
    // The batch buffer is the two datagram buffers joined in the order the messages were passed.
    EXPECT_EQ(textOf(*stream->sent[0]), textOf(*datagram->sent[0]) + textOf(*datagram->sent[1]));
    ASSERT_EQ(streamMlat->sent.size(), 1u);
    // The mlat-only stream's batch leaves out the non-mlat frame.
    EXPECT_EQ(textOf(*streamMlat->sent[0]), textOf(*datagram->sent[1]));

    // Outside a batch every output gets each message as it comes.
    pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
    EXPECT_EQ(stream->sent.size(), 2u);
    // Outside a batch, the stream server gets the same buffer pointer as the datagram server.
    EXPECT_EQ(stream->sent[1], datagram->sent[2]);
}

// A batch serves the servers registered when its messages pass, so a server added after one batch
// is part of the next.
TEST_F(ServerManagerTest, ServersAddedBetweenBatchesAreServedByTheNextBatch) {
    auto stream = std::make_shared<BatchingOutputServer>();
    hub.addOutput(FORMAT_BEAST, stream);
    {
        ServerManager::Batch batch(hub);
        pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
    }
    ASSERT_EQ(stream->sent.size(), 1u);

    // A server that wants each message alone joins: the next batch sends it each one at once,
    // and the batching server still gets its batch.
    auto datagram = output(FORMAT_BEAST);
    auto avr = output(FORMAT_AVR);
    {
        ServerManager::Batch batch(hub);
        pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
        pass(frameMessage(FORMAT_BEAST, {0x56, 0x78}));
        // Inside the batch, servers that do not take batches, of any format, get each message at
        // once; the batching server is still waiting.
        EXPECT_EQ(datagram->sent.size(), 2u);
        EXPECT_EQ(avr->sent.size(), 2u);
        EXPECT_EQ(stream->sent.size(), 1u);
    }
    ASSERT_EQ(stream->sent.size(), 2u);
    EXPECT_EQ(textOf(*stream->sent[1]), textOf(*datagram->sent[0]) + textOf(*datagram->sent[1]));

    // Every server gone: a batch sends nothing.
    hub.outputs.clear();
    // Both maps are cleared, so the hub has no format left to encode, and the batch that follows
    // sends nothing to the servers the test still holds.
    hub.formatCounts.clear();
    {
        ServerManager::Batch batch(hub);
        pass(frameMessage(FORMAT_BEAST, {0x12, 0x34}));
    }
    EXPECT_EQ(stream->sent.size(), 2u);
    EXPECT_EQ(datagram->sent.size(), 2u);
}

TEST_F(ServerManagerTest, FramesRebuiltFromTextLinesMakeNoMsgLine) {
    auto beast = output(FORMAT_BEAST);
    auto msg = output(FORMAT_MSG);
    trust(kIdentification);
    auto rebuilt = frameMessage(FORMAT_BIN, kIdentification);
    // fromSbsText marks a frame rebuilt from an SBS text line; it still goes out as Beast but
    // makes no MSG line, even for an address already trusted.
    rebuilt->fromSbsText = true;
    pass(rebuilt);
    EXPECT_EQ(beast->sent.size(), 1u);
    EXPECT_TRUE(msg->sent.empty());
}

TEST_F(ServerManagerTest, DroppedMessagesAndFormatNoneReachNoOutput) {
    auto beast = output(FORMAT_BEAST);
    auto avr = output(FORMAT_AVR);
    // A message of FORMAT_NONE reaches no output.
    pass(frameMessage(FORMAT_NONE, {0x12, 0x34}));
    trust(kIdentification);  // held back by the message filter
    // After trust() the next clean frame would pass, but this copy has one bit flipped at byte
    // index 5 and is dropped before any output.
    auto damaged = kIdentification;
    damaged[5] ^= 0x40;
    pass(frameMessage(FORMAT_BEAST, damaged));
    EXPECT_TRUE(beast->sent.empty());
    EXPECT_TRUE(avr->sent.empty());
}

// A surveillance reply with the address in its parity and a fixed identity field.
Bytes identityReply(uint32_t address) {
    return filtertest::frame(5, 7, 0x000808, address);
}

// The two addresses differ only in their lowest bit, and each is made trusted by its own
// squitters.
TEST_F(ServerManagerTest, MessagesOfALessEstablishedTwinReachNoOutputNotEvenUndecoded) {
    auto avr = output(FORMAT_AVR);
    const uint32_t established = 0x4840D6;
    const uint32_t twin = established ^ 1;
    for (uint32_t address : {established, twin}) {
        auto squitter = filtertest::frame(17, 14, address, 0);
        for (int i = 0; i < 3; ++i) pass(frameMessage(FORMAT_BEAST, squitter));
    }
    ASSERT_EQ(avr->sent.size(), 2u);  // the third squitter of each

    // The established address passes all three identity replies: 2 + 3 = 5.
    for (int i = 0; i < 3; ++i) pass(frameMessage(FORMAT_BEAST, identityReply(established)));
    EXPECT_EQ(avr->sent.size(), 5u);
    // The twin, which by now has fewer messages than its neighbour, loses: its reply reaches no
    // output, so the count stays at 5.
    pass(frameMessage(FORMAT_BEAST, identityReply(twin)));
    EXPECT_EQ(avr->sent.size(), 5u);
}

TEST_F(ServerManagerTest, DumpsDecodedMessagesOnlyWhenDebugLinesAreWritten) {
    output(FORMAT_AVR);
    const std::string path = ::testing::TempDir() + "skyloom-hub-debug.log";
    // Removes any earlier file at this path, so the searches below see only this test's lines.
    std::remove(path.c_str());
    trust(kIdentification);
    Logger::openFile(path, LOG_INFO);  // a file that takes no DEBUG lines: nothing is dumped
    pass(frameMessage(FORMAT_BEAST, kIdentification));
    Logger::close();
    Logger::openFile(path, LOG_DEBUG);
    pass(frameMessage(FORMAT_BEAST, kIdentification));
    Logger::close();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    // The DEBUG dump holds the AVR text ending in a plain newline, followed by a decoded summary
    // of the frame.
    EXPECT_NE(log.find("*8D4840D6202CC371C32CE0576098;\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DF17 Type 4 ICAO: 4840D6 CALLSIGN KLM1023"), std::string::npos) << log;
    EXPECT_EQ(log.find("KLM1023", log.find("KLM1023") + 1), std::string::npos) << log;  // dumped once
    std::remove(path.c_str());
}

// outputs is a multimap keyed by format, so equal_range yields one format's servers in the order
// they were added; formatCounts counts servers per format.
TEST_F(ServerManagerTest, RegistersOutputsInOrderPerFormatAndInputsOnce) {
    auto first = output(FORMAT_AVR);
    auto beast = output(FORMAT_BEAST);
    auto second = output(FORMAT_AVR);
    EXPECT_EQ(hub.formatCounts, (std::map<int, int>{{FORMAT_BEAST, 1}, {FORMAT_AVR, 2}}));
    const auto range = hub.outputs.equal_range(FORMAT_AVR);
    ASSERT_EQ(std::distance(range.first, range.second), 2);
    EXPECT_EQ(range.first->second, first);
    EXPECT_EQ(std::next(range.first)->second, second);

    auto input = std::make_shared<RecordingInputServer>();
    hub.addInput(input);
    // Adding the same input a second time keeps a single entry.
    hub.addInput(input);
    EXPECT_EQ(hub.inputs.size(), 1u);
}

TEST_F(ServerManagerTest, KeepaliveGoesToEveryBeastOutputAndStopsWithTheHub) {
    auto beast = output(FORMAT_BEAST);
    auto beastMlat = output(FORMAT_BEAST, true);
    auto avr = output(FORMAT_AVR);

    hub.startKeepaliveTimer(1000);  // not running yet: nothing is armed
    EXPECT_EQ(app.ioService->poll(), 0u);
    // poll() found no work, which leaves the io service stopped; restart() is needed before it can
    // run again.
    app.ioService->restart();

    hub.running = true;
    hub.startKeepaliveTimer(1000);
    // Exactly one handler runs, the keepalive tick, which sends to every Beast server and to no
    // server of another format.
    ASSERT_EQ(app.ioService->run_one_for(std::chrono::seconds(10)), 1u);
    ASSERT_EQ(beast->sent.size(), 1u);
    ASSERT_EQ(beastMlat->sent.size(), 1u);
    // The keepalive is an empty Beast frame: escape, type '1', then nine zero bytes for the
    // timestamp, the signal byte and two data bytes.
    EXPECT_EQ(bytesOf(*beast->sent[0]), (Bytes{0x1a, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(beastMlat->sent[0], beast->sent[0]);
    EXPECT_TRUE(avr->sent.empty());

    // A later tick sends the very same buffer.
    hub.onKeepaliveTimer({});
    // Called directly with a default error code, the tick hands out the buffer it sent before,
    // pointer for pointer.
    EXPECT_EQ(beast->sent.at(1), beast->sent[0]);

    // Shutdown: outputs erased, running cleared, timer cancelled; the cancelled tick re-arms nothing.
    hub.outputs.clear();
    // Clearing running and cancelling the timer stop the re-arming: the aborted tick runs once and
    // arms nothing, so the io service runs out of work and stops, and no third keepalive is sent.
    hub.running = false;
    hub.keepaliveTimer.cancel();
    app.ioService->run_for(std::chrono::seconds(10));
    EXPECT_TRUE(app.ioService->stopped());
    EXPECT_EQ(beast->sent.size(), 2u);
}

TEST_F(ServerManagerTest, ApplicationStartsOutputsThenInputsAndStopsAndErasesThem) {
    auto avr = output(FORMAT_AVR);
    auto beast = output(FORMAT_BEAST);
    auto input = std::make_shared<RecordingInputServer>();
    hub.addInput(input);
    // Posted before run(), this handler runs only once the io service is running; it checks
    // running and asks the application to stop, so run() returns.
    app.ioService->post([this] {
        EXPECT_TRUE(hub.running);
        app.stop();
    });
    // After a requested stop, run() returns 0; each server has then started and stopped exactly
    // once, and the hub holds no outputs, counts or inputs, with running cleared.
    EXPECT_EQ(app.run(), 0);
    for (const auto& server : {avr, beast}) {
        EXPECT_EQ(server->starts, 1);
        EXPECT_EQ(server->stops, 1);
    }
    EXPECT_EQ(input->starts, 1);
    EXPECT_EQ(input->stops, 1);
    EXPECT_TRUE(hub.outputs.empty());
    EXPECT_TRUE(hub.formatCounts.empty());
    EXPECT_TRUE(hub.inputs.empty());
    EXPECT_FALSE(hub.running);
}

// When frames stop coming, what the filter and the CPR cache hold of an address still goes by the
// clock, as the next frame's purge would take it: a burst of addresses leaves nothing behind.
TEST_F(ServerManagerTest, AddressesExpireByTheClockOnceFramesStop) {
    // A published airborne position squitter of 40621D; the identification is of 4840D6.
    const Bytes position = hexBytes("8D40621D58C382D690C8AC2863A7");
    constexpr uint32_t kT0 = 1700000000;
    for (const Bytes& squitter : {kIdentification, position}) {
        trust(squitter);
        pass(frameMessage(FORMAT_BEAST, squitter, kTimestamp));
    }
    // Only the position squitter leaves a CPR state; the identification leaves none.
    ASSERT_EQ(app.decoder->positionCache().size(), 1u);
    struct Case {
        uint32_t after;  // seconds after the last frame
        std::size_t filtered;
        std::size_t positions;
    };
    // Trusted addresses stay 60 s, a CPR state 10 s; the second of the last frame purges nothing.
    const Case cases[] = {{0, 2, 1}, {10, 2, 1}, {11, 2, 0}, {60, 2, 0}, {61, 0, 0}};
    // Traced through the cases: at 10 s both entries stay, at 11 s the CPR state is gone, at 60 s
    // both addresses are still trusted, and at 61 s the filter table is empty.
    for (const Case& c : cases) {
        hub.purgeAddressesAt(kT0 + c.after);
        EXPECT_EQ(app.messageFilter->addressTable.size(), c.filtered) << c.after;
        EXPECT_EQ(app.decoder->positionCache().size(), c.positions) << c.after;
    }
    // After the purge at 61 s, the address book is empty too.
    EXPECT_EQ(app.addressBook->size(), 0u);
}

}  // namespace
