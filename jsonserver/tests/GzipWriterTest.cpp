/*
 * Checks that the gzip writer produces exactly the bytes of Boost's default gzip filter, with a
 * fixed ten-byte header, and that one writer reused for many texts always decompresses back to
 * each input. boostGzip gives the reference stream and replyLikeText gives repetitive JSON-shaped
 * input. gzipText and replyBody are compared with the writer, and replies of 256 KiB or more are
 * checked only by round trip.
 */
#include <gtest/gtest.h>

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/Gzip.h"
#include "jsonserver/GzipWriter.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

// What the server sent before it drove zlib itself: Boost's gzip filter, default parameters.
std::string boostGzip(const std::string& text) {
    namespace io = boost::iostreams;
    std::string compressed;
    io::filtering_ostream chain;
    chain.push(io::gzip_compressor());
    chain.push(io::back_inserter(compressed));
    chain.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Resetting the chain flushes and closes the compressor, which writes the last deflate block
    // and the trailer into compressed; returning before it would give a cut-off stream.
    chain.reset();
    return compressed;
}

// A reply-like text of about `bytes` bytes that compresses the way replies do.
std::string replyLikeText(std::size_t bytes) {
    std::string text = "{\"flights\":[";
    // Whole records are appended until the size reaches `bytes`, so the text can pass `bytes` by
    // up to one record plus the closing "{}]}\n"; callers needing an exact length cut it with
    // substr.
    for (unsigned i = 0; text.size() < bytes; ++i) {
        text += "{\"I\":\"" + std::to_string(0x400000 + i * 7) +
                "\",\"A\":" + std::to_string(30000 + i % 40 * 100) + ",\"CS\":\"KLM" +
                std::to_string(1000 + i % 9000) + "\"},";
    }
    text += "{}]}\n";
    return text;
}

std::string compressed(GzipWriter& writer, const std::string& text) {
    // out starts non-empty so every test also shows that compress replaces the output rather than
    // appending to it.
    std::string out = "left over from before";
    writer.compress(text.data(), text.size(), out);
    return out;
}

}  // namespace

TEST(GzipWriterTest, WritesTheHeaderWithoutNameCommentOrTime) {
    GzipWriter writer;
    const std::string out = compressed(writer, "{\"status\":\"OK\"}\n");
    // 18 bytes is the smallest gzip stream: a ten-byte header plus an eight-byte trailer (CRC-32
    // and input length), even for an empty body.
    ASSERT_GE(out.size(), 18u);
    const std::vector<unsigned char> header(out.begin(), out.begin() + 10);
    // In gzip header order: magic 0x1f 0x8b, method 8 (deflate), flags 0 (no name or comment
    // field), four zero bytes of modification time, extra flags 0, then OS byte 0xff.
    EXPECT_EQ(header, (std::vector<unsigned char>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff}));
}

TEST(GzipWriterTest, GivesTheSameBytesAsBoostsDefaultGzipFilter) {
    GzipWriter writer;
    // One writer serves every size in turn, so nothing left from a larger stream may reach a later
    // one; size 0 checks that empty input still gives a complete stream.
    for (const std::size_t size : {0u, 1u, 100u, 5000u, 70000u, 800000u}) {
        const std::string text = size == 0 ? std::string() : replyLikeText(size);
        EXPECT_EQ(compressed(writer, text), boostGzip(text)) << size;
    }
}

TEST(GzipWriterTest, RoundTripsEveryTextWhenReusedForSmallerAndLargerOnes) {
    GzipWriter writer;
    std::string out;
    // Sizes shrink and grow (300000, 20, 0, 1000000, 3) into one reused output string, so stale
    // bytes from a longer earlier result would break the round trip.
    for (const std::size_t size : {300000u, 20u, 0u, 1000000u, 3u}) {
        std::string text = replyLikeText(size).substr(0, size);
        // The size-3 case becomes a NUL, 0xff and a newline, showing that bytes are taken by
        // length, embedded NUL included.
        if (size == 3) text = std::string("\0\xff\n", 3);
        writer.compress(text.data(), text.size(), out);
        std::string back;
        gunzipString(out, back);
        EXPECT_EQ(back, text) << size;
    }
}

TEST(GzipWriterTest, GzipTextMatchesTheWriter) {
    const std::string text = replyLikeText(20000);
    GzipWriter writer;
    EXPECT_EQ(gzipText(text), compressed(writer, text));
}

// Replies below a quarter megabyte keep the single stream's bytes; larger ones may be deflated
// in pieces, and come back as the same text.
TEST(GzipWriterTest, ReplyBodyIsTheTextOrItsGzipStreamForEveryReplyInTurn) {
    // 1000000 and 5000000 give texts of 256 KiB or more, which are only round-tripped; 10, 200 and
    // 200000 stay below it and must match Boost byte for byte.
    for (const std::size_t size : {1000000u, 10u, 5000000u, 200u, 200000u}) {
        boost::property_tree::ptree reply;
        reply.put("status", "OK");
        reply.put("stats", replyLikeText(size));
        std::ostringstream expected;
        write_json_internal_tiny(expected, reply);
        // body starts with stale text, so each replyBody call must replace it whole, plain or
        // compressed.
        std::string body = "left over";
        replyBody(reply, false, body);
        EXPECT_EQ(body, expected.str()) << size;
        replyBody(reply, true, body);
        std::string back;
        gunzipString(body, back);
        EXPECT_EQ(back, expected.str()) << size;
        if (expected.str().size() < 256 * 1024) {
            EXPECT_EQ(body, boostGzip(expected.str())) << size;
        }
    }
}
