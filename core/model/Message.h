#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/ReceiveTime.h"

class CoverageEstimator;
class ModesMessage;

// The private copy of a received frame that travels through filtering and decoding.
class Message {
  public:
    Message() = default;
    explicit Message(const ModesMessage& source);

    std::vector<uint8_t> data;
    uint32_t length = 0;  // always data.size()
    uint8_t signal = 0;
    std::array<uint8_t, 6> timestamp{};
    bool isSbsText = false;                  // the input format was "msg": data is a text line, not a frame
    bool fromSbsText = false;                // the frame was rebuilt from an SBS text line
    uint32_t time = 0;                       // receive seconds
    uint16_t millis = kMillisUnknown;        // milliseconds into that second
    CoverageEstimator* estimator = nullptr;  // not owned; may be null
    bool hasId = false;
    std::string id;
    bool mlat = false;
    // The CRC residual of the frame where the hub has already computed it, so that the
    // decoder need not do it again.
    bool residualKnown = false;
    uint32_t residual = 0;
};
