/*
 * Checks the lookup from ICAO address to national block. findIcaoCountry returns a pointer into
 * icaoCountryTable or nullptr, and icaoCountryName and icaoCountryFlag give empty texts where no
 * row matches. The tests cover sample addresses, gaps between blocks, and the table's own shape:
 * 190 rows, sorted and disjoint, with flag names derived from country names. A last test compares
 * the lookup with a linear scan around every block edge.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter/IcaoCountryTable.h"

namespace {

struct LookupCase {
    uint32_t address;
    const char* country;
    const char* flag;
};

TEST(IcaoCountryTableTest, FindsTheEnclosingNationalBlock) {
    const LookupCase cases[] = {
        {0x010070, "Egypt", "Egypt.bmp"},  // inside a nested military and a civil block
        {0x4241F4, "United Kingdom", "United_Kingdom.bmp"},
        {0xF00000, "ICAO_(1)", "ICAO.bmp"},
        {0xF093FF, "ICAO_(2)", "ICAO.bmp"},
        {0x004000, "Zimbabwe", "Zimbabwe.bmp"},  // first address of the first block
        {0x0043FF, "Zimbabwe", "Zimbabwe.bmp"},  // its last address
        {0x038123, "Cote d'Ivoire", "Cote_d'Ivoire.bmp"},
        {0xA12345, "United States", "United_States.bmp"},
        {0x020031, "Morocco", "Morocco.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // ASSERT ends the whole test here, so the name and flag checks never read through a null
        // row.
        ASSERT_NE(findIcaoCountry(c.address), nullptr);
        EXPECT_STREQ(icaoCountryName(c.address), c.country);
        EXPECT_STREQ(icaoCountryFlag(c.address), c.flag);
    }
}

TEST(IcaoCountryTableTest, AddressesBetweenBlocksHaveNoCountry) {
    // 0x004400 is one past Zimbabwe's last address, 0x0043FF, and 0xFFFFFF is the top of the
    // 24-bit space.
    for (uint32_t address : {0x000000u, 0x004400u, 0xF10000u, 0xFFFFFFu, 0x005FFFu}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(findIcaoCountry(address), nullptr);
        EXPECT_STREQ(icaoCountryName(address), "");
        EXPECT_STREQ(icaoCountryFlag(address), "");
    }
}

TEST(IcaoCountryTableTest, HoldsTheNationalBlocksSortedAndDisjointWithFlagNamesFromTheirNames) {
    // Pinning the count makes an added or dropped row fail here and not only in some sample
    // lookup.
    ASSERT_EQ(icaoCountryTableSize, 190u);
    for (std::size_t i = 0; i < icaoCountryTableSize; ++i) {
        const IcaoCountryRow& row = icaoCountryTable[i];
        SCOPED_TRACE(row.country);
        EXPECT_LE(row.low, row.high);
        if (i > 0) {
            // A strictly greater low than the previous high keeps the rows ascending and
            // non-overlapping, which a binary search needs.
            EXPECT_GT(row.low, icaoCountryTable[i - 1].high);
        }
        // Country names starting with "ICAO_" share ICAO.bmp; other names turn blanks into
        // underscores and keep apostrophes, so "Cote d'Ivoire" gives "Cote_d'Ivoire.bmp".
        std::string expectedFlag = row.country;
        if (expectedFlag.rfind("ICAO_", 0) == 0) {
            expectedFlag = "ICAO";
        } else {
            for (char& c : expectedFlag) {
                if (c == ' ') c = '_';
            }
        }
        EXPECT_EQ(row.flag, expectedFlag + ".bmp");
        // The binary search lands on the row itself at both ends.
        EXPECT_EQ(findIcaoCountry(row.low), &row);
        EXPECT_EQ(findIcaoCountry(row.high), &row);
    }
}

}  // namespace

TEST(IcaoCountryTableTest, LookupAgreesWithAPlainSearchAroundEveryBlockEdge) {
    // The reference answer is a linear scan, which cannot depend on the ordering the binary search
    // relies on.
    const auto plainSearch = [](uint32_t address) -> const IcaoCountryRow* {
        for (std::size_t i = 0; i < icaoCountryTableSize; ++i) {
            if (icaoCountryTable[i].low <= address && address <= icaoCountryTable[i].high)
                return &icaoCountryTable[i];
        }
        return nullptr;
    };
    // 0x1000000 and 0xFFFFFFFF lie beyond 24 bits and must match no row.
    std::vector<uint32_t> addresses = {0, 0xFFFFFF, 0x1000000, 0xFFFFFFFF};
    for (std::size_t i = 0; i < icaoCountryTableSize; ++i) {
        for (const uint32_t edge : {icaoCountryTable[i].low, icaoCountryTable[i].high}) {
            for (int delta = -2; delta <= 2; ++delta)
                addresses.push_back(edge + static_cast<uint32_t>(delta));
        }
    }
    // A step of 0x3FF samples the whole 24-bit range with about 16400 addresses, covering block
    // interiors as well as edges.
    for (uint32_t address = 0; address <= 0xFFFFFF; address += 0x3FF) addresses.push_back(address);
    for (const uint32_t address : addresses) {
        EXPECT_EQ(findIcaoCountry(address), plainSearch(address)) << std::hex << address;
    }
}
