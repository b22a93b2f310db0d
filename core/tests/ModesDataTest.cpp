#include <gtest/gtest.h>

#include "core/decode/DecodedField.h"
#include "core/model/ModesData.h"

TEST(ModesDataTest, ClearBringsBackTheFreshRecord) {
    ModesData data;
    // Every value member set together with its bit, as the decoder writes them.
#define SET_ONE(name) SET_FIELD(data, name, 1);
    SKYLOOM_MODES_VALUE_FIELDS(SET_ONE)
#undef SET_ONE
    data.CALLSIGN = "KLM1023";
    data.set(ModesField::CALLSIGN);
    data.set(ModesField::BDS50);
    data.DF = 17;
    data.TC = 11;
    data.ICAO = 0x4840D6;
    data.TIMESTAMP = 1700000000;
    data.clear();

    const ModesData fresh;
    EXPECT_EQ(data.presence[0], 0u);
    EXPECT_EQ(data.presence[1], 0u);
#define EXPECT_FRESH(name) EXPECT_EQ(data.name, fresh.name) << #name;
    SKYLOOM_MODES_VALUE_FIELDS(EXPECT_FRESH)
#undef EXPECT_FRESH
    EXPECT_TRUE(data.CALLSIGN.empty());
    EXPECT_EQ(data.DF, 0);
    EXPECT_EQ(data.TC, 0);
    EXPECT_EQ(data.ICAO, 0u);
    EXPECT_EQ(data.TIMESTAMP, 0u);
}

TEST(ModesDataTest, ClearDropsACallsignWrittenWithoutItsBit) {
    ModesData data;
    data.CALLSIGN = "AB#";  // a callsign that failed its character check keeps no bit
    data.clear();
    EXPECT_TRUE(data.CALLSIGN.empty());
}
