#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One deflate Huffman code: a length and a canonical code per symbol; numCodes symbols are in use
// (trailing unused symbols beyond the caller's minimum are dropped).
struct HuffmanTree {
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> codes;
    unsigned numCodes = 0;
    unsigned maxBitLength = 0;
};

// Code lengths of at most maxLength bits that minimise the coded size of the given symbol frequencies
// (boundary package-merge), then the canonical codes. At least minSymbols of the numSymbols are kept;
// fewer than two used symbols still give two codes of length 1, as decoders expect a complete code.
// maxLength must allow every symbol a code (2^maxLength >= numSymbols). Returns 0 or an error code.
unsigned pngHuffmanFromFrequencies(HuffmanTree& tree, const unsigned* frequencies, std::size_t minSymbols,
                                   std::size_t numSymbols, unsigned maxLength);

// Canonical codes for tree.lengths (RFC 1951 section 3.2.2).
void pngHuffmanCodesFromLengths(HuffmanTree& tree);
