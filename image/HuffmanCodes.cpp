/*
 * Builds length-limited canonical Huffman codes from symbol frequencies. pngHuffmanFromFrequencies
 * trims trailing unused symbols and gives two symbols length 1 when at most one symbol is used.
 * Otherwise it sorts the used symbols by weight and runs a boundary package-merge, which adds one
 * to a leaf's length for each list in which the final chain takes that leaf.
 * pngHuffmanCodesFromLengths then assigns canonical codes, which rise with symbol number within
 * each length.
 */
#include "image/HuffmanCodes.h"

#include <algorithm>
#include <new>

#include "image/PngErrors.h"

namespace {

struct Leaf {
    std::size_t weight;
    unsigned symbol;
};

// Boundary package-merge over maxLength lists. Every list keeps only its two lookahead chains; nodes
// come from a small pool that is swept for unreachable nodes whenever it runs dry.
class PackageMerge {
  public:
    PackageMerge(const std::vector<Leaf>& leaves, unsigned maxLength)
        : leaves_(leaves), lists_(maxLength), leafCount_(static_cast<unsigned>(leaves.size())) {
        // The pool holds 2 × maxLength × (maxLength + 1) nodes, which is 480 for 15 lists; free
        // indexes are pushed highest first, so the lowest is handed out first.
        pool_.resize(2 * std::size_t{maxLength} * (maxLength + 1));
        for (std::size_t i = pool_.size(); i-- > 0;) {
            freeNodes_.push_back(static_cast<int>(i));
        }
        // Every list starts with the two lightest leaves as its lookahead chains, so at least two
        // leaves are required.
        const int first = makeNode(leaves_[0].weight, 1, kNone);
        const int second = makeNode(leaves_[1].weight, 2, kNone);
        chains0_.assign(lists_, first);
        chains1_.assign(lists_, second);
    }

    // Adds one to the length of every leaf counted by the final chain of the last list.
    void run(std::vector<uint32_t>& lengths) {
        // n leaves need 2n - 2 lookahead chains in the last list; two exist from the start, so the
        // loop makes 2n - 4 steps.
        const std::size_t lookaheads = 2 * std::size_t{leafCount_} - 2;
        for (std::size_t num = 2; num < lookaheads; ++num) {
            step(lists_ - 1, num);
        }
        // Leaves are sorted by weight, so a node that counts k leaves means the k lightest: with
        // counts 4, 3 and 2 along the chain, the two lightest leaves gain 3, the third gains 2 and
        // the fourth gains 1.
        for (int node = chains1_[lists_ - 1]; node != kNone; node = pool_[node].tail) {
            for (unsigned i = 0; i < pool_[node].count; ++i) {
                ++lengths[leaves_[i].symbol];
            }
        }
    }

  private:
    static constexpr int kNone = -1;

    struct Node {
        std::size_t weight;
        unsigned count;  // leaves taken in this list up to here
        int tail;        // the chain continues in the list below
        bool reachable;
    };

    int makeNode(std::size_t weight, unsigned count, int tail) {
        if (freeNodes_.empty()) {
            sweep();
        }
        int index;
        if (freeNodes_.empty()) {
            // Cannot happen with the pool size above; growing keeps it safe should it ever.
            pool_.push_back(Node{});
            index = static_cast<int>(pool_.size() - 1);
        } else {
            index = freeNodes_.back();
            freeNodes_.pop_back();
        }
        pool_[index] = Node{weight, count, tail, false};
        return index;
    }

    // Runs only when the free list is empty, so pushing every unreachable node cannot list any
    // node twice.
    void sweep() {
        for (Node& node : pool_) {
            node.reachable = false;
        }
        for (unsigned c = 0; c < lists_; ++c) {
            for (int node = chains0_[c]; node != kNone; node = pool_[node].tail) {
                pool_[node].reachable = true;
            }
            for (int node = chains1_[c]; node != kNone; node = pool_[node].tail) {
                pool_[node].reachable = true;
            }
        }
        for (std::size_t i = pool_.size(); i-- > 0;) {
            if (!pool_[i].reachable) {
                freeNodes_.push_back(static_cast<int>(i));
            }
        }
    }

    void step(unsigned c, std::size_t num) {
        // last is how many leaves this list's newest chain has taken, so leaves_[last] is the next
        // leaf it has not yet used.
        const unsigned last = pool_[chains1_[c]].count;
        if (c == 0) {
            if (last < leafCount_) {
                // Shifting the lookahead before makeNode keeps that node reachable if makeNode has
                // to sweep.
                chains0_[0] = chains1_[0];
                chains1_[0] = makeNode(leaves_[last].weight, last + 1, kNone);
            }
            return;
        }
        // The package weighs the two lookaheads of the list below together.
        const std::size_t sum = pool_[chains0_[c - 1]].weight + pool_[chains1_[c - 1]].weight;
        chains0_[c] = chains1_[c];
        // The next leaf wins only when it is strictly lighter than the package; on a tie the
        // package is taken.
        if (last < leafCount_ && sum > leaves_[last].weight) {
            chains1_[c] = makeNode(leaves_[last].weight, last + 1, pool_[chains1_[c]].tail);
            return;
        }
        // Taking the package links this chain to the list below and uses up both of that list's
        // lookaheads, so two recursive steps refill it.
        chains1_[c] = makeNode(sum, last, chains1_[c - 1]);
        // Only the last list's chain is read at the end, so its final lookahead needs no refill below.
        if (num + 1 < 2 * std::size_t{leafCount_} - 2) {
            step(c - 1, num);
            step(c - 1, num);
        }
    }

    const std::vector<Leaf>& leaves_;
    const unsigned lists_;
    const unsigned leafCount_;
    std::vector<Node> pool_;
    std::vector<int> freeNodes_;
    std::vector<int> chains0_;
    std::vector<int> chains1_;
};

}  // namespace

void pngHuffmanCodesFromLengths(HuffmanTree& tree) {
    // Every length must be at most maxBitLength, because lengths index these arrays.
    std::vector<uint32_t> lengthCount(tree.maxBitLength + 1, 0);
    std::vector<uint32_t> nextCode(tree.maxBitLength + 1, 0);
    for (unsigned s = 0; s < tree.numCodes; ++s) {
        ++lengthCount[tree.lengths[s]];
    }
    // Unused symbols have length 0 and must not shift the codes of any real length.
    lengthCount[0] = 0;
    for (unsigned bits = 1; bits <= tree.maxBitLength; ++bits) {
        // Canonical start codes: lengths {2, 1, 3, 3} give start 0 for length 1, 2 for length 2
        // and 6 for length 3, so the four symbols get 10, 0, 110 and 111.
        nextCode[bits] = (nextCode[bits - 1] + lengthCount[bits - 1]) << 1;
    }
    tree.codes.assign(tree.numCodes, 0);
    for (unsigned s = 0; s < tree.numCodes; ++s) {
        if (tree.lengths[s] != 0) {
            tree.codes[s] = nextCode[tree.lengths[s]]++;
        }
    }
}

unsigned pngHuffmanFromFrequencies(HuffmanTree& tree, const unsigned* frequencies, std::size_t minSymbols,
                                   std::size_t numSymbols, unsigned maxLength) {
    try {
        // Two symbols at least: a lone code still needs a partner of length 1.
        const std::size_t keep = std::max<std::size_t>(minSymbols, 2);
        // Trailing zero-frequency symbols are cut, but never below minSymbols or two: if every
        // distance count is zero, two codes remain, symbols 0 and 1, each of length 1.
        std::size_t used = std::max<std::size_t>(numSymbols, 2);
        while (used > keep && (used > numSymbols || frequencies[used - 1] == 0)) {
            --used;
        }
        tree.numCodes = static_cast<unsigned>(used);
        tree.maxBitLength = maxLength;
        tree.lengths.assign(used, 0);

        std::vector<Leaf> leaves;
        leaves.reserve(used);
        for (std::size_t s = 0; s < std::min(used, numSymbols); ++s) {
            if (frequencies[s] > 0) {
                leaves.push_back(Leaf{frequencies[s], static_cast<unsigned>(s)});
            }
        }
        if (leaves.empty()) {
            tree.lengths[0] = 1;
            tree.lengths[1] = 1;
        } else if (leaves.size() == 1) {
            const unsigned only = leaves[0].symbol;
            tree.lengths[only] = 1;
            tree.lengths[only == 0 ? 1 : 0] = 1;
        } else {
            // A stable sort keeps equal weights in symbol order, so ties always resolve the same
            // way.
            std::stable_sort(leaves.begin(), leaves.end(),
                             [](const Leaf& a, const Leaf& b) { return a.weight < b.weight; });
            PackageMerge(leaves, maxLength).run(tree.lengths);
        }
        pngHuffmanCodesFromLengths(tree);
        return 0;
    } catch (const std::bad_alloc&) {
        return kPngErrorAllocationFailed;
    }
}
