#pragma once

#include <cstdint>
#include <vector>

#include "image/PixmintState.h"

// Encodes width x height RGBA 8 pixels (rows top-down) as a PNG file appended to png, with the
// smallest lossless colour type and bit depth. Returns 0 or an error code (see pngErrorText); on an
// error, the bytes written so far stay in png. state.infoPng.color receives the chosen colour mode.
unsigned pngEncode(std::vector<uint8_t>& png, const uint8_t* image, uint32_t width, uint32_t height,
                   PixmintState& state);

// Whether PNG allows this colour type with this bit depth.
bool pngCheckColorValidity(PngColorType colorType, unsigned bitDepth);
