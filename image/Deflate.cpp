/*
 * Compresses a byte buffer into a zlib stream built only of dynamic-Huffman deflate blocks.
 * pngZlibCompress writes the two-byte header, cuts the input into blocks sized by deflateBlockSize
 * and hands each one to a single DynamicBlockWriter, then appends the Adler-32 of the whole input.
 * For each block the writer runs LZ77 into a symbol list, counts how often each symbol occurs, and
 * builds length-limited literal/length, distance and code-length codes. It then writes the header
 * with run-length-coded code lengths, the symbols, and the end-of-block code. All blocks share one
 * match finder and one BitWriter, so blocks must be written in order.
 */
#include "image/Deflate.h"

#include <algorithm>
#include <array>
#include <new>

#include "image/Adler32.h"
#include "image/BitWriter.h"
#include "image/DeflateTables.h"
#include "image/GrowableBuffer.h"
#include "image/PngErrors.h"

namespace {

// Block size: an eighth of the input, so large images still get a few code tables that follow their
// content, but never so small that the tables' own cost dominates or so large that they go stale.
constexpr std::size_t kMinBlockSize = 65536;
constexpr std::size_t kMaxBlockSize = 262144;

constexpr uint8_t kZlibMethodByte = 0x78;  // deflate, 32 KiB window
constexpr uint8_t kZlibFlagByte = 0x01;    // no dictionary, check bits valid

constexpr unsigned kRepeatPrevious = 16;   // 3..6 copies of the previous length, 2 extra bits
constexpr unsigned kRepeatZeroShort = 17;  // 3..10 zeros, 3 extra bits
constexpr unsigned kRepeatZeroLong = 18;   // 11..138 zeros, 7 extra bits
constexpr unsigned kMaxZeroRepeat = 138;

// One item of the code-length sequence: a length from 0 to 15 or a repeat symbol, together with
// the value of its extra bits.
struct CodeLengthItem {
    uint8_t symbol;
    uint8_t extra;
};

// Run-length codes the code lengths of both trees as one sequence.
std::vector<CodeLengthItem> runLengthCode(const std::vector<uint32_t>& lengths) {
    std::vector<CodeLengthItem> items;
    items.reserve(lengths.size());
    const std::size_t n = lengths.size();
    std::size_t i = 0;
    while (i < n) {
        const uint32_t value = lengths[i];
        std::size_t repeats = 0;
        // repeats counts the equal values that follow position i, not the value at i itself.
        while (i + 1 + repeats < n && lengths[i + 1 + repeats] == value) {
            ++repeats;
        }
        // A run of three or more zeros becomes one repeat symbol: 7 zeros give 17 with extra 4,
        // and 150 zeros give 18 with extra 127 for 138 of them, while the remaining 12 start the
        // next round.
        if (value == 0 && repeats >= 2) {
            const std::size_t run = repeats + 1;
            if (run <= 10) {
                items.push_back({kRepeatZeroShort, static_cast<uint8_t>(run - 3)});
                i += run;
            } else {
                const std::size_t taken = std::min(run, std::size_t{kMaxZeroRepeat});
                items.push_back({kRepeatZeroLong, static_cast<uint8_t>(taken - 11)});
                i += taken;
            }
        } else if (value != 0 && repeats >= 3) {
            // A nonzero length is written once and symbol 16 then copies it: ten 5s (repeats 9)
            // give 5, then 16 with extra 3 for six copies, then 16 with extra 0 for the last
            // three.
            items.push_back({static_cast<uint8_t>(value), 0});
            ++i;
            for (std::size_t k = 0; k < repeats / 6; ++k) {
                items.push_back({kRepeatPrevious, 3});
                i += 6;
            }
            // A remainder below three is cheaper as plain lengths, written by the next rounds.
            const std::size_t rest = repeats % 6;
            if (rest >= 3) {
                items.push_back({kRepeatPrevious, static_cast<uint8_t>(rest - 3)});
                i += rest;
            }
        } else {
            items.push_back({static_cast<uint8_t>(value), 0});
            ++i;
        }
    }
    return items;
}

unsigned extraBitsOfCodeLengthSymbol(unsigned symbol) {
    switch (symbol) {
        case kRepeatPrevious:
            return 2;
        case kRepeatZeroShort:
            return 3;
        case kRepeatZeroLong:
            return 7;
        default:
            return 0;
    }
}

// One dynamic block over in[start, end).
class DynamicBlockWriter {
  public:
    DynamicBlockWriter(BitWriter& writer, MatchFinderState& matchFinder, const DeflateSettings& settings)
        : writer_(writer), matchFinder_(matchFinder), settings_(settings) {}

    unsigned write(const uint8_t* in, std::size_t start, std::size_t end, bool final) {
        symbols_.clear();
        unsigned error = pngEncodeLz77(symbols_, matchFinder_, in, start, end, settings_.windowSize,
                                       settings_.minMatch, settings_.niceMatch, settings_.lazyMatching);
        if (error != 0) {
            return error;
        }
        std::array<unsigned, kNumLiteralLengthCodes> literalLengthCounts{};
        std::array<unsigned, kNumDistanceCodes> distanceCounts{};
        // The symbol list holds one entry per literal and four per match (length code, length
        // extra, distance code, distance extra), so a match moves i on by four in total.
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            const uint32_t symbol = symbols_[i];
            ++literalLengthCounts[symbol];
            if (symbol > kEndOfBlock) {
                ++distanceCounts[symbols_[i + 2]];
                i += 3;
            }
        }
        // End of block is written exactly once per block, so it is given count 1, which guarantees
        // it a code.
        literalLengthCounts[kEndOfBlock] = 1;

        // A minimum of 257 symbols keeps hlit at 257 or more, as its 5-bit field stores hlit -
        // 257; the distance code keeps at least two symbols.
        error = pngHuffmanFromFrequencies(literalLengthTree_, literalLengthCounts.data(), kFirstLengthCode,
                                          kNumLiteralLengthCodes, kMaxCodeLength);
        if (error == 0) {
            error = pngHuffmanFromFrequencies(distanceTree_, distanceCounts.data(), 2, kNumDistanceCodes,
                                              kMaxCodeLength);
        }
        if (error != 0) {
            return error;
        }
        const unsigned hlit = std::min(literalLengthTree_.numCodes, kNumLiteralLengthCodes);
        const unsigned hdist = std::min(distanceTree_.numCodes, kNumDistanceCodes);

        // Both sets of lengths are run-length coded as one sequence, so a run of zeros may carry
        // on from the literal/length lengths into the distance lengths.
        std::vector<uint32_t> allLengths(literalLengthTree_.lengths.begin(),
                                         literalLengthTree_.lengths.begin() + hlit);
        allLengths.insert(allLengths.end(), distanceTree_.lengths.begin(),
                          distanceTree_.lengths.begin() + hdist);
        const std::vector<CodeLengthItem> items = runLengthCode(allLengths);

        std::array<unsigned, kNumCodeLengthCodes> codeLengthCounts{};
        for (const CodeLengthItem& item : items) {
            ++codeLengthCounts[item.symbol];
        }
        // The 19 code-length symbols get codes of at most 7 bits, which the header stores in 3-bit
        // fields.
        error = pngHuffmanFromFrequencies(codeLengthTree_, codeLengthCounts.data(), kNumCodeLengthCodes,
                                          kNumCodeLengthCodes, kMaxCodeLengthCodeLength);
        if (error != 0) {
            return error;
        }
        unsigned hclen = kNumCodeLengthCodes;
        // Entries at the end of the storage order that have length zero are dropped, but four must
        // remain because the field holds hclen - 4.
        while (hclen > 4 && codeLengthTree_.lengths[kCodeLengthOrder[hclen - 1]] == 0) {
            --hclen;
        }

        // Header fields are written least significant bit first; BTYPE 2 marks dynamic codes.
        writer_.pngWriteBits(final ? 1 : 0, 1);
        writer_.pngWriteBits(2, 2);  // dynamic Huffman codes
        writer_.pngWriteBits(hlit - 257, 5);
        writer_.pngWriteBits(hdist - 1, 5);
        writer_.pngWriteBits(hclen - 4, 4);
        for (unsigned i = 0; i < hclen; ++i) {
            writer_.pngWriteBits(codeLengthTree_.lengths[kCodeLengthOrder[i]], 3);
        }
        for (const CodeLengthItem& item : items) {
            // Huffman codes are stored most significant bit first, the reverse of every other
            // field, hence the reversed write.
            writer_.pngWriteBitsReversed(codeLengthTree_.codes[item.symbol],
                                         codeLengthTree_.lengths[item.symbol]);
            const unsigned extraBits = extraBitsOfCodeLengthSymbol(item.symbol);
            if (extraBits > 0) {
                writer_.pngWriteBits(item.extra, extraBits);
            }
        }
        pngWriteLz77Symbols(writer_, symbols_, literalLengthTree_, distanceTree_);
        writer_.pngWriteBitsReversed(literalLengthTree_.codes[kEndOfBlock],
                                     literalLengthTree_.lengths[kEndOfBlock]);
        return 0;
    }

  private:
    BitWriter& writer_;
    MatchFinderState& matchFinder_;
    const DeflateSettings& settings_;
    Lz77Symbols symbols_;
    HuffmanTree literalLengthTree_;
    HuffmanTree distanceTree_;
    HuffmanTree codeLengthTree_;
};

}  // namespace

std::size_t deflateBlockSize(std::size_t inputSize) {
    // One eighth of the input plus 8, then clamped: 100000 bytes give 65536, 1 MiB gives 131080,
    // and 4 MiB gives 262144.
    return std::clamp(inputSize / 8 + 8, kMinBlockSize, kMaxBlockSize);
}

void pngWriteLz77Symbols(BitWriter& writer, const Lz77Symbols& symbols, const HuffmanTree& literalLengthTree,
                         const HuffmanTree& distanceTree) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const uint32_t symbol = symbols[i];
        writer.pngWriteBitsReversed(literalLengthTree.codes[symbol], literalLengthTree.lengths[symbol]);
        // Codes above end of block are length codes; in the list each one is followed by its
        // length extra bits, its distance code and its distance extra bits.
        if (symbol > kEndOfBlock) {
            const uint32_t lengthExtra = symbols[i + 1];
            const uint32_t distanceCode = symbols[i + 2];
            const uint32_t distanceExtra = symbols[i + 3];
            // The extra-bit count is indexed by the length code minus 257, so code 285 (length
            // 258) has none.
            writer.pngWriteBits(lengthExtra, kLengthExtraBits[symbol - kFirstLengthCode]);
            writer.pngWriteBitsReversed(distanceTree.codes[distanceCode], distanceTree.lengths[distanceCode]);
            writer.pngWriteBits(distanceExtra, kDistanceExtraBits[distanceCode]);
            i += 3;
        }
    }
}

unsigned pngZlibCompress(std::vector<uint8_t>& out, const uint8_t* in, std::size_t size,
                         const DeflateSettings& settings) {
    try {
        reserveGrowing(out, out.size() + 2);
        out.push_back(kZlibMethodByte);
        out.push_back(kZlibFlagByte);

        MatchFinderState matchFinder(settings.windowSize);
        BitWriter writer(out);
        DynamicBlockWriter blockWriter(writer, matchFinder, settings);
        const std::size_t blockSize = deflateBlockSize(size);
        // numBlocks is at least 1, so an empty input still produces one final block covering no
        // bytes.
        const std::size_t numBlocks = std::max<std::size_t>(1, (size + blockSize - 1) / blockSize);
        for (std::size_t block = 0; block < numBlocks; ++block) {
            const std::size_t start = block * blockSize;
            const std::size_t end = std::min(start + blockSize, size);
            // Only the last block sets BFINAL.
            const unsigned error = blockWriter.write(in, start, end, block + 1 == numBlocks);
            if (error != 0) {
                // The flush still writes out the bits already written, so out keeps the header and
                // the unfinished block data.
                writer.flush();
                return error;
            }
        }
        writer.flush();

        // The Adler-32 of the uncompressed input goes last, most significant byte first.
        const uint32_t checksum = adler32Checksum(in, size);
        reserveGrowing(out, out.size() + 4);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(checksum >> shift));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        // A bad_alloc thrown anywhere inside the try becomes this error code, with out holding
        // whatever had been appended up to that point.
        return kPngErrorAllocationFailed;
    }
}
