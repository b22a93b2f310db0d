#include "core/Gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace {

std::string gzip(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

TEST(GzipTest, RoundTripsTextEmptyAndZeroBytes) {
    const std::string cases[] = {"", "hello, aircraft", std::string("a\0b\0\0c", 6), std::string(100000, '\0')};
    for (const std::string& original : cases) {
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
    corrupt[corrupt.size() / 2] ^= 0x55;
    const std::string cases[] = {"not gzip at all", corrupt};
    for (const std::string& input : cases) {
        std::string output;
        EXPECT_ANY_THROW(gunzipString(input, output)) << input.size();
    }
}
