/*
 * Tests GlobeIndex against std::set models. Random inserts and erases are mirrored into a present
 * set and a gone set. After each batch, every present address must be found, every gone one must
 * be missing, and forEachSlot must visit only present ones, with a count equal to size. A second
 * test checks that repeated findOrInsert calls for one address share one record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>

#include "core/globe/GlobeIndex.h"

namespace {

// Checks the index against a plain map after every step.
void expectSame(const GlobeIndex& index, const std::set<uint32_t>& expected, const std::set<uint32_t>& gone) {
    // Size is checked first, and the visited count must match it too, so an extra slot cannot hide
    // behind the per-address lookups.
    ASSERT_EQ(index.size(), expected.size());
    for (uint32_t icao : expected) {
        const GlobeRecord* record = index.find(icao);
        ASSERT_NE(record, nullptr) << std::hex << icao;
        EXPECT_EQ(record->icao, icao);
    }
    for (uint32_t icao : gone) EXPECT_EQ(index.find(icao), nullptr) << std::hex << icao;
    std::size_t visited = 0;
    index.forEachSlot([&](const GlobeIndex::Slot& slot) {
        EXPECT_TRUE(expected.count(slot.icao));
        ++visited;
    });
    EXPECT_EQ(visited, expected.size());
}

GlobeIndex::Slot& insert(GlobeIndex& index, uint32_t icao) {
    // findOrInsert leaves the icao of a record to the caller, and expectSame's icao check depends
    // on this line setting it.
    GlobeIndex::Slot& slot = index.findOrInsert(icao);
    slot.record->icao = icao;
    return slot;
}

TEST(GlobeIndexTest, FindsWhatWasInsertedAndForgetsWhatWasErased) {
    std::mt19937 random(7);
    GlobeIndex index;
    std::set<uint32_t> present, gone;
    // Addresses from two narrow blocks make long probe runs; growth past 1024 slots is included.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 400; ++i) {
            // Each block spans 0x800 addresses, so at most 4096 distinct values exist and many
            // draws insert an address that is already present.
            const uint32_t icao = (random() & 1 ? 0x400000u : 0x3C0000u) + random() % 0x800;
            insert(index, icao);
            present.insert(icao);
            // Keeps present and gone disjoint when an erased address is inserted again.
            gone.erase(icao);
        }
        expectSame(index, present, gone);
        for (int i = 0; i < 150 && !present.empty(); ++i) {
            auto it = present.begin();
            std::advance(it, random() % present.size());
            index.erase(*it);
            gone.insert(*it);
            present.erase(it);
        }
        expectSame(index, present, gone);
    }
    // 0x123456 lies in neither block, so it was never inserted.
    index.erase(0x123456);  // absent: nothing happens
    expectSame(index, present, gone);
    index.clear();
    expectSame(index, {}, present);
}

TEST(GlobeIndexTest, GivesTheSameRecordToTheSameAddress) {
    GlobeIndex index;
    GlobeRecord* first = insert(index, 0xABCDEF).record.get();
    first->ALTITUDE = 1234;
    EXPECT_EQ(insert(index, 0xABCDEF).record.get(), first);
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.find(0xABCDEF)->ALTITUDE, 1234);
    // Address 0 is an address like any other.
    insert(index, 0);
    EXPECT_NE(index.find(0), nullptr);
    EXPECT_EQ(index.size(), 2u);
}

}  // namespace
