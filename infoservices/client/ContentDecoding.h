#pragma once

#include <cstddef>
#include <string>

enum class ContentDecodeResult { Ok, Corrupt, TooLarge, Unsupported };

// Decodes a reply body by its "Content-Encoding" value: none or "identity" as it came, "gzip"
// (RFC 1952), "deflate" (zlib-wrapped RFC 1950, or bare RFC 1951 as some servers send it). The
// decoded body may not grow beyond maxBytes. Output is only meaningful with Ok.
ContentDecodeResult decodeContent(const std::string& encoding, const std::string& input, std::string& output,
                                  std::size_t maxBytes);

// The same in place: body is replaced by its decoded form (not copied when the coding is none or
// "identity"); after a failure it is left as it came.
ContentDecodeResult decodeContent(const std::string& encoding, std::string& body, std::size_t maxBytes);

// The failure text of a decode result other than Ok.
std::string contentDecodeError(const std::string& encoding, ContentDecodeResult result);
