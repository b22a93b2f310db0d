// Any byte string, under any input format, must parse or be refused without reading past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decode/Crc24.h"
#include "core/model/ModesMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto format = static_cast<MessageFormat>(data[0] % 10);
    // An exact-size copy so that the sanitizer sees any read beyond the unit.
    std::vector<uint8_t> unit(data + 1, data + size);
    ModesMessage message;
    const bool ok =
        message.parse(format, unit.empty() ? nullptr : unit.data(), static_cast<uint32_t>(unit.size()));
    if (!ok && (!message.data.empty() || message.length != 0)) __builtin_trap();
    if (ok && message.length != message.data.size()) __builtin_trap();
    if (ok && message.length > 0) modesCrcResidual(message.data.data(), message.length);
    return 0;
}
