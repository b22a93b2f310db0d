/*
 * Turns a byte range into deflate LZ77 items. Each position is hashed on its next three bytes and
 * on the length of the zero run it starts. It is then entered into the hash chain and the zero-run
 * chain of MatchFinderState, and those chains are walked back for the longest earlier match. The
 * state is indexed by position modulo the window, so consecutive ranges of one buffer fed with the
 * same state can match into earlier ranges. With lazy matching, a short match is held for one
 * position and dropped if the next position finds one at least two bytes longer.
 */
#include "image/Lz77.h"

#include <algorithm>
#include <new>

#include "image/DeflateTables.h"
#include "image/GrowableBuffer.h"
#include "image/PngErrors.h"

namespace {

constexpr std::size_t kHashEntries = 65536;  // every value of the 16-bit hash
constexpr unsigned kLazyLimit =
    64;  // a match longer than this is taken at once, not weighed against the next
constexpr unsigned kChainLimitDivisor =
    8;  // chain steps per position: an eighth of the window bounds the work

// Hash of the three bytes at pos; near the end, of the bytes that remain. Zero for any run of zeros.
unsigned hashAt(const uint8_t* in, std::size_t end, std::size_t pos) {
    // With three bytes the shifts 0, 4 and 8 keep the value below 2^16, so it always indexes head;
    // e.g. bytes 1, 2, 3 give 1 ^ 32 ^ 768 = 801.
    if (pos + 2 < end) {
        return in[pos] ^ (unsigned{in[pos + 1]} << 4) ^ (unsigned{in[pos + 2]} << 8);
    }
    // With fewer than three bytes left, each byte is shifted by a whole byte, at most 8 bits here,
    // so the value also stays below 2^16.
    unsigned h = 0;
    for (std::size_t i = 0; pos + i < end; ++i) {
        h ^= unsigned{in[pos + i]} << (8 * i);
    }
    return h;
}

unsigned countZeros(const uint8_t* in, std::size_t end, std::size_t pos) {
    // The count stops at the longest match length, so it stays within the range of headz.
    const std::size_t limit = std::min(end, pos + kMaxMatchLength);
    std::size_t p = pos;
    while (p < limit && in[p] == 0) {
        ++p;
    }
    return static_cast<unsigned>(p - pos);
}

// The zero run at pos, derived from the run at pos - 1 where possible.
unsigned nextZeroRun(const uint8_t* in, std::size_t end, std::size_t pos, unsigned hash, unsigned numZeros) {
    // A nonzero hash means the bytes are not all zero, so no run of three or more starts here; a
    // zero hash can also come from other bytes, which the count then settles.
    if (hash != 0) {
        return 0;
    }
    if (numZeros == 0) {
        return countZeros(in, end, pos);
    }
    // The run at pos - 1 covered numZeros bytes, and the run here is one shorter unless the byte
    // at its old end is still zero, which happens when the earlier count was capped. E.g. zeros at
    // pos - 1 .. pos + 3 give 5, and in[pos + 4] != 0 gives 4 here.
    if (pos + numZeros > end || in[pos + numZeros - 1] != 0) {
        return numZeros - 1;
    }
    return numZeros;
}

// When the hash or run length has no head yet, the chain entry keeps what it held, in a fresh
// state the position itself.
void updateChains(MatchFinderState& state, std::size_t wpos, unsigned hash, unsigned numZeros) {
    state.val[wpos] = static_cast<int32_t>(hash);
    if (state.head[hash] != -1) {
        state.chain[wpos] = static_cast<uint16_t>(state.head[hash]);
    }
    state.head[hash] = static_cast<int32_t>(wpos);
    state.zeros[wpos] = static_cast<uint16_t>(numZeros);
    if (state.headz[numZeros] != -1) {
        state.chainz[wpos] = static_cast<uint16_t>(state.headz[numZeros]);
    }
    state.headz[numZeros] = static_cast<int32_t>(wpos);
}

void pushLiteral(Lz77Symbols& symbols, uint8_t literal) {
    reserveGrowing(symbols, symbols.size() + 1);
    symbols.push_back(literal);
}

// The code is the last table base not above the value, and the extra value is the remainder above
// that base.
void pushMatch(Lz77Symbols& symbols, unsigned length, unsigned distance) {
    const unsigned lengthIndex = lengthCodeIndex(length);
    const unsigned distanceIndex = distanceCodeIndex(distance);
    reserveGrowing(symbols, symbols.size() + 4);
    symbols.push_back(kFirstLengthCode + lengthIndex);
    symbols.push_back(length - kLengthBase[lengthIndex]);
    symbols.push_back(distanceIndex);
    symbols.push_back(distance - kDistanceBase[distanceIndex]);
}

}  // namespace

// Each chain entry starts at its own position, the end mark the search tests with hashpos ==
// chain[hashpos].
MatchFinderState::MatchFinderState(unsigned windowSize)
    : head(kHashEntries, -1),
      chain(windowSize),
      val(windowSize, -1),
      zeros(windowSize, 0),
      headz(kMaxMatchLength + 1, -1),
      chainz(windowSize) {
    for (unsigned i = 0; i < windowSize; ++i) {
        chain[i] = static_cast<uint16_t>(i);
        chainz[i] = static_cast<uint16_t>(i);
    }
}

unsigned lengthCodeIndex(unsigned length) {
    // upper_bound finds the first base above the value, and one step back gives the last base not
    // above it; with bases 11 and 13 in the table, length 12 lands on 11 with extra value 1.
    const auto it = std::upper_bound(kLengthBase.begin(), kLengthBase.end(), length);
    return static_cast<unsigned>(it - kLengthBase.begin()) - 1;
}

unsigned distanceCodeIndex(unsigned distance) {
    const auto it = std::upper_bound(kDistanceBase.begin(), kDistanceBase.end(), distance);
    return static_cast<unsigned>(it - kDistanceBase.begin()) - 1;
}

unsigned pngEncodeLz77(Lz77Symbols& symbols, MatchFinderState& state, const uint8_t* in, std::size_t start,
                       std::size_t end, unsigned windowSize, unsigned minMatch, unsigned niceMatch,
                       bool lazyMatching) {
    try {
        // The mask reduces positions modulo the window only for a power-of-two windowSize; 32768
        // gives mask 32767 and a chainLimit of 4096 steps.
        const std::size_t windowMask = windowSize - 1;
        const unsigned chainLimit = std::max(1u, windowSize / kChainLimitDivisor);
        const unsigned niceLength = std::min(niceMatch, kMaxMatchLength);
        const unsigned shortestMatch = std::max(minMatch, kMinMatchLength);

        unsigned numZeros = 0;
        bool pending = false;
        unsigned pendingLength = 0;
        unsigned pendingOffset = 0;

        for (std::size_t pos = start; pos < end; ++pos) {
            std::size_t wpos = pos & windowMask;
            unsigned hash = hashAt(in, end, pos);
            numZeros = nextZeroRun(in, end, pos, hash, numZeros);
            // The position is entered before the search, so chain[wpos] already leads to the
            // previous position with this hash.
            updateChains(state, wpos, hash, numZeros);

            // Walk the chain from the nearest candidate outwards; distances only grow along it.
            unsigned length = 0;
            unsigned offset = 0;
            std::size_t hashpos = state.chain[wpos];
            const uint8_t* const matchLimit = in + std::min(end, pos + kMaxMatchLength);
            std::size_t previousDistance = 0;
            for (unsigned steps = 0; steps < chainLimit; ++steps) {
                // Window positions wrap: hashpos 32760 seen from wpos 5 in a 32768 window is 13
                // bytes back.
                const std::size_t distance = hashpos <= wpos ? wpos - hashpos : wpos - hashpos + windowSize;
                // A distance below the previous one means the chain reached a slot since reused by
                // a newer position; one above pos would reach before in[0].
                if (distance < previousDistance || distance > pos) {
                    break;
                }
                previousDistance = distance;
                if (distance > 0) {
                    const uint8_t* fore = in + pos;
                    const uint8_t* back = fore - distance;
                    if (numZeros >= 3) {
                        // Both sides start with known zero runs: no need to compare those bytes.
                        const unsigned skip = std::min<unsigned>(state.zeros[hashpos], numZeros);
                        fore += skip;
                        back += skip;
                    }
                    // back may run into the bytes being matched, so a match can overlap itself;
                    // matchLimit caps the match at the end of input and at the longest match
                    // length.
                    while (fore != matchLimit && *back == *fore) {
                        ++back;
                        ++fore;
                    }
                    const unsigned current = static_cast<unsigned>(fore - (in + pos));
                    if (current > length) {
                        length = current;
                        offset = static_cast<unsigned>(distance);
                        if (length >= niceLength) {
                            break;
                        }
                    }
                }
                if (hashpos == state.chain[hashpos]) {
                    break;
                }
                // Once the match runs past the zero run, only a candidate with exactly this run
                // length can go further, because a shorter or longer run differs within the first
                // numZeros + 1 bytes. The zero-run chain visits just those candidates.
                if (numZeros >= 3 && length > numZeros) {
                    hashpos = state.chainz[hashpos];
                    if (state.zeros[hashpos] != numZeros) {
                        break;
                    }
                } else {
                    hashpos = state.chain[hashpos];
                    // A stored hash other than this one means the slot now holds another position,
                    // so the chain ends there.
                    if (state.val[hashpos] != static_cast<int32_t>(hash)) {
                        break;
                    }
                }
            }

            if (lazyMatching) {
                if (!pending && length >= kMinMatchLength && length <= kLazyLimit &&
                    length < kMaxMatchLength) {
                    pending = true;
                    pendingLength = length;
                    pendingOffset = offset;
                    continue;
                }
                if (pending) {
                    pending = false;
                    // E.g. a held match of 5 gives way only to a match of 7 or more; the held byte
                    // then goes out as a literal and the current match is judged below.
                    if (length > pendingLength + 1) {
                        pushLiteral(symbols, in[pos - 1]);
                    } else {
                        // Take the match found one byte earlier. This position's chain entries are
                        // made again below; clearing the heads keeps them from pointing at themselves.
                        length = pendingLength;
                        offset = pendingOffset;
                        state.head[hash] = -1;
                        state.headz[numZeros] = -1;
                        --pos;
                    }
                }
            }

            // When minMatch is above kMinMatchLength, shorter matches still go out as literals.
            if (length < shortestMatch) {
                pushLiteral(symbols, in[pos]);
                continue;
            }
            pushMatch(symbols, length, offset);
            // The bytes the match covers are entered into the chains but not searched, so later
            // positions can match against them.
            for (unsigned i = 1; i < length; ++i) {
                ++pos;
                wpos = pos & windowMask;
                hash = hashAt(in, end, pos);
                numZeros = nextZeroRun(in, end, pos, hash, numZeros);
                updateChains(state, wpos, hash, numZeros);
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return kPngErrorAllocationFailed;
    }
}
