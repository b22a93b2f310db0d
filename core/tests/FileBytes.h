#pragma once

// Whole files in and out, for the tests of every library and the end-to-end tests.

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole content of a file, "" when it cannot be read.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace testsupport
