#include <gtest/gtest.h>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <string>

#include "core/Gzip.h"
#include "jsonserver/GzipWriter.h"
#include "jsonserver/ParallelGzip.h"
#include "jsonserver/ReplyWorkers.h"

namespace {

// A reply-like text of `bytes` bytes: aircraft objects whose values vary as real ones do.
std::string replyLikeText(std::size_t bytes) {
    std::string text = "{\"flights\":[";
    for (unsigned i = 0; text.size() < bytes; ++i) {
        text += "{\"I\":\"" + std::to_string(0x400000 + i * 7919 % 65521) + "\",\"A\":" +
                std::to_string(i * 37 % 41000) + ",\"LA\":52." + std::to_string(i * 7717 % 99991) +
                ",\"CS\":\"KLM" + std::to_string(1000 + i % 9000) + "\"},";
    }
    text.resize(bytes);
    return text;
}

// Every byte value, in a pattern that repeats only now and then.
std::string binaryText(std::size_t bytes) {
    std::string text(bytes, '\0');
    uint32_t state = 12345;
    for (auto& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>((state >> 16) % 7 == 0 ? (state >> 8) : 'a' + (state >> 20) % 4);
    }
    return text;
}

// An inflater other than the server's own: Boost's gzip filter.
std::string boostGunzip(const std::string& compressed) {
    namespace io = boost::iostreams;
    std::string out;
    io::filtering_istream in;
    in.push(io::gzip_decompressor());
    in.push(io::array_source(compressed.data(), compressed.size()));
    io::copy(in, io::back_inserter(out));
    return out;
}

std::string singleStream(const std::string& text) {
    std::string out;
    GzipWriter().compress(text.data(), text.size(), out);
    return out;
}

}  // namespace

TEST(ParallelGzipTest, EveryTextComesBackWhole) {
    for (const std::size_t workers : {0u, 3u}) {
        ReplyWorkers pool(workers);
        ParallelGzip gzip;
        std::string out;
        // Sizes around the piece limits, then large ones; the compressor is reused throughout.
        for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 300000u, 1500000u, 20u}) {
            for (const std::string& text : {replyLikeText(size), binaryText(size)}) {
                gzip.compress(pool, text.data(), text.size(), out);
                std::string back;
                gunzipString(out, back);
                EXPECT_EQ(back, text) << workers << " " << size;
                EXPECT_EQ(boostGunzip(out), text) << workers << " " << size;
                // The header of the single stream: no name, no comment, time 0, unknown system.
                EXPECT_EQ(out.substr(0, 10), singleStream(text).substr(0, 10));
            }
        }
    }
}

TEST(ParallelGzipTest, OnePieceIsTheSingleStreamAndManyCostLittle) {
    ReplyWorkers pool(3);
    ParallelGzip gzip;
    std::string out;
    const std::string small = replyLikeText(60000);
    gzip.compress(pool, small.data(), small.size(), out);
    EXPECT_EQ(out, singleStream(small));

    // Each piece starts from the window before it, so the cuts hardly show in the size.
    const std::string large = replyLikeText(1200000);
    gzip.compress(pool, large.data(), large.size(), out);
    const std::size_t single = singleStream(large).size();
    EXPECT_LE(out.size(), single + single / 100);
}
