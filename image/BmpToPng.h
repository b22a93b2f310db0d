#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads an uncompressed 24- or 32-bit BMP file and appends it to out as a PNG. False, with nothing
// logged, for a file that cannot be read or is not such a BMP (the caller then serves the file as it is);
// false after an ERROR line when encoding fails, in which case out holds whatever the encoder produced.
bool convertBmpToPng(const std::string& path, std::vector<uint8_t>& out);
