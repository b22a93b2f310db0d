#pragma once

// Frames and log inspection for the message filter tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/decode/Crc24.h"
#include "core/model/Message.h"

namespace filtertest {

// A frame of the given downlink format and length whose CRC residual is `residual`;
// bytes 1 to 3 hold `announced` (the address field of DF 11, 17 and 18).
inline std::vector<uint8_t> frame(int df, std::size_t length, uint32_t announced, uint32_t residual) {
    std::vector<uint8_t> bytes(length, 0);
    bytes[0] = static_cast<uint8_t>(df << 3);
    bytes[1] = static_cast<uint8_t>(announced >> 16);
    bytes[2] = static_cast<uint8_t>(announced >> 8);
    bytes[3] = static_cast<uint8_t>(announced);
    const std::size_t n = length - 3;
    const uint32_t parity = modesCrc(bytes.data(), static_cast<uint32_t>(n)) ^ residual;
    bytes[n] = static_cast<uint8_t>(parity >> 16);
    bytes[n + 1] = static_cast<uint8_t>(parity >> 8);
    bytes[n + 2] = static_cast<uint8_t>(parity);
    return bytes;
}

inline std::shared_ptr<Message> message(const std::vector<uint8_t>& bytes, uint32_t time) {
    auto m = std::make_shared<Message>();
    m->data = bytes;
    m->length = static_cast<uint32_t>(bytes.size());
    m->time = time;
    return m;
}

// Sends DEBUG lines to the in-memory web log only, and restores the default level after.
class DebugLogCapture {
  public:
    DebugLogCapture() { Logger::setConsole(false, LOG_DEBUG); }
    ~DebugLogCapture() { Logger::setConsole(false, LOG_INFO); }

    // The newest line logged, "" when none.
    static std::string lastLine() {
        std::string line;
        Logger::readWebLog([&line](const auto& log, int32_t) {
            if (!log.empty()) line = log.front().line;
        });
        return line;
    }
    // True when the newest line ends with the text; the line is then replaced by a marker so
    // the next check cannot see it again.
    static bool lastLineEndsWith(const std::string& text) {
        const std::string line = lastLine();
        const bool found =
            line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        Logger::debug("-- checked --");
        return found;
    }
};

}  // namespace filtertest
