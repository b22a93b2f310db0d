/*
 * Turns raw Mode-S frames into AVR text lines. Each line is '*' followed by the frame in hex, or,
 * in the MLAT form, '@' followed by the timestamp bytes and then the frame in hex, and every line
 * ends with ";\r\n". Both encoders refuse messages of format NONE or MSG, and they size the buffer
 * before writing into it.
 */
#include "feeds/encode/AvrEncoder.h"

#include "core/model/ModesMessage.h"
#include "feeds/encode/HexText.h"

namespace {
inline char* writeLineEnd(char* out) {
    *out++ = ';';
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

inline bool hasFrame(const ModesMessage& message) {
    return message.format != FORMAT_NONE && message.format != FORMAT_MSG;
}
}  // namespace

// The caller provides the room. The returned pointer is one past the line end, and no terminator
// is written.
char* writeAvr(const uint8_t* frame, std::size_t length, char* out) {
    *out++ = '*';
    out = writeHex(out, frame, length);
    return writeLineEnd(out);
}

bool encodeAvr(const ModesMessage& message, EncodedBuffer& out) {
    if (!hasFrame(message)) return false;
    // The buffer is resized first, so out.data() holds the line as avrTextSize counts it.
    out.resize(avrTextSize(message.length));
    writeAvr(message.data.data(), message.length, out.data());
    return true;
}

bool encodeAvrMlat(const ModesMessage& message, EncodedBuffer& out) {
    if (!hasFrame(message)) return false;
    // Each timestamp byte adds two hex characters on top of the plain line size.
    out.resize(2 * message.timestamp.size() + avrTextSize(message.length));
    char* p = out.data();
    *p++ = '@';
    p = writeHex(p, message.timestamp.data(), message.timestamp.size());
    p = writeHex(p, message.data.data(), message.length);
    writeLineEnd(p);
    return true;
}
