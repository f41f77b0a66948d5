#pragma once

// The process-wide line-break tables: characters that must not begin a line,
// characters that must not end one, and the small kana that may hang at a
// line end under stricter conditions. Each entry is one UTF-16 code unit;
// order carries no meaning and an entry may stand twice.

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel {

extern std::vector<uint32_t> ngCodeHeadOfLine;
extern std::vector<uint32_t> ngCodeEndOfLine;
extern std::vector<uint32_t> ngCodeSmallKana;

// Appends the defaults to the three tables; clears nothing first, so script
// additions survive a reset.
void initNGCodeTables();

// Appends each UTF-16 unit of a UTF-8 string that the table does not hold
// yet (a unit repeated in the string is added once).
void addNGCodes(std::vector<uint32_t>& table, const std::string& utf8);

bool isNGCode(const std::vector<uint32_t>& table, uint32_t code);

}  // namespace Ostrel
