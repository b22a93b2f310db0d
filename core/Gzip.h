#pragma once

#include <string>
#include <vector>

// Decompress one complete in-memory gzip stream. Throw the decompressor's error on bad input;
// the output must not be used then.
void gunzipString(const std::string& input, std::string& output);
void gunzipBuffer(const std::vector<char>& input, std::vector<char>& output);
