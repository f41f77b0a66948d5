// Fuzz entry for the script-facing parsers of the string library. The first
// byte picks the parser; for the regexp engine the rest is "pattern\0text".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sqstdformat.h"
#include "sqstdrex.h"

namespace {

// Cycles through one argument of each kind.
class FuzzArgs final : public sqstd::FormatArgs {
public:
    int32_t Count() const override { return 8; }
    Type TypeOf(int32_t i) const override {
        switch (i % 4) {
        case 0: return Type::Integer;
        case 1: return Type::Float;
        case 2: return Type::String;
        default: return Type::Other;
        }
    }
    int32_t Integer(int32_t i) const override { return i * -1234567; }
    double Float(int32_t i) const override { return i * 1.5e30; }
    std::string_view String(int32_t) const override { return "text"; }
};

// One run's answer and every capture slot, as offsets into the text.
std::string RunResult(sqstd::Regex& re, const std::string& text, bool match) {
    const char* t = text.c_str();
    const char* b = nullptr;
    const char* e = nullptr;
    std::string out;
    sqstd::Regex::Result r = match ? re.Match(t, t + text.size()) : re.Search(t, t + text.size(), b, e);
    out += std::to_string(static_cast<int>(r));
    if (r == sqstd::Regex::Result::Match && !match) out += " " + std::to_string(b - t) + "-" + std::to_string(e - t);
    for (int32_t i = 0; i < re.CaptureCount(); ++i) {
        sqstd::Regex::Capture c;
        re.GetCapture(i, c);
        // A slot may take the text's terminating zero, never more.
        if (c.begin && (c.begin < t || c.begin + c.len > t + text.size() + 1)) __builtin_trap();
        out += c.begin ? " " + std::to_string(c.begin - t) + "+" + std::to_string(c.len) : " -";
    }
    return out;
}

// Remembering loops is only a shortcut: from the first step or not, and
// within budgets that run out before the first page of cells, just after it
// and at the second, every run must answer the same and leave the same
// capture slots.
void FuzzRegex(std::string_view input) {
    size_t split = input.find('\0');
    std::string_view pattern = input.substr(0, split);
    std::string text(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    sqstd::Regex re, remembering;
    remembering.RememberFromStart(true);
    const char* error = nullptr;
    if (!re.Compile(pattern, error)) return;
    if (!remembering.Compile(pattern, error)) __builtin_trap();
    sqstd::Regex tight[3];
    const size_t budgets[3] = {1100, 2100, 3000};
    for (int i = 0; i < 3; ++i) {
        tight[i].RememberFromStart(true);
        tight[i].LimitRemembering(budgets[i]);
        if (!tight[i].Compile(pattern, error)) __builtin_trap();
    }
    for (bool match : {true, false}) {
        std::string plain = RunResult(re, text, match);
        if (RunResult(remembering, text, match) != plain) __builtin_trap();
        for (sqstd::Regex& t : tight)
            if (RunResult(t, text, match) != plain) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        FuzzArgs args;
        std::string out;
        const char* error = nullptr;
        sqstd::FormatText(input, args, out, error);
    } else {
        FuzzRegex(input);
    }
    return 0;
}
