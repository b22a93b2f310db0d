#pragma once

// Error codes of the PNG encoder and its deflate compressor; 0 is success.
constexpr unsigned kPngErrorSizeOverflow = 77;
constexpr unsigned kPngErrorAllocationFailed = 83;
// Never produced by the automatic colour choice; guards a hand-made colour mode.
constexpr unsigned kPngErrorInvalidColorMode = 31;

// The text of an error code, for log lines.
const char* pngErrorText(unsigned code);
