#pragma once
// The text of a script value in the state tests' fingerprints.

#include <cstdio>
#include <optional>
#include <string>

#include "sqobject.h"

namespace OstrelTest {

// A value that is what it holds (null, integer, bool, float, string) as
// text, a float exact (in hexadecimal), so that equal texts are equal
// values; nothing for a table, array, closure or other object, which each
// fingerprint names its own way.
inline std::optional<std::string> PlainValueText(const SQObjectPtr& v)
{
    char buffer[64];
    switch (sqtype(v)) {
    case OT_NULL: return "null";
    case OT_INTEGER: return std::to_string(_integer(v));
    case OT_BOOL: return _integer(v) ? "true" : "false";
    case OT_FLOAT: std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(_float(v))); return buffer;
    case OT_STRING: return "\"" + _string(v)->_val + "\"";
    default: return std::nullopt;
    }
}

}  // namespace OstrelTest
