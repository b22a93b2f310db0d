/*
 * Maps a 24-bit ICAO aircraft address to the national block that holds it, giving the block's
 * country name and flag bitmap name. The table is sorted by low address with no overlaps. A span
 * index is built once, on the first lookup, and jumps straight to the first row that can hold an
 * address of a given 4096-address span. findIcaoCountry does the search, and icaoCountryName and
 * icaoCountryFlag wrap it. Both the index build and the lookup walk forward assuming high rises
 * with the row number, so rows added later must keep the table sorted and disjoint.
 */
#include "core/filter/IcaoCountryTable.h"

#include <array>
#include <iterator>

// Each row's high must be below the next row's low. Addresses in the gaps between rows belong to
// no block. Names and flag names are string literals, so the pointers handed out by the lookups
// stay valid for the whole run.
const IcaoCountryRow icaoCountryTable[] = {
    {0x004000, 0x0043FF, "Zimbabwe", "Zimbabwe.bmp"},
    {0x006000, 0x006FFF, "Mozambique", "Mozambique.bmp"},
    {0x008000, 0x00FFFF, "South Africa", "South_Africa.bmp"},
    {0x010000, 0x017FFF, "Egypt", "Egypt.bmp"},
    {0x018000, 0x01FFFF, "Libya", "Libya.bmp"},
    {0x020000, 0x027FFF, "Morocco", "Morocco.bmp"},
    {0x028000, 0x02FFFF, "Tunisia", "Tunisia.bmp"},
    {0x030000, 0x0303FF, "Botswana", "Botswana.bmp"},
    {0x032000, 0x032FFF, "Burundi", "Burundi.bmp"},
    {0x034000, 0x034FFF, "Cameroon", "Cameroon.bmp"},
    {0x035000, 0x0353FF, "Comoros", "Comoros.bmp"},
    {0x036000, 0x036FFF, "Congo-ROC", "Congo-ROC.bmp"},
    {0x038000, 0x038FFF, "Cote d'Ivoire", "Cote_d'Ivoire.bmp"},
    {0x03E000, 0x03EFFF, "Gabon", "Gabon.bmp"},
    {0x040000, 0x040FFF, "Ethiopia", "Ethiopia.bmp"},
    {0x042000, 0x042FFF, "Equatorial Guinea", "Equatorial_Guinea.bmp"},
    {0x044000, 0x044FFF, "Ghana", "Ghana.bmp"},
    {0x046000, 0x046FFF, "Guinea", "Guinea.bmp"},
    {0x048000, 0x0483FF, "Guinea-Bissau", "Guinea-Bissau.bmp"},
    {0x04A000, 0x04A3FF, "Lesotho", "Lesotho.bmp"},
    {0x04C000, 0x04CFFF, "Kenya", "Kenya.bmp"},
    {0x050000, 0x050FFF, "Liberia", "Liberia.bmp"},
    {0x054000, 0x054FFF, "Madagascar", "Madagascar.bmp"},
    {0x058000, 0x058FFF, "Malawi", "Malawi.bmp"},
    {0x05A000, 0x05A3FF, "Maldives", "Maldives.bmp"},
    {0x05C000, 0x05CFFF, "Mali", "Mali.bmp"},
    {0x05E000, 0x05E3FF, "Mauritania", "Mauritania.bmp"},
    {0x060000, 0x0603FF, "Mauritius", "Mauritius.bmp"},
    {0x062000, 0x062FFF, "Niger", "Niger.bmp"},
    {0x064000, 0x064FFF, "Nigeria", "Nigeria.bmp"},
    {0x068000, 0x068FFF, "Uganda", "Uganda.bmp"},
    {0x06A000, 0x06A3FF, "Qatar", "Qatar.bmp"},
    {0x06C000, 0x06CFFF, "Central African Republic", "Central_African_Republic.bmp"},
    {0x06E000, 0x06EFFF, "Rwanda", "Rwanda.bmp"},
    {0x070000, 0x070FFF, "Senegal", "Senegal.bmp"},
    {0x074000, 0x0743FF, "Seychelles", "Seychelles.bmp"},
    {0x076000, 0x0763FF, "Sierra Leone", "Sierra_Leone.bmp"},
    {0x078000, 0x078FFF, "Somalia", "Somalia.bmp"},
    {0x07A000, 0x07A3FF, "Swaziland", "Swaziland.bmp"},
    {0x07C000, 0x07CFFF, "Sudan", "Sudan.bmp"},
    {0x080000, 0x080FFF, "Tanzania", "Tanzania.bmp"},
    {0x084000, 0x084FFF, "Chad", "Chad.bmp"},
    {0x088000, 0x088FFF, "Togo", "Togo.bmp"},
    {0x08A000, 0x08AFFF, "Zambia", "Zambia.bmp"},
    {0x08C000, 0x08CFFF, "Congo-DRC", "Congo-DRC.bmp"},
    {0x090000, 0x090FFF, "Angola", "Angola.bmp"},
    {0x094000, 0x0943FF, "Benin", "Benin.bmp"},
    {0x096000, 0x0963FF, "Cape Verde", "Cape_Verde.bmp"},
    {0x098000, 0x0983FF, "Djibouti", "Djibouti.bmp"},
    {0x09A000, 0x09AFFF, "Gambia", "Gambia.bmp"},
    {0x09C000, 0x09CFFF, "Burkina Faso", "Burkina_Faso.bmp"},
    {0x09E000, 0x09E3FF, "Sao Tome Principe", "Sao_Tome_Principe.bmp"},
    {0x0A0000, 0x0A7FFF, "Algeria", "Algeria.bmp"},
    {0x0A8000, 0x0A8FFF, "Bahamas", "Bahamas.bmp"},
    {0x0AA000, 0x0AA3FF, "Barbados", "Barbados.bmp"},
    {0x0AB000, 0x0AB3FF, "Belize", "Belize.bmp"},
    {0x0AC000, 0x0ACFFF, "Colombia", "Colombia.bmp"},
    {0x0AE000, 0x0AEFFF, "Costa Rica", "Costa_Rica.bmp"},
    {0x0B0000, 0x0B0FFF, "Cuba", "Cuba.bmp"},
    {0x0B2000, 0x0B2FFF, "El Salvador", "El_Salvador.bmp"},
    {0x0B4000, 0x0B4FFF, "Guatemala", "Guatemala.bmp"},
    {0x0B6000, 0x0B6FFF, "Guyana", "Guyana.bmp"},
    {0x0B8000, 0x0B8FFF, "Haiti", "Haiti.bmp"},
    {0x0BA000, 0x0BAFFF, "Honduras", "Honduras.bmp"},
    {0x0BC000, 0x0BC3FF, "St Vincent", "St_Vincent.bmp"},
    {0x0BE000, 0x0BEFFF, "Jamaica", "Jamaica.bmp"},
    {0x0C0000, 0x0C0FFF, "Nicaragua", "Nicaragua.bmp"},
    {0x0C2000, 0x0C2FFF, "Panama", "Panama.bmp"},
    {0x0C4000, 0x0C4FFF, "Dominican Republic", "Dominican_Republic.bmp"},
    {0x0C6000, 0x0C6FFF, "Trinidad and Tobago", "Trinidad_and_Tobago.bmp"},
    {0x0C8000, 0x0C8FFF, "Suriname", "Suriname.bmp"},
    {0x0CA000, 0x0CA3FF, "Antigua and Barbuda", "Antigua_and_Barbuda.bmp"},
    {0x0CC000, 0x0CC3FF, "Grenada", "Grenada.bmp"},
    {0x0D0000, 0x0D7FFF, "Mexico", "Mexico.bmp"},
    {0x0D8000, 0x0DFFFF, "Venezuela", "Venezuela.bmp"},
    {0x100000, 0x1FFFFF, "Russia", "Russia.bmp"},
    {0x201000, 0x2013FF, "Namibia", "Namibia.bmp"},
    {0x202000, 0x2023FF, "Eritrea", "Eritrea.bmp"},
    {0x300000, 0x33FFFF, "Italy", "Italy.bmp"},
    {0x340000, 0x37FFFF, "Spain", "Spain.bmp"},
    {0x380000, 0x3BFFFF, "France", "France.bmp"},
    {0x3C0000, 0x3FFFFF, "Germany", "Germany.bmp"},
    {0x400000, 0x43FFFF, "United Kingdom", "United_Kingdom.bmp"},
    {0x440000, 0x447FFF, "Austria", "Austria.bmp"},
    {0x448000, 0x44FFFF, "Belgium", "Belgium.bmp"},
    {0x450000, 0x457FFF, "Bulgaria", "Bulgaria.bmp"},
    {0x458000, 0x45FFFF, "Denmark", "Denmark.bmp"},
    {0x460000, 0x467FFF, "Finland", "Finland.bmp"},
    {0x468000, 0x46FFFF, "Greece", "Greece.bmp"},
    {0x470000, 0x477FFF, "Hungary", "Hungary.bmp"},
    {0x478000, 0x47FFFF, "Norway", "Norway.bmp"},
    {0x480000, 0x487FFF, "Netherlands", "Netherlands.bmp"},
    {0x488000, 0x48FFFF, "Poland", "Poland.bmp"},
    {0x490000, 0x497FFF, "Portugal", "Portugal.bmp"},
    {0x498000, 0x49FFFF, "Czech Republic", "Czech_Republic.bmp"},
    {0x4A0000, 0x4A7FFF, "Romania", "Romania.bmp"},
    {0x4A8000, 0x4AFFFF, "Sweden", "Sweden.bmp"},
    {0x4B0000, 0x4B7FFF, "Switzerland", "Switzerland.bmp"},
    {0x4B8000, 0x4BFFFF, "Turkey", "Turkey.bmp"},
    {0x4C0000, 0x4C7FFF, "Serbia", "Serbia.bmp"},
    {0x4C8000, 0x4C83FF, "Cyprus", "Cyprus.bmp"},
    {0x4CA000, 0x4CAFFF, "Ireland", "Ireland.bmp"},
    {0x4CC000, 0x4CCFFF, "Iceland", "Iceland.bmp"},
    {0x4D0000, 0x4D03FF, "Luxembourg", "Luxembourg.bmp"},
    {0x4D2000, 0x4D23FF, "Malta", "Malta.bmp"},
    {0x4D4000, 0x4D43FF, "Monaco", "Monaco.bmp"},
    {0x500000, 0x5003FF, "San Marino", "San_Marino.bmp"},
    {0x501000, 0x5013FF, "Albania", "Albania.bmp"},
    {0x501C00, 0x501FFF, "Croatia", "Croatia.bmp"},
    {0x502C00, 0x502FFF, "Latvia", "Latvia.bmp"},
    {0x503C00, 0x503FFF, "Lithuania", "Lithuania.bmp"},
    {0x504C00, 0x504FFF, "Moldova", "Moldova.bmp"},
    {0x505C00, 0x505FFF, "Slovakia", "Slovakia.bmp"},
    {0x506C00, 0x506FFF, "Slovenia", "Slovenia.bmp"},
    {0x507C00, 0x507FFF, "Uzbekistan", "Uzbekistan.bmp"},
    {0x508000, 0x50FFFF, "Ukraine", "Ukraine.bmp"},
    {0x510000, 0x5103FF, "Belarus", "Belarus.bmp"},
    {0x511000, 0x5113FF, "Estonia", "Estonia.bmp"},
    {0x512000, 0x5123FF, "Macedonia", "Macedonia.bmp"},
    {0x513000, 0x5133FF, "Bosnia", "Bosnia.bmp"},
    {0x514000, 0x5143FF, "Georgia", "Georgia.bmp"},
    {0x515000, 0x5153FF, "Tajikistan", "Tajikistan.bmp"},
    {0x516000, 0x5163FF, "Montenegro", "Montenegro.bmp"},
    {0x600000, 0x6003FF, "Armenia", "Armenia.bmp"},
    {0x600800, 0x600BFF, "Azerbaijan", "Azerbaijan.bmp"},
    {0x601000, 0x6013FF, "Kyrgyzstan", "Kyrgyzstan.bmp"},
    {0x601800, 0x601BFF, "Turkmenistan", "Turkmenistan.bmp"},
    {0x680000, 0x6803FF, "Bhutan", "Bhutan.bmp"},
    {0x681000, 0x6813FF, "Micronesia", "Micronesia.bmp"},
    {0x682000, 0x6823FF, "Mongolia", "Mongolia.bmp"},
    {0x683000, 0x6833FF, "Kazakhstan", "Kazakhstan.bmp"},
    {0x684000, 0x6843FF, "Palau", "Palau.bmp"},
    {0x700000, 0x700FFF, "Afghanistan", "Afghanistan.bmp"},
    {0x702000, 0x702FFF, "Bangladesh", "Bangladesh.bmp"},
    {0x704000, 0x704FFF, "Myanmar", "Myanmar.bmp"},
    {0x706000, 0x706FFF, "Kuwait", "Kuwait.bmp"},
    {0x708000, 0x708FFF, "Laos", "Laos.bmp"},
    {0x70A000, 0x70AFFF, "Nepal", "Nepal.bmp"},
    {0x70C000, 0x70C3FF, "Oman", "Oman.bmp"},
    {0x70E000, 0x70EFFF, "Cambodia", "Cambodia.bmp"},
    {0x710000, 0x717FFF, "Saudi Arabia", "Saudi_Arabia.bmp"},
    {0x718000, 0x71FFFF, "Korea South", "Korea_South.bmp"},
    {0x720000, 0x727FFF, "Korea North", "Korea_North.bmp"},
    {0x728000, 0x72FFFF, "Iraq", "Iraq.bmp"},
    {0x730000, 0x737FFF, "Iran", "Iran.bmp"},
    {0x738000, 0x73FFFF, "Israel", "Israel.bmp"},
    {0x740000, 0x747FFF, "Jordan", "Jordan.bmp"},
    {0x748000, 0x74FFFF, "Lebanon", "Lebanon.bmp"},
    {0x750000, 0x757FFF, "Malaysia", "Malaysia.bmp"},
    {0x758000, 0x75FFFF, "Philippines", "Philippines.bmp"},
    {0x760000, 0x767FFF, "Pakistan", "Pakistan.bmp"},
    {0x768000, 0x76FFFF, "Singapore", "Singapore.bmp"},
    {0x770000, 0x777FFF, "Sri Lanka", "Sri_Lanka.bmp"},
    {0x778000, 0x77FFFF, "Syria", "Syria.bmp"},
    {0x780000, 0x7BFFFF, "China", "China.bmp"},
    {0x7C0000, 0x7FFFFF, "Australia", "Australia.bmp"},
    {0x800000, 0x83FFFF, "India", "India.bmp"},
    {0x840000, 0x87FFFF, "Japan", "Japan.bmp"},
    {0x880000, 0x887FFF, "Thailand", "Thailand.bmp"},
    {0x888000, 0x88FFFF, "Viet-Nam", "Viet-Nam.bmp"},
    {0x890000, 0x890FFF, "Yemen", "Yemen.bmp"},
    {0x894000, 0x894FFF, "Bahrain", "Bahrain.bmp"},
    {0x895000, 0x8953FF, "Brunei", "Brunei.bmp"},
    {0x896000, 0x896FFF, "United Arab Emirates", "United_Arab_Emirates.bmp"},
    {0x897000, 0x8973FF, "Solomon Islands", "Solomon_Islands.bmp"},
    {0x898000, 0x898FFF, "Papua New Guinea", "Papua_New_Guinea.bmp"},
    {0x899000, 0x8993FF, "Taiwan", "Taiwan.bmp"},
    {0x8A0000, 0x8A7FFF, "Indonesia", "Indonesia.bmp"},
    {0x900000, 0x9003FF, "Marshall Islands", "Marshall_Islands.bmp"},
    {0x901000, 0x9013FF, "Cook Islands", "Cook_Islands.bmp"},
    {0x902000, 0x9023FF, "Samoa", "Samoa.bmp"},
    {0xA00000, 0xAFFFFF, "United States", "United_States.bmp"},
    {0xC00000, 0xC3FFFF, "Canada", "Canada.bmp"},
    {0xC80000, 0xC87FFF, "New Zealand", "New_Zealand.bmp"},
    {0xC88000, 0xC88FFF, "Fiji", "Fiji.bmp"},
    {0xC8A000, 0xC8A3FF, "Nauru", "Nauru.bmp"},
    {0xC8C000, 0xC8C3FF, "St Lucia", "St_Lucia.bmp"},
    {0xC8D000, 0xC8D3FF, "Tonga", "Tonga.bmp"},
    {0xC8E000, 0xC8E3FF, "Kiribati", "Kiribati.bmp"},
    {0xC90000, 0xC903FF, "Vanuatu", "Vanuatu.bmp"},
    {0xE00000, 0xE3FFFF, "Argentina", "Argentina.bmp"},
    {0xE40000, 0xE7FFFF, "Brazil", "Brazil.bmp"},
    {0xE80000, 0xE80FFF, "Chile", "Chile.bmp"},
    {0xE84000, 0xE84FFF, "Ecuador", "Ecuador.bmp"},
    {0xE88000, 0xE88FFF, "Paraguay", "Paraguay.bmp"},
    {0xE8C000, 0xE8CFFF, "Peru", "Peru.bmp"},
    {0xE90000, 0xE90FFF, "Uruguay", "Uruguay.bmp"},
    {0xE94000, 0xE94FFF, "Bolivia", "Bolivia.bmp"},
    {0xF00000, 0xF07FFF, "ICAO_(1)", "ICAO.bmp"},
    {0xF09000, 0xF093FF, "ICAO_(2)", "ICAO.bmp"},
};

// The count is taken here, where the array's bound is known, because the header declares the array
// without a bound and other files cannot size it themselves. The span index and the lookup both
// use it as the end of the table.
const std::size_t icaoCountryTableSize = std::size(icaoCountryTable);

namespace {
// Every frame is looked up: an index by the top 12 address bits gives the first row that
// can hold an address of that 4096-address span, and only a few rows follow within it.
constexpr unsigned kSpanBits = 12;
// 2^(24-12) gives 4096 spans, one for each possible top-12-bit value of a 24-bit address; 0x4CA123
// falls in span 0x4CA.
constexpr std::size_t kSpans = std::size_t{1} << (24 - kSpanBits);

struct SpanIndex {
    // Row numbers fit in 16 bits because the table has far fewer than 65536 rows. A span lying
    // past the last row holds icaoCountryTableSize, which the lookup reads as the end.
    std::array<uint16_t, kSpans> firstRow{};
    // Makes one forward pass over spans and rows together. Since rows are sorted, the first row
    // reaching a span can only move forward as the span start grows. So row is never reset, and
    // the build costs about 4096 plus the row count steps.
    SpanIndex() {
        std::size_t row = 0;
        for (std::size_t span = 0; span < kSpans; ++span) {
            // span << 12 is the span's first address; span 0x005 starts at 0x005000.
            const uint32_t spanStart = static_cast<uint32_t>(span << kSpanBits);
            while (row < icaoCountryTableSize && icaoCountryTable[row].high < spanStart) ++row;
            // Stores the first row whose high is at or above the span start. For span 0x005,
            // Zimbabwe ends at 0x0043FF and is passed over, so Mozambique (0x006000 to 0x006FFF)
            // is stored even though it begins later in the span. The lookup's low check rejects
            // addresses in the gap before it.
            firstRow[span] = static_cast<uint16_t>(row);
        }
    }
};
}  // namespace

// Starts at the span's first candidate row, steps past rows ending below the address, then checks
// the row's low. For 0x501D00, the entry for span 0x501 is Albania, whose high 0x5013FF is below
// the address. The walk moves on to Croatia, whose range 0x501C00 to 0x501FFF holds the address,
// so Croatia is returned.
const IcaoCountryRow* findIcaoCountry(uint32_t address) {
    // Built on the first call only; the language constructs a function-local static once, even
    // when the first calls come from several threads at the same time.
    static const SpanIndex index;
    // Addresses wider than 24 bits have no block and would index past the 4096 spans, so they are
    // refused before address >> 12 is used.
    if (address > 0xFFFFFF) return nullptr;
    // Rows are sorted and disjoint: the first row ending at or above the address is the only candidate.
    const IcaoCountryRow* end = icaoCountryTable + icaoCountryTableSize;
    // For example, 0x4CA123 gives span 0x4CA, whose first row is Ireland because Cyprus ends at
    // 0x4C83FF.
    const IcaoCountryRow* row = icaoCountryTable + index.firstRow[address >> kSpanBits];
    while (row != end && row->high < address) ++row;
    // If the row reached still starts above the address, the address lies in a gap. For 0x005000
    // the walk reaches Mozambique, whose low 0x006000 is higher, so null is returned. Spans past
    // the last row start at end and return null at once.
    return row != end && row->low <= address ? row : nullptr;
}

// Each wrapper runs the full lookup on every call. A caller that needs both name and flag can call
// findIcaoCountry once and read both fields of the row.
const char* icaoCountryName(uint32_t address) {
    const IcaoCountryRow* row = findIcaoCountry(address);
    return row ? row->country : "";
}

// Same lookup as icaoCountryName, reading flag instead; the result is a bare file name such as
// "Ireland.bmp", with no directory.
const char* icaoCountryFlag(uint32_t address) {
    const IcaoCountryRow* row = findIcaoCountry(address);
    return row ? row->flag : "";
}
