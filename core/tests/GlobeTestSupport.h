#pragma once

// Feeding a GlobeTable in tests and reading its lines back as fields.

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/decode/ModesDecoder.h"
#include "core/globe/GlobeLine.h"
#include "core/globe/GlobeTable.h"
#include "core/model/ModesData.h"
#include "core/tests/FrameTestSupport.h"

namespace globetest {

// A decoded message made by hand: set a field with `put`.
struct Fields {
    explicit Fields(uint32_t icao, uint32_t time, int df = 17, int tc = 0) {
        data.ICAO = icao;
        data.TIMESTAMP = time;
        data.DF = df;
        data.TC = tc;
    }
    template <typename T, typename V>
    Fields& put(ModesField field, T ModesData::*member, V value) {
        data.*member = static_cast<T>(value);
        data.set(field);
        return *this;
    }
    Fields& flag(ModesField field) {
        data.set(field);
        return *this;
    }
    ModesData data;
};

// Decodes real frames in order through one decoder and feeds each decoded one to the table.
struct TimedFrame {
    std::string hex;
    uint32_t time;
};

inline int feedFrames(GlobeTable& table, const std::vector<TimedFrame>& frames) {
    ModesDecoder decoder;
    int decoded = 0;
    for (const TimedFrame& frame : frames) {
        frametest::Decoded d = frametest::decodeBytes(decoder, frametest::fromHex(frame.hex), frame.time);
        if (!d.ok) continue;
        table.update(*d.data);
        ++decoded;
    }
    return decoded;
}

// The 84 fields of one line, without its CR LF.
inline std::vector<std::string> splitLine(std::string line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return fields;
}

inline std::string lineOf(const GlobeRecord& record, uint32_t now, const std::string& station = "STN") {
    std::string line;
    appendGlobeLine(line, record, now, station);
    return line;
}

}  // namespace globetest
