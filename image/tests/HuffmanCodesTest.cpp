/*
 * Tests pngHuffmanFromFrequencies and pngHuffmanCodesFromLengths against helpers written
 * independently of them. kraftSum checks that a code is complete, optimalSize gives the cost of an
 * unrestricted Huffman code, and plainPackageMergeSize gives the best cost under a length limit.
 * The cases cover the deflate example codes, the two-code minimum, trimming of unused trailing
 * symbols, length limits, optimal cost and prefix-freedom.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <queue>
#include <random>
#include <vector>

#include "image/HuffmanCodes.h"

namespace {

// Sum of 2^-length over the used symbols, scaled by 2^maxLength: equals 2^maxLength for a complete code.
uint64_t kraftSum(const HuffmanTree& tree) {
    uint64_t sum = 0;
    for (uint32_t length : tree.lengths) {
        if (length > 0) {
            // Each used length contributes 2^(maxBitLength − length). Lengths {1, 2, 2} with a
            // maximum of 3 give 4 + 2 + 2 = 8 = 2^3.
            sum += uint64_t{1} << (tree.maxBitLength - length);
        }
    }
    return sum;
}

// Counts only the first numCodes symbols, so symbols past numCodes must have zero frequency.
uint64_t codedSize(const HuffmanTree& tree, const std::vector<unsigned>& frequencies) {
    uint64_t bits = 0;
    for (std::size_t s = 0; s < tree.numCodes; ++s) {
        bits += uint64_t{frequencies[s]} * tree.lengths[s];
    }
    return bits;
}

// Size of an unrestricted Huffman code: the sum of all merged weights.
uint64_t optimalSize(const std::vector<unsigned>& frequencies) {
    // A min-heap repeatedly merges the two lightest weights. The sum of the merges equals the sum
    // of frequency × depth: for 1, 1, 2 it is 2 + 4 = 6 = 1·2 + 1·2 + 2·1.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> queue;
    for (unsigned f : frequencies) {
        if (f > 0) queue.push(f);
    }
    uint64_t total = 0;
    while (queue.size() > 1) {
        const uint64_t a = queue.top();
        queue.pop();
        const uint64_t b = queue.top();
        queue.pop();
        total += a + b;
        queue.push(a + b);
    }
    return total;
}

// The coin-collector form of package-merge, kept simple: every item carries its symbols.
uint64_t plainPackageMergeSize(const std::vector<unsigned>& frequencies, unsigned maxLength) {
    struct Item {
        uint64_t weight;
        std::vector<unsigned> symbols;
    };
    std::vector<Item> leaves;
    for (unsigned s = 0; s < frequencies.size(); ++s) {
        if (frequencies[s] > 0) leaves.push_back({frequencies[s], {s}});
    }
    auto lighter = [](const Item& a, const Item& b) { return a.weight < b.weight; };
    // Stable, so equal weights keep symbol order.
    std::stable_sort(leaves.begin(), leaves.end(), lighter);
    std::vector<Item> list = leaves;
    // Each of the maxLength − 1 rounds pairs neighbours of the current list into packages and
    // merges them with the original leaves.
    for (unsigned level = 1; level < maxLength; ++level) {
        std::vector<Item> packages;
        // Pairs run from the light end, and an odd last item is dropped.
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            Item package{list[i].weight + list[i + 1].weight, list[i].symbols};
            package.symbols.insert(package.symbols.end(), list[i + 1].symbols.begin(),
                                   list[i + 1].symbols.end());
            packages.push_back(package);
        }
        std::vector<Item> merged;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
                   lighter);
        list = merged;
    }
    std::vector<unsigned> lengths(frequencies.size(), 0);
    // The 2n − 2 lightest items of the final list are taken, and every appearance of a symbol adds
    // one bit to its length. For frequencies 1, 1, 2 at limit 2 the list is [1a, 1b, 2c, 2ab],
    // giving lengths 2, 2, 1.
    for (std::size_t i = 0; i < 2 * leaves.size() - 2; ++i) {
        for (unsigned s : list[i].symbols) ++lengths[s];
    }
    uint64_t bits = 0;
    for (std::size_t s = 0; s < frequencies.size(); ++s) bits += uint64_t{frequencies[s]} * lengths[s];
    return bits;
}

}  // namespace

TEST(HuffmanCodesTest, CanonicalCodesFollowTheDeflateExample) {
    HuffmanTree tree;
    // Lengths for eight symbols: the shortest (symbol 5) gets 00, the 3-bit codes count up from
    // 010, and the 4-bit ones take 1110 and 1111.
    tree.lengths = {3, 3, 3, 3, 3, 2, 4, 4};
    tree.numCodes = 8;
    tree.maxBitLength = 15;
    pngHuffmanCodesFromLengths(tree);
    EXPECT_EQ(tree.codes, (std::vector<uint32_t>{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111}));
}

TEST(HuffmanCodesTest, FewerThanTwoUsedSymbolsStillGiveTwoCodesOfLengthOne) {
    struct Case {
        std::vector<unsigned> frequencies;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 1}},           // nothing used: symbols 0 and 1
        {{5, 0, 0}, {1, 1}},           // only symbol 0: its partner is symbol 1
        {{0, 0, 0, 9}, {1, 0, 0, 1}},  // only symbol 3: its partner is symbol 0
    };
    for (const Case& c : cases) {
        HuffmanTree tree;
        // The third argument sets the minimum number of codes, here 2.
        ASSERT_EQ(pngHuffmanFromFrequencies(tree, c.frequencies.data(), 2, c.frequencies.size(), 15), 0u);
        EXPECT_EQ(tree.lengths, c.lengths);
        EXPECT_EQ(tree.numCodes, c.lengths.size());
    }
}

TEST(HuffmanCodesTest, TrailingUnusedSymbolsAreDroppedDownToTheMinimum) {
    std::vector<unsigned> frequencies(286, 0);
    frequencies[65] = 10;
    frequencies[256] = 1;
    HuffmanTree tree;
    ASSERT_EQ(pngHuffmanFromFrequencies(tree, frequencies.data(), 257, 286, 15), 0u);
    // Only symbols 65 and 256 are used. Trailing symbols 257 to 285 are dropped, but the count
    // stays at the minimum of 257.
    EXPECT_EQ(tree.numCodes, 257u);
    EXPECT_EQ(tree.lengths[65], 1u);
    EXPECT_EQ(tree.lengths[256], 1u);

    std::vector<unsigned> distances(30, 0);
    distances[3] = 4;
    distances[7] = 4;
    ASSERT_EQ(pngHuffmanFromFrequencies(tree, distances.data(), 2, 30, 15), 0u);
    // The last used distance symbol is 7, so 8 codes remain.
    EXPECT_EQ(tree.numCodes, 8u);
}

// Fibonacci frequencies make an unrestricted Huffman code as deep as there are symbols.
TEST(HuffmanCodesTest, LengthLimitHoldsAndCodeStaysComplete) {
    for (unsigned maxLength : {7u, 15u}) {
        // 19 symbols at limit 7 and 30 at limit 15, with frequencies 1, 1, 2, 3, 5 and so on.
        const std::size_t count = maxLength == 7 ? 19 : 30;
        std::vector<unsigned> frequencies(count);
        unsigned a = 1, b = 1;
        for (unsigned& f : frequencies) {
            f = a;
            const unsigned next = a + b;
            a = b;
            b = next;
        }
        HuffmanTree tree;
        ASSERT_EQ(pngHuffmanFromFrequencies(tree, frequencies.data(), count, count, maxLength), 0u);
        for (uint32_t length : tree.lengths) {
            EXPECT_GE(length, 1u);
            EXPECT_LE(length, maxLength);
        }
        // The code is complete: the Kraft sum fills 2^maxLength exactly.
        EXPECT_EQ(kraftSum(tree), uint64_t{1} << maxLength);
    }
}

// Frequencies within a factor of two of each other keep an unrestricted code far below 15 bits.
TEST(HuffmanCodesTest, MatchesAnUnrestrictedHuffmanCodeWhenTheLimitDoesNotBind) {
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        std::vector<unsigned> frequencies(286, 0);
        for (unsigned& f : frequencies) {
            // About a quarter unused, the rest between 500 and 999.
            f = random() % 4 == 0 ? 0 : 500 + random() % 500;
        }
        // The end symbol is always used.
        frequencies[256] = 500;
        HuffmanTree tree;
        ASSERT_EQ(pngHuffmanFromFrequencies(tree, frequencies.data(), 257, 286, 15), 0u);
        EXPECT_EQ(codedSize(tree, frequencies), optimalSize(frequencies)) << round;
        EXPECT_EQ(kraftSum(tree), uint64_t{1} << 15) << round;
    }
}

// With rare symbols the limit binds; the sizes must equal those of the textbook package-merge.
TEST(HuffmanCodesTest, MatchesPlainPackageMergeWhenTheLimitBinds) {
    std::mt19937 random(4);
    for (int round = 0; round < 30; ++round) {
        std::vector<unsigned> frequencies(286, 0);
        for (unsigned& f : frequencies) {
            // Many weight-1 symbols next to weights up to 5000 push an unrestricted code past 15
            // bits.
            f = random() % 4 == 0 ? 0 : (random() % 3 == 0 ? 1 : 1 + random() % 5000);
        }
        frequencies[256] = 1;
        HuffmanTree tree;
        ASSERT_EQ(pngHuffmanFromFrequencies(tree, frequencies.data(), 257, 286, 15), 0u);
        EXPECT_EQ(codedSize(tree, frequencies), plainPackageMergeSize(frequencies, 15)) << round;
        EXPECT_LE(*std::max_element(tree.lengths.begin(), tree.lengths.end()), 15u) << round;
        EXPECT_EQ(kraftSum(tree), uint64_t{1} << 15) << round;
    }
}

// Canonical codes are prefix-free: no code is the start of a longer one.
TEST(HuffmanCodesTest, CodesArePrefixFree) {
    std::vector<unsigned> frequencies = {40, 1, 1, 2, 3, 5, 8, 13, 0, 0, 21, 34, 7, 7, 7, 7, 1, 0, 2};
    HuffmanTree tree;
    ASSERT_EQ(pngHuffmanFromFrequencies(tree, frequencies.data(), 19, 19, 7), 0u);
    for (std::size_t i = 0; i < tree.numCodes; ++i) {
        for (std::size_t j = 0; j < tree.numCodes; ++j) {
            // Skips self-pairs, unused symbols i, and codes j shorter than code i.
            if (i == j || tree.lengths[i] == 0 || tree.lengths[j] < tree.lengths[i]) continue;
            // Cuts code j to code i's length; the two must differ.
            EXPECT_NE(tree.codes[j] >> (tree.lengths[j] - tree.lengths[i]), tree.codes[i]) << i << " " << j;
        }
    }
}
