/*
 * Builds request fragments: a single chunk framed with its hex size and closing zero chunk, and
 * numbered filler header lines.
 */
#include "jsonserver/tests/support/RequestText.h"

#include <cstdio>

namespace testsupport {

std::string chunked(const std::string& data) {
    char size[16];
    // Chunk sizes are uppercase hex: 26 bytes give "1A".
    std::snprintf(size, sizeof size, "%zX", data.size());
    return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
}

std::string fillerHeaders(int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    return lines;
}

}  // namespace testsupport
