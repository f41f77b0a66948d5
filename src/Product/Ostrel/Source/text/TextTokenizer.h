#pragma once

// Splits UTF-8 message markup into lines of tokens: text runs and tags with
// their attributes. The tokenizer works on bytes and gives the markup no
// meaning; the layouts and the script globals interpret the tokens.

#include <string>
#include <utility>
#include <vector>

namespace Ostrel {

struct STextToken {
    // Empty for a text run; else the tag name, ASCII letters upper-cased.
    std::string tag;
    // (name, value) in source order; names upper-cased, values unquoted.
    std::vector<std::pair<std::string, std::string>> attributes;
    // A text run's bytes, or the value of a tag written NAME=value.
    std::string text;

    bool operator==(const STextToken&) const = default;
};

class CTextTokenizer {
public:
    virtual ~CTextTokenizer() = default;

    // Appends the lines of text. stripEscapes nonzero drops the escape
    // character '&' from the output. False, with nothing appended, only
    // for a short ruby form "#{R}B#" without its "}" or closing "#".
    bool tokenize(const std::string& text, int stripEscapes);

    std::vector<std::vector<STextToken>> lines;
};

// Upper-cases ASCII letters and leaves every multi-byte sequence whole; a
// sequence cut short by the end of the string ends the conversion.
void upperCaseAscii(std::string& bytes);

// Length of the UTF-8 sequence a lead byte starts (1 for a byte that starts
// none, 2..6 for 0xC0..0xFD).
size_t utf8SequenceLength(unsigned char lead);

}  // namespace Ostrel
