#pragma once

#include <cstddef>
#include <vector>

// Reserves room for `needed` elements. A need close to the current capacity grows the buffer by half
// again, so a stream of small appends reallocates rarely; a large jump is met exactly, without overshoot.
template <typename T>
void reserveGrowing(std::vector<T>& buffer, std::size_t needed) {
    const std::size_t capacity = buffer.capacity();
    if (needed <= capacity) {
        return;
    }
    buffer.reserve(needed <= capacity * 2 ? needed / 2 * 3 + needed % 2 : needed);
}
