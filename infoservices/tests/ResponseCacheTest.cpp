#include <gtest/gtest.h>

#include <memory>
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

TEST(ResponseCacheTest, TheLeastRecentlyUsedEntryGoesFirstWhenTheEntriesAreFull) {
    ResponseCache cache;
    std::string value;
    for (std::size_t i = 0; i < ResponseCache::kMaxEntries; ++i) {
        cache.store("K" + std::to_string(i), "v", 21600, true, kStart);
    }
    // A hit makes the oldest entry the newest; the next one in age is the first out.
    ASSERT_TRUE(cache.lookup("K0", kStart, value));
    cache.store("NEW", "v", 21600, true, kStart);
    EXPECT_EQ(cache.size(), ResponseCache::kMaxEntries);
    EXPECT_TRUE(cache.lookup("K0", kStart, value));
    EXPECT_FALSE(cache.lookup("K1", kStart, value));
    EXPECT_TRUE(cache.lookup("K2", kStart, value));
    EXPECT_TRUE(cache.lookup("NEW", kStart, value));
    // Failures are entries too: a flood of them pushes out the old ones, never past the bound.
    for (std::size_t i = 0; i < 2 * ResponseCache::kMaxEntries; ++i) {
        cache.store("F" + std::to_string(i), "", 600, false, kStart);
    }
    EXPECT_EQ(cache.size(), ResponseCache::kMaxEntries);
    EXPECT_FALSE(cache.lookup("NEW", kStart, value));
}

TEST(ResponseCacheTest, LargeRepliesShareTheByteBoundAndTheLargestAreNotKept) {
    ResponseCache cache;
    std::string value;
    const std::string large(ResponseCache::kMaxValueBytes, 'x');
    const std::size_t fitting = ResponseCache::kMaxBytes / (large.size() + 200);
    for (std::size_t i = 0; i < 2 * fitting; ++i) {
        cache.store("L" + std::to_string(i), large, 600, false, kStart);
        EXPECT_LE(cache.bytes(), ResponseCache::kMaxBytes);
    }
    EXPECT_EQ(cache.size(), fitting);
    EXPECT_FALSE(cache.lookup("L0", kStart, value));
    ASSERT_TRUE(cache.lookup("L" + std::to_string(2 * fitting - 1), kStart, value));
    EXPECT_EQ(value, large);

    // One byte more is answered by the caller but not kept, and the key's old value goes too.
    cache.store("EDDF", "{}", 21600, true, kStart);
    cache.store("EDDF", large + "x", 21600, true, kStart);
    EXPECT_FALSE(cache.lookup("EDDF", kStart, value));
    EXPECT_EQ(cache.size(), fitting);
    // Expiry and renewal keep their rules; the byte count follows every removal.
    cache.purge(kStart + 600);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(ResponseCacheTest, AnAnswerIsSharedOnlyWhileItsRequestsHoldItAndOnlyForItsValue) {
    ResponseCache cache;
    auto fetched = std::make_shared<const std::string>("{\"data\":\"METAR EDDF\",\"status\":\"OK\"}\n");
    cache.store("AIRPORTEDDF", "METAR EDDF", 600, false, kStart, fetched);
    const std::size_t bytes = cache.bytes();
    ResponseCache::Hit hit;
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 1, hit));
    EXPECT_EQ(hit.answer, fetched);
    EXPECT_EQ(hit.value, "");  // not copied: the answer needs none
    // Nobody holds it any more: the next request writes its own from the value.
    hit = ResponseCache::Hit();
    fetched.reset();
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 2, hit));
    EXPECT_FALSE(hit.answer);
    EXPECT_EQ(hit.value, "METAR EDDF");
    auto written = std::make_shared<const std::string>("written");
    cache.keepAnswer("AIRPORTEDDF", hit.serial, written);
    ResponseCache::Hit next;
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 3, next));
    EXPECT_EQ(next.answer, written);
    // The cache counts the value it keeps, not the answers that live in the requests.
    EXPECT_EQ(cache.bytes(), bytes);
    // A newer value of the key is answered afresh, and an answer written from the older one is
    // not taken for it.
    cache.store("AIRPORTEDDF", "METAR EDDF NEW", 600, false, kStart + 4);
    ResponseCache::Hit fresh;
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 5, fresh));
    EXPECT_FALSE(fresh.answer);
    EXPECT_EQ(fresh.value, "METAR EDDF NEW");
    cache.keepAnswer("AIRPORTEDDF", next.serial, written);
    ASSERT_TRUE(cache.lookup("AIRPORTEDDF", kStart + 6, fresh));
    EXPECT_FALSE(fresh.answer);
}
