/*
 * Tests gunzipString and gunzipBuffer on streams built here with zlib. The cases cover round trips
 * of text, empty and all-zero input, and appending to what an output already holds. They also
 * check that damaged, truncated or padded streams throw, that concatenated members decode in
 * order, that outputs grow far past their input, and that a failed buffer decode leaves its output
 * as it was. Every input starts as a single well-formed member from the local gzip helper before a
 * test alters it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "core/Gzip.h"

namespace {

std::string gzip(const std::string& data) {
    z_stream stream{};
    // Window bits of 15 + 16 ask deflate for a gzip wrapper, a header plus a CRC-32 and length
    // trailer, instead of a zlib one.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The worst-case bound plus 32 spare bytes is meant to let one Z_FINISH call write the whole
    // stream.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END from this single call shows that all input was consumed and the trailer
    // written.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

TEST(GzipTest, RoundTripsTextEmptyAndZeroBytes) {
    const std::string cases[] = {"", "hello, aircraft", std::string("a\0b\0\0c", 6),
                                 std::string(100000, '\0')};
    for (const std::string& original : cases) {
        // The expected result equals the original, so the stale text must be replaced, not
        // appended to.
        std::string output = "stale";
        gunzipString(gzip(original), output);
        EXPECT_EQ(output, original);
    }
}

TEST(GzipTest, BufferAppendsToExistingOutput) {
    const std::string packed = gzip("xyz");
    std::vector<char> input(packed.begin(), packed.end());
    std::vector<char> output{'a'};
    gunzipBuffer(input, output);
    EXPECT_EQ(std::string(output.begin(), output.end()), "axyz");
}

TEST(GzipTest, CorruptInputIsReportedAsFailure) {
    std::string corrupt = gzip(std::string(5000, 'q') + "tail");
    // XOR with 0x55 flips four bits inside the compressed data.
    corrupt[corrupt.size() / 2] ^= 0x55;
    const std::string whole = gzip("hello");
    std::string badLength = whole;
    // The last four bytes of a gzip member hold the uncompressed length and the four before them
    // the CRC-32, so offsets -2 and -6 damage one of each.
    badLength[badLength.size() - 2] ^= 0x01;
    std::string badChecksum = whole;
    badChecksum[badChecksum.size() - 6] ^= 0x01;
    // These cover a header cut at 2 bytes, a 10-byte header with no data, a missing trailer tail,
    // and trailing junk or zero padding after a complete member.
    const std::string cases[] = {"not gzip at all",
                                 corrupt,
                                 "",
                                 whole.substr(0, 2),
                                 whole.substr(0, 10),
                                 whole.substr(0, whole.size() - 3),
                                 whole + "junk",
                                 whole + std::string(4, '\0'),
                                 badLength,
                                 badChecksum};
    for (const std::string& input : cases) {
        std::string output;
        EXPECT_ANY_THROW(gunzipString(input, output)) << input.size();
    }
}

TEST(GzipTest, ConsecutiveMembersDecompressInOrder) {
    std::string output;
    // The empty middle member adds nothing, but it must not end decoding before "second".
    gunzipString(gzip("first ") + gzip("") + gzip("second"), output);
    EXPECT_EQ(output, "first second");
}

TEST(GzipTest, LargeOutputGrowsPastTheFirstGuess) {
    // Highly compressible input inflates far beyond any size guessed from the input.
    std::string original(3 << 20, 'a');
    // Every 4099th byte becomes one of the seven letters 'b' to 'h', so the input is not a single
    // run.
    for (std::size_t i = 0; i < original.size(); i += 4099) original[i] = static_cast<char>('b' + i % 7);
    std::string output;
    gunzipString(gzip(original), output);
    EXPECT_EQ(output, original);
    const std::string packed = gzip(original);
    std::vector<char> input(packed.begin(), packed.end());
    std::vector<char> buffer{'p', 'q'};
    gunzipBuffer(input, buffer);
    // The two bytes 'p' and 'q' stay in front, which shows gunzipBuffer appends even for
    // multi-megabyte output.
    ASSERT_EQ(buffer.size(), original.size() + 2);
    EXPECT_EQ(std::string(buffer.begin() + 2, buffer.end()), original);
}

TEST(GzipTest, FailedBufferKeepsWhatItHeld) {
    std::string corrupt = gzip(std::string(5000, 'q'));
    // Dropping the last four bytes removes the length field, so decoding can produce all the data
    // and only then fail.
    corrupt.resize(corrupt.size() - 4);
    std::vector<char> input(corrupt.begin(), corrupt.end());
    std::vector<char> output{'k'};
    EXPECT_ANY_THROW(gunzipBuffer(input, output));
    EXPECT_EQ(std::string(output.begin(), output.end()), "k");
}
