#pragma once

#include "core/model/BeastFraming.h"
#include "feeds/encode/EncodedBuffer.h"

class ModesMessage;

// The Beast binary frame of the message (0x1a framing, every later 0x1a doubled) in out.
// False, out untouched, for text lines and frames that are not 2, 7 or 14 bytes long.
bool encodeBeast(const ModesMessage& message, EncodedBuffer& out);
// The same frame added at the end of out; returns its length, 0 (out untouched) where
// encodeBeast gives false.
std::size_t appendBeast(const ModesMessage& message, EncodedBuffer& out);

// The frame sent to idle Beast outputs: a Mode A/C frame with zero timestamp, signal and data.
EncodedBuffer beastKeepaliveFrame();
