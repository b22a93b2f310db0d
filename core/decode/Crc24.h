#pragma once

#include <cstdint>

// Mode-S CRC-24: generator 0xFFF409, most significant bit first, initial value 0, no final inversion.

extern uint32_t modesCrcTable[256];

// Fills modesCrcTable; the functions below call it themselves when the table is empty.
void modesCrcInit();

// CRC-24 of length bytes.
uint32_t modesCrc(const uint8_t* data, uint32_t length);

// CRC of all bytes but the last three, exclusive-or those three (big-endian);
// 0 for a clean DF 11/17/18 frame, the address for replies with address/parity overlay.
// 0 when length is at most 2.
uint32_t modesCrcResidual(const uint8_t* data, uint32_t length);

// Parity to append to the first 11 bytes of a 14-byte frame.
uint32_t modesParity112(const uint8_t* data);

// Parity to append to the first 4 bytes of a 7-byte frame.
uint32_t modesParity56(const uint8_t* data);
