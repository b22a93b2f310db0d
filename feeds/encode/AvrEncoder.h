#pragma once

#include <cstddef>
#include <cstdint>

#include "feeds/encode/EncodedBuffer.h"

class ModesMessage;

// Characters writeAvr needs for a frame of length bytes.
constexpr std::size_t avrTextSize(std::size_t length) {
    return 2 * length + 4;
}

// "*", the frame in upper-case hexadecimal, ";\r\n"; returns the end of what was written.
char* writeAvr(const uint8_t* frame, std::size_t length, char* out);

// The AVR line of the message in out. False, out untouched, for a text line.
bool encodeAvr(const ModesMessage& message, EncodedBuffer& out);

// "@", the 6 timestamp bytes and the frame in hexadecimal, ";\r\n". False for a text line.
bool encodeAvrMlat(const ModesMessage& message, EncodedBuffer& out);
