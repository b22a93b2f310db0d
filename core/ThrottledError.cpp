#include "core/ThrottledError.h"

#include <utility>

#include "core/Logger.h"

ThrottledError::ThrottledError(std::string message, Now clock) : message(std::move(message)), clock(clock) {}

ThrottledError::~ThrottledError() {
    if (leftOut > 0) Logger::error(lineText(message, leftOut - 1));
}

void ThrottledError::report(Clock::time_point now) {
    if (now < nextLine) {
        ++leftOut;
        return;
    }
    Logger::error(lineText(message, leftOut));
    leftOut = 0;
    nextLine = now + kInterval;
}

std::string ThrottledError::lineText(const std::string& message, std::uint64_t leftOut) {
    if (leftOut == 0) return message;
    return message + " (" + std::to_string(leftOut) + " more since the last report)";
}
