#include <gtest/gtest.h>

#include "core/filter/IcaoCountryTable.h"
#include "core/filter/MessageFilter.h"
#include "core/tests/FilterTestSupport.h"

namespace {

using filtertest::DebugLogCapture;
using filtertest::frame;
using filtertest::message;

constexpr uint32_t kIreland = 0x4CA123;
constexpr uint32_t kNoCountry = 0xF10000;
constexpr uint32_t kT0 = 1700000000;

class MessageFilterTest : public ::testing::Test {
  protected:
    bool accept(const std::vector<uint8_t>& bytes, uint32_t time) {
        return filter.accept(message(bytes, time));
    }
    bool acceptSquitter(uint32_t address, uint32_t time) { return accept(frame(17, 14, address, 0), time); }
    bool acceptSurveillance(int df, uint32_t address, uint32_t time) {
        return accept(frame(df, df >= 16 ? 14 : 7, 0, address), time);
    }
    void trust(uint32_t address, uint32_t time) {
        for (int i = 0; i < 3; ++i) acceptSquitter(address, time);
    }

    DebugLogCapture log;
    MessageFilter filter;
};

TEST_F(MessageFilterTest, HoldsBackTheFirstTwoCleanFramesOfAnAddressAndTrustsItAfter) {
    EXPECT_FALSE(acceptSquitter(kIreland, kT0));
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 1));
    EXPECT_TRUE(acceptSquitter(kIreland, kT0 + 2));
    // Trusted addresses are kept while frames keep arriving within 60 seconds.
    EXPECT_TRUE(acceptSquitter(kIreland, kT0 + 62));
    EXPECT_TRUE(acceptSquitter(kIreland, kT0 + 122));
    // A longer silence forgets it: the next frame is the first of a new address.
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 183));
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 184));
    EXPECT_TRUE(acceptSquitter(kIreland, kT0 + 185));
}

TEST_F(MessageFilterTest, ForgetsAnUntrustedAddressAfterTheDefaultExpiry) {
    EXPECT_FALSE(acceptSquitter(kIreland, kT0));
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 20));
    // 21 seconds of silence with the default expiry of 20: counting starts again.
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 41));
    EXPECT_FALSE(acceptSquitter(kIreland, kT0 + 42));
    EXPECT_TRUE(acceptSquitter(kIreland, kT0 + 43));
    EXPECT_EQ(filter.addressTable.size(), 1u);
}

TEST_F(MessageFilterTest, ConfirmsAnUnseenReplyAddressOnlyAfterFilterCountRepliesOverFilterTime) {
    for (int df : {4, 0, 5, 20, 21, 16, 24}) {
        SCOPED_TRACE(df);
        MessageFilter fresh;
        const uint32_t address = kIreland + static_cast<uint32_t>(df);
        // Six replies 12 s apart: the sixth comes 60 s after the first.
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(fresh.accept(message(frame(df, df >= 16 ? 14 : 7, 0, address), kT0 + 12 * i)));
        }
        EXPECT_TRUE(fresh.accept(message(frame(df, df >= 16 ? 14 : 7, 0, address), kT0 + 60)));
    }
    // Many replies in a short time are not enough.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(acceptSurveillance(4, kIreland, kT0 + i / 4));
}

TEST_F(MessageFilterTest, PassesRepliesOfAnAddressTrustedByCleanFrames) {
    trust(kIreland, kT0);
    EXPECT_TRUE(acceptSurveillance(4, kIreland, kT0 + 1));
    EXPECT_TRUE(acceptSurveillance(20, kIreland, kT0 + 1));
    EXPECT_TRUE(acceptSurveillance(24, kIreland, kT0 + 1));
    EXPECT_FALSE(acceptSurveillance(4, kIreland + 1, kT0 + 1));
}

TEST_F(MessageFilterTest, DropsAddressesOutsideEveryNationalBlockUnlessTheCountryFilterIsOff) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(acceptSquitter(kNoCountry, kT0));
        EXPECT_TRUE(log.lastLineEndsWith("Unknown Country - filtered"));
    }
    EXPECT_FALSE(acceptSurveillance(4, kNoCountry, kT0));
    EXPECT_TRUE(log.lastLineEndsWith("Unknown Country - filtered"));

    filter.countryFilter = false;
    EXPECT_FALSE(acceptSquitter(kNoCountry, kT0));
    EXPECT_FALSE(acceptSquitter(kNoCountry, kT0));
    EXPECT_TRUE(acceptSquitter(kNoCountry, kT0));
}

TEST_F(MessageFilterTest, CountryAnswersStayRightForAddressesSharingARememberedSlot) {
    // Addresses 1024 apart in their low bits fall on one remembered answer in turn; every
    // answer must still be the table's own.
    const uint32_t addresses[] = {kIreland, kNoCountry, kIreland ^ 0x400, kNoCountry ^ 0x400,
                                  0x000000, 0xFFFFFF,   0x1000000,        0xFFFFFFFF};
    for (int round = 0; round < 3; ++round) {
        for (uint32_t address : addresses) {
            EXPECT_EQ(filter.isKnownCountry(address), findIcaoCountry(address) != nullptr)
                << std::hex << address << " round " << round;
        }
    }
}

TEST_F(MessageFilterTest, DropsSquittersWithACrcErrorOrTheWrongLength) {
    trust(kIreland, kT0);
    auto damaged = frame(17, 14, kIreland, 0);
    damaged[6] ^= 0x01;
    EXPECT_FALSE(accept(damaged, kT0));
    EXPECT_TRUE(log.lastLineEndsWith("CRC error - Filtered"));
    EXPECT_FALSE(accept(frame(17, 7, kIreland, 0), kT0));
    EXPECT_FALSE(accept(frame(18, 7, kIreland, 0), kT0));
    EXPECT_TRUE(accept(frame(18, 14, kIreland, 0), kT0));
    EXPECT_TRUE(accept(frame(19, 14, kIreland, 0), kT0));
}

TEST_F(MessageFilterTest, JudgesAllCallRepliesByTheirInterrogatorResidual) {
    // A clean all-call reply counts as a clean frame of its address.
    EXPECT_FALSE(accept(frame(11, 7, kIreland, 0), kT0));
    EXPECT_FALSE(accept(frame(11, 7, kIreland, 0), kT0));
    EXPECT_TRUE(accept(frame(11, 7, kIreland, 0), kT0));

    // An interrogator code in the residual passes only for a trusted address.
    EXPECT_TRUE(accept(frame(11, 7, kIreland, 3), kT0));
    EXPECT_FALSE(accept(frame(11, 7, kIreland + 1, 3), kT0));
    EXPECT_TRUE(log.lastLineEndsWith("Suspected DF11 Message - Filtered"));

    // Above 126 the residual is damage, not an interrogator code.
    EXPECT_FALSE(accept(frame(11, 7, kIreland, 127), kT0));
    EXPECT_TRUE(log.lastLineEndsWith("DF11 CRC - Filtered"));
    EXPECT_FALSE(accept(frame(11, 7, kNoCountry, 0), kT0));
    EXPECT_TRUE(log.lastLineEndsWith("Unknown Country - filtered"));
    EXPECT_FALSE(accept(frame(11, 14, kIreland, 0), kT0));

    // With the interrogator filter any residual is dropped, even for a trusted address.
    filter.filterIc = true;
    EXPECT_FALSE(accept(frame(11, 7, kIreland, 3), kT0));
    EXPECT_TRUE(log.lastLineEndsWith("DF11 CRC - Filtered"));
    EXPECT_TRUE(accept(frame(11, 7, kIreland, 0), kT0));
}

TEST_F(MessageFilterTest, DropsMilitaryAndUnknownFormatsAndShortFrames) {
    trust(kIreland, kT0);
    EXPECT_FALSE(accept(frame(22, 14, 0, kIreland), kT0));
    EXPECT_TRUE(log.lastLineEndsWith("DF22 Unknown Military - Filtered"));
    for (int df : {1, 2, 3, 6, 7, 8, 9, 10, 12, 13, 14, 15, 23, 25, 31}) {
        SCOPED_TRACE(df);
        EXPECT_FALSE(accept(frame(df, 14, 0, kIreland), kT0));
        EXPECT_TRUE(log.lastLineEndsWith("Unknown DF Code - Filtered"));
    }
    // Mode A/C frames always pass; anything from 3 to 6 bytes never does.
    EXPECT_TRUE(accept({0x12, 0x34}, kT0));
    for (std::size_t length = 3; length <= 6; ++length)
        EXPECT_FALSE(accept(std::vector<uint8_t>(length, 0x8D), kT0));
    EXPECT_FALSE(accept({}, kT0));
    EXPECT_FALSE(accept({0x8D}, kT0));
    // Replies of the wrong length for their format.
    EXPECT_FALSE(accept(frame(4, 14, 0, kIreland), kT0));
    EXPECT_FALSE(accept(frame(20, 7, 0, kIreland), kT0));
}

}  // namespace

TEST(AddressTableTest, AddressesSharingARememberedSlotAndCopiesKeepTheirOwnEntries) {
    AddressTable table;
    const uint32_t a = 0x4CA123;
    const uint32_t b = a ^ 0x400;  // falls on the same remembered slot
    const uint32_t t = 1000;
    table.touch(a, t).cleanCount = 5;
    table.touch(b, t).cleanCount = 7;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(table.touch(a, t).cleanCount, 5u);
        EXPECT_EQ(table.touch(b, t).cleanCount, 7u);
    }
    AddressTable copy = table;
    copy.touch(a, t).cleanCount = 9;
    EXPECT_EQ(table.touch(a, t).cleanCount, 5u);
    EXPECT_EQ(copy.touch(a, t).cleanCount, 9u);
    EXPECT_EQ(copy.touch(b, t).cleanCount, 7u);
    table = copy;
    EXPECT_EQ(table.touch(a, t).cleanCount, 9u);
    copy.touch(a, t).cleanCount = 1;
    EXPECT_EQ(table.touch(a, t).cleanCount, 9u);
    // Expired and purged: a later touch makes a fresh entry, not the remembered one.
    EXPECT_EQ(table.touch(a, t + 100).cleanCount, 0u);
    EXPECT_EQ(table.touch(a, t + 100).firstSeen, t + 100);
    EXPECT_EQ(table.size(), 1u);
}
