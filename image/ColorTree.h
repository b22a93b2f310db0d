#pragma once

#include <cstdint>
#include <vector>

// Set of RGBA colours with an index each: a 16-ary tree, one level per bit plane from the most
// significant, branching on one bit of each of red, green, blue and alpha. Look-up costs eight steps
// whatever the number of colours.
class ColorTree {
  public:
    ColorTree();

    // The colour's index, or -1 when it is not in the tree.
    int find(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;
    void add(uint8_t r, uint8_t g, uint8_t b, uint8_t a, int index);

  private:
    struct Node {
        int32_t children[16];
        int32_t index;
    };
    static unsigned branch(uint8_t r, uint8_t g, uint8_t b, uint8_t a, unsigned level);

    std::vector<Node> nodes_;
};
