/*
 * Expands a printf-style format string into a std::string, one conversion at a time. FormatText
 * copies plain text itself; for a directive it collects the flags, width, precision and conversion
 * letter, checks them against the next argument, and hands the rebuilt directive with its value to
 * AppendPrintf, where snprintf does the conversion. Since only listed letters get through, `*`,
 * `%n` and length modifiers such as `l` are refused and never reach snprintf. Text appended before
 * a failure stays in the output, and arguments left over at the end are ignored.
 */
#include "sqstdformat.h"

#include <cstdio>
#include <cstring>

#include "sqlimits.h"

namespace sqstd {

namespace {

// The limits are inclusive: "%99d" passes and "%100d" fails on its third digit. Zeros right after
// the '%' count as flags, so "%005d" is two flags and a width of 5.
constexpr size_t kMaxFlags = 16;
constexpr size_t kMaxWidthDigits = 2;
constexpr size_t kMaxPrecisionDigits = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// snprintf into `out` for one NUL-terminated conversion directive; false,
// with nothing appended, when the text would pass the longest string.
template <typename T>
bool AppendPrintf(std::string& out, const char* directive, T value) {
    char small[128];
    // The return value is the full length the text needs, even when `small` cut it short, so it
    // decides both the limit check and which path follows.
    int n = std::snprintf(small, sizeof small, directive, value);
    if (n < 0) return true;
    if (out.size() + static_cast<size_t>(n) > kMaxStringLength) return false;
    if (static_cast<size_t>(n) < sizeof small) {
        // Appending by length keeps a zero byte that `%c` produced from the value 0.
        out.append(small, static_cast<size_t>(n));
        return true;
    }
    size_t at = out.size();
    // snprintf also writes a terminating NUL, so the string is grown by one extra byte and trimmed
    // again after the call.
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(&out[at], static_cast<size_t>(n) + 1, directive, value);
    out.resize(at + static_cast<size_t>(n));
    return true;
}

// The message of a result past the longest string, as `+` says it.
constexpr const char* kTooLong = "string too long";

}  // namespace

bool FormatText(std::string_view format, const FormatArgs& args, std::string& out, const char*& error) {
    error = nullptr;
    int32_t next = 0;
    bool fits = true;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        // Plain characters and "%%" both add exactly one character, so they share this check;
        // converted text is measured in AppendPrintf.
        if (c != '%' || (i + 1 < format.size() && format[i + 1] == '%')) {
            if (out.size() >= kMaxStringLength) {
                error = kTooLong;
                return false;
            }
        }
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // Build a C conversion directive: flags, width (2 digits), precision (2 digits).
        std::string directive = "%";
        ++i;
        size_t flags = 0;
        // strchr also finds the terminator of its list, so an embedded NUL in the format has to be
        // ruled out separately.
        while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') {
            if (++flags > kMaxFlags) {
                error = "format too long";
                return false;
            }
            directive.push_back(format[i++]);
        }
        size_t digits = 0;
        while (i < format.size() && IsDigit(format[i])) {
            if (++digits > kMaxWidthDigits) {
                error = "width format too long";
                return false;
            }
            directive.push_back(format[i++]);
        }
        if (i < format.size() && format[i] == '.') {
            directive.push_back(format[i++]);
            digits = 0;
            while (i < format.size() && IsDigit(format[i])) {
                if (++digits > kMaxPrecisionDigits) {
                    error = "precision format too long";
                    return false;
                }
                directive.push_back(format[i++]);
            }
        }
        // The argument count is checked before the conversion character, so
        // a directive with nothing left to print fails on the count first.
        if (next >= args.Count()) {
            error = "not enough paramters for the given format string";
            return false;
        }
        if (i >= format.size()) {
            error = "invalid format";
            return false;
        }
        char conv = format[i++];
        enum class Want { Integer, Float, String } want;
        switch (conv) {
        case 'd': case 'i': case 'c': case 'o': case 'u': case 'x': case 'X':
            want = Want::Integer;
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            want = Want::Float;
            break;
        case 's':
            want = Want::String;
            break;
        default:
            error = "invalid format";
            return false;
        }
        FormatArgs::Type type = args.TypeOf(next);
        // Integers and floats stand in for each other: "%d" given 3.7 prints 3, and "%.1f" given 2
        // prints 2.0.
        bool numeric = type == FormatArgs::Type::Integer || type == FormatArgs::Type::Float;
        directive.push_back(conv);
        switch (want) {
        case Want::Integer:
            if (!numeric) {
                error = "integer expected for the specified format";
                return false;
            }
            // The casts give snprintf the exact type each letter reads from its variable
            // arguments: int for these three, unsigned for o, u, x and X.
            if (conv == 'd' || conv == 'i' || conv == 'c')
                fits = AppendPrintf(out, directive.c_str(), static_cast<int>(args.Integer(next)));
            else
                fits = AppendPrintf(out, directive.c_str(), static_cast<unsigned>(args.Integer(next)));
            break;
        case Want::Float:
            if (!numeric) {
                error = "float expected for the specified format";
                return false;
            }
            fits = AppendPrintf(out, directive.c_str(), args.Float(next));
            break;
        case Want::String: {
            if (type != FormatArgs::Type::String) {
                error = "string expected for the specified format";
                return false;
            }
            // Like the C library, the text ends at an embedded NUL.
            std::string text(args.String(next));
            fits = AppendPrintf(out, directive.c_str(), text.c_str());
            break;
        }
        }
        if (!fits) {
            error = kTooLong;
            return false;
        }
        ++next;
    }
    return true;
}

}  // namespace sqstd
