#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sqstdrex.h"

namespace {

using sqstd::Regex;

// Every case runs as a run starts; remembering its loops from the first
// step, as long runs do; and remembering within budgets that run out before
// the first page of cells, just after it and at the second, as a run goes on
// past its budget. The answers must not differ.
struct RememberMode {
    const char* name;
    bool fromStart;
    size_t budget;
};
constexpr RememberMode kRememberModes[] = {
    {"", false, Regex::kRememberBytes},
    {" remembering", true, Regex::kRememberBytes},
    {" remembering within 1100 bytes", true, 1100},
    {" remembering within 2100 bytes", true, 2100},
    {" remembering within 3000 bytes", true, 3000},
};

void SetMode(Regex& re, const RememberMode& mode) {
    re.RememberFromStart(mode.fromStart);
    re.LimitRemembering(mode.budget);
}

std::string SearchText(Regex& re, const std::string& text, size_t start = 0) {
    const char* b = nullptr;
    const char* e = nullptr;
    const char* base = text.c_str();
    Regex::Result r = re.Search(base + start, base + text.size(), b, e);
    if (r == Regex::Result::TooComplex) return "too complex";
    if (r == Regex::Result::NoMatch) return "null";
    return std::to_string(b - base) + ".." + std::to_string(e - base);
}

// Captures as the script class reports them: an empty group reads 0..0.
std::string CaptureText(Regex& re, const std::string& text, size_t start = 0) {
    std::string found = SearchText(re, text, start);
    if (found == "null" || found == "too complex") return found;
    std::string out;
    for (int32_t i = 0; i < re.CaptureCount(); ++i) {
        Regex::Capture c;
        EXPECT_TRUE(re.GetCapture(i, c));
        long b = 0, e = 0;
        if (c.len > 0) {
            b = c.begin - text.c_str();
            e = b + c.len;
        }
        if (i) out += " ";
        out += std::to_string(i) + "=" + std::to_string(b) + ".." + std::to_string(e);
    }
    return out;
}

struct MatchCase {
    const char* pattern;
    const char* text;
    bool match;
    const char* search;
};

TEST(Regex, MatchAndSearch) {
    const MatchCase cases[] = {
        {"abc", "abc", true, "0..3"},
        {"abc", "xabcx", false, "1..4"},
        {"a.c", "a-c", true, "0..3"},
        {"^ab", "abab", false, "0..2"},
        {"ab$", "abab", false, "2..4"},
        {"^$", "", true, "null"},
        {"a*", "", true, "null"},
        {"a*b", "aaab", true, "0..4"},
        {"a+b", "b", false, "null"},
        {"colou?r", "my color", false, "3..8"},
        {"colou?r", "colour", true, "0..6"},
        {"x{3}", "xxxx", false, "0..3"},
        {"x{2,}", "axxxxb", false, "1..5"},
        {"x{1,2}", "xxxx", false, "0..2"},
        {"[abc]+", "zzcabz", false, "2..5"},
        {"[a-f0-9]+", "id=3fa9!", false, "1..2"},
        {"[^0-9]+", "123abc456", false, "3..6"},
        {"\\d+", "abc 2024 def", false, "4..8"},
        {"\\w+", "  hello_world1 !", false, "2..14"},
        {"\\s+", "a \t b", false, "1..4"},
        {"\\a+", "12ab34", false, "2..4"},
        {"\\D\\d", "x1", true, "0..2"},
        {"cat|dog", "hotdog", false, "3..6"},
        {"(ab)+", "ababab", true, "0..6"},
        {"(?:ab)+c", "ababc", true, "0..5"},
        {"\\bfoo\\b", "a foo b", false, "null"},
        {"\\bfoo\\b", "afoob", false, "null"},
        {"a\\.b", "a.b", true, "0..3"},
        {"a\\.b", "axb", false, "null"},
        {"\\x+", "zz0x1F!", false, "2..3"},
        {"\\p+", "ab;:!cd", false, "2..5"},
        {".*", "anything", true, "0..8"},
        // Repetition stops as soon as the next element matches, and never
        // gives characters back afterwards.
        {"a.*bc", "a bc", true, "0..4"},
        {"a.*bc", "a bc bc", false, "0..4"},
        {"a.*bc", "a b bc", false, "null"},
        {"a*ab", "aaab", false, "1..4"},
        {".*a+b", "xacab", false, "1..5"},
        {"b{1,2}$", "bbb", false, "1..3"},
        // At the end of the text a repetition stops after one more try of
        // its body: an empty match there counts once. Elsewhere an empty
        // match fills the count.
        {"a(b*){2}", "a", false, "null"},
        {"a(b*){2}", "xa", false, "null"},
        {"a(b?){3}", "a", false, "null"},
        {"a(?:b*){2,}", "a", false, "null"},
        {"a${2}", "a", false, "null"},
        {"a(b*){1}", "a", true, "0..1"},
        {"a(b*){2}", "ab", false, "null"},
        {"a(b*){2}c", "ac", true, "0..2"},
        {"a(b?){3}c", "abc", true, "0..3"},
        {"a(?:b*){2,}c", "xac", false, "1..3"},
        // The text is followed by its terminating zero, read at the end like
        // any character: `.` and a class holding the zero byte take it, so a
        // match can end one past the text. Nothing past the zero is read:
        // there an element that looks at a character does not match.
        {".*", "", false, "null"},
        {"[^,]*", "", false, "null"},
        {"a.*", "a", false, "0..2"},
        {"a.*$", "a", false, "null"},
        {"a.", "a", false, "0..2"},
        {"x.", "ax", false, "1..3"},
        {"a.+", "a", false, "0..2"},
        {"a[^,]", "a", false, "0..2"},
        {"a\\W", "a", false, "0..2"},
        {"a\\c", "a", false, "0..2"},
        {"a[\\S]", "a", false, "0..2"},
        {"a\\w", "a", false, "null"},
        {"a[a-z]", "a", false, "null"},
        {"a\\.", "a", false, "null"},
        {"a..", "a", false, "null"},
        {"a.{2}", "a", false, "null"},
        {"a.b*", "a", false, "0..2"},
        {"a.$", "a", false, "null"},
        {"a.\\b", "a", false, "null"},
        {"a.\\B", "a", false, "null"},
        {"a.(b|c)", "a", false, "null"},
        // Quantifier characters that start an element are literal.
        {"*a", "x*a", false, "1..3"},
        // So is a ')' with no group open, and a range whose ends are the
        // wrong way round matches nothing.
        {")", "a)b", false, "1..2"},
        {"[z-a]x", "azx ax", false, "null"},
        {"[\\d_]+", "ab1_2c", false, "2..5"},
        // A range takes whatever follows '-', a ']' too; an escaped letter
        // there is the letter.
        {"[a-\\d]", "c", true, "0..1"},
        {"[a-\\d]", "e", false, "null"},
        {"[a-\\w]", "w", true, "0..1"},
        {"[a-]x]", "x", true, "0..1"},
        {"[^a-]b]", "c", true, "0..1"},
        {"[-a]+", "a-", true, "0..2"},
        {"\\l\\u", "aB", true, "0..2"},
        {"\\W\\S", " x", true, "0..2"},
        {"a\\tb", "a\tb", true, "0..3"},
        {"x^", "x^", true, "0..2"},
        // A quantifier applies once: a `?` or `{` after it starts the next
        // element as a plain character (and may be quantified itself).
        {"a??", "a?", true, "0..2"},
        {"a??", "", false, "null"},
        {"a??", "a", false, "null"},
        {"x??y", "x?y", true, "0..3"},
        {"a*?", "aa?", true, "0..3"},
        {"a*?", "aa", false, "null"},
        {"a{2}?", "aa?", true, "0..3"},
        {"a?{2}", "a{2}", true, "0..4"},
        {"a?{2}", "aa", false, "null"},
        {"a{1,2}{2}", "a{2}", true, "0..4"},
        {"a{1,2}{2}", "aaaa", false, "null"},
        {"a??+", "a???", true, "0..4"},
        {"a?{", "{", true, "0..1"},
        {"?a", "?a", true, "0..2"},
        {"{2}", "{2}", true, "0..3"},
        // An alternative starting with '|' starts with that character.
        {"|a", "a", false, "null"},
        {"^|a", "a", false, "null"},
        {"^|a", "|a", true, "0..2"},
        {"a||b", "b", false, "null"},
        {"a||b", "|b", true, "0..2"},
        {"(|a)", "a", false, "null"},
        // Counts are 16-bit.
        {"a{65536}", "b", false, "0..0"},
        {"a{65537}", "aa", false, "0..1"},
    };
    for (const RememberMode& mode : kRememberModes) {
        for (const MatchCase& c : cases) {
            SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"" + mode.name);
            Regex re;
            SetMode(re, mode);
            const char* error = nullptr;
            ASSERT_TRUE(re.Compile(c.pattern, error)) << error;
            std::string text = c.text;
            EXPECT_EQ(re.Match(text.c_str(), text.c_str() + text.size()) == Regex::Result::Match, c.match);
            EXPECT_EQ(SearchText(re, text), c.search);
        }
    }
}

TEST(Regex, SearchFromStartAnchorsThere) {
    Regex re;
    const char* error = nullptr;
    ASSERT_TRUE(re.Compile("o", error));
    EXPECT_EQ(SearchText(re, "foo boo", 3), "5..6");
    EXPECT_EQ(SearchText(re, "foo boo", 7), "null");
    ASSERT_TRUE(re.Compile("^b", error));
    EXPECT_EQ(SearchText(re, "foo boo", 4), "4..5");
}

// Every capture slot as the last run left it, matched or not.
std::string SlotsText(const Regex& re, const std::string& text) {
    std::string out;
    for (int32_t i = 0; i < re.CaptureCount(); ++i) {
        Regex::Capture c;
        EXPECT_TRUE(re.GetCapture(i, c));
        out += c.begin ? std::to_string(c.begin - text.c_str()) + "+" + std::to_string(c.len) + " " : "- ";
    }
    return out;
}

struct CaptureCase {
    const char* pattern;
    const char* text;
    size_t start;
    int32_t count;
    const char* captures;
};

TEST(Regex, Captures) {
    const CaptureCase cases[] = {
        {"(\\d+)-(\\d+)", "range 10-250 end", 0, 3, "0=6..12 1=6..8 2=9..12"},
        {"(\\a+)@(\\a+)\\.(\\a+)", "mail: joe@example.org", 0, 4, "0=6..21 1=6..9 2=10..17 3=18..21"},
        {"(a)(b)?(c)", "ac", 0, 4, "0=0..2 1=0..1 2=0..0 3=1..2"},
        {"((x)y)z", "wxyz", 0, 3, "0=1..4 1=1..3 2=1..2"},
        {"(?:no)(yes)", "noyes", 0, 2, "0=0..5 1=2..5"},
        {"key=(\\w*)", "key=", 0, 2, "0=0..4 1=0..0"},
        {"(\\d)", "a1b2c3", 3, 2, "0=3..4 1=3..4"},
        {"(\\d)", "abc", 0, 2, "null"},
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", "hi Ada Lovelace!", 0, 3, "0=3..15 1=3..6 2=7..15"},
        // A group keeps the span of its first repetition.
        {"(a|b)+", "xabbay", 0, 2, "0=1..5 1=1..2"},
        {"abc", "xxabc", 0, 1, "0=2..5"},
        {"((a)(b(c)))", "abc", 0, 5, "0=0..3 1=0..3 2=0..1 3=1..3 4=2..3"},
        // A group tried as the stop element of a repetition and failing
        // there loses its slot for the rest of the attempt.
        {"a*(b)", "aab", 0, 2, "0=0..3 1=0..0"},
        {"(ab)??c", "ab?c", 0, 2, "0=0..4 1=0..2"},
        {"(ab)??c", "abc", 0, 2, "null"},
        // A group can take the terminating zero.
        {"a(.)", "a", 0, 2, "0=0..2 1=1..2"},
        {"(a)([^a])", "xa", 0, 3, "0=1..3 1=1..2 2=2..3"},
    };
    for (const RememberMode& mode : kRememberModes) {
        for (const CaptureCase& c : cases) {
            SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"" + mode.name);
            Regex re;
            SetMode(re, mode);
            const char* error = nullptr;
            ASSERT_TRUE(re.Compile(c.pattern, error)) << error;
            EXPECT_EQ(re.CaptureCount(), c.count);
            EXPECT_EQ(CaptureText(re, c.text, c.start), c.captures);
        }
    }
}

// A remembered loop leaves the capture slots as running it again would, also
// where a failed search leaves slots of earlier attempts behind.
TEST(Regex, RememberedLoopsLeaveTheSameCaptures) {
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"((?:(a)|b)c)*.*(a)b", "bbaccaaa bb    bca"},
        {"((?:(a)|b)b){0,}(c)?b\\b", " cbbbbbaaabc"},
        {"(a|b)+(a|b)+c", "ababab"},
        {"(x)?(a*)(b)", "xaaaab"},
    };
    for (const RememberMode& mode : kRememberModes) {
        if (!mode.fromStart) continue;  // the plain run is what the others must equal
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"" + mode.name);
            std::string text = c.text;
            Regex plain, remembering;
            SetMode(remembering, mode);
            const char* error = nullptr;
            ASSERT_TRUE(plain.Compile(c.pattern, error)) << error;
            ASSERT_TRUE(remembering.Compile(c.pattern, error)) << error;
            EXPECT_EQ(SearchText(remembering, text), SearchText(plain, text));
            EXPECT_EQ(SlotsText(remembering, text), SlotsText(plain, text));
        }
    }
}

// A search gives back the cells behind its start, so past its budget it
// remembers again and its work grows with the text and not with the text's
// square: here the budget holds 3,500 positions and a plain backtracker
// takes some 400 million steps.
TEST(Regex, SearchPastItsBudgetRemembersAgain) {
    const struct {
        const char* pattern;
        std::string text;
        const char* search;
    } cases[] = {
        {"a.*x", std::string(20000, 'a'), "null"},
        {"a.*x", std::string(20000, 'a') + "x", "0..20001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Regex re;
        re.RememberFromStart(true);
        re.LimitRemembering(16 << 10);
        const char* error = nullptr;
        ASSERT_TRUE(re.Compile(c.pattern, error)) << error;
        EXPECT_EQ(SearchText(re, c.text), c.search);
        EXPECT_LT(re.LastRunSteps(), 100 * static_cast<int64_t>(c.text.size()));
    }
}

TEST(Regex, CompileErrors) {
    const struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"(unclosed", "expected paren"},
        // Every sequence needs its first element.
        {"", "letter expected"},
        {"(", "letter expected"},
        {"a|", "letter expected"},
        {"^", "letter expected"},
        {"(^)", "expected paren"},
        // A control character is refused, in a class too; "\\t" writes a tab.
        {"a\tb", "letter expected"},
        {"\x01", "letter expected"},
        {"[a\tb]", "letter expected"},
        {"[a-\x01]", "letter expected"},
        {"[a-", "invalid range"},
        {"[a-]", "letter expected"},
        {"[\\d-z]", "cannot use character classes in ranges"},
        // An empty group or alternative takes its ')' as a plain character.
        {"()", "expected paren"},
        {"(?:)", "expected paren"},
        {"a(b|)c", "expected paren"},
        {"a**", "unexpected character"},
        {"a+*", "unexpected character"},
        {"a?+", "unexpected character"},
        {"a?*", "unexpected character"},
        {"a{2}+", "unexpected character"},
        {"a*+|b", "unexpected character"},
        {"[abc", "letter expected"},
        {"a{2", ", or } expected"},
        // Closing characters are all reported as a missing paren.
        {"a{2,3", "expected paren"},
        {"a{1,2x}", "expected paren"},
        {"a{2,x", "expected paren"},
        {"a{1234567890}", "overflow in numeric constant"},
        {"a{x}", "number expected"},
        {"x)", "unexpected character"},
        {"[]", "empty class"},
        {"(?a)", "expected paren"},
        {"abc\\", "letter expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Regex re;
        const char* error = nullptr;
        EXPECT_FALSE(re.Compile(c.pattern, error));
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.error);
        // A failed compile leaves an object that matches nothing.
        const char* t = "abc";
        EXPECT_EQ(re.Match(t, t + 3), Regex::Result::NoMatch);
    }
}

TEST(Regex, HostilePatternsStayBounded) {
    Regex re;
    const char* error = nullptr;
    // Deep nesting is refused at compile time instead of exhausting the stack.
    std::string deep = std::string(10000, '(') + "a" + std::string(10000, ')');
    EXPECT_FALSE(re.Compile(deep, error));
    EXPECT_STREQ(error, "pattern nested too deeply");
    std::string deepAlt;
    for (int i = 0; i < 5000; ++i) deepAlt += "a|";
    EXPECT_FALSE(re.Compile(deepAlt, error));

    // A long run of `?` is read element by element: an optional `a`, 2499
    // optional literal `?`s and a last literal `?`.
    ASSERT_TRUE(re.Compile("a" + std::string(5000, '?'), error));
    EXPECT_EQ(SearchText(re, "xa" + std::string(2500, '?')), "1..2502");

    // Empty repetitions terminate.
    ASSERT_TRUE(re.Compile("(a*)*b", error));
    EXPECT_EQ(SearchText(re, "aaac"), "null");
    ASSERT_TRUE(re.Compile("((a*)*)*c", error));
    EXPECT_EQ(SearchText(re, "aaab"), "null");
    ASSERT_TRUE(re.Compile("(a*){3}x", error));
    EXPECT_EQ(SearchText(re, "zx"), "1..2");

    // Chains of repetitions deeper than the recursion budget are refused
    // instead of exhausting the stack.
    std::string chain;
    for (int i = 0; i < 3000; ++i) chain += "a+";
    ASSERT_TRUE(re.Compile(chain + "b", error));
    std::string text(4000, 'a');
    EXPECT_EQ(SearchText(re, text), "too complex");
}

// A search that finds nothing answers "no match" however long the text and
// however much a plain backtracker would retry.
TEST(Regex, LongSearchesFindNothing) {
    const struct {
        std::string pattern;
        std::string text;
        const char* search;
    } cases[] = {
        {"a*c", std::string(7000, 'a'), "null"},
        {"(a*)c", std::string(7000, 'a'), "null"},
        {"a+a+a+a+a+a+b", std::string(3000, 'a'), "null"},
        {"(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+(a|b)+c", std::string(3000, 'a'),
         "null"},
        {"a{2,}c", std::string(7000, 'a'), "null"},
        // and still finds what is there.
        {"a*c", std::string(7000, 'a') + "c", "0..7001"},
        {"(a|b)+(a|b)+(a|b)+c", std::string(3000, 'a') + "c", "0..3001"},
        // The largest count means no limit, as `*` does.
        {"a{0,65535}b", std::string(70000, 'a') + "b", "0..70001"},
        {"a{65535}b", std::string(70000, 'a') + "b", "0..70001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Regex re;
        const char* error = nullptr;
        ASSERT_TRUE(re.Compile(c.pattern, error)) << error;
        EXPECT_EQ(SearchText(re, c.text), c.search);
    }
}

}  // namespace
