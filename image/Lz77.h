#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Match-finder tables of one zlib stream, shared by all its blocks so that matches reach back across
// block boundaries. Positions are kept modulo the window.
struct MatchFinderState {
    explicit MatchFinderState(unsigned windowSize);

    std::vector<int32_t> head;     // latest window position per 16-bit hash, -1 when none
    std::vector<uint16_t> chain;   // previous window position with the same hash (itself: end of chain)
    std::vector<int32_t> val;      // hash stored at each window position
    std::vector<uint16_t> zeros;   // length of the run of zero bytes starting at each window position
    std::vector<int32_t> headz;    // latest window position per zero-run length 0..258
    std::vector<uint16_t> chainz;  // previous window position with the same zero-run length
};

// LZ77 output items: a literal is one value 0..255; a match is four values: length code (257..285),
// length extra value, distance code (0..29), distance extra value.
using Lz77Symbols = std::vector<uint32_t>;

// Appends the LZ77 items for in[start, end) to symbols. Matches never reach back further than
// windowSize - 1 bytes (windowSize a power of two, at most 32768). Returns 0 or an error code.
unsigned pngEncodeLz77(Lz77Symbols& symbols, MatchFinderState& state, const uint8_t* in, std::size_t start,
                       std::size_t end, unsigned windowSize, unsigned minMatch, unsigned niceMatch,
                       bool lazyMatching);

// The code and extra value of a match length (3..258) or distance (1..32768).
unsigned lengthCodeIndex(unsigned length);
unsigned distanceCodeIndex(unsigned distance);
