#pragma once

// The regular-expression engine behind the script `regexp` class and the
// sqstd_rex_* functions. It works on byte strings and follows the pattern
// language and matching rules scripts were written against:
//
//  - Quantifiers are "stop-early greedy": after each repetition the element
//    that follows is tried, and repetition ends as soon as it matches and the
//    count is in range. Nothing backtracks once an element has matched, so
//    `a.*bc` on "a bc bc" ends at the first "bc".
//  - A capture group records the first time it is entered during an attempt;
//    later repetitions of the same group do not overwrite it.
//  - `\b` looks at the character under the cursor and the one after it, not
//    the one before.
//
// Bounded: pattern nesting, matcher recursion and total matcher steps are
// capped, so no pattern can exhaust the stack or run forever.

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sqstd {

class Regex {
public:
    struct Capture {
        const char* begin = nullptr;  // null when the group did not take part
        int32_t len = 0;
    };

    enum class Result { NoMatch, Match, TooComplex };

    // On failure returns false and `error` points to a static message.
    bool Compile(std::string_view pattern, const char*& error);

    // Whole-text match of [text, end).
    Result Match(const char* text, const char* end);
    // First match starting at some position in [text, end); `^` anchors at `text`.
    Result Search(const char* text, const char* end, const char*& outBegin, const char*& outEnd);

    // Number of capture slots, the whole match (slot 0) included.
    int32_t CaptureCount() const { return static_cast<int32_t>(captures_.size()); }
    // Slot `n` after the last Match/Search; false when n is out of range.
    bool GetCapture(int32_t n, Capture& out) const;

    // Limits; exposed for tests.
    static constexpr int kMaxNesting = 200;
    static constexpr int kMaxDepth = 2000;
    static constexpr int64_t kMaxSteps = 20'000'000;

private:
    enum class Kind : uint8_t { Char, Any, Set, Bol, Eol, WordEdge, NotWordEdge, Group, Alt, Repeat };
    static constexpr int32_t kUnbounded = -1;
    static constexpr int32_t kCountLimit = 0xFFFF;  // counts are 16-bit; this one means "no limit"

    struct Node {
        Kind kind = Kind::Char;
        unsigned char ch = 0;   // Char
        int32_t set = -1;       // Set: index into sets_
        int32_t a = -1;         // Group: first inner node; Alt: left branch; Repeat: atom
        int32_t b = -1;         // Group: capture slot or -1; Alt: right branch
        int32_t min = 0;        // Repeat
        int32_t max = 0;        // Repeat (kUnbounded = no limit)
        int32_t next = -1;      // following node in the same sequence
    };

    // Parsing
    int32_t NewNode(Kind kind);
    int32_t ParseSequence(int nesting);
    int32_t ParseElement(int nesting, bool& quantified);
    int32_t ParseAtom(int nesting);
    int32_t ParseClass();
    bool ParseNumber(int32_t& out);
    void Expect(char c);
    unsigned char EscapedLetter();
    unsigned char PlainCharacter();
    bool ClassEscape(unsigned char c, std::bitset<256>& set) const;
    static unsigned char PlainEscape(unsigned char c);
    [[noreturn]] void Fail(const char* message);

    // Matching
    const char* MatchNode(int32_t node, const char* s, int32_t follow);
    const char* MatchBranch(int32_t first, const char* s);
    const char* MatchRepeat(const Node& n, int32_t self, const char* s, int32_t follow);
    bool AtWordEdge(const char* s) const;
    void BeginRun(const char* text, const char* end);

    std::vector<Node> nodes_;
    std::vector<std::bitset<256>> sets_;
    std::vector<Capture> captures_;
    int32_t root_ = -1;

    // parse state
    std::string_view pattern_;
    size_t pos_ = 0;

    // match state
    const char* bol_ = nullptr;
    const char* eol_ = nullptr;
    int32_t nextCapture_ = 0;
    int depth_ = 0;
    int64_t steps_ = 0;
    bool aborted_ = false;
};

}  // namespace sqstd
