#pragma once

// Text dump of a compiled function and its nested functions, one instruction
// a line. Used to compare compiler output and to inspect closure streams.

#include <string>

#include "sqprotodata.h"

namespace sqimpl {

const char* OpcodeName(uint8_t op);
std::string Disassemble(const ProtoData& proto);

}  // namespace sqimpl
