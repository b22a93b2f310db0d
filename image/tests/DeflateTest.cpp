/*
 * Tests pngZlibCompress by inflating its streams with zlib and by reading their structure
 * independently. BlockHeaderReader parses the code lengths of the first dynamic block, and
 * blockEnds uses zlib's Z_BLOCK mode to find where each block's output ends. Cases cover empty
 * input, a single distance code, block sizes from deflateBlockSize, round trips on varied data,
 * compression of runs, and appending to a filled buffer.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "PngTestDecoder.h"
#include "image/Deflate.h"

namespace {

// A fresh buffer each time; any return value other than 0 is reported as a failure.
std::vector<uint8_t> compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    EXPECT_EQ(pngZlibCompress(out, data.data(), data.size(), DeflateSettings{}), 0u);
    return out;
}

// Reads the code lengths of the first dynamic block of a zlib stream, independently of the compressor.
class BlockHeaderReader {
  public:
    // Bit 16 skips the two-byte zlib header. data_ is a reference, so the stream must outlive the
    // reader.
    explicit BlockHeaderReader(const std::vector<uint8_t>& stream) : data_(stream), bit_(16) {}

    // Reads BFINAL (1 bit) and BTYPE (2 bits), then accepts only dynamic blocks (type 2).
    bool read() {
        final = bits(1);
        type = bits(2);
        if (type != 2) return false;
        // Counts as stored in deflate: literal/length codes minus 257, distance codes minus 1,
        // code-length codes minus 4.
        const unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
        // Code-length code lengths are stored in this fixed deflate order, not by symbol number.
        static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<unsigned> codeLengthLengths(19, 0);
        for (unsigned i = 0; i < hclen; ++i) codeLengthLengths[kOrder[i]] = bits(3);
        std::vector<unsigned> lengths;
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18
        // writes 11 to 138 zeros. A repeat may overshoot the total, which the check after the loop
        // rejects.
        while (lengths.size() < hlit + hdist) {
            const int symbol = decode(codeLengthLengths);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths.push_back(static_cast<unsigned>(symbol));
            } else if (symbol == 16) {
                // Symbol 16 needs a previous length to repeat.
                if (lengths.empty()) return false;
                const unsigned repeat = 3 + bits(2);
                lengths.insert(lengths.end(), repeat, lengths.back());
            } else {
                const unsigned repeat = symbol == 17 ? 3 + bits(3) : 11 + bits(7);
                lengths.insert(lengths.end(), repeat, 0u);
            }
        }
        if (lengths.size() != hlit + hdist) return false;
        literalLengths.assign(lengths.begin(), lengths.begin() + hlit);
        distanceLengths.assign(lengths.begin() + hlit, lengths.end());
        return true;
    }

    unsigned final = 0;
    unsigned type = 0;
    std::vector<unsigned> literalLengths;
    std::vector<unsigned> distanceLengths;

  private:
    // Deflate packs bits least significant first within each byte. at() throws if the stream ends
    // early.
    unsigned bits(unsigned count) {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit_) {
            value |= ((data_.at(bit_ / 8) >> (bit_ % 8)) & 1u) << i;
        }
        return value;
    }

    // Canonical decoding, one bit at a time.
    int decode(const std::vector<unsigned>& lengths) {
        int code = 0, first = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code |= static_cast<int>(bits(1));
            int count = 0;
            for (unsigned l : lengths) count += l == len;
            if (code - first < count) {
                int k = 0;
                for (std::size_t s = 0; s < lengths.size(); ++s) {
                    if (lengths[s] == len && k++ == code - first) return static_cast<int>(s);
                }
            }
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    const std::vector<uint8_t>& data_;
    std::size_t bit_;
};

// Output offsets at which zlib finishes each deflate block.
std::vector<std::size_t> blockEnds(const std::vector<uint8_t>& stream, std::size_t expectedSize) {
    // Z_BLOCK makes inflate return at each block boundary, so total_out can be sampled there.
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    // One spare byte, so output longer than expected does not stop inflate before the final block.
    std::vector<uint8_t> out(expectedSize + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::vector<std::size_t> ends;
    // Caps the loop in case inflate keeps returning Z_OK without reaching the end. The last
    // block's end is recorded only through Z_STREAM_END.
    for (int guard = 0; guard < 1000; ++guard) {
        const int result = inflate(&z, Z_BLOCK);
        if (result == Z_STREAM_END) {
            ends.push_back(z.total_out);
            break;
        }
        if (result != Z_OK) break;
        // Bit 7: stopped at a block boundary; bit 6 set while in the last block.
        if ((z.data_type & 128) && !(z.data_type & 64) && z.total_out > 0 &&
            (ends.empty() || ends.back() != z.total_out)) {
            // The total_out > 0 test skips the position before any output, and the comparison with
            // ends.back() drops repeated stops at the same offset.
            ends.push_back(z.total_out);
        }
    }
    inflateEnd(&z);
    return ends;
}

// Every 97 bytes a new level is picked: zero one time in four, otherwise a random byte. About one
// byte in five gets 0 to 2 added, giving flat runs with light noise.
std::vector<uint8_t> imageLikeData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    uint8_t level = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 97 == 0) level = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        data[i] = static_cast<uint8_t>(level + (random() % 5 == 0 ? random() % 3 : 0));
    }
    return data;
}

}  // namespace

TEST(DeflateTest, EmptyInputIsOneFinalDynamicBlockWithOnlyTheEndCode) {
    const std::vector<uint8_t> stream = compress({});
    ASSERT_GE(stream.size(), 7u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x01);
    // The trailer is the Adler-32 of no data, which is 1, stored big-endian.
    EXPECT_EQ(std::vector<uint8_t>(stream.end() - 4, stream.end()), (std::vector<uint8_t>{0, 0, 0, 1}));

    BlockHeaderReader header(stream);
    ASSERT_TRUE(header.read());
    EXPECT_EQ(header.final, 1u);
    std::size_t used = 0;
    for (unsigned length : header.literalLengths) used += length > 0;
    // The end-of-block symbol 256 must have a 1-bit code.
    EXPECT_EQ(header.literalLengths[256], 1u);
    EXPECT_EQ(used, 2u);  // the end code and its partner

    std::vector<uint8_t> inflated;
    EXPECT_TRUE(inflateZlibForTest(stream, inflated));
    EXPECT_TRUE(inflated.empty());
}

TEST(DeflateTest, OneDistanceCodeStillGetsTwoCodeLengthsOfOne) {
    // One match at distance 1 (code 0): the distance code has a single used symbol.
    std::vector<uint8_t> data = {'q', 'w', 'e', 'r', 't', 'y'};
    // Six distinct letters then twenty 'z': one literal 'z' followed by a match at distance 1.
    data.insert(data.end(), 20, 'z');
    const std::vector<uint8_t> stream = compress(data);
    BlockHeaderReader header(stream);
    ASSERT_TRUE(header.read());
    // Exactly two distance lengths: the one used code gets a partner, and unused trailing codes
    // are trimmed.
    EXPECT_EQ(header.distanceLengths, (std::vector<unsigned>{1, 1}));

    std::vector<uint8_t> inflated;
    ASSERT_TRUE(inflateZlibForTest(stream, inflated));
    EXPECT_EQ(inflated, data);
}

TEST(DeflateTest, BlockSizeIsAnEighthOfTheInputWithinItsBounds) {
    // Input / 8, rounded up and kept between 65536 and 262144. 100000 / 8 = 12500 rises to the
    // floor, 600000 / 8 = 75000 becomes 75008, 2097088 / 8 = 262136 becomes 262144, and 50000000
    // is capped.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 65536}, {100000, 65536}, {600000, 75008}, {2097088, 262144}, {50000000, 262144}};
    for (const auto& [input, blockSize] : cases) {
        EXPECT_EQ(deflateBlockSize(input), blockSize) << input;
    }
}

TEST(DeflateTest, LargeInputIsCutIntoBlocksAtTheBlockSize) {
    const std::vector<uint8_t> data = imageLikeData(600000, 1);
    const std::vector<uint8_t> stream = compress(data);
    std::vector<std::size_t> expected;
    // Blocks end at multiples of 75008 up to 525056. The eighth block ends at 600000, the end of
    // the input.
    for (std::size_t end = 75008; end < 600000; end += 75008) expected.push_back(end);
    expected.push_back(600000);
    EXPECT_EQ(blockEnds(stream, data.size()), expected);

    std::vector<uint8_t> inflated;
    ASSERT_TRUE(inflateZlibForTest(stream, inflated));
    EXPECT_EQ(inflated, data);
}

TEST(DeflateTest, EveryStreamInflatesWithZlibToItsInput) {
    std::mt19937 random(42);
    struct Case {
        std::string name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    // Sizes on both sides of 258, the longest deflate match, and of 2048.
    for (std::size_t size : {1, 2, 3, 4, 257, 258, 259, 260, 2047, 2048, 2049}) {
        std::vector<uint8_t> noise(size);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        cases.push_back({"noise " + std::to_string(size), noise});
        cases.push_back({"zeros " + std::to_string(size), std::vector<uint8_t>(size, 0)});
    }
    std::vector<uint8_t> zeroRuns;
    for (int i = 0; i < 3000; ++i) {
        // Zero runs of 0 to 599 bytes, each followed by one nonzero byte.
        zeroRuns.insert(zeroRuns.end(), random() % 600, 0);
        zeroRuns.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
    cases.push_back({"zero runs", zeroRuns});
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "aircraft " + std::to_string(random() % 50) + " climbs; ";
    cases.push_back({"text", std::vector<uint8_t>(text.begin(), text.end())});
    std::vector<uint8_t> allBytes(70000);
    // The multiple 7 cycles through every byte value, and i / 256 shifts the cycle so it does not
    // repeat exactly.
    for (std::size_t i = 0; i < allBytes.size(); ++i) allBytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    cases.push_back({"cycling bytes", allBytes});
    cases.push_back({"image-like 1 MB", imageLikeData(1 << 20, 2)});
    std::vector<uint8_t> bigNoise(300000);
    for (uint8_t& b : bigNoise) b = static_cast<uint8_t>(random());
    cases.push_back({"noise 300000", bigNoise});

    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = compress(c.data);
        std::vector<uint8_t> inflated;
        ASSERT_TRUE(inflateZlibForTest(stream, inflated)) << c.name;
        EXPECT_EQ(inflated, c.data) << c.name;
    }
}

TEST(DeflateTest, ZeroRunsAndRepeatsCompressWell) {
    const std::vector<uint8_t> zeros(100000, 0);
    // 100000 zeros can fit in under 150 bytes only if long distance-1 matches are used.
    EXPECT_LT(compress(zeros).size(), 150u);
    std::vector<uint8_t> pattern;
    for (int i = 0; i < 50000; ++i) pattern.push_back(static_cast<uint8_t>("SKYLOOM"[i % 7]));
    EXPECT_LT(compress(pattern).size(), 150u);
}

TEST(DeflateTest, AppendsToWhatTheBufferAlreadyHolds) {
    std::vector<uint8_t> out = {1, 2, 3};
    const std::vector<uint8_t> data(500, 9);
    ASSERT_EQ(pngZlibCompress(out, data.data(), data.size(), DeflateSettings{}), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
    std::vector<uint8_t> inflated;
    ASSERT_TRUE(inflateZlibForTest(std::vector<uint8_t>(out.begin() + 3, out.end()), inflated));
    EXPECT_EQ(inflated, data);
}
