#pragma once

#include <cstddef>
#include <cstdint>

#include "core/model/SbsBinaryFraming.h"
#include "feeds/encode/EncodedBuffer.h"

class ModesMessage;

// Largest SBS binary packet on the wire: DLE STX, 19 payload bytes, DLE ETX and a 2-byte
// CRC, payload and CRC bytes possibly doubled.
constexpr std::size_t kMaxSbsBinaryFrame = 46;

// The SBS binary packet of the message (DLE framing) in out, the same for "sbs10001" and
// "sbs30006". False, out untouched, for text lines and frames that are not 2, 7 or 14 bytes long.
bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out);
// The same with the frame's CRC residual already at hand (modesCrcResidual of the whole frame).
bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out, uint32_t residual);
