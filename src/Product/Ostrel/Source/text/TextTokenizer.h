#pragma once

// Splits UTF-8 message markup into lines of tokens: text runs and tags with
// their attributes. The tokenizer works on bytes and gives the markup no
// meaning; readTextTag below is where a tag gets one, for the layouts and
// the typesetter alike.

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

// The tags message markup knows. A tag of another name is Other: every
// user ignores it (its text, if written NAME=value, is still laid out).
enum class ETextTag { None, Ruby, RubyEnd, Italic, ItalicEnd, Centre, CentreEnd, Small, SmallEnd, Other };

struct STextTag {
    ETextTag kind = ETextTag::None;
    // A ruby tag's reading: the value of its first "TEXT" attribute. Null
    // when the tag has none, which is not the same as an empty reading: the
    // typesetter keeps an earlier ruby open over a ruby tag without one.
    const std::string* reading = nullptr;
};

// What a token's tag means; None for a text run. The reading refers into
// the token, which must outlive the result.
STextTag readTextTag(const STextToken& token);

// Upper-cases ASCII letters and leaves every multi-byte sequence whole; a
// sequence cut short by the end of the string ends the conversion.
void upperCaseAscii(std::string& bytes);

// Length of the UTF-8 sequence a lead byte starts (1 for a byte that starts
// none, 2..6 for 0xC0..0xFD).
size_t utf8SequenceLength(unsigned char lead);

}  // namespace Ostrel
