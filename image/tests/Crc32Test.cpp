/*
 * Checks crc32Checksum against the standard check value for "123456789" and against zlib's crc32
 * on random data of several sizes. It also checks that crc32Update, continued from the first
 * half's result over the second half, gives the one-pass value.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "image/Crc32.h"

TEST(Crc32Test, MatchesPublishedCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32Checksum(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
    // An empty range gives 0, even with a null pointer.
    EXPECT_EQ(crc32Checksum(nullptr, 0), 0u);
}

TEST(Crc32Test, MatchesZlibAndContinuesAcrossPieces) {
    std::mt19937 random(7);
    std::vector<uint8_t> data(100000);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    for (std::size_t size : {std::size_t{1}, std::size_t{4}, std::size_t{1000}, data.size()}) {
        const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));
        EXPECT_EQ(crc32Checksum(data.data(), size), expected) << size;
        const std::size_t half = size / 2;
        EXPECT_EQ(crc32Update(crc32Update(0, data.data(), half), data.data() + half, size - half), expected)
            << size;
    }
}
