#pragma once

#include <cstddef>
#include <cstdint>

// One ICAO 24-bit address block and the state of registry it belongs to.
struct IcaoCountryRow {
    uint32_t low;         // first address of the block
    uint32_t high;        // last address, inclusive
    const char* country;  // state of registry
    const char* flag;     // bitmap file name under the served flag directory
};

// The national address blocks, sorted by low and disjoint. Smaller military and
// registration blocks nested inside a national block are not carried: a lookup
// always answers with the enclosing national block, so they would never be returned.
extern const IcaoCountryRow icaoCountryTable[];
extern const std::size_t icaoCountryTableSize;

// The block that holds the address, or null when no block does.
const IcaoCountryRow* findIcaoCountry(uint32_t address);

// Country name of the address, "" when it lies in no block.
const char* icaoCountryName(uint32_t address);

// Flag bitmap file name of the address, "" when it lies in no block.
const char* icaoCountryFlag(uint32_t address);
