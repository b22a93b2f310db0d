/*
 * Maps the encoder's error codes to fixed texts; unknown codes get a generic text rather than
 * null, so the result can always be printed.
 */
#include "image/PngErrors.h"

const char* pngErrorText(unsigned code) {
    switch (code) {
        case 0:
            return "no error";
        case kPngErrorSizeOverflow:
            return "integer overflow in buffer size";
        case kPngErrorAllocationFailed:
            return "memory allocation failed";
        case kPngErrorInvalidColorMode:
            return "invalid colour type or bit depth";
        default:
            return "unknown error code";
    }
}
