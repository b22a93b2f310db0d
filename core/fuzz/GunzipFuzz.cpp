// Any bytes must either decompress or throw, and the two entry points must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An odd first byte puts a valid gzip header in front, so that the inflater itself is reached.
    std::string input;
    if (size > 0 && (data[0] & 1) != 0) input.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    input.append(reinterpret_cast<const char*>(data), size);
    std::string text;
    bool textFailed = false;
    try {
        gunzipString(input, text);
    } catch (const std::exception&) {
        textFailed = true;
    }
    std::vector<char> buffer{'x'};
    bool bufferFailed = false;
    try {
        gunzipBuffer(std::vector<char>(input.begin(), input.end()), buffer);
    } catch (const std::exception&) {
        bufferFailed = true;
    }
    if (textFailed != bufferFailed) __builtin_trap();
    if (bufferFailed) {
        if (buffer.size() != 1) __builtin_trap();
    } else if (std::string(buffer.begin() + 1, buffer.end()) != text) {
        std::fprintf(stderr, "entry points disagree on %zu bytes\n", size);
        __builtin_trap();
    }
    return 0;
}
