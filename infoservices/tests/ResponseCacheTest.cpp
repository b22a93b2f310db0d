#include <gtest/gtest.h>

#include <string>

#include "infoservices/proxy/ResponseCache.h"

namespace {
constexpr int32_t kStart = 1700000000;
}

TEST(ResponseCacheTest, StoredValuesAnswerAndEmptyOnesDoNot) {
    ResponseCache cache;
    std::string value;
    EXPECT_FALSE(cache.lookup("AIRPORTEDDF", kStart, value));
    cache.store("AIRPORTEDDF", "METAR EDDF", 600, false, kStart);
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 10, value));
    EXPECT_EQ(value, "METAR EDDF");
    // A failure replaces the value with an empty one, which never answers.
    cache.store("AIRPORTEDDF", "", 600, false, kStart + 20);
    EXPECT_FALSE(cache.lookup("AIRPORTEDDF", kStart + 21, value));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ResponseCacheTest, TextEntriesExpireAtTheFirstPurgeAfterTheirLifetime) {
    ResponseCache cache;
    std::string value;
    cache.store("k", "text", 600, false, kStart);  // also purges: lastPurge = kStart
    // Hits do not renew text entries.
    EXPECT_TRUE(cache.lookup("k", kStart + 590, value));
    // Purges ran at +590 (more than 29 s after the last one); at +610 the next is not due yet.
    EXPECT_TRUE(cache.lookup("k", kStart + 610, value));
    EXPECT_TRUE(cache.lookup("k", kStart + 619, value));
    EXPECT_FALSE(cache.lookup("k", kStart + 620, value));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCacheTest, JsonEntriesInUseAreRenewedByEachHit) {
    ResponseCache cache;
    std::string value;
    cache.store("EDDF", "{}", 21600, true, kStart);
    for (int32_t t = kStart + 20000; t < kStart + 100000; t += 20000) {
        EXPECT_TRUE(cache.lookup("EDDF", t, value)) << t - kStart;
    }
    // Unused for a whole lifetime: gone at the next purge.
    EXPECT_FALSE(cache.lookup("EDDF", kStart + 80000 + 21600 + 30, value));
}

TEST(ResponseCacheTest, PurgeRemovesOnlyEntriesThatReachedTheirLifetime) {
    ResponseCache cache;
    cache.store("old", "a", 100, false, kStart);
    cache.store("young", "b", 600, false, kStart + 50);
    cache.purge(kStart + 100);
    EXPECT_EQ(cache.size(), 1u);
    std::string value;
    EXPECT_TRUE(cache.lookup("young", kStart + 101, value));
    EXPECT_EQ(value, "b");
}
