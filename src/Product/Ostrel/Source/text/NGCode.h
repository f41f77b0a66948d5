#pragma once

// The process-wide line-break tables: characters that must not begin a line,
// characters that must not end one, and the small kana that may hang at a
// line end under stricter conditions. Each entry is one UTF-16 code unit;
// order carries no meaning and an entry may stand twice.

#include <cstdint>
#include <vector>

namespace Ostrel {

extern std::vector<uint32_t> ngCodeHeadOfLine;
extern std::vector<uint32_t> ngCodeEndOfLine;
extern std::vector<uint32_t> ngCodeSmallKana;

// Appends the defaults to the three tables; clears nothing first, so script
// additions survive a reset.
void initNGCodeTables();

// Scripts add codes through the host's AddNGCode_HeadOfLine and
// AddNGCode_EndOfLine, which reach the first two tables.

bool isNGCode(const std::vector<uint32_t>& table, uint32_t code);

}  // namespace Ostrel
