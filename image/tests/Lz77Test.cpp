/*
 * Tests pngEncodeLz77 with a 2048-byte window. decodeItems turns the symbol stream into literal
 * and match items using local copies of the deflate base tables, and replay rebuilds bytes from
 * those items. The tests cover code indexes for lengths and distances, zero runs, nearest-match
 * choice, lazy against greedy matching, the window bound, and blocks encoded in turn through one
 * shared MatchFinderState.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/Lz77.h"

namespace {

// Used both for the match finder's size and for the window given to the encoder.
constexpr unsigned kWindow = 2048;

// Unused fields stay zero, so operator== can compare all four fields.
struct Item {
    bool match;
    unsigned literal;
    unsigned length;
    unsigned distance;
    bool operator==(const Item& other) const {
        return match == other.match && literal == other.literal && length == other.length &&
               distance == other.distance;
    }
};

Item lit(unsigned c) {
    return {false, c, 0, 0};
}
Item match(unsigned length, unsigned distance) {
    return {true, 0, length, distance};
}

std::ostream& operator<<(std::ostream& os, const Item& item) {
    return item.match ? os << "match(" << item.length << "," << item.distance << ")"
                      : os << "lit(" << item.literal << ")";
}

// Deflate base lengths for codes 257 to 285, indexed from 0.
const unsigned kLengthBaseForTest[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Deflate base distances for codes 0 to 29.
const unsigned kDistanceBaseForTest[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// Symbols below 256 are literals. A larger symbol is followed by three entries: length extra bits,
// distance code, distance extra bits. So 285, 0, 0, 0 decodes to match(258, 1).
std::vector<Item> decodeItems(const Lz77Symbols& symbols) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] < 256) {
            items.push_back(lit(symbols[i]));
        } else {
            items.push_back(match(kLengthBaseForTest[symbols[i] - 257] + symbols[i + 1],
                                  kDistanceBaseForTest[symbols[i + 2]] + symbols[i + 3]));
            i += 3;
        }
    }
    return items;
}

std::vector<Item> encode(const std::vector<uint8_t>& data, bool lazy = true) {
    MatchFinderState state(kWindow);
    Lz77Symbols symbols;
    EXPECT_EQ(pngEncodeLz77(symbols, state, data.data(), 0, data.size(), kWindow, 3, 128, lazy), 0u);
    return decodeItems(symbols);
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Replays the items: they must rebuild the input exactly.
std::vector<uint8_t> replay(const std::vector<Item>& items) {
    std::vector<uint8_t> out;
    for (const Item& item : items) {
        if (!item.match) {
            out.push_back(static_cast<uint8_t>(item.literal));
            continue;
        }
        // A distance past the bytes rebuilt so far fails the test, and the early return avoids
        // reading outside out.
        EXPECT_LE(item.distance, out.size());
        if (item.distance > out.size()) return out;
        // Bytes are copied one at a time so that overlapping matches (distance smaller than
        // length) reuse bytes they just wrote: lit(0) then match(258, 1) gives 259 zeros.
        for (unsigned k = 0; k < item.length; ++k) {
            out.push_back(out[out.size() - item.distance]);
        }
    }
    return out;
}

}  // namespace

TEST(Lz77Test, CodesLengthsAndDistancesByTheirBaseTables) {
    // 11 and 12 share index 8 (base 11 plus one extra bit). 257 is still index 27, whose base 227
    // covers 227 to 257, and 258 alone has index 28.
    const std::pair<unsigned, unsigned> lengths[] = {{3, 0}, {10, 7}, {11, 8}, {12, 8}, {257, 27}, {258, 28}};
    for (const auto& [length, index] : lengths) {
        EXPECT_EQ(lengthCodeIndex(length), index) << length;
    }
    const std::pair<unsigned, unsigned> distances[] = {{1, 0},     {4, 3},     {5, 4},     {6, 4},
                                                       {2047, 21}, {2048, 21}, {2049, 22}, {32768, 29}};
    for (const auto& [distance, index] : distances) {
        EXPECT_EQ(distanceCodeIndex(distance), index) << distance;
    }
}

TEST(Lz77Test, ZeroRunBecomesOneLiteralAndLongMatchesAtDistanceOne) {
    const std::vector<uint8_t> zeros(1000, 0);
    // 1 + 3 × 258 + 225 = 1000 bytes.
    const std::vector<Item> expected = {lit(0), match(258, 1), match(258, 1), match(258, 1), match(225, 1)};
    EXPECT_EQ(encode(zeros), expected);
}

TEST(Lz77Test, NearerOfTwoEqualMatchesIsKept) {
    // "abcd" occurs 6 and 12 bytes back; both give a match of four.
    const std::vector<Item> items = encode(bytes("abcdX1abcdY2abcdZ3"));
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 3], match(4, 6));
}

TEST(Lz77Test, LazyMatchingPrefersTheLongerMatchOneByteLater) {
    // At the second 'a' a greedy encoder takes "abc" at distance 10. Lazy matching sees "bcdef" at
    // distance 7 one byte later, so it emits 'a' as a literal and then match(5, 7).
    const std::vector<uint8_t> data = bytes(
        "abcX"
        "bcdefY"
        "abcdef");
    const std::vector<Item> prefix = {lit('a'), lit('b'), lit('c'), lit('X'), lit('b'),
                                      lit('c'), lit('d'), lit('e'), lit('f'), lit('Y')};
    std::vector<Item> lazy = prefix;
    lazy.insert(lazy.end(), {lit('a'), match(5, 7)});
    std::vector<Item> greedy = prefix;
    greedy.insert(greedy.end(), {match(3, 10), match(3, 7)});
    EXPECT_EQ(encode(data, true), lazy);
    EXPECT_EQ(encode(data, false), greedy);
}

TEST(Lz77Test, MatchesNeverReachBeyondTheWindow) {
    std::mt19937 random(5);
    // The copy sits 2047, 2048 or 3000 bytes back; distances must stay below 2048.
    for (std::size_t period : {std::size_t{2047}, std::size_t{2048}, std::size_t{3000}}) {
        std::vector<uint8_t> block(period);
        for (uint8_t& b : block) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> data = block;
        data.insert(data.end(), block.begin(), block.end());
        const std::vector<Item> items = encode(data);
        unsigned longest = 0;
        for (const Item& item : items) {
            if (item.match) {
                EXPECT_LT(item.distance, kWindow) << period;
                longest = std::max(longest, item.length);
            }
        }
        // At 2047 the repeat is found; further away only chance matches inside the noise remain.
        if (period == 2047) {
            // 2047 × 2 = 4094 bytes: the copy is in reach and is coded with maximum-length
            // matches.
            EXPECT_EQ(longest, 258u);
        } else {
            EXPECT_LT(longest, 8u) << period;
        }
        EXPECT_EQ(replay(items), data) << period;
    }
}

TEST(Lz77Test, ItemsRebuildMixedInputAcrossBlocks) {
    std::mt19937 random(9);
    std::vector<uint8_t> data;
    for (int piece = 0; piece < 200; ++piece) {
        const unsigned kind = random() % 4;
        const std::size_t length = 1 + random() % 700;
        for (std::size_t i = 0; i < length; ++i) {
            // Pieces are zeros, noise, a ramp with period 7, or 0x55 broken by occasional zeros.
            switch (kind) {
                case 0:
                    data.push_back(0);
                    break;
                case 1:
                    data.push_back(static_cast<uint8_t>(random()));
                    break;
                case 2:
                    data.push_back(static_cast<uint8_t>(i % 7));
                    break;
                default:
                    data.push_back(static_cast<uint8_t>(random() % 3 == 0 ? 0 : 0x55));
                    break;
            }
        }
    }
    // Several blocks share one match finder; matches may reach into the previous block.
    MatchFinderState state(kWindow);
    std::vector<Item> items;
    // Blocks of 10000 bytes. start and end index into the whole buffer, so earlier bytes stay
    // visible to the match finder.
    for (std::size_t start = 0; start < data.size(); start += 10000) {
        Lz77Symbols symbols;
        const std::size_t end = std::min(data.size(), start + 10000);
        ASSERT_EQ(pngEncodeLz77(symbols, state, data.data(), start, end, kWindow, 3, 128, true), 0u);
        const std::vector<Item> blockItems = decodeItems(symbols);
        items.insert(items.end(), blockItems.begin(), blockItems.end());
    }
    // Items from all blocks together must rebuild the whole input.
    EXPECT_EQ(replay(items), data);
}
