// Any sequence of input units, in any input format, must parse and decode without a crash, a
// read past its end or a decoded value outside its field's range. Several units per input let
// the position cache and the coverage estimator see a history.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CoverageEstimator.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "core/model/ModesMessage.h"

namespace {

constexpr size_t kMaxUnits = 64;  // keeps one input's run short

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkFields(const ModesData& d, bool decoded) {
    check(d.ICAO <= 0xFFFFFF);
    if (!decoded) {
        return;
    }
    if (d.has(ModesField::LAT)) check(std::fabs(d.LAT) <= 90.0 && std::isfinite(d.LON));
    if (d.has(ModesField::CALLSIGN)) check(d.CALLSIGN.size() <= 8);
    if (d.has(ModesField::SQUAWK)) check((d.SQUAWK & ~0x7777) == 0);
    if (d.has(ModesField::TT)) check(d.TT >= 0 && d.TT <= 360);
    if (d.has(ModesField::HDG)) check(d.HDG >= 0 && d.HDG <= 360);
    if (d.has(ModesField::THDG)) check(d.THDG >= 0 && d.THDG < 360);
    if (d.has(ModesField::GS)) check(std::isfinite(d.GS) && d.GS >= 0);
    if (d.has(ModesField::TEMP)) check(d.TEMP >= -80 && d.TEMP <= 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModesDecoder decoder;
    CoverageEstimator estimator;
    uint32_t time = 1500000000;
    size_t pos = 0;
    for (size_t units = 0; units < kMaxUnits && pos + 2 <= size; ++units) {
        const uint8_t header = data[pos];
        const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
        pos += 2;
        // An exact-size copy so that the sanitizer sees any read beyond the unit.
        std::vector<uint8_t> unit(data + pos, data + pos + length);
        pos += length;
        time += header >> 5;

        ModesMessage raw;
        raw.estimator = &estimator;
        const auto format = static_cast<MessageFormat>(header % 9);
        if (!raw.parse(format, unit.empty() ? nullptr : unit.data(), static_cast<uint32_t>(unit.size()))) {
            continue;
        }
        raw.time = time;
        auto message = std::make_shared<Message>(raw);
        auto fields = std::make_shared<ModesData>();
        const bool decoded = decoder.decode(message, fields);
        checkFields(*fields, decoded);
        if (message->length <= 6) check(!decoded && fields->presence[0] == 0 && fields->presence[1] == 0);
    }
    return 0;
}
