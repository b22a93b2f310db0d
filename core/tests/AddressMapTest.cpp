/*
 * Runs the same inserts and erases on AddressMap<int> and on a std::map, then compares the two
 * with expectSame after each phase. The cases cover single operations on small inputs, growth
 * under the three-quarters load limit, shrinking after a burst is removed, random churn that
 * erases inside probe runs, eraseIf on small full tables, and the removals counter. Random
 * addresses come from mt19937 generators with fixed seeds, so every run replays the same sequence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/AddressMap.h"

namespace {

using Map = AddressMap<int>;

// Checks the map against a plain ordered map: sizes, every value, and one visit per element.
void expectSame(const Map& map, const std::map<uint32_t, int>& expected) {
    // A size mismatch returns from this helper at once. The caller's test goes on, but the
    // per-address checks below are skipped.
    ASSERT_EQ(map.size(), expected.size());
    EXPECT_EQ(map.empty(), expected.empty());
    for (const auto& [address, value] : expected) {
        const auto it = map.find(address);
        ASSERT_NE(it, map.end()) << std::hex << address;
        EXPECT_EQ(it->first, address);
        EXPECT_EQ(it->second, value);
        // The count must be exactly 1, not merely nonzero.
        EXPECT_EQ(map.count(address), 1u);
    }
    std::map<uint32_t, int> visited;
    // Counts how often iteration reaches each address. A slot visited twice gives a count of 2,
    // and a stale key left behind after an erase shows up as an address that expected lacks.
    for (const auto& entry : map) ++visited[entry.first];
    EXPECT_EQ(visited.size(), expected.size());
    for (const auto& [address, times] : visited) {
        EXPECT_EQ(times, 1) << std::hex << address;
        EXPECT_TRUE(expected.count(address)) << std::hex << address;
    }
}

// Addresses as receivers hear them: a few national blocks, neighbours close together.
uint32_t blockAddress(std::mt19937& random) {
    static const uint32_t blocks[] = {0x400000, 0x3C0000, 0x4CA000, 0xA00000, 0x000001};
    // Adds an offset below 0x1000 to one of five bases. The addresses crowd into five narrow
    // ranges of 4096 values each, so over thousands of draws many try_emplace calls hit a key that
    // is already present.
    return blocks[random() % 5] + random() % 0x1000;
}

TEST(AddressMapTest, InsertsFindsAndErasesAsAPlainMapDoes) {
    // name labels the SCOPED_TRACE; inserted is applied in order, then erased.
    struct Case {
        std::string name;
        std::vector<uint32_t> inserted;
        std::vector<uint32_t> erased;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one", {0x4CA123}, {}},
        {"one erased", {0x4CA123}, {0x4CA123}},
        {"address 0 and the highest", {0, 0xFFFFFF}, {}},
        {"erasing what was never there", {0x400001, 0x400002}, {0x400003, 0x123456}},
        {"inserted twice keeps the first value", {0x400001, 0x400001, 0x400002}, {}},
        {"a block in a row, every other one erased",
         {0x4CA000, 0x4CA001, 0x4CA002, 0x4CA003, 0x4CA004, 0x4CA005, 0x4CA006, 0x4CA007},
         {0x4CA000, 0x4CA002, 0x4CA004, 0x4CA006}},
        {"all erased, then a newcomer", {0x3C0001, 0x3C0002, 0x3C0003}, {0x3C0001, 0x3C0002, 0x3C0003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        std::map<uint32_t, int> expected;
        int value = 0;
        for (uint32_t address : c.inserted) {
            // The value rises with every insert, so a repeated key brings a different value. For
            // example, 0x400001 is inserted first with 1 and then with 2, and it must keep 1, just
            // as std::map::emplace does.
            ++value;
            const auto [it, created] = map.try_emplace(address, value);
            const bool fresh = expected.emplace(address, value).second;
            EXPECT_EQ(created, fresh);
            EXPECT_EQ(it->second, expected.at(address));
        }
        expectSame(map, expected);
        // std::map::erase(key) returns 0 or 1, so erasing an absent key must also return 0 here.
        for (uint32_t address : c.erased) EXPECT_EQ(map.erase(address), expected.erase(address));
        expectSame(map, expected);
        for (uint32_t address : c.erased) EXPECT_EQ(map.find(address), map.end());
        // Even a map emptied by erasing every key must still accept a new key afterwards.
        EXPECT_TRUE(map.emplace(0x7C0000, 99).second);
        expected[0x7C0000] = 99;
        expectSame(map, expected);
    }
}

TEST(AddressMapTest, GrowsWithoutLosingAnythingAndStaysAtMostThreeQuartersFull) {
    Map map;
    std::map<uint32_t, int> expected;
    std::mt19937 random(3);
    // Each change of capacity from here on counts as one growth step.
    std::size_t capacity = map.capacity();
    int grown = 0;
    for (int i = 0; i < 5000; ++i) {
        const uint32_t address = blockAddress(random);
        map.try_emplace(address, i);
        expected.emplace(address, i);
        // The integer form of size/capacity ≤ 3/4, checked after every insert; a capacity of 16
        // allows at most 12 entries.
        EXPECT_LE(map.size() * 4, map.capacity() * 3);
        if (map.capacity() != capacity) {
            capacity = map.capacity();
            ++grown;
            // A full comparison runs only when the capacity changed, so the scans happen a few
            // times rather than once per insert.
            expectSame(map, expected);  // just after moving every slot
        }
    }
    // Requires at least eight growth steps, so the comparison after a rehash ran at many sizes.
    EXPECT_GE(grown, 8);
    expectSame(map, expected);

    // The constructor argument reserves room in advance: 3000 distinct keys must fit without the
    // capacity changing.
    Map reserved(3000);
    const std::size_t room = reserved.capacity();
    for (uint32_t i = 0; i < 3000; ++i) reserved.try_emplace(0x400000 + i, 1);
    EXPECT_EQ(reserved.capacity(), room);
}

// A burst of many addresses that then goes, by single erases or by an erase pass, leaves the
// table no larger than what stays needs, and everything that stays findable.
TEST(AddressMapTest, ShrinksOnceMostlyEmptyAndKeepsWhatStays) {
    struct Case {
        const char* name;
        bool byPass;
    };
    // The same burst runs twice, and only the way of removing it differs.
    for (const Case& c : {Case{"single erases", false}, Case{"erase pass", true}}) {
        SCOPED_TRACE(c.name);
        Map map;
        std::map<uint32_t, int> expected;
        for (uint32_t i = 0; i < 100000; ++i) {
            const uint32_t address = 0x100000 + i * 37;  // spread over many blocks
            map.try_emplace(address, 1);
            expected.emplace(address, 1);
        }
        const std::size_t burst = map.capacity();
        std::map<uint32_t, int> staying;
        // 37 and 97 share no factor, so roughly one key in 97 stays, about 1031 of the 100000.
        for (const auto& entry : expected)
            if (entry.first % 97 == 0) staying.insert(entry);
        if (c.byPass) {
            // eraseIf returns how many elements it removed.
            EXPECT_EQ(map.eraseIf([](const std::pair<uint32_t, int>& e) { return e.first % 97 != 0; }),
                      expected.size() - staying.size());
        } else {
            for (const auto& entry : expected)
                if (entry.first % 97 != 0) map.erase(entry.first);
        }
        expectSame(map, staying);
        // With about 1031 survivors the capacity may be at most about 8250 slots, and at most a
        // sixteenth of the burst's capacity. Both removal paths must therefore shrink the table,
        // not just empty slots.
        EXPECT_LE(map.capacity(), 8 * staying.size());
        EXPECT_LE(map.capacity() * 16, burst);
        // It grows again as before.
        for (uint32_t i = 0; i < 5000; ++i) {
            // These keys are distinct from one another, so the shrunken table has to grow again.
            map.try_emplace(0x400000 + i, 2);
            staying.emplace(0x400000 + i, 2);
        }
        expectSame(map, staying);
    }
}

TEST(AddressMapTest, ManyAddressesComingAndGoingStayFindable) {
    std::mt19937 random(11);
    Map map;
    std::map<uint32_t, int> expected;
    // Each round adds up to 2000 keys, fewer when a draw repeats, and removes up to 1500, so the
    // size drifts upward over the 20 rounds.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 2000; ++i) {
            const uint32_t address = blockAddress(random);
            map.try_emplace(address, round);
            expected.emplace(address, round);
        }
        // Erases from the middle of probe runs close their gaps; nothing behind them may be lost.
        for (int i = 0; i < 1500 && !expected.empty(); ++i) {
            auto it = expected.begin();
            // std::advance walks the std::map from its start; this is slow but picks any key with
            // equal chance.
            std::advance(it, random() % expected.size());
            // Every picked key was inserted and not yet erased, so the map must report exactly one
            // removal.
            EXPECT_EQ(map.erase(it->first), 1u);
            expected.erase(it);
        }
        expectSame(map, expected);
    }
    // After clear, a key that was common before must no longer be found.
    map.clear();
    expectSame(map, {});
    EXPECT_EQ(map.find(0x400000), map.end());
}

TEST(AddressMapTest, EraseIfVisitsEachSlotOnceAndKeepsTheRestFindable) {
    // Small tables at their fullest, many seeds: probe runs that wrap around the end of the
    // table are among them, and erasing inside them moves slots across the end.
    for (unsigned seed = 0; seed < 200; ++seed) {
        std::mt19937 random(seed);
        Map map;
        std::map<uint32_t, int> expected;
        const int count = 6 + static_cast<int>(seed % 40);
        while (static_cast<int>(expected.size()) < count) {
            // Full 24-bit addresses. The loop runs until count distinct keys exist, because a
            // repeated draw does not grow expected.
            const uint32_t address = random() & 0xFFFFFF;
            // The value is address % 7, from 0 to 6. After the +100 below it lies between 100 and
            // 106, so the predicate removes exactly the values 102 and 105, that is, the addresses
            // with address % 7 equal to 2 or 5.
            map.try_emplace(address, static_cast<int>(address % 7));
            expected.emplace(address, static_cast<int>(address % 7));
        }
        std::map<uint32_t, int> visits;
        // The predicate takes a non-const reference, so it may edit the values it keeps.
        const std::size_t removed = map.eraseIf([&](std::pair<uint32_t, int>& entry) {
            ++visits[entry.first];
            entry.second += 100;  // a kept value may be changed on the way
            return entry.second % 3 == 0;
        });
        ASSERT_EQ(visits.size(), expected.size()) << "seed " << seed;
        for (const auto& [address, times] : visits) EXPECT_EQ(times, 1) << "seed " << seed;
        std::size_t expectRemoved = 0;
        // Applies the same +100 and % 3 rule to the reference map, so the kept values match the
        // changed ones in the map.
        for (auto it = expected.begin(); it != expected.end();) {
            it->second += 100;
            if (it->second % 3 == 0) {
                it = expected.erase(it);
                ++expectRemoved;
            } else {
                ++it;
            }
        }
        EXPECT_EQ(removed, expectRemoved);
        expectSame(map, expected);
    }
}

TEST(AddressMapTest, CountsRemovalsSoThatPointersKeptOutsideCanBeChecked) {
    // The values are unique_ptrs, so a pointer taken from a slot stays checkable after slots move.
    AddressMap<std::unique_ptr<std::string>> map;
    EXPECT_EQ(map.removals(), 0u);
    map.emplace(1, std::make_unique<std::string>("one"));
    map.emplace(2, std::make_unique<std::string>("two"));
    map.emplace(3, std::make_unique<std::string>("three"));
    const uint64_t before = map.removals();
    const std::string* kept = map.find(2)->second.get();
    map.try_emplace(4, std::make_unique<std::string>("four"));
    EXPECT_EQ(map.removals(), before);  // inserting moves slots, never the values they point to
    EXPECT_EQ(*kept, "two");
    // Erasing an absent key must not count as a removal.
    EXPECT_EQ(map.erase(9), 0u);
    EXPECT_EQ(map.removals(), before);
    EXPECT_EQ(map.erase(1), 1u);
    EXPECT_EQ(map.removals(), before + 1);
    // Removes the "four" entry, which adds one removal.
    map.eraseIf(
        [](const std::pair<uint32_t, std::unique_ptr<std::string>>& e) { return *e.second == "four"; });
    EXPECT_EQ(map.removals(), before + 2);
    map.clear();
    // Keys 2 and 3 were still present, so clear adds two more, making before + 4.
    EXPECT_EQ(map.removals(), before + 4);
    EXPECT_TRUE(map.empty());
}

}  // namespace
