/*
 * Stores RGBA colours in a 16-ary trie whose nodes sit in one vector and refer to each other by
 * index, with -1 marking an absent child or an unset index. The constructor creates the root. add
 * walks eight levels, creating nodes as needed, and stores the index at the last node; find walks
 * the same path and returns -1 at the first missing child.
 */
#include "image/ColorTree.h"

#include <algorithm>

namespace {

constexpr unsigned kLevels = 8;  // one per bit of an 8-bit sample

}  // namespace

ColorTree::ColorTree() {
    nodes_.emplace_back();
    std::fill(std::begin(nodes_[0].children), std::end(nodes_[0].children), -1);
    nodes_[0].index = -1;
}

unsigned ColorTree::branch(uint8_t r, uint8_t g, uint8_t b, uint8_t a, unsigned level) {
    const unsigned bit = kLevels - 1 - level;
    // Red gives the top bit of the child number: at level 0 the colour (255, 0, 0, 255) picks
    // child 0b1001, which is 9.
    return (((r >> bit) & 1u) << 3) | (((g >> bit) & 1u) << 2) | (((b >> bit) & 1u) << 1) | ((a >> bit) & 1u);
}

int ColorTree::find(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
    int32_t node = 0;
    for (unsigned level = 0; level < kLevels; ++level) {
        node = nodes_[node].children[branch(r, g, b, a, level)];
        if (node < 0) {
            return -1;
        }
    }
    return nodes_[node].index;
}

void ColorTree::add(uint8_t r, uint8_t g, uint8_t b, uint8_t a, int index) {
    int32_t node = 0;
    for (unsigned level = 0; level < kLevels; ++level) {
        const unsigned child = branch(r, g, b, a, level);
        if (nodes_[node].children[child] < 0) {
            Node fresh;
            std::fill(std::begin(fresh.children), std::end(fresh.children), -1);
            fresh.index = -1;
            nodes_.push_back(fresh);
            nodes_[node].children[child] = static_cast<int32_t>(nodes_.size() - 1);
        }
        node = nodes_[node].children[child];
    }
    nodes_[node].index = index;
}
