/*
 * Checks how SbsMsg turns one BaseStation-style text line into typed fields, and how the demux
 * pipeline forwards that line and any binary frames built from it. parse() returns NotSbs,
 * Rejected or Accepted and logs one reason per refusal, which LogCapture collects per case.
 * Reading is lenient, but valuesInRange() is a separate check that passes only values a binary
 * frame can carry. Through runChunked, the first Received item is the text line itself as
 * FORMAT_MSG, and any synthesized frames follow it as FORMAT_BIN with fromSbsText set.
 */
#include <gtest/gtest.h>

#include "feeds/demux/SbsMsg.h"
#include "feeds/tests/DemuxTestSupport.h"

using namespace demuxtest;

namespace {

// Builds a line with exactly `fields` comma-separated fields: kind, transmission type 3 in field
// 2, HexIdent 406B90 in field 5, and the rest empty.
std::string fullLine(const std::string& kind, int fields) {
    std::string line = kind;
    // Each pass appends one comma plus its field, so fullLine("MLAT", 5) gives "MLAT,3,,,406B90".
    for (int i = 2; i <= fields; ++i) line += i == 2 ? ",3" : i == 5 ? ",406B90" : ",";
    return line;
}

}  // namespace

TEST(SbsMsgTest, RejectsMalformedLinesWithTheirReason) {
    struct Case {
        std::string text;
        SbsMsg::ParseResult result;
        std::string logged;
    };
    SbsFields base;
    // Each case starts from the SbsFields defaults and changes one field, so the logged reason can
    // come only from that field.
    const auto with = [&](auto change) {
        SbsFields f = base;
        change(f);
        return sbsLine(f);
    };
    // MSG lines with 21 or 23 fields are refused, yet MLAT lines with 23 or 5 fields pass, so the
    // field count is held to MSG alone. Track "nan" parses here, but valuesInRange() later refuses
    // it; "msg" is lowercase and is not taken as a MSG kind.
    const std::vector<Case> cases = {
        {"*8D406B902015A678D4D220AA4BDA", SbsMsg::ParseResult::NotSbs,
         "SbsMsg() not MSG message *8D406B902015A678D4D220AA4BDA"},
        {"msg,3", SbsMsg::ParseResult::NotSbs, "SbsMsg() not MSG message msg"},
        {fullLine("MSG", 21), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid format " + fullLine("MSG", 21)},
        {fullLine("MSG", 23), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid format " + fullLine("MSG", 23)},
        {fullLine("MLAT", 23), SbsMsg::ParseResult::Accepted, ""},
        {fullLine("MLAT", 5), SbsMsg::ParseResult::Accepted, ""},
        {with([](SbsFields& f) { f.type = "9"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid Transmission Type 9"},
        {with([](SbsFields& f) { f.type = ""; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid Transmission Type "},
        {with([](SbsFields& f) { f.icao = "000000"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid HexIdent 000000"},
        {with([](SbsFields& f) { f.icao = "XYZ"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid HexIdent XYZ"},
        {with([](SbsFields& f) { f.icao = "1406B90"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid HexIdent 1406B90"},
        {with([](SbsFields& f) { f.altitude = "FL350"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid Altitude FL350"},
        {with([](SbsFields& f) { f.groundSpeed = "fast"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid Ground Speed fast"},
        {with([](SbsFields& f) { f.track = "360.5"; }), SbsMsg::ParseResult::Rejected,
         "SbsMsg() invalid track 360.5"},
        {with([](SbsFields& f) { f.track = "360"; }), SbsMsg::ParseResult::Accepted, ""},
        {with([](SbsFields& f) { f.track = "nan"; }), SbsMsg::ParseResult::Accepted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture per case keeps counts from leaking between cases. An empty expected text
        // demands a silent parse, and otherwise the reason must appear exactly once.
        LogCapture log;
        SbsMsg msg;
        EXPECT_EQ(msg.parse(c.text), c.result);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(log.count(c.logged), 1);
        }
    }
}

// The feed texts here are deliberately untidy, which shows how forgiving each field reader is.
TEST(SbsMsgTest, ReadsFieldsLikeTheFeedsWriteThem) {
    SbsFields f;
    f.kind = "MLAT";
    f.icao = "0x406b90";
    f.callsign = "EZY85MH ";
    f.altitude = "35000.7";
    f.groundSpeed = " +420";
    f.track = "1.234e2";
    f.latitude = "-33.5";
    f.longitude = "151.25";
    f.verticalRate = "-1216";
    f.squawk = "7700";
    f.alert = "-1";
    f.emergency = "0";
    f.spi = "";
    f.onGround = "1";
    SbsMsg msg;
    ASSERT_EQ(msg.parse(sbsLine(f)), SbsMsg::ParseResult::Accepted);
    EXPECT_TRUE(msg.mlat);
    // The type was not set on f, so 3 comes from the sbsLine defaults.
    EXPECT_EQ(msg.type, 3);
    // A "0x" prefix and lowercase digits are both accepted for the HexIdent.
    EXPECT_EQ(msg.icao, 0x406B90u);
    EXPECT_EQ(msg.callsign, "EZY85MH ");
    // "35000.7" becomes 35000, so a fractional altitude is truncated, not refused.
    EXPECT_EQ(msg.altitude, 35000);
    // A leading space and a plus sign are both skipped.
    EXPECT_EQ(msg.groundSpeed, 420);
    EXPECT_DOUBLE_EQ(msg.track, 123.4);
    EXPECT_DOUBLE_EQ(msg.latitude, -33.5);
    EXPECT_DOUBLE_EQ(msg.longitude, 151.25);
    EXPECT_EQ(msg.verticalRate, -1216);
    // The four squawk digits are kept as hex digits, so "7700" becomes 0x7700, not decimal 7700.
    EXPECT_EQ(msg.squawk, 0x7700u);
    // A "-1" flag reads as true and "0" as false. An empty SPI field leaves its presence bit clear
    // instead.
    EXPECT_TRUE(msg.alert);
    EXPECT_FALSE(msg.emergency);
    EXPECT_TRUE(msg.onGround);
    EXPECT_EQ(msg.flags, 0xBFFu);  // everything but the SPI flag
    EXPECT_TRUE(msg.valuesInRange());

    // Presence lives in flags apart from the value, so altitude 0 still counts as present.
    SbsFields zero;
    zero.altitude = "0";
    zero.groundSpeed = "0";
    SbsMsg zeroMsg;
    ASSERT_EQ(zeroMsg.parse(sbsLine(zero)), SbsMsg::ParseResult::Accepted);
    EXPECT_TRUE(zeroMsg.has(SbsMsg::kAltitude));
    EXPECT_EQ(zeroMsg.altitude, 0);
}

TEST(SbsMsgTest, OnlyNumbersAFrameCanCarryPass) {
    struct Case {
        std::string SbsFields::*field;
        std::string text;
        bool inRange;
    };
    // The bounds are inclusive at each end shown: ±90 and ±180 pass, but 90.01, 180.5, 50200, 1023
    // and 33000 fail. NaN, infinities and an overflowing "1e400" fail wherever they appear.
    const std::vector<Case> cases = {
        {&SbsFields::latitude, "90", true},         {&SbsFields::latitude, "90.01", false},
        {&SbsFields::latitude, "-90", true},        {&SbsFields::latitude, "1e400", false},
        {&SbsFields::latitude, "nan", false},       {&SbsFields::longitude, "-180", true},
        {&SbsFields::longitude, "180.5", false},    {&SbsFields::longitude, "-inf", false},
        {&SbsFields::altitude, "50175", true},      {&SbsFields::altitude, "50200", false},
        {&SbsFields::altitude, "-1100", true},      {&SbsFields::altitude, "-99999", false},
        {&SbsFields::groundSpeed, "1022", true},    {&SbsFields::groundSpeed, "1023", false},
        {&SbsFields::groundSpeed, "-5", false},     {&SbsFields::track, "-0.5", false},
        {&SbsFields::track, "nan", false},          {&SbsFields::track, "-inf", false},
        {&SbsFields::verticalRate, "-32640", true}, {&SbsFields::verticalRate, "33000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SbsFields f;
        // The pointer-to-member sets just the field under test on an otherwise default line.
        f.*c.field = c.text;
        SbsMsg msg;
        // Every case parses, so range failures come only from valuesInRange(), never from parse().
        ASSERT_EQ(msg.parse(sbsLine(f)), SbsMsg::ParseResult::Accepted);
        EXPECT_EQ(msg.valuesInRange(), c.inRange);
    }
}

// An out-of-range value does not stop the line; it is forwarded unchanged, without its line end,
// and no frame is built from it.
TEST(SbsMsgTest, LineWithAnOutOfRangeValueTravelsAsTextOnly) {
    SbsFields f;
    f.type = "3";
    f.altitude = "38000";
    f.latitude = "123.5";
    f.longitude = "3.9";
    const std::string line = sbsLine(f);
    LogCapture log;
    const std::vector<Received> got = runChunked(textBytes(line + "\r\n"), {}, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].format, FORMAT_MSG);
    EXPECT_EQ(got[0].text(), line);
    // The latitude is logged with six decimals, so 123.5 appears as 123.500000.
    EXPECT_EQ(log.count("SbsMsg() out of range Latitude 123.500000"), 1);
}

TEST(SbsMsgTest, LineThatLacksItsDataStillTravelsAsText) {
    struct Case {
        std::string type;
        std::string logged;
    };
    // The default fields give these types nothing to encode, so each line yields only its text
    // item plus a "no data" log naming the type.
    for (const Case& c : std::vector<Case>{{"1", "SbsMsg::toAvr() MSG1 no data"},
                                           {"2", "SbsMsg::toAvr() MSG2 no data"},
                                           {"4", "SbsMsg::toAvr() MSG4 no data"},
                                           {"5", "SbsMsg::toAvr() MSG5 no data"},
                                           {"6", "SbsMsg::toAvr() MSG6 no data"},
                                           {"7", "SbsMsg::toAvr() MSG7 no data"}}) {
        SbsFields f;
        f.type = c.type;
        f.onGround = "";
        LogCapture log;
        const std::vector<Received> got = runChunked(textBytes(sbsLine(f) + "\n"), {}, false);
        ASSERT_EQ(got.size(), 1u) << c.type;
        EXPECT_EQ(got[0].format, FORMAT_MSG);
        EXPECT_EQ(log.count(c.logged), 1) << c.type;
    }
    // Type 3 with half a position.
    SbsFields half;
    // Unlike the altitude-only MSG3 case in the next test, onGround keeps its default here, and
    // with latitude but no longitude no frame results.
    half.latitude = "51.5";
    half.altitude = "1000";
    LogCapture log;
    EXPECT_EQ(runChunked(textBytes(sbsLine(half) + "\n"), {}, false).size(), 1u);
    EXPECT_EQ(log.count("SbsMsg::toAvr() MSG3 no data"), 1);
}

TEST(SbsMsgTest, WhichFramesEachLineYields) {
    struct Case {
        const char* name;
        SbsFields fields;
        std::vector<int> downlinkFormats;
    };
    // Clearing onGround first means only the listed fields are set on top of the defaults.
    const auto make = [](const char* kind, const char* type,
                         std::vector<std::pair<std::string SbsFields::*, const char*>> set) {
        SbsFields f;
        f.kind = kind;
        f.type = type;
        f.onGround = "";
        for (auto& [field, value] : set) f.*field = value;
        return f;
    };
    // A position yields two frames, and MLAT airborne data yields three. MLAT with altitude alone,
    // or velocity without track, yields none.
    const std::vector<Case> cases = {
        {"ident", make("MSG", "1", {{&SbsFields::callsign, "BAW1"}}), {17}},
        {"surface",
         make("MSG", "2", {{&SbsFields::latitude, "51.47"}, {&SbsFields::longitude, "-0.46"}}),
         {17, 17}},
        {"altitude only", make("MSG", "3", {{&SbsFields::altitude, "1000"}}), {17}},
        {"position",
         make("MSG", "3",
              {{&SbsFields::altitude, "1000"}, {&SbsFields::latitude, "1"}, {&SbsFields::longitude, "2"}}),
         {17, 17}},
        {"velocity",
         make("MSG", "4",
              {{&SbsFields::groundSpeed, "1"}, {&SbsFields::track, "2"}, {&SbsFields::verticalRate, "0"}}),
         {17}},
        {"altitude reply", make("MSG", "5", {{&SbsFields::altitude, "1000"}}), {4}},
        {"identity reply", make("MSG", "6", {{&SbsFields::squawk, "1200"}}), {5}},
        {"air-air", make("MSG", "7", {{&SbsFields::altitude, "1000"}, {&SbsFields::onGround, "0"}}), {16}},
        {"all-call", make("MSG", "8", {}), {11}},
        {"mlat surface",
         make("MLAT", "3",
              {{&SbsFields::onGround, "-1"}, {&SbsFields::latitude, "1"}, {&SbsFields::longitude, "2"}}),
         {18, 18}},
        {"mlat surface velocity",
         make("MLAT", "3",
              {{&SbsFields::onGround, "-1"},
               {&SbsFields::groundSpeed, "5"},
               {&SbsFields::verticalRate, "0"},
               {&SbsFields::track, "9"}}),
         {18}},
        {"mlat airborne",
         make("MLAT", "3",
              {{&SbsFields::altitude, "1000"},
               {&SbsFields::latitude, "1"},
               {&SbsFields::longitude, "2"},
               {&SbsFields::groundSpeed, "5"},
               {&SbsFields::verticalRate, "0"},
               {&SbsFields::track, "9"}}),
         {18, 18, 18}},
        {"mlat velocity without track",
         make("MLAT", "3", {{&SbsFields::groundSpeed, "5"}, {&SbsFields::verticalRate, "0"}}),
         {}},
        {"mlat nothing", make("MLAT", "3", {{&SbsFields::altitude, "1000"}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Received> got = runChunked(textBytes(sbsLine(c.fields) + "\n"), {}, false);
        // got[0] is the forwarded text line, and the frames follow it in order.
        ASSERT_EQ(got.size(), 1 + c.downlinkFormats.size());
        for (std::size_t i = 0; i < c.downlinkFormats.size(); ++i) {
            const Received& frame = got[1 + i];
            EXPECT_EQ(frame.format, FORMAT_BIN);
            EXPECT_TRUE(frame.fromSbsText);
            // The downlink format is the top five bits of the first byte, so DF17 begins with byte
            // 0x88 or higher.
            EXPECT_EQ(frame.data[0] >> 3, c.downlinkFormats[i]);
            // DF4, DF5 and DF11 are short 56-bit replies (7 bytes), and the others are 112-bit (14
            // bytes).
            EXPECT_EQ(frame.data.size(),
                      c.downlinkFormats[i] == 4 || c.downlinkFormats[i] == 5 || c.downlinkFormats[i] == 11
                          ? 7u
                          : 14u);
        }
    }
}
