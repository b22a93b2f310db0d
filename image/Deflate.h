#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/HuffmanCodes.h"
#include "image/Lz77.h"

class BitWriter;

// How the compressor searches for matches. Every block is a dynamic-Huffman block with LZ77.
struct DeflateSettings {
    unsigned windowSize = 2048;  // a power of two; matches reach back at most windowSize - 1 bytes
    unsigned minMatch = 3;
    unsigned niceMatch = 128;  // a match this long ends the search at once
    bool lazyMatching = true;
};

// Appends the zlib stream (RFC 1950) of in[0, size) to out. Returns 0 or an error code; on an error
// the stream is left unfinished (no checksum).
unsigned pngZlibCompress(std::vector<uint8_t>& out, const uint8_t* in, std::size_t size,
                         const DeflateSettings& settings);

// Bytes of input per deflate block for an input of the given size.
std::size_t deflateBlockSize(std::size_t inputSize);

// Writes the LZ77 items with the two codes of their block.
void pngWriteLz77Symbols(BitWriter& writer, const Lz77Symbols& symbols, const HuffmanTree& literalLengthTree,
                         const HuffmanTree& distanceTree);
