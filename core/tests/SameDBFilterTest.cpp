#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/filter/SameDBFilter.h"
#include "core/model/ModesData.h"

namespace {

constexpr uint32_t kT0 = 1700000000;
constexpr uint32_t kEstablished = 0x4CA124;
constexpr uint32_t kTwin = kEstablished ^ 1;

std::shared_ptr<ModesData> reply(uint32_t icao, uint32_t time, int df = 5, int squawk = -1,
                                 const char* callsign = nullptr) {
    auto data = std::make_shared<ModesData>();
    data->DF = df;
    data->ICAO = icao;
    data->TIMESTAMP = time;
    if (squawk >= 0) {
        data->SQUAWK = squawk;
        data->set(ModesField::SQUAWK);
    }
    if (callsign) {
        data->CALLSIGN = callsign;
        data->set(ModesField::CALLSIGN);
    }
    return data;
}

TEST(SameDBFilterTest, DropsTheLessEstablishedTwinWithTheSameSquawk) {
    SameDBFilter filter;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(filter.accept(reply(kEstablished, kT0, 5, 0x1234)));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0 + 1, 5, 0x1234)));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0 + 1, 4)));  // the record still knows the squawk
    // The established address keeps passing, and extended squitters of either always pass.
    EXPECT_TRUE(filter.accept(reply(kEstablished, kT0 + 1, 5, 0x1234)));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0 + 1, 17)));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0 + 1, 18)));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0 + 1, 19)));
}

TEST(SameDBFilterTest, KeepsTwinsWhoseIdentitiesDifferOrCannotBeCompared) {
    SameDBFilter filter;
    for (int i = 0; i < 5; ++i) filter.accept(reply(kEstablished, kT0, 5, 0x1234));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0, 5, 0x7000)));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0, 20, -1, "KLM1023")));  // callsign known on one side only

    SameDBFilter other;
    for (int i = 0; i < 5; ++i) other.accept(reply(kEstablished, kT0, 20, -1, "KLM1023"));
    EXPECT_TRUE(other.accept(reply(kTwin, kT0, 4)));                       // nothing known yet
    EXPECT_FALSE(other.accept(reply(kTwin, kT0, 20, 0x7000, "KLM1023")));  // one equal item suffices
}

TEST(SameDBFilterTest, LetsTheTwinThroughOnceItHasMoreMessages) {
    SameDBFilter filter;
    filter.accept(reply(kEstablished, kT0, 5, 0x1234));
    filter.accept(reply(kEstablished, kT0, 5, 0x1234));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0, 5, 0x1234)));  // 1 against 2
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0, 5, 0x1234)));  // 2 against 2
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0, 5, 0x1234)));   // 3 against 2
}

TEST(SameDBFilterTest, ForgetsUnconfirmedAddressesAfterFilterTime) {
    SameDBFilter filter;
    filter.accept(reply(kEstablished, kT0, 5, 0x1234));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0 + 30, 5, 0x1234)));
    // 61 s after its first message with fewer than filter-count messages: the first record goes.
    filter.accept(reply(kTwin, kT0 + 30, 5, 0x1234));
    EXPECT_TRUE(filter.accept(reply(kTwin, kT0 + 61, 5, 0x1234)));
    EXPECT_EQ(filter.size(), 1u);
}

TEST(SameDBFilterTest, ForgetsAnEstablishedAddressThatFallsSilent) {
    SameDBFilter filter;
    for (int i = 0; i < 100; ++i)
        filter.accept(reply(kEstablished, kT0 + static_cast<uint32_t>(i) / 10, 5, 0x1234));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0 + 10, 5, 0x1234)));
    // The established address has gone quiet; a newcomer with the same squawk must not be
    // dropped for ever because of it.
    const uint32_t later = kT0 + 9 + SameDBFilter::kIdleExpiry + 1;
    EXPECT_TRUE(filter.accept(reply(kTwin, later, 5, 0x1234)));
}

TEST(SameDBFilterTest, TableStaysBoundedWhenManyAddressesComeAndGo) {
    SameDBFilter filter;
    for (uint32_t i = 0; i < 5000; ++i) {
        for (int n = 0; n < 8; ++n) filter.accept(reply(0x400000 + 2 * i, kT0 + i / 100, 4));
    }
    // Every address is confirmed (8 messages), yet only those heard within the idle expiry remain.
    EXPECT_LE(filter.size(), static_cast<std::size_t>((SameDBFilter::kIdleExpiry + 1) * 100));
}

TEST(SameDBFilterTest, TwinsFindEachOtherWhicheverCameFirstAndAfterEitherWasForgotten) {
    SameDBFilter filter;
    // The twin first this time, then the established one; two more pairs share their remembered slots.
    const uint32_t other = kEstablished ^ 0x400;
    for (int i = 0; i < 3; ++i) filter.accept(reply(kTwin, kT0, 5, 0x1234));
    for (int i = 0; i < 5; ++i) filter.accept(reply(kEstablished, kT0, 5, 0x1234));
    for (int i = 0; i < 5; ++i) filter.accept(reply(other, kT0, 5, 0x4321));
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0, 5, 0x1234)));  // 4 against 5
    EXPECT_FALSE(filter.accept(reply(other ^ 1, kT0, 5, 0x4321)));
    EXPECT_TRUE(filter.accept(reply(other ^ 1, kT0, 5, 0x1234)));  // another identity
    EXPECT_EQ(filter.size(), 4u);

    // The established address stays heard, its twins fall silent and are forgotten.
    for (uint32_t s = 1; s <= SameDBFilter::kIdleExpiry + 1; ++s)
        filter.accept(reply(kEstablished, kT0 + s, 5));
    EXPECT_EQ(filter.size(), 1u);
    // A new twin finds the established record again.
    EXPECT_FALSE(filter.accept(reply(kTwin, kT0 + 62, 5, 0x1234)));
    EXPECT_EQ(filter.size(), 2u);
}

}  // namespace
