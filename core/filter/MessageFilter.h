#pragma once

#include <cstdint>
#include <memory>

#include "core/filter/AddressTable.h"

class Message;

// Guards the decoder: drops frames with a bad CRC, of a downlink format the system does not
// use, from addresses outside every national block, or from addresses not yet trusted.
class MessageFilter {
  public:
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
    bool acceptExtendedSquitter(const uint8_t* frame, uint32_t length, uint32_t residual, uint32_t time);
    bool acceptAllCall(const uint8_t* frame, uint32_t length, uint32_t residual, uint32_t time);
    bool acceptAddressParity(uint32_t address, uint32_t time);
    bool acceptClean(uint32_t address, uint32_t time);
    bool acceptCleanKnownCountry(uint32_t address, uint32_t time);
};
