#pragma once

// Whether this build runs under the address sanitizer. Its allocator keeps freed blocks in
// quarantine and pads every one, and instrumented code runs many times slower, so memory
// bounds and volumes that tests choose depend on it.

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
