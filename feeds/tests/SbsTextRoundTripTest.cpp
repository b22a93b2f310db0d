// Received frames written as SBS text by the system's own encoder and read back through the
// demultiplexer: the rebuilt frames decode to the values the text carried.
#include <gtest/gtest.h>

#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "feeds/encode/SbsTextEncoder.h"
#include "feeds/tests/DemuxTestSupport.h"

using namespace demuxtest;

namespace {

constexpr int64_t kNowMicros = 1494072000LL * 1000000;

std::shared_ptr<ModesData> decode(ModesDecoder& decoder, const Bytes& frame, MessageFormat format) {
    ModesMessage raw;
    raw.parse(format, frame.data(), static_cast<uint32_t>(frame.size()));
    raw.time = 1494072000;
    auto data = std::make_shared<ModesData>();
    decoder.decode(std::make_shared<Message>(raw), data);
    return data;
}

// The text line the encoder writes for the last of the frames, and what the demultiplexer
// makes of it, decoded (positions need their pair and one more report).
struct RoundTrip {
    std::shared_ptr<ModesData> original;
    std::string line;
    std::shared_ptr<ModesData> rebuilt;
};

RoundTrip roundTrip(const std::vector<std::string>& hexFrames) {
    RoundTrip r;
    ModesDecoder first;
    for (const std::string& hex : hexFrames) r.original = decode(first, fromHex(hex), FORMAT_BIN);
    SbsTextEncoder encoder;
    EXPECT_TRUE(encoder.encodeAt(*r.original, r.line, kNowMicros)) << hexFrames.back();
    const std::vector<Received> got = runChunked(textBytes(r.line), {}, false);
    EXPECT_GE(got.size(), 2u) << r.line;
    ModesDecoder second;
    r.rebuilt = std::make_shared<ModesData>();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 1; i < got.size(); ++i) r.rebuilt = decode(second, got[i].data, FORMAT_BIN);
    }
    return r;
}

}  // namespace

TEST(SbsTextRoundTripTest, ReceivedValuesSurviveTheTextForm) {
    const RoundTrip ident = roundTrip({"8D406B902015A678D4D220AA4BDA"});
    EXPECT_EQ(ident.rebuilt->CALLSIGN, ident.original->CALLSIGN) << ident.line;
    EXPECT_EQ(ident.rebuilt->CALLSIGN, "EZY85MH");

    const RoundTrip velocity = roundTrip({"8D485020994409940838175B284F"});
    ASSERT_TRUE(velocity.rebuilt->has(ModesField::GS)) << velocity.line;
    EXPECT_NEAR(velocity.rebuilt->GS, velocity.original->GS, 1.0);
    EXPECT_NEAR(velocity.rebuilt->TT, velocity.original->TT, 0.5);
    EXPECT_EQ(velocity.rebuilt->VR, velocity.original->VR);

    const RoundTrip position = roundTrip(
        {"8D40621D58C386435CC412692AD6", "8D40621D58C382D690C8AC2863A7", "8D40621D58C382D690C8AC2863A7"});
    ASSERT_TRUE(position.original->has(ModesField::LAT));
    ASSERT_TRUE(position.rebuilt->has(ModesField::LAT)) << position.line;
    EXPECT_NEAR(position.rebuilt->LAT, position.original->LAT, 1e-4);
    EXPECT_NEAR(position.rebuilt->LON, position.original->LON, 1e-4);
    EXPECT_EQ(position.rebuilt->ALTITUDE, position.original->ALTITUDE);
}
