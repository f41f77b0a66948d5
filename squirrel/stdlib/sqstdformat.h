#pragma once

// The printf-like formatter behind the script `format()` function and
// sqstd_format. It checks every conversion against its argument and reports
// problems with the messages scripts see.

#include <cstdint>
#include <string>
#include <string_view>

namespace sqstd {

// The arguments a format string consumes, numbered from 0.
class FormatArgs {
public:
    enum class Type { Integer, Float, String, Other };
    virtual ~FormatArgs() = default;
    virtual int32_t Count() const = 0;
    virtual Type TypeOf(int32_t i) const = 0;
    virtual int32_t Integer(int32_t i) const = 0;  // an Integer or a truncated Float
    virtual double Float(int32_t i) const = 0;     // a Float or a converted Integer
    virtual std::string_view String(int32_t i) const = 0;
};

// Appends the formatted text to `out`. On failure returns false with `error`
// pointing to a static message.
bool FormatText(std::string_view format, const FormatArgs& args, std::string& out, const char*& error);

}  // namespace sqstd
