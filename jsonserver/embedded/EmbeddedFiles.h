#pragma once

// The browser interface compiled into the program: path (no leading "/") to file content. Filled
// by a static initialiser generated from webroot/ at build time, read-only afterwards.

#include <map>
#include <string>

using EmbeddedFileTable = std::map<std::string, std::string>;

// Null until the first file is added (a build without web files has none).
extern EmbeddedFileTable* embeddedFiles;

// pieces: null-terminated list of texts whose concatenation is base64 of a gzip stream of the
// file. The first insertion of a path wins. Throws when the text does not decode.
void addEmbeddedFile(const char* path, const char* const* pieces);

// Standard base64 with up to two trailing "=" dropped first; false for invalid text.
bool decodeBase64(const std::string& text, std::string& out);
