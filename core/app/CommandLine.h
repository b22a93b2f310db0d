#pragma once

#include <string>

#include "core/Configuration.h"

// How reading the command line ended: go on, stop because help was printed, or stop because a
// value was rejected (its ERROR line logged).
enum ParseResult { PARSE_CONTINUE, PARSE_HELP, PARSE_REJECTED };

// Fills the configuration from the command line; anything but PARSE_CONTINUE ends the program.
ParseResult parseCommandLine(Configuration& configuration, int argc, const char* const argv[]);

// Throws ConfigException (after its ERROR line) for an unknown name.
MessageFormat parseOutputType(const std::string& text, bool& mlat);
