/*
 * Checks the 84-field text line written for one aircraft record. Recorded frames are fed through
 * feedFrames into a fresh GlobeTable, and the single record is written with lineOf at a chosen
 * time and station. The split fields are then compared one by one with a table of expected
 * strings, where every field the table does not list must be empty. Smaller tests build one
 * ModesData with Fields, pass it through GlobeTable::update and check single encodings: the
 * altitude and vertical rate codes, the category letter, the inverted Q bit, the remaining life,
 * and the heading turned to true north at the last position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/aircraft/MagneticDeclination.h"
#include "core/tests/GlobeTestSupport.h"

using namespace globetest;

namespace {

// Field numbers of the line, counted from 1.
enum Field {
    // Field f sits at index f - 1 of the vector splitLine returns, and the last one, kStation =
    // 84, matches the field count every test asserts.
    kIcao = 1,
    kCategory = 2,
    kCallsign = 3,
    kFs = 4,
    kCa = 5,
    kDr = 6,
    kUm = 7,
    kSquawk = 8,
    kLat = 9,
    kLon = 10,
    kNic = 11,
    kNucr = 12,
    kAltitudeCode = 13,
    kAltitude = 14,
    kMbit = 15,
    kQbitInverted = 16,
    kGnss = 17,
    kHae = 18,
    kVsrc = 19,
    kVr = 20,
    kVrCode = 21,
    kHab = 22,
    kTrack = 23,
    kHeading = 24,
    kAst = 25,
    kIas = 26,
    kTas = 27,
    kGs = 28,
    kMach = 29,
    kMcps = 30,
    kRoll = 31,
    kTrackRate = 32,
    kMcp = 33,
    kFms = 34,
    kQnh = 35,
    kFcu = 36,
    kPa = 37,
    kPs = 38,
    kAcas = 39,
    kAlrt = 40,
    kSpi = 41,
    kGr = 42,
    kIc = 43,
    kSsc = 44,
    kIfr = 45,
    kTs = 46,
    kRi = 47,
    kCc = 48,
    kSl = 49,
    kLastEsDf = 50,
    kSeenBds40 = 51,
    kSeenBds50 = 52,
    kSeenBds60 = 53,
    kSeenBds65 = 54,
    kSeenFmt30 = 55,
    kSeenBds61 = 56,
    kWdir = 57,
    kWspd = 58,
    kTemp = 59,
    kAgeDF0 = 60,
    kAgeDF4 = 61,
    kAgeDF5 = 62,
    kAgeDF11 = 63,
    kAgeDF16 = 64,
    kAgeAirborneEven = 65,
    kAgeAirborneOdd = 66,
    kAgeIdentification = 67,
    kAgeSurfaceEven = 68,
    kAgeSurfaceOdd = 69,
    kAgeVelocity = 70,
    kAgeBds61 = 71,
    kAgeFmt30 = 72,
    kAgeBds65 = 73,
    kAgeDF20Bds20 = 74,
    kAgeDF20Bds40 = 75,
    kAgeDF20Bds50 = 76,
    kAgeDF20Bds60 = 77,
    kAgeDF21Bds20 = 78,
    kAgeDF21Bds40 = 79,
    kAgeDF21Bds50 = 80,
    kAgeDF21Bds60 = 81,
    kLastSeen = 82,
    kRemaining = 83,
    kStation = 84,
};

struct LineCase {
    const char* name;
    std::vector<TimedFrame> frames;  // recorded frames of one aircraft, decoded in order
    // Time passed to lineOf; the expected ages and the remaining life of a case are measured from
    // it.
    uint32_t now;
    std::map<int, std::string> fields;  // every other field is empty, but for 51-56 ("0") and 82-84
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Base time of every recorded case; expected ages are offsets from it, so a frame at kT read at kT
// + 2 has age 2.
constexpr uint32_t kT = 1457996400;

// Built once in a function-local static, so ValuesIn below reads a vector that lives for the whole
// run. In AirbornePositions the last even frame is at kT + 2 and the odd one at kT + 1, so read at
// kT + 5 their ages are 3 and 4. Its remaining life is kT + 2 + 60 - (kT + 5) = 57.
// SurfacePositionPair likewise gives an even age of 3 and an odd age of 2 at kT + 3.
const std::vector<LineCase>& lineCases() {
    static const std::vector<LineCase> cases = {
        {"Identification",
         {{"8D40621D200815F1DB88206A36E0", kT}},
         kT + 2,
         {{kIcao, "40621D"},
          {kCategory, "A-"},
          {kCallsign, "BAW168"},
          {kCa, "5"},
          {kGr, "0"},
          {kLastEsDf, "17"},
          {kAgeIdentification, "2"}}},
        {"AirbornePositions",
         // Even, odd, even: the second global fix confirms the first.
         {{"8D40621D58C382D690C8AC2863A7", kT},
          {"8D40621D58C386435CC412692AD6", kT + 1},
          {"8D40621D58C382D838C9CD421309", kT + 2}},
         kT + 5,
         {{kIcao, "40621D"},
          {kCa, "5"},
          {kLat, "52.266907"},
          {kLon, "3.941422"},
          {kNic, "8"},
          {kAltitudeCode, "F380"},
          {kAltitude, "38000"},
          {kQbitInverted, "0"},
          {kGr, "0"},
          {kTs, "0"},
          {kLastEsDf, "17"},
          {kAgeAirborneEven, "3"},
          {kAgeAirborneOdd, "4"}}},
        {"VelocityOverGround",
         {{"8D4840D69905168380D500B5E152", kT}},
         kT,
         {{kIcao, "4840D6"},
          {kCa, "5"},
          {kNucr, "0"},
          {kVsrc, "0"},
          {kVr, "3328"},
          {kVrCode, "+33"},
          {kTrack, "264"},
          {kGs, "278"},
          {kGr, "0"},
          {kIc, "0"},
          {kSsc, "0"},
          {kIfr, "0"},
          {kLastEsDf, "17"},
          {kAgeVelocity, "0"}}},
        {"AirspeedAndHeading",
         {{"8DA05F219B06B6AF189400CBC33F", kT}},
         kT + 1,
         {{kIcao, "A05F21"},
          {kCa, "5"},
          {kNucr, "0"},
          {kVsrc, "1"},
          {kVr, "-2304"},
          {kVrCode, "-23"},
          {kHab, "1"},
          {kHeading, "244"},
          {kAst, "1"},
          {kTas, "375"},
          {kGs, "375"},
          {kGr, "0"},
          {kIc, "0"},
          {kSsc, "0"},
          {kIfr, "0"},
          {kLastEsDf, "17"},
          {kAgeVelocity, "1"}}},
        {"SurfacePositionPair",
         {{"8C4841753AAB238733C8CD4020B1", kT}, {"8C4841753A9A153237AEF0F275BE", kT + 1}},
         kT + 3,
         {{kIcao, "484175"},
          {kCa, "4"},
          {kNic, "8"},
          {kAltitudeCode, "G"},
          {kTrack, "92"},
          {kGs, "17"},
          {kGr, "1"},
          {kTs, "0"},
          {kLastEsDf, "17"},
          {kAgeSurfaceEven, "3"},
          {kAgeSurfaceOdd, "2"}}},
        {"ShortAirAirSurveillance",
         {{"02C18CB53A337D", kT}},
         kT + 4,
         {{kIcao, "4840D6"},
          {kAltitudeCode, "F195"},
          {kAltitude, "19525"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kGr, "0"},
          {kRi, "3"},
          {kCc, "1"},
          {kSl, "6"},
          {kAgeDF0, "4"}}},
        {"AltitudeReply",
         {{"20000D168EB5FC", kT}},
         kT + 7,
         {{kIcao, "4840D6"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kAltitudeCode, "F199"},
          {kAltitude, "19950"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kAgeDF4, "7"}}},
        {"IdentityReply",
         {{"28000788456E34", kT}},
         kT,
         {{kIcao, "4840D6"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kSquawk, "6260"},
          {kPa, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kAgeDF5, "0"}}},
        {"AllCallReply",
         {{"5D4840D6F87407", kT}},
         kT + 1,
         {{kIcao, "4840D6"}, {kCa, "5"}, {kGr, "0"}, {kAgeDF11, "1"}}},
        {"LongAirAirSurveillanceOnGround",
         {{"8468F590EF72AD97D2117BCD7FF9", kT}},
         kT + 2,
         {{kIcao, "DD7481"},
          {kAltitudeCode, "G"},
          {kAltitude, "33400"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kGr, "1"},
          {kRi, "1"},
          {kSl, "3"},
          {kAgeDF16, "2"}}},
        {"CommBAltitudeIdentification",
         {{"A0001338202CC371D38E60A05469", kT}},
         kT + 1,
         {{kIcao, "484B00"},
          {kCallsign, "KLM1489"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kAltitudeCode, "F300"},
          {kAltitude, "30000"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kAgeDF20Bds20, "1"}}},
        {"CommBAltitudeSelectedVerticalIntention",
         {{"A00015B7C26E1370AA00005DD34A", kT}},
         kT + 2,
         {{kIcao, "4D010D"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kAltitudeCode, "F339"},
          {kAltitude, "33975"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kMcp, "340"},
          {kFms, "340"},
          {kQnh, "1013"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds40, "1"},
          {kAgeDF20Bds40, "2"}}},
        {"CommBAltitudeTrackAndTurn",
         {{"A000019985D77315A0EC5892742F", kT}},
         kT + 3,
         {{kIcao, "ABB3BE"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kAltitudeCode, "A016"},
          {kAltitude, "1625"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kTrack, "167"},
          {kTas, "176"},
          {kRoll, "8"},
          {kTrackRate, "1"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds50, "1"},
          {kAgeDF20Bds50, "3"}}},
        {"CommBAltitudeHeadingAndSpeed",
         {{"A00019108D49D92FE00C0018B267", kT}},
         kT + 4,
         {{kIcao, "3950CE"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kAltitudeCode, "F390"},
          {kAltitude, "39000"},
          {kMbit, "0"},
          {kQbitInverted, "0"},
          {kHab, "0"},
          {kHeading, "37"},
          {kIas, "236"},
          {kMach, "764"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds60, "1"},
          {kAgeDF20Bds60, "4"}}},
        {"CommBIdentityIdentification",
         {{"A800079E2010C2395C1820041476", kT}},
         kT + 5,
         {{kIcao, "3C674D"},
          {kCallsign, "DLH9WA"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kSquawk, "6663"},
          {kPa, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kAgeDF21Bds20, "5"}}},
        {"CommBIdentitySelectedVerticalIntention",
         {{"A8000D9FC0780031940000E59D5D", kT}},
         kT + 6,
         {{kIcao, "406674"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kSquawk, "5667"},
          {kMcp, "330"},
          {kQnh, "1025"},
          {kPa, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds40, "1"},
          {kAgeDF21Bds40, "6"}}},
        {"CommBIdentityTrackAndTurn",
         // A track rate of -0.03125 degrees per second shows as 0, without a sign.
         {{"A80004AA8054DF34FFFCCE3F452C", kT}},
         kT + 7,
         {{kIcao, "4CA53F"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kSquawk, "4720"},
          {kTrack, "109"},
          {kTas, "412"},
          {kRoll, "0"},
          {kTrackRate, "0"},
          {kPa, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds50, "1"},
          {kAgeDF21Bds50, "7"}}},
        {"CommBIdentityHeadingAndSpeed",
         {{"A8001719A54A1130FFE400808901", kT}},
         kT + 8,
         {{kIcao, "471F6D"},
          {kFs, "0"},
          {kDr, "0"},
          {kUm, "0"},
          {kSquawk, "2275"},
          {kHab, "0"},
          {kHeading, "104"},
          {kIas, "264"},
          {kMach, "780"},
          {kPa, "0"},
          {kAcas, "0"},
          {kSpi, "0"},
          {kGr, "0"},
          {kSeenBds60, "1"},
          {kAgeDF21Bds60, "8"}}},
    };
    return cases;
}

// The fixture adds nothing but the LineCase parameter; each case in lineCases runs the test below
// once.
class GlobeLineCaseTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GlobeLineCaseTest, WritesEveryFieldOfTheAircraft) {
    const LineCase& c = GetParam();
    GlobeTable table;
    // The count feedFrames returns must equal the number of frames, so each recorded frame has to
    // be taken. Otherwise later field mismatches would only hide the real cause.
    ASSERT_EQ(feedFrames(table, c.frames), static_cast<int>(c.frames.size()));
    // Exactly one record must come out of the case, which recordsInOrder().front() then picks.
    ASSERT_EQ(table.size(), 1u);
    const GlobeRecord& record = *table.recordsInOrder().front();
    const std::string line = lineOf(record, c.now, "EHAM1");
    // The line must end in CR LF; field 84 is later expected to be just the station, so the
    // terminator is not part of it.
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    const std::vector<std::string> fields = splitLine(line);
    // The whole line is streamed with the failure, so a shifted separator is visible at once.
    ASSERT_EQ(fields.size(), 84u) << line;

    std::map<int, std::string> expected = c.fields;
    // emplace does not overwrite, so a case that lists a seen flag as 1 keeps it, and every other
    // flag in 51 to 56 defaults to 0.
    for (int f = kSeenBds40; f <= kSeenBds61; ++f) expected.emplace(f, "0");
    const uint32_t lastSeen = c.frames.back().time;
    expected[kLastSeen] = std::to_string(lastSeen);
    // Life runs 60 seconds from the last frame: Identification, last frame at kT and written at kT
    // + 2, expects 58.
    expected[kRemaining] = std::to_string(lastSeen + 60 - c.now);
    expected[kStation] = "EHAM1";
    // Walks all 84 positions, so a value appearing in a field no case mentions fails as well.
    for (int f = 1; f <= 84; ++f) {
        const auto it = expected.find(f);
        EXPECT_EQ(fields[f - 1], it == expected.end() ? "" : it->second) << "field " << f << " of " << line;
    }
}

// Each case's name becomes its test name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(RecordedFrames, GlobeLineCaseTest, ::testing::ValuesIn(lineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Feeds one message into a fresh table and splits the line of its record. lineOf without a station
// argument writes STN there, as the next test expects.
std::vector<std::string> fieldsOf(const ModesData& data, uint32_t now) {
    GlobeTable table;
    table.update(data);
    return splitLine(lineOf(*table.find(data.ICAO), now));
}

TEST(GlobeLineTest, WritesAnAircraftWithEveryValueInItsOwnField) {
    // Fields no recorded frame above carries, and the derived ones.
    Fields f(0x00ABCD, 1000, 17, 1);
    f.put(ModesField::CAT, &ModesData::CAT, 1)
        .put(ModesField::CAT2, &ModesData::CAT2, 3)
        .put(ModesField::GNSS, &ModesData::GNSS, -750)
        .put(ModesField::HAE, &ModesData::HAE, 1)
        .put(ModesField::MCPS, &ModesData::MCPS, 1)
        .put(ModesField::FCU, &ModesData::FCU, 2)
        .put(ModesField::PS, &ModesData::PS, 5)
        .put(ModesField::ALRT, &ModesData::ALRT, 1)
        .put(ModesField::WDIR, &ModesData::WDIR, 270)
        .put(ModesField::WSPD, &ModesData::WSPD, 25)
        .put(ModesField::TEMP, &ModesData::TEMP, -56.6)
        .put(ModesField::SQUAWK, &ModesData::SQUAWK, 0x0012)
        .put(ModesField::LAT, &ModesData::LAT, -0.0000001)
        .put(ModesField::LON, &ModesData::LON, -122.5)
        .put(ModesField::UM, &ModesData::UM, 7)
        .put(ModesField::CF, &ModesData::CF, 2)
        .put(ModesField::II, &ModesData::II, 20)
        .put(ModesField::THDG, &ModesData::THDG, 1)
        .put(ModesField::AP, &ModesData::AP, 1)
        .flag(ModesField::BDS61)
        .flag(ModesField::BDS65)
        .flag(ModesField::FMT30);
    const std::vector<std::string> fields = fieldsOf(f.data, 1003);
    ASSERT_EQ(fields.size(), 84u);
    EXPECT_EQ(fields[kIcao - 1], "00ABCD");
    // CAT 1 gives the letter D and CAT2 3 supplies the digit.
    EXPECT_EQ(fields[kCategory - 1], "D3");
    // SQUAWK 0x0012 appears as four hex digits, zero-padded.
    EXPECT_EQ(fields[kSquawk - 1], "0012");
    // Latitudes and longitudes carry six decimals; a latitude that rounds to zero is written
    // without a minus sign.
    EXPECT_EQ(fields[kLat - 1], "0.000000");
    EXPECT_EQ(fields[kLon - 1], "-122.500000");
    EXPECT_EQ(fields[kUm - 1], "7");
    EXPECT_EQ(fields[kGnss - 1], "-750");
    EXPECT_EQ(fields[kHae - 1], "1");
    EXPECT_EQ(fields[kMcps - 1], "1");
    EXPECT_EQ(fields[kFcu - 1], "2");
    EXPECT_EQ(fields[kPs - 1], "1");
    EXPECT_EQ(fields[kAlrt - 1], "1");
    EXPECT_EQ(fields[kWdir - 1], "270");
    EXPECT_EQ(fields[kWspd - 1], "25");
    // TEMP -56.6 is written rounded to the nearest whole degree, -57.
    EXPECT_EQ(fields[kTemp - 1], "-57");
    EXPECT_EQ(fields[kLastEsDf - 1], "17");
    EXPECT_EQ(fields[kSeenBds65 - 1], "1");
    EXPECT_EQ(fields[kSeenFmt30 - 1], "1");
    EXPECT_EQ(fields[kSeenBds61 - 1], "1");
    // Each of the BDS 6,1, format 30 and BDS 6,5 flags sets its seen field to 1 and its age to
    // 1003 - 1000.
    EXPECT_EQ(fields[kAgeBds61 - 1], "3");
    EXPECT_EQ(fields[kAgeFmt30 - 1], "3");
    EXPECT_EQ(fields[kAgeBds65 - 1], "3");
    EXPECT_EQ(fields[kAgeIdentification - 1], "3");
    EXPECT_EQ(fields[kRemaining - 1], "57");
    EXPECT_EQ(fields[kStation - 1], "STN");
    // CF, the interrogator code, THDG and AP are kept but not written: nothing else is filled.
    int filled = 0;
    for (const std::string& field : fields) filled += field.empty() ? 0 : 1;
    EXPECT_EQ(filled, 29);
}

struct CodeCase {
    const char* what;
    int32_t altitude;
    bool ground;
    const char* expected;
};

TEST(GlobeLineTest, CodesTheAltitudeInHundredsOfFeet) {
    // From these cases, 5000 ft and up gives F plus hundreds of feet in three digits (35000 gives
    // F350, 5000 gives F050). Below that it gives A plus the hundreds, cut rather than rounded
    // (4999 gives A049). 50 ft and negative altitudes give A000, and GR 1 gives G whatever the
    // altitude.
    const CodeCase cases[] = {
        {"flight level", 35000, false, "F350"},
        {"just above 4999 ft", 5000, false, "F050"},
        {"low", 4500, false, "A045"},
        {"highest A", 4999, false, "A049"},
        {"very low", 50, false, "A000"},
        {"below sea level", -1000, false, "A000"},
        {"just below sea level", -50, false, "A000"},
        {"on the ground", 35000, true, "G"},
    };
    for (const CodeCase& c : cases) {
        // A fresh Fields per case, so a GR set by the ground case does not reach the next one.
        Fields f(0x123456, 1000, 4);
        f.put(ModesField::ALTITUDE, &ModesData::ALTITUDE, c.altitude);
        if (c.ground) f.put(ModesField::GR, &ModesData::GR, 1);
        const std::vector<std::string> fields = fieldsOf(f.data, 1000);
        EXPECT_EQ(fields[kAltitudeCode - 1], c.expected) << c.what;
        // The plain altitude field is written exactly as given, also on the ground.
        EXPECT_EQ(fields[kAltitude - 1], std::to_string(c.altitude)) << c.what;
    }
    // Airborne (GR 0) with no altitude: nothing to code.
    Fields f(0x123456, 1000, 11);
    f.put(ModesField::GR, &ModesData::GR, 0);
    EXPECT_EQ(fieldsOf(f.data, 1000)[kAltitudeCode - 1], "");
}

TEST(GlobeLineTest, SignsTheVerticalRateInHundredsButNotZero) {
    // The code is the rate in hundreds, truncated toward zero: -850 gives -8 and -99 gives 0. A
    // non-zero code carries its sign; zero has none.
    const std::pair<int32_t, const char*> cases[] = {
        {1500, "+15"}, {-850, "-8"}, {50, "0"}, {-50, "0"}, {-99, "0"}, {0, "0"}, {100, "+1"}, {-100, "-1"},
    };
    for (const auto& [rate, code] : cases) {
        Fields f(0x123456, 1000, 17, 19);
        f.put(ModesField::VR, &ModesData::VR, rate);
        const std::vector<std::string> fields = fieldsOf(f.data, 1000);
        // The plain VR field keeps the full rate.
        EXPECT_EQ(fields[kVr - 1], std::to_string(rate));
        EXPECT_EQ(fields[kVrCode - 1], code) << rate;
    }
}

TEST(GlobeLineTest, WritesTheCategoryLetterOnlyForTheFourSets) {
    // CAT 1 to 4 map to D, C, B and A. CAT2 1, 3 and 7 appear as the digit, while 0, 8 or no CAT2
    // give "-", and CAT 0 or 5 leave the field empty.
    const struct {
        int cat;
        int cat2;
        bool hasCat2;
        const char* expected;
    } cases[] = {{1, 3, true, "D3"}, {1, 0, false, "D-"}, {2, 7, true, "C7"}, {3, 0, true, "B-"},
                 {4, 8, true, "A-"}, {4, 1, true, "A1"},  {0, 3, true, ""},   {5, 3, true, ""}};
    for (const auto& c : cases) {
        Fields f(0x123456, 1000, 17, 4);
        f.put(ModesField::CAT, &ModesData::CAT, c.cat);
        if (c.hasCat2) f.put(ModesField::CAT2, &ModesData::CAT2, c.cat2);
        EXPECT_EQ(fieldsOf(f.data, 1000)[kCategory - 1], c.expected) << c.cat << " " << c.cat2;
    }
}

TEST(GlobeLineTest, InvertsTheQBit) {
    // A Q bit of 0 is written as 1 and a Q bit of 1 as 0.
    for (int q : {0, 1}) {
        Fields f(0x123456, 1000, 4);
        f.put(ModesField::QBIT, &ModesData::QBIT, q);
        EXPECT_EQ(fieldsOf(f.data, 1000)[kQbitInverted - 1], q == 0 ? "1" : "0");
    }
}

TEST(GlobeLineTest, CountsTheRemainingLifeDownToOne) {
    // Life counts down from 60 at the message time to 1 at 1059, when the DF 11 age reaches 59.
    Fields f(0x123456, 1000, 11);
    EXPECT_EQ(fieldsOf(f.data, 1000)[kRemaining - 1], "60");
    EXPECT_EQ(fieldsOf(f.data, 1059)[kRemaining - 1], "1");
    EXPECT_EQ(fieldsOf(f.data, 1059)[kAgeDF11 - 1], "59");
}

TEST(GlobeLineTest, TurnsTheHeadingToTrueNorthAtTheLastPosition) {
    // A recorded position near Amsterdam, then a recorded heading and speed reply of the same aircraft.
    GlobeTable table;
    // Three recorded frames give the record a position, and the assertion below makes sure LAT
    // became valid before the heading arrives.
    ASSERT_EQ(feedFrames(table, {{"8D40621D58C382D690C8AC2863A7", kT},
                                 {"8D40621D58C386435CC412692AD6", kT + 1},
                                 {"8D40621D58C382D838C9CD421309", kT + 2}}),
              3);
    ASSERT_TRUE(table.find(0x40621D)->isValid(ModesField::LAT));
    // A DF 20 message one second later carries HDG 37 and no HRD, so the table turns it to true
    // north.
    Fields heading(0x40621D, kT + 3, 20);
    heading.put(ModesField::HDG, &ModesData::HDG, 37.0);
    table.update(heading.data);
    const GlobeRecord& record = *table.find(0x40621D);
    // Declination is looked up at the record's own LAT and LON as floats, the position the table
    // held when the heading came in.
    const double expected =
        37.0 + declinationAt(static_cast<float>(record.LAT), static_cast<float>(record.LON));
    // Rules out a zero declination there, which would let an unconverted heading pass.
    EXPECT_NE(declinationAt(52.2f, 3.9f), 0.0f);
    EXPECT_DOUBLE_EQ(record.headingAverage.lastAccepted, expected);
    const std::vector<std::string> fields = splitLine(lineOf(record, kT + 3));
    // The line writes the converted heading rounded to whole degrees.
    EXPECT_EQ(fields[kHeading - 1], std::to_string(static_cast<int>(std::lround(expected))));
}

}  // namespace
