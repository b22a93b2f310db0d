// Any frame, through the filters, the decoder and every output encoder. Each encoded buffer
// must undo to the frame it came from: Beast by dropping the doubled 0x1a, SBS binary by
// dropping the doubled DLE and checking its CRC.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/Application.h"
#include "core/decode/Crc24.h"
#include "core/filter/MessageFilter.h"
#include "core/globe/GlobeLine.h"
#include "core/globe/GlobeTable.h"
#include "core/model/ModesMessage.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/encode/SbsBinaryEncoder.h"

namespace {

// The first 9 input bytes fill the message fields, and the remaining bytes are the frame.
constexpr std::size_t kHeader = 9;  // format, flags, 6 timestamp bytes, signal

// Registered for every output format, once for all messages and once as mlat-only, so every
// encoded buffer the fan-out produces reaches a check.
class CheckingOutputServer : public BaseOutputServer {
  public:
    CheckingOutputServer(int format, bool mlatOnly)
        : BaseOutputServer(nullptr, "fuzz", mlatOnly), format(format) {}
    void start() override {}
    void send(const EncodedBufferPtr& buffer) override {
        if (buffer->empty()) std::abort();
        // An mlat-only server that receives a non-mlat message aborts the run.
        if (mlatOnly && !current->mlat) std::abort();
        // Only the Beast and SBS binary buffers are undone; the other formats are checked only for
        // being non-empty.
        if (format == FORMAT_BEAST) checkBeast(*buffer);
        if (format == FORMAT_SBS10001 || format == FORMAT_SBS30006) checkSbs(*buffer);
    }

    // The message under test. It is set before each fan-out because send gets only the buffer.
    static const ModesMessage* current;

  private:
    static void checkBeast(const EncodedBuffer& wire) {
        // 44 = 2 header bytes + (6 timestamp + 1 signal + 14 frame bytes) all doubled.
        if (wire[0] != 0x1a || wire.size() > 44) std::abort();
        const char type = current->length == 2 ? '1' : current->length == 7 ? '2' : '3';
        if (wire[1] != type) std::abort();
        std::vector<uint8_t> plain;
        for (std::size_t i = 2; i < wire.size(); ++i) {
            plain.push_back(static_cast<uint8_t>(wire[i]));
            // A 0x1a not followed by a second 0x1a, including one at the very end, aborts the run.
            if (wire[i] == 0x1a) {
                if (i + 1 >= wire.size() || wire[i + 1] != 0x1a) std::abort();
                ++i;
            }
        }
        // 7 = 6 timestamp bytes + 1 signal byte ahead of the frame.
        if (plain.size() != 7 + current->length) std::abort();
        for (uint32_t i = 0; i < current->length; ++i) {
            if (plain[7 + i] != current->data[i]) std::abort();
        }
    }
    static void checkSbs(const EncodedBuffer& wire) {
        if (wire.size() > kMaxSbsBinaryFrame || wire[0] != 0x10 || wire[1] != 0x02) std::abort();
        std::vector<uint8_t> plain;
        std::size_t i = 2;
        for (; i < wire.size(); ++i) {
            if (wire[i] == 0x10) {
                // A DLE followed by ETX ends the payload; any other DLE must be doubled.
                if (i + 1 < wire.size() && wire[i + 1] == 0x03) break;
                if (i + 1 >= wire.size() || wire[i + 1] != 0x10) std::abort();
                ++i;
            }
            plain.push_back(static_cast<uint8_t>(wire[i]));
        }
        std::vector<uint8_t> crc;
        // Skips the DLE ETX, then reads the CRC bytes, dropping the second byte of each doubled
        // DLE.
        for (i += 2; i < wire.size(); ++i) {
            crc.push_back(static_cast<uint8_t>(wire[i]));
            if (wire[i] == 0x10) ++i;
        }
        if (crc.size() != 2) std::abort();
        if (sbsCrc16(plain.data(), plain.size()) != ((crc[0] << 8) | crc[1])) std::abort();
        // 5 = kind, zero byte and three timestamp bytes. The frame's own length is kept because
        // the parity bytes are replaced one for one by the residual.
        if (plain.size() != current->length + 5) std::abort();
    }

    int format;
};

const ModesMessage* CheckingOutputServer::current = nullptr;

Application& application() {
    // Created once for the whole run and never destroyed, so state carries over from one input to
    // the next.
    static Application* app = [] {
        auto* created = new Application();
        for (int format : {FORMAT_BEAST, FORMAT_SBS10001, FORMAT_SBS30006, FORMAT_AVR, FORMAT_AVRMLAT,
                           FORMAT_MSG, FORMAT_FATSV}) {
            created->serverManager->addOutput(format, std::make_shared<CheckingOutputServer>(format, false));
            created->serverManager->addOutput(format, std::make_shared<CheckingOutputServer>(format, true));
        }
        // With the country filter off, frames are not dropped by it before reaching the encoders.
        created->messageFilter->countryFilter = false;
        // Attaching the globe table to the stages lets the fan-out fill it, and gives
        // checkGlobeTable records to walk.
        created->globeTable = std::make_shared<GlobeTable>();
        created->serverManager->stages.globeTable = created->globeTable.get();
        return created;
    }();
    return *app;
}

// Every line of the Vadez-E table has its 84 fields and its CR LF, whatever was decoded.
void checkGlobeTable(uint32_t now) {
    static unsigned calls = 0;
    // Checks on every 64th call only.
    if (++calls % 64 != 0) return;
    GlobeTable& table = *application().globeTable;
    std::lock_guard<std::mutex> guard(table.lock);
    for (const GlobeRecord* record : table.recordsInOrder()) {
        std::string line;
        appendGlobeLine(line, *record, now, "FUZZ");
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) std::abort();
        // 83 separators mean 84 fields.
        if (std::count(line.begin(), line.end(), ':') != 83) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    auto message = std::make_shared<ModesMessage>();
    // Format values 0 to 8 are all tried, including the text formats that the encoders reject.
    message->format = static_cast<MessageFormat>(data[0] % 9);
    message->mlat = data[1] & 1;
    message->fromSbsText = data[1] & 2;
    for (int i = 0; i < 6; ++i) message->timestamp[i] = data[2 + i];
    message->signal = data[8];
    message->data.assign(data + kHeader, data + size);
    message->length = static_cast<uint32_t>(size - kHeader);
    // A few seconds of message time, so that expiry runs too.
    message->time = 1700000000 + (data[1] >> 2);
    // Frames that pass the CRC get through the filters more often than random bytes would.
    if ((data[1] & 4) && message->length == 14) {
        // Writes the computed parity into the last three bytes, so the frame's CRC residual comes
        // out as zero.
        const uint32_t parity = modesParity112(message->data.data());
        message->data[11] = static_cast<uint8_t>(parity >> 16);
        message->data[12] = static_cast<uint8_t>(parity >> 8);
        message->data[13] = static_cast<uint8_t>(parity);
    }
    CheckingOutputServer::current = message.get();
    application().serverManager->passMessageToOutputs(message);
    // The message time serves as the current time for the globe lines.
    checkGlobeTable(message->time);
    return 0;
}
