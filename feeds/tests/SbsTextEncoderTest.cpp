/*
 * Checks SbsTextEncoder, which writes a decoded ModesData record as one SBS text line. It picks
 * the transmission type from DF and TC, fills only the columns that type carries, and formats each
 * number at its own precision. DF18 records with CF 2 come out as MLAT lines, which merge values
 * kept per ICAO address; a record is dropped once it is more than 30 s old or stamped in the
 * future. encodeAt() takes the current time in microseconds and returns false, leaving the line as
 * it was, when no line applies. The local-time switch, the date-time shape and the pass-through of
 * received text lines are checked too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/model/ModesData.h"
#include "feeds/encode/SbsTextEncoder.h"
#include "feeds/tests/FeedTestSupport.h"

namespace {

using namespace feedtest;

// 2024-01-02 03:04:05.006123 UTC.
constexpr int64_t kNow = 1704164645006123;
// kNow truncated to whole seconds; builders stamp records with it.
constexpr uint32_t kNowSecond = 1704164645;
// kNow as SBS date and time with the microseconds cut to milliseconds. The comma inside makes it
// two fields.
const std::string kTime = "2024/01/02,03:04:05.006";

// Joins with commas and ends with CRLF, as the encoder does.
std::string join(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += fields[i];
    }
    return line + "\r\n";
}

// A MSG line: fields 11 to 22 given, the rest fixed.
std::string msgLine(int type, const char* address, std::vector<std::string> tail) {
    // Each kTime fills two fields, so these eight entries make fields 1 to 10.
    std::vector<std::string> fields = {
        "MSG", std::to_string(type), "0", "0", address, "0", kTime, kTime};
    // Pads with empty strings, so callers list values only up to the last non-empty one; {"X"}
    // sets field 11 alone.
    tail.resize(12);
    fields.insert(fields.end(), tail.begin(), tail.end());
    return join(fields);
}

std::string mlatLine(const char* address, std::vector<std::string> tail) {
    std::vector<std::string> fields = {"MLAT", "3", "1", "1", address, "1", kTime, kTime};
    tail.resize(15);  // fields 11 to 22 and three more empty ones
    fields.insert(fields.end(), tail.begin(), tail.end());
    return join(fields);
}

struct DataBuilder {
    // Sets DF, TC and ICAO, and stamps TIMESTAMP with kNowSecond so MLAT records count as fresh at
    // kNow.
    explicit DataBuilder(int df, int tc = 0, uint32_t icao = 0x4840D6) {
        data.DF = df;
        data.TC = tc;
        data.ICAO = icao;
        data.TIMESTAMP = kNowSecond;
    }
    template <typename T, typename V>
    DataBuilder& with(ModesField field, T ModesData::*member, V value) {
        data.*member = static_cast<T>(value);
        data.set(field);
        return *this;
    }
    ModesData data;
};

std::string encodeLine(SbsTextEncoder& encoder, const ModesData& data, int64_t now = kNow) {
    // Pre-filling checks that encodeAt replaces the line instead of appending to it.
    std::string line = "stale";
    EXPECT_TRUE(encoder.encodeAt(data, line, now));
    return line;
}

TEST(SbsTextEncoderTest, WritesMsgLinesWithTheFieldsOfTheirTransmissionType) {
    SbsTextEncoder encoder;
    // TC4 gives type 1 with only the callsign; CAT2 has no column.
    const auto identification = DataBuilder(17, 4)
                                    .with(ModesField::CALLSIGN, &ModesData::CALLSIGN, "KLM1023")
                                    .with(ModesField::CAT2, &ModesData::CAT2, 3)
                                    .data;
    EXPECT_EQ(encodeLine(encoder, identification), msgLine(1, "4840D6", {"KLM1023"}));

    // Surface position without altitude: "0" there, and the track with one decimal.
    const auto surface = DataBuilder(17, 6, 0x00ABCD)
                             .with(ModesField::GS, &ModesData::GS, 12.34)
                             .with(ModesField::TT, &ModesData::TT, 123.26)
                             .with(ModesField::LAT, &ModesData::LAT, 52.123456789)
                             .with(ModesField::LON, &ModesData::LON, -4.5)
                             .with(ModesField::GR, &ModesData::GR, 1)
                             .data;
    // Ground speed and track get one decimal (12.34 → 12.3, 123.26 → 123.3), and lat/lon get six.
    // GR 1 is written as -1 in field 22.
    EXPECT_EQ(
        encodeLine(encoder, surface),
        msgLine(2, "00ABCD", {"", "0", "12.3", "123.3", "52.123457", "-4.500000", "", "", "", "", "", "-1"}));

    // Airborne position: never a track, and no callsign even when one is present.
    const auto airborne = DataBuilder(17, 11)
                              .with(ModesField::ALTITUDE, &ModesData::ALTITUDE, 38000)
                              .with(ModesField::TT, &ModesData::TT, 90.0)
                              .with(ModesField::CALLSIGN, &ModesData::CALLSIGN, "KLM1023")
                              .with(ModesField::LAT, &ModesData::LAT, 52.25720214843750)
                              .with(ModesField::LON, &ModesData::LON, 3.91937255859375)
                              .with(ModesField::ALRT, &ModesData::ALRT, 0)
                              .with(ModesField::SPI, &ModesData::SPI, 0)
                              .data;
    // ALRT 0 and SPI 0 are written as "0", while the unset emergency column stays empty.
    EXPECT_EQ(encodeLine(encoder, airborne),
              msgLine(3, "4840D6", {"", "38000", "", "", "52.257202", "3.919373", "", "", "0", "", "0", ""}));

    const auto velocity = DataBuilder(17, 19)
                              .with(ModesField::GS, &ModesData::GS, 159.2)
                              .with(ModesField::TT, &ModesData::TT, 182.88)
                              .with(ModesField::VR, &ModesData::VR, -832)
                              .data;
    // TC19 gives type 4; 182.88 rounds to 182.9.
    EXPECT_EQ(encodeLine(encoder, velocity),
              msgLine(4, "4840D6", {"", "", "159.2", "182.9", "", "", "-832"}));

    const auto status = DataBuilder(17, 28).with(ModesField::SQUAWK, &ModesData::SQUAWK, 0x7700).data;
    // TC28 gives type 6, and squawk 0x7700 is printed as its hex digits "7700".
    EXPECT_EQ(encodeLine(encoder, status), msgLine(6, "4840D6", {"", "", "", "", "", "", "", "7700"}));
}

TEST(SbsTextEncoderTest, TypesSurveillanceRepliesByDownlinkFormat) {
    SbsTextEncoder encoder;
    const struct {
        int df;
        int type;
    } cases[] = {{4, 5}, {20, 5}, {5, 6}, {21, 6}, {0, 7}, {16, 7}, {11, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.df);
        // Every DF gets the same fields, so the expected lines differ only in type. Squawk keeps
        // its leading zero, ALRT 1 and SPI 1 become -1, and PA fills the emergency column.
        const auto data = DataBuilder(c.df, 0, 0x4CA123)
                              .with(ModesField::ALTITUDE, &ModesData::ALTITUDE, 2025)
                              .with(ModesField::SQUAWK, &ModesData::SQUAWK, 0x0123)
                              .with(ModesField::ALRT, &ModesData::ALRT, 1)
                              .with(ModesField::PA, &ModesData::PA, 0)
                              .with(ModesField::SPI, &ModesData::SPI, 1)
                              .data;
        EXPECT_EQ(encodeLine(encoder, data),
                  msgLine(c.type, "4CA123", {"", "2025", "", "", "", "", "", "0123", "-1", "0", "-1", ""}));
    }
}

TEST(SbsTextEncoderTest, SomeMessagesHaveNoLine) {
    SbsTextEncoder encoder;
    // These DF and TC pairs have no transmission type, so the output string must be left as it
    // was.
    for (const auto& data : {DataBuilder(24).data, DataBuilder(17, 23).data, DataBuilder(18, 29).data,
                             DataBuilder(19, 31).data, DataBuilder(22).data, DataBuilder(17, 24).data}) {
        // Folds both numbers into one trace value, for example DF17 TC23 shows as 1723.
        SCOPED_TRACE(data.DF * 100 + data.TC);
        std::string line = "untouched";
        EXPECT_FALSE(encoder.encodeAt(data, line, kNow));
        EXPECT_EQ(line, "untouched");
    }
    // Type codes 0 and 20 to 22 are airborne positions.
    for (int tc : {0, 9, 18, 20, 22})
        EXPECT_EQ(SbsTextEncoder::transmissionType(DataBuilder(17, tc).data), 3);
}

// CF 2 on DF18 is what makes the encoder write an MLAT line.
DataBuilder mlat(int tc = 11, uint32_t icao = 0x3C6586) {
    DataBuilder builder(18, tc, icao);
    builder.with(ModesField::CF, &ModesData::CF, 2);
    return builder;
}

TEST(SbsTextEncoderTest, MlatLinesRepeatEverythingHeardForTheAircraft) {
    SbsTextEncoder encoder;
    const auto position = mlat(11)
                              .with(ModesField::ALTITUDE, &ModesData::ALTITUDE, 12000)
                              .with(ModesField::LAT, &ModesData::LAT, 50.123456)
                              .with(ModesField::LON, &ModesData::LON, 8.98765)
                              .with(ModesField::GR, &ModesData::GR, 0)
                              .data;
    // MLAT lat/lon get four decimals (50.123456 → 50.1235), not six.
    EXPECT_EQ(encodeLine(encoder, position),
              mlatLine("3C6586", {"", "12000", "", "", "50.1235", "8.9877", "", "", "", "", "", "0"}));

    const auto speed = mlat(19)
                           .with(ModesField::GS, &ModesData::GS, 251.6)
                           .with(ModesField::TT, &ModesData::TT, 44.4)
                           .with(ModesField::VR, &ModesData::VR, 1088)
                           .with(ModesField::SQUAWK, &ModesData::SQUAWK, 0x1000)
                           .data;
    // Altitude, position and ground state come from the stored record. MLAT speed and track are
    // rounded to integers: 251.6 → 252, 44.4 → 44.
    EXPECT_EQ(encodeLine(encoder, speed), mlatLine("3C6586", {"", "12000", "252", "44", "50.1235", "8.9877",
                                                              "1088", "1000", "", "", "", "0"}));

    // Another aircraft has a record of its own.
    const auto other = mlat(4, 0x3C6587).with(ModesField::CALLSIGN, &ModesData::CALLSIGN, "DLH4AB").data;
    EXPECT_EQ(encodeLine(encoder, other), mlatLine("3C6587", {"DLH4AB"}));
    EXPECT_EQ(encoder.mlatRecordCount(), 2u);
}

TEST(SbsTextEncoderTest, ForgetsMlatRecordsAfterThirtySeconds) {
    SbsTextEncoder encoder;
    const auto position = mlat(11).with(ModesField::ALTITUDE, &ModesData::ALTITUDE, 12000).data;
    encodeLine(encoder, position);

    // 30 s later the record is still there ...
    auto speed = mlat(19).with(ModesField::VR, &ModesData::VR, 64).data;
    speed.TIMESTAMP = kNowSecond + 30;
    // now is in microseconds, so adding 30000000 is 30 s; at exactly 30 s the record still counts
    // as live.
    std::string line = encodeLine(encoder, speed, kNow + 30000000);
    EXPECT_NE(line.find(",12000,,,,,64,"), std::string::npos) << line;

    // ... and 31 s after that message it is gone: the line carries only its own fields.
    auto squawk = mlat(28).with(ModesField::SQUAWK, &ModesData::SQUAWK, 0x4321).data;
    squawk.TIMESTAMP = kNowSecond + 61;
    line = encodeLine(encoder, squawk, kNow + 61000000);
    // kTime plus 61 s gives seconds ":06.006". The squawk stands alone, followed by seven empty
    // fields up to field 25.
    EXPECT_NE(line.find(":06.006,,,,,,,,4321,,,,,,,\r\n"), std::string::npos) << line;
    // The expired record is replaced by one for the new message, so the count stays 1.
    EXPECT_EQ(encoder.mlatRecordCount(), 1u);
}

TEST(SbsTextEncoderTest, MlatRecordsStampedInTheFutureCountAsOld) {
    SbsTextEncoder encoder;
    auto future = mlat(11).with(ModesField::ALTITUDE, &ModesData::ALTITUDE, 12000).data;
    // A record an hour ahead of now is treated as stale, not as live for an hour.
    future.TIMESTAMP = kNowSecond + 3600;
    encodeLine(encoder, future);
    const auto next = mlat(19).with(ModesField::VR, &ModesData::VR, 64).data;
    const std::string line = encodeLine(encoder, next, kNow + 1000000);
    EXPECT_EQ(line.find("12000"), std::string::npos) << line;
}

class ScopedTimeZone {
  public:
    // Sets TZ for one scope and calls tzset() so the C library's local-time conversions see it;
    // the destructor restores the earlier value.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        // Copied before setenv, which may invalidate the getenv pointer.
        if (hadOld) previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld) {
            setenv("TZ", previous.c_str(), 1);
        } else {
            // With no earlier TZ, it is removed rather than set to an empty string.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool hadOld = false;
    std::string previous;
};

TEST(SbsTextEncoderTest, WritesLocalTimeOnlyWhenAskedTo) {
    ScopedTimeZone zone("XYZ-05:30");  // five and a half hours east of UTC
    SbsTextEncoder encoder;
    const auto data = DataBuilder(4).data;
    // UTC is the default even when TZ is set.
    EXPECT_NE(encodeLine(encoder, data).find(",2024/01/02,03:04:05.006,"), std::string::npos);
    encoder.useLocalTime = true;
    const std::string local = encodeLine(encoder, data);
    // Both date-time pairs shift by +05:30, so 03:04:05 becomes 08:34:05.
    EXPECT_NE(local.find(",2024/01/02,08:34:05.006,2024/01/02,08:34:05.006,"), std::string::npos) << local;
}

TEST(SbsTextEncoderTest, DateTimeTextHasTheFixedShape) {
    for (const std::string& text : {formatSbsTimeUtc(), formatSbsTimeLocal()}) {
        ASSERT_EQ(text.size(), kSbsTimeLength) << text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // '0' positions in the pattern must be digits, and all others must match exactly.
            const char expected = "0000/00/00,00:00:00.000"[i];
            if (expected == '0') {
                EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
            } else {
                EXPECT_EQ(text[i], expected) << text;
            }
        }
    }
}

TEST(SbsTextEncoderTest, PassesReceivedTextLinesThroughWithLineEnd) {
    EncodedBuffer out;
    ASSERT_TRUE(encodeSbsTextLine(*textMessage("MSG,3,1,1,4CA123,1,,,,,,,,,,,,,,,,"), out));
    EXPECT_EQ(textOf(out), "MSG,3,1,1,4CA123,1,,,,,,,,,,,,,,,,\r\n");
    // The second call leaves only its own "\r\n" in out, so the buffer is replaced, not appended
    // to.
    ASSERT_TRUE(encodeSbsTextLine(*textMessage(""), out));
    EXPECT_EQ(textOf(out), "\r\n");
    // Binary frames are refused; only text messages pass through.
    EXPECT_FALSE(encodeSbsTextLine(*frameMessage(FORMAT_BEAST, {0x12, 0x34}), out));
}

}  // namespace
