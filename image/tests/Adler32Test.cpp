#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "image/Adler32.h"

TEST(Adler32Test, MatchesPublishedValues) {
    const std::string text = "Wikipedia";
    EXPECT_EQ(adler32Checksum(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x11E60398u);
    EXPECT_EQ(adler32Checksum(nullptr, 0), 1u);
}

// All-0xFF data makes the running sums grow fastest: the sizes around the reduction interval show
// whether the sums ever overflow before they are reduced.
TEST(Adler32Test, MatchesZlibAroundTheReductionInterval) {
    std::mt19937 random(11);
    std::vector<uint8_t> ones(200000, 0xFF);
    std::vector<uint8_t> noise(200000);
    for (uint8_t& byte : noise) {
        byte = static_cast<uint8_t>(random());
    }
    for (const std::vector<uint8_t>* data : {&ones, &noise}) {
        for (std::size_t size : {1, 5551, 5552, 5553, 11104, 11105, 200000}) {
            const uint32_t expected =
                static_cast<uint32_t>(adler32(1, data->data(), static_cast<uInt>(size)));
            EXPECT_EQ(adler32Checksum(data->data(), size), expected) << size;
        }
    }
}
