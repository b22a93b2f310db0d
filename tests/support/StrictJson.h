#pragma once

#include <string>

namespace testsupport {

// True when `text` is exactly one JSON value (RFC 8259) with optional white space around it:
// no bare words, no numbers outside the JSON grammar, no raw control characters in strings,
// no trailing commas. On failure `error` says where.
bool isStrictJson(const std::string& text, std::string* error = nullptr);

}  // namespace testsupport
