#pragma once

// Compressed bodies the way outside services send them, for the clients' tests and benchmarks.

#include <string>

namespace standin {

// windowBits as zlib takes them: 15 + 16 a gzip member, 15 a zlib stream, -15 raw deflate.
std::string deflated(const std::string& data, int windowBits);

inline std::string gzipped(const std::string& data) {
    return deflated(data, 15 + 16);
}
inline std::string zlibbed(const std::string& data) {
    return deflated(data, 15);
}
inline std::string rawDeflated(const std::string& data) {
    return deflated(data, -15);
}

}  // namespace standin
