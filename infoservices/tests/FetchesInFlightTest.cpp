/*
 * Tests FetchesInFlight, which groups requests by the key being fetched. join answers Start for a
 * key's first request and Wait for later ones. It answers Refused when kMaxFetches keys are
 * already being fetched, or when a key's queue is full. finish returns the ids joined to a key in
 * joining order, starter first, and ends that key's fetch. The predicate given to join tells which
 * queued ids still wait; in the last test, a full queue drops the ids it rejects.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "infoservices/proxy/FetchesInFlight.h"

namespace {

using Joined = FetchesInFlight::Joined;

// Every queued id counts as still waiting, so a full queue can never make room.
const auto kEveryoneWaits = [](uint32_t) { return true; };

}  // namespace

TEST(FetchesInFlightTest, RequestsForAKeyBeingFetchedWaitForThatFetch) {
    FetchesInFlight fetches;
    EXPECT_EQ(fetches.join("EDDF", 1, kEveryoneWaits), Joined::Start);
    EXPECT_EQ(fetches.join("EDDF", 2, kEveryoneWaits), Joined::Wait);
    EXPECT_EQ(fetches.join("EDDFTAF", 3, kEveryoneWaits), Joined::Start);
    EXPECT_EQ(fetches.join("EDDF", 4, kEveryoneWaits), Joined::Wait);
    EXPECT_EQ(fetches.size(), 2u);
    // Id 3 belongs to "EDDFTAF" and is not among these.
    EXPECT_EQ(fetches.finish("EDDF"), (std::vector<uint32_t>{1, 2, 4}));
    // Ended: the next request starts a fetch of its own; a second end finds nobody.
    EXPECT_EQ(fetches.finish("EDDF"), std::vector<uint32_t>());
    EXPECT_EQ(fetches.join("EDDF", 5, kEveryoneWaits), Joined::Start);
    EXPECT_EQ(fetches.finish("EDDFTAF"), std::vector<uint32_t>{3});
}

TEST(FetchesInFlightTest, OnlyAFewFetchesRunAtOnce) {
    FetchesInFlight fetches;
    for (uint32_t i = 0; i < FetchesInFlight::kMaxFetches; ++i) {
        EXPECT_EQ(fetches.join("K" + std::to_string(i), i, kEveryoneWaits), Joined::Start);
    }
    // kMaxFetches keys are running, so a new key is refused rather than queued.
    EXPECT_EQ(fetches.join("ONE MORE", 100, kEveryoneWaits), Joined::Refused);
    // A key already being fetched is still joined.
    EXPECT_EQ(fetches.join("K3", 101, kEveryoneWaits), Joined::Wait);
    EXPECT_EQ(fetches.size(), FetchesInFlight::kMaxFetches);
    // Ending one fetch frees the place that the refused key now takes.
    fetches.finish("K0");
    EXPECT_EQ(fetches.join("ONE MORE", 102, kEveryoneWaits), Joined::Start);
}

TEST(FetchesInFlightTest, AFullQueueMakesRoomOnlyByDroppingRequestsThatLeft) {
    FetchesInFlight fetches;
    // The starter's id 0 counts in the queue, so with ids 1 to kMaxWaiters-1 the queue holds
    // kMaxWaiters requests.
    ASSERT_EQ(fetches.join("EDDF", 0, kEveryoneWaits), Joined::Start);
    for (uint32_t id = 1; id < FetchesInFlight::kMaxWaiters; ++id) {
        ASSERT_EQ(fetches.join("EDDF", id, kEveryoneWaits), Joined::Wait);
    }
    EXPECT_EQ(fetches.join("EDDF", 1000, kEveryoneWaits), Joined::Refused);
    // The clients of the even ids have gone: their places are given to new requests.
    const auto oddWait = [](uint32_t id) { return id % 2 == 1; };
    // Every even id is dropped, the starter's 0 included, which leaves room for 1001.
    EXPECT_EQ(fetches.join("EDDF", 1001, oddWait), Joined::Wait);
    const std::vector<uint32_t> ids = fetches.finish("EDDF");
    // With kMaxWaiters = 8, the odd ids 1, 3, 5 and 7 remain, and 1001 makes 5 = 8/2 + 1.
    EXPECT_EQ(ids.size(), FetchesInFlight::kMaxWaiters / 2 + 1);
    EXPECT_EQ(ids.back(), 1001u);
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_EQ(ids[i] % 2, 1u) << ids[i];
}
