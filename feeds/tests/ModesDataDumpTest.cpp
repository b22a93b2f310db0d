/*
 * Checks dumpModesData. It writes DF, the type and the ICAO, then only the fields whose presence
 * bit is set, in a fixed order that does not follow the order of the set calls, and it ends with
 * TIMESTAMP. BDS20 and FMT30 appear as bare flags.
 */
#include <gtest/gtest.h>

#include "core/model/ModesData.h"
#include "feeds/ModesDataDump.h"

namespace {

TEST(ModesDataDumpTest, WritesPresentFieldsInTheFixedOrder) {
    ModesData data;
    data.DF = 17;
    data.TC = 11;
    data.ICAO = 0x00ABCD;
    data.TIMESTAMP = 1700000000;
    data.ALTITUDE = 38000;
    data.set(ModesField::ALTITUDE);
    data.LAT = 52.2572021484375;
    data.set(ModesField::LAT);
    data.SQUAWK = 0x0123;
    data.set(ModesField::SQUAWK);
    data.CALLSIGN = "KLM1023";
    data.set(ModesField::CALLSIGN);
    data.GR = 1;
    data.set(ModesField::GR);
    data.set(ModesField::BDS20);
    data.set(ModesField::FMT30);
    data.TT = 90;  // not present: not written
    EXPECT_EQ(
        dumpModesData(data),
        "DF17 Type 11 ICAO: 00ABCD CALLSIGN KLM1023 SQUAWK 0123 LAT 52.2572 ALTITUDE 38000 GR 1 BDS20 FMT30 "
        "TIMESTAMP 1700000000");
}

// An II value of 16 or more is written as SI less 16, so 56 gives SI 40; a smaller value is
// written as II itself.
TEST(ModesDataDumpTest, WritesInterrogatorCodesAsIiOrSi) {
    ModesData data;
    data.DF = 11;
    data.ICAO = 0x4CA123;
    data.II = 5;
    data.set(ModesField::II);
    EXPECT_EQ(dumpModesData(data), "DF11 ICAO: 4CA123 II 5 TIMESTAMP 0");
    data.II = 16 + 40;
    EXPECT_EQ(dumpModesData(data), "DF11 ICAO: 4CA123 SI 40 TIMESTAMP 0");
}

}  // namespace
