/*
 * Holds the default line-break codes as constant arrays and copies them into three shared vectors
 * that isNGCode searches. initNGCodeTables has to run before a lookup can find the defaults; until
 * then the tables hold only what other callers have added.
 */
#include "text/NGCode.h"

#include <algorithm>

namespace Ostrel {

std::vector<uint32_t> ngCodeHeadOfLine;
std::vector<uint32_t> ngCodeEndOfLine;
std::vector<uint32_t> ngCodeSmallKana;

namespace {

// Closing brackets, punctuation and marks that may not open a line.
constexpr uint32_t kHeadOfLine[] = {
    0x3001, 0x3002, 0xFF0C, 0xFF0E, 0xFF1F, 0xFF01, 0x309C, 0xFF40, 0xFF09, 0x3015, 0xFF3D, 0xFF5D, 0x3009, 0x300B,
    0x300D, 0x300F, 0x3011, 0x2026, 0x30FC, 0x2015, 0x301C, 0x002C, 0x002E, 0x003F, 0x0021, 0x0029, 0x007D,
};
// Opening brackets and quotes that may not close a line.
constexpr uint32_t kEndOfLine[] = {
    0x2018, 0x201C, 0xFF08, 0x3014, 0xFF3B, 0xFF5B, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x0028, 0x007B,
};
constexpr uint32_t kSmallKana[] = {
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x30F5, 0x30F6, 0x3083, 0x3085, 0x3087, 0x3063,
    0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30EE,
};

}  // namespace

void initNGCodeTables()
{
    // Inserting at the end keeps entries already present. A second call stores the defaults twice,
    // which lengthens the search but changes no answer.
    ngCodeHeadOfLine.insert(ngCodeHeadOfLine.end(), std::begin(kHeadOfLine), std::end(kHeadOfLine));
    ngCodeEndOfLine.insert(ngCodeEndOfLine.end(), std::begin(kEndOfLine), std::end(kEndOfLine));
    ngCodeSmallKana.insert(ngCodeSmallKana.end(), std::begin(kSmallKana), std::end(kSmallKana));
}

bool isNGCode(const std::vector<uint32_t>& table, uint32_t code)
{
    // The scan is linear, and an empty table yields false.
    return std::find(table.begin(), table.end(), code) != table.end();
}

}  // namespace Ostrel
