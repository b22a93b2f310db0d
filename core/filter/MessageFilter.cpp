/*
 * Decides for each frame whether it reaches the decoder, choosing the checks by downlink format.
 * Formats that carry the address in bytes 1 to 3 need a clean CRC, except all-call replies with
 * filterIc off, which may carry a small interrogator code. For formats whose parity is overlaid
 * with the address, the CRC residual is used as the address. With countryFilter set, every path
 * requires the address to lie in a national block, and addressTable decides trust: clean frames
 * build it, and overlaid addresses pass only when the table confirms them.
 */
#include "core/filter/MessageFilter.h"

#include "core/Logger.h"
#include "core/decode/Crc24.h"
#include "core/filter/IcaoCountryTable.h"
#include "core/model/FrameBytes.h"
#include "core/model/Message.h"

namespace {
// An all-call reply to an interrogator carries its code in the low bits of the residual;
// anything above this cannot be an interrogator code and is a damaged frame.
constexpr uint32_t kMaxInterrogatorResidual = 126;
// The first frames of a new address may be noise that happens to pass the CRC.
constexpr uint32_t kUntrustedCleanFrames = 2;

inline uint32_t announcedAddress(const uint8_t* frame) {
    return (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
}

inline void logDrop(const char* reason) {
    Logger::debugLazy([reason] { return std::string(reason); });
}
}  // namespace

bool MessageFilter::accept(const std::shared_ptr<Message>& message) {
    const uint32_t length = message->length;
    // Frames shorter than a short frame get residual 0 without a CRC pass; the second overload
    // refuses them, Mode A/C frames aside, before the residual matters.
    return accept(message, length >= kShortFrame ? modesCrcResidual(message->data.data(), length) : 0);
}

bool MessageFilter::accept(const std::shared_ptr<Message>& message, uint32_t residual) {
    const uint8_t* frame = message->data.data();
    const uint32_t length = message->length;
    if (length == kModeAcFrame) return true;
    if (length < kShortFrame) return false;

    // The top five bits of the first byte; 0x8D gives 17.
    const int df = frame[0] >> 3;
    switch (df) {
        case 17:
        case 18:
        case 19:
            return acceptExtendedSquitter(frame, length, residual, message->time);
        case 11:
            return acceptAllCall(frame, length, residual, message->time);
        case 0:
        case 4:
        case 5:
            if (length != kShortFrame) return false;
            return acceptAddressParity(residual, message->time);
        case 16:
        case 20:
        case 21:
        case 24:
            if (length != kLongFrame) return false;
            return acceptAddressParity(residual, message->time);
        case 22:
            logDrop("DF22 Unknown Military - Filtered");
            return false;
        default:
            logDrop("Unknown DF Code - Filtered");
            return false;
    }
}

bool MessageFilter::acceptExtendedSquitter(const uint8_t* frame, uint32_t length, uint32_t residual,
                                           uint32_t time) {
    if (length != kLongFrame) return false;
    if (residual != 0) {
        logDrop("CRC error - Filtered");
        return false;
    }
    return acceptClean(announcedAddress(frame), time);
}

bool MessageFilter::acceptAllCall(const uint8_t* frame, uint32_t length, uint32_t residual, uint32_t time) {
    if (length != kShortFrame) return false;
    const uint32_t address = announcedAddress(frame);
    if (filterIc) {
        if (residual != 0) {
            logDrop("DF11 CRC - Filtered");
            return false;
        }
        return acceptClean(address, time);
    }
    if (residual > kMaxInterrogatorResidual) {
        logDrop("DF11 CRC - Filtered");
        return false;
    }
    if (!isKnownCountry(address)) return false;
    if (residual == 0) return acceptCleanKnownCountry(address, time);
    // A residual of 1 to 126 may be an interrogator code, so the frame passes only for an address
    // the table already confirms.
    if (addressTable.confirm(address, time)) return true;
    logDrop("Suspected DF11 Message - Filtered");
    return false;
}

bool MessageFilter::acceptAddressParity(uint32_t address, uint32_t time) {
    // The parity of these replies is overlaid with the address: the residual is the address.
    if (!isKnownCountry(address)) return false;
    // Here the caller passes the residual itself as the address.
    return addressTable.confirm(address, time);
}

bool MessageFilter::acceptClean(uint32_t address, uint32_t time) {
    if (!isKnownCountry(address)) return false;
    return acceptCleanKnownCountry(address, time);
}

bool MessageFilter::acceptCleanKnownCountry(uint32_t address, uint32_t time) {
    AddressEntry& entry = addressTable.touch(address, time);
    entry.lastSeen = time;
    entry.cleanCount += 1;
    // Counts 1 and 2 return false. The third clean frame from an address is the first accepted,
    // and it marks the entry trusted.
    if (entry.cleanCount <= kUntrustedCleanFrames) return false;
    entry.expiry = AddressTable::kTrustedExpiry;
    return true;
}

bool MessageFilter::isKnownCountry(uint32_t address) {
    if (!countryFilter) return true;
    // The slot comes from mixing the high bits into the low ones: 0x4CA123 ^ 0x4CA is 0x4CA5E9,
    // which is slot 489 modulo 1024. A different address found in the slot is replaced and looked
    // up again. The initial 0xFFFFFFFF matches no 24-bit address, so the first ask always runs the
    // search.
    CountryAnswer& answer = countryAnswers[(address ^ (address >> 12)) % kCountryAnswers];
    if (answer.address != address) {
        answer.address = address;
        answer.known = findIcaoCountry(address) != nullptr;
    }
    if (answer.known) return true;
    logDrop("Unknown Country - filtered");
    return false;
}
