/*
 * Checks sqstd::FormatText against printf-style formats, comparing the exact text or error message
 * each one gives. The formatter reads its arguments by index through the FormatArgs interface,
 * which Args implements over a vector of variants. FormatCase folds success and failure into one
 * string, so good and bad formats share a single table. Two further tests look at size: one output
 * of 5,002 characters, and results on either side of the 2^28-byte limit, fed from one shared
 * string.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "sqstdformat.h"

namespace {

using Arg = std::variant<int32_t, float, std::string, std::nullptr_t>;

// Arguments as script values: 32-bit integers, single-precision floats.
class Args : public sqstd::FormatArgs {
public:
    explicit Args(std::vector<Arg> values) : values_(std::move(values)) {}
    int32_t Count() const override { return static_cast<int32_t>(values_.size()); }
    // The case numbers are positions in Arg's alternative list, so reordering that list means
    // changing them too. A null has index 3 and reports Other.
    Type TypeOf(int32_t i) const override {
        switch (values_[i].index()) {
        case 0: return Type::Integer;
        case 1: return Type::Float;
        case 2: return Type::String;
        default: return Type::Other;
        }
    }
    // A float is cut toward zero, so 3.99 under `%d` prints 3. A string or null makes std::get
    // throw, so TypeOf has to be asked first.
    int32_t Integer(int32_t i) const override {
        if (auto* f = std::get_if<float>(&values_[i])) return static_cast<int32_t>(*f);
        return std::get<int32_t>(values_[i]);
    }
    // An integer passes through single precision before widening, so above 2^24 it can round:
    // 16777217 becomes 16777216.
    double Float(int32_t i) const override {
        if (auto* n = std::get_if<int32_t>(&values_[i])) return static_cast<float>(*n);
        return std::get<float>(values_[i]);
    }
    // The view points into values_ and keeps its full length, embedded zeros included; it must not
    // outlive this object.
    std::string_view String(int32_t i) const override { return std::get<std::string>(values_[i]); }

private:
    std::vector<Arg> values_;
};

struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string expected;  // the text, or "error: <message>"
};

std::string FormatCase(const Case& c) {
    Args args(c.args);
    std::string out;
    const char* error = nullptr;
    // A false return must come with a message set, because appending a null pointer to a string is
    // undefined.
    if (!sqstd::FormatText(c.format, args, out, error)) return std::string("error: ") + error;
    return out;
}

TEST(Format, Conversions) {
    // Single precision shows in the digits: further down, 0.1f under `%.10f` gives 0.1000000015.
    const float pi = 3.14159f;
    const std::vector<Case> cases = {
        {"%d|%5d|%-5d|%05d|%+d", {42, 42, 42, 42, 42}, "42|   42|42   |00042|+42"},
        {"%i %d", {-7, 3.99f}, "-7 3"},
        {"%x|%X|%08x|%#x|%o", {255, 255, 255, 255, 8}, "ff|FF|000000ff|0xff|10"},
        {"%x", {-1}, "ffffffff"},
        {"%u", {-1}, "4294967295"},
        {"%c%c%c", {72, 105, 33}, "Hi!"},
        {"%f|%.2f|%8.3f|%-8.1f|%+.1f", {pi, pi, pi, pi, pi}, "3.141590|3.14|   3.142|3.1     |+3.1"},
        {"%5.2f", {2.0f}, " 2.00"},
        {"%e|%.2e|%E", {12345.678f, 0.000123f, 1.5f}, "1.234568e+04|1.23e-04|1.500000E+00"},
        {"%g|%g|%g|%G", {100000.0f, 1000000.0f, 0.0001f, 0.00001f}, "100000|1e+06|0.0001|1E-05"},
        {"%f", {7}, "7.000000"},
        {"%.10f", {0.1f}, "0.1000000015"},
        {"[%10s][%-10s][%.3s]", {std::string("right"), std::string("left"), std::string("truncate")},
         "[     right][left      ][tru]"},
        {"100%% done", {}, "100% done"},
        {"%d%%", {50}, "50%"},
        {"%s|", {std::string("")}, "|"},
        {"%s", {std::string("a\0b", 3)}, "a"},
        {"%99d", {1}, std::string(98, ' ') + "1"},
        {"extra args are ignored", {1, 2}, "extra args are ignored"},
        {"%d", {std::string("x")}, "error: integer expected for the specified format"},
        {"%s", {5}, "error: string expected for the specified format"},
        {"%f", {std::string("y")}, "error: float expected for the specified format"},
        {"%f", {nullptr}, "error: float expected for the specified format"},
        {"%d %d", {1}, "error: not enough paramters for the given format string"},
        {"%z", {1}, "error: invalid format"},
        {"%ld", {1}, "error: invalid format"},
        {"abc%", {1}, "error: invalid format"},
        // With nothing left to print the count fails before the conversion is looked at.
        {"%5%", {}, "error: not enough paramters for the given format string"},
        {"%z", {}, "error: not enough paramters for the given format string"},
        {"abc%", {}, "error: not enough paramters for the given format string"},
        {"%1234d", {1}, "error: width format too long"},
        {"%.123f", {1.0f}, "error: precision format too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatCase(c), c.expected);
    }
}

TEST(Format, LongOutputIsNotCut) {
    std::string big(5000, 'x');
    // The expected field stays empty because the comparison below builds its own text.
    Case c{"<%s>", {big}, ""};
    EXPECT_EQ(FormatCase(c), "<" + big + ">");
}

// The result is held to the longest string a script may make (2^28 bytes),
// as `+` is, and refused with its message however the last bytes come: a
// string, a number, a literal character or a percent sign. Two halves of
// 2^27 make the longest string exactly.
TEST(Format, AResultPastTheLongestStringIsRefused) {
    const std::string half(size_t(1) << 27, 'a');
    struct Strings final : sqstd::FormatArgs {
        // Held by reference, so both `%s` arguments read the same 128 MB and no copy is made here.
        const std::string& half;
        explicit Strings(const std::string& h) : half(h) {}
        // The count is 3 for every format; `%s%s` leaves the integer unused, which is no error.
        int32_t Count() const override { return 3; }
        Type TypeOf(int32_t i) const override { return i < 2 ? Type::String : Type::Integer; }
        int32_t Integer(int32_t) const override { return 7; }
        double Float(int32_t) const override { return 7.0; }
        std::string_view String(int32_t) const override { return half; }
    } args(half);
    struct Limit {
        const char* format;
        bool refused;
    };
    // The first format gives exactly 2^28 bytes and each of the others one more. In `x%s%s` the
    // leading literal still fits, and it is the second string that goes over.
    const Limit cases[] = {
        {"%s%s", false}, {"%s%s%d", true}, {"%s%sx", true}, {"x%s%s", true},
    };
    for (const Limit& c : cases) {
        SCOPED_TRACE(c.format);
        // Declared inside the loop, so each case starts empty and a full-size result is freed
        // before the next.
        std::string out;
        const char* error = nullptr;
        const bool made = sqstd::FormatText(c.format, args, out, error);
        EXPECT_EQ(made, !c.refused);
        if (c.refused) {
            EXPECT_STREQ(error, "string too long");
        } else {
            EXPECT_EQ(out.size(), size_t(1) << 28);
        }
    }
}

}  // namespace
