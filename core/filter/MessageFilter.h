#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/filter/AddressTable.h"

class Message;

// Guards the decoder: drops frames with a bad CRC, of a downlink format the system does not
// use, from addresses outside every national block, or from addresses not yet trusted.
class MessageFilter {
  public:
    MessageFilter() = default;
    // The address table's entries kept in a book shared with the other per-address tables.
    explicit MessageFilter(std::shared_ptr<AddressBook> book) : addressTable(std::move(book)) {}

    // True when the frame is to be decoded.
    bool accept(const std::shared_ptr<Message>& message);
    // The same with the frame's CRC residual already at hand (modesCrcResidual of the whole frame).
    bool accept(const std::shared_ptr<Message>& message, uint32_t residual);

    // True when the address lies in a national block (always true with the country filter off).
    bool isKnownCountry(uint32_t address);

    bool countryFilter = true;
    AddressTable addressTable;
    bool filterIc = false;

  private:
    // The answers for recently asked addresses, one per slot by the address's low bits: the few
    // hundred aircraft in range ask again and again, and the table search costs more than this.
    struct CountryAnswer {
        uint32_t address = 0xFFFFFFFF;  // no address: never asked
        bool known = false;
    };
    static constexpr std::size_t kCountryAnswers = 1024;
    std::array<CountryAnswer, kCountryAnswers> countryAnswers;

    bool acceptExtendedSquitter(const uint8_t* frame, uint32_t length, uint32_t residual, uint32_t time);
    bool acceptAllCall(const uint8_t* frame, uint32_t length, uint32_t residual, uint32_t time);
    bool acceptAddressParity(uint32_t address, uint32_t time);
    bool acceptClean(uint32_t address, uint32_t time);
    bool acceptCleanKnownCountry(uint32_t address, uint32_t time);
};
