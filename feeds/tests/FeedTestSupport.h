/*
 * Helpers for the feed tests. They decode hex, and they build a ModesMessage from a binary frame
 * or from a text line. RecordingOutputServer stands in for an output: it keeps each buffer it is
 * handed and counts its start and stop calls, so a test can read back what an output would have
 * written.
 */
#pragma once

// Frames, encoded bytes and a recording output server for the feed tests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/ModesMessage.h"
#include "feeds/BaseOutputServer.h"

namespace feedtest {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits at a time and ignores a last odd digit; std::stoul throws on a pair that
// does not begin with a hex digit.
inline Bytes hexBytes(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Keeps `length` equal to the frame size; the time defaults to one fixed second, so outputs that
// print it give the same text on each run.
inline std::shared_ptr<ModesMessage> frameMessage(MessageFormat format, const Bytes& frame,
                                                  std::array<uint8_t, 6> timestamp = {}, uint8_t signal = 0,
                                                  uint32_t time = 1700000000) {
    auto message = std::make_shared<ModesMessage>();
    message->format = format;
    message->data = frame;
    message->length = static_cast<uint32_t>(frame.size());
    message->timestamp = timestamp;
    message->signal = signal;
    message->time = time;
    return message;
}

// A text line as FORMAT_MSG; timestamp and signal keep the message's defaults.
inline std::shared_ptr<ModesMessage> textMessage(const std::string& line, bool mlat = false) {
    auto message = std::make_shared<ModesMessage>();
    message->format = FORMAT_MSG;
    message->data.assign(line.begin(), line.end());
    message->length = static_cast<uint32_t>(line.size());
    message->mlat = mlat;
    message->time = 1700000000;
    return message;
}

inline Bytes bytesOf(const std::vector<char>& buffer) {
    return Bytes(buffer.begin(), buffer.end());
}
inline std::string textOf(const std::vector<char>& buffer) {
    return std::string(buffer.begin(), buffer.end());
}

// An output server that keeps what it is sent instead of writing it anywhere.
class RecordingOutputServer : public BaseOutputServer {
  public:
    // mlatOnly is passed on to BaseOutputServer unchanged.
    explicit RecordingOutputServer(bool mlatOnly = false) : BaseOutputServer(nullptr, "recorder", mlatOnly) {}

    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Holds the shared buffer itself, so it stays alive and tests can compare buffers by address
    // as well as by content.
    void send(const EncodedBufferPtr& buffer) override { sent.push_back(buffer); }

    // Gives the kept buffers as strings, in the order they were sent.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& buffer : sent) result.push_back(textOf(*buffer));
        return result;
    }

    std::vector<EncodedBufferPtr> sent;
    int starts = 0;
    int stops = 0;
};

}  // namespace feedtest
