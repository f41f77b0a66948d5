#pragma once

// The regular-expression engine behind the script `regexp` class and the
// sqstd_rex_* functions. It works on byte strings and follows the pattern
// language and matching rules scripts were written against:
//
//  - Quantifiers are "stop-early greedy": after each repetition the element
//    that follows is tried, and repetition ends as soon as it matches and the
//    count is in range. Nothing backtracks once an element has matched, so
//    `a.*bc` on "a bc bc" ends at the first "bc". At the end of the text a
//    repetition ends after one more try of its body, so `a(b*){2}` does not
//    match "a".
//  - A capture group records the first time it is entered during an attempt;
//    later repetitions of the same group do not overwrite it.
//  - `\b` looks at the character under the cursor and the one after it, not
//    the one before.
//  - The text is followed by its terminating zero, and an element reads it
//    as it reads any character: `.`, and a class that holds the zero byte
//    (`[^,]`, `\W`), take it, so a match can end one past the text
//    (`a.` finds "a" as 0..2, and `.*` does not match the whole of "").
//    Nothing is read past the zero: there every element that reads a
//    character fails.
//
// Bounded: pattern nesting and matcher recursion are capped, so no pattern can
// exhaust the stack. A long run remembers where its repetition loops ended
// (up to a memory budget), so a retry from a later start does not walk the
// same loop again: a search that finds nothing answers "no match", however
// long the text, instead of retrying for a time that grows with its square
// or worse.

#include <bitset>
#include <cstdint>
#include <memory>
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
    // Steps a run takes, beyond 32 per character of the text, before it starts
    // remembering its repetition loops.
    static constexpr int64_t kRememberAfterSteps = 4096;
    // What a run may hold to remember its loops. Every block it keeps for
    // that is counted, and checked against this before it is made. At the
    // edge it gives back what lies behind its attempt; past that it goes on
    // without remembering more.
    static constexpr size_t kRememberBytes = size_t{64} << 20;
    // Remembers from a run's first step instead. The outcome is the same
    // either way; tests run their cases through both paths.
    void RememberFromStart(bool on) { rememberFromStart_ = on; }
    // Holds what a run remembers to `bytes` instead of kRememberBytes, so
    // tests reach the edge of the budget with small texts.
    void LimitRemembering(size_t bytes) { rememberBudget_ = bytes; }
    // The steps the last run took: its work, which tests bound instead of
    // its time.
    int64_t LastRunSteps() const { return steps_; }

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

    // A loop is remembered by lane (the repetition, what follows it, the next
    // capture slot and whether the count has reached the minimum) and
    // position: from there it always comes to the same outcome. Each head a
    // loop passes marks the cell of its lane and position with the loop's
    // number; the loop's outcome, once known, answers for every head it marked.
    //
    // A capture slot as a loop left it; begin is an offset, -1 for none.
    struct RecordedCapture {
        int32_t begin;
        int32_t len;
    };
    // A loop's outcome that recorded capture slots [fromCapture, toCapture),
    // kept in recorded_ from `recorded` on. A head whose next slot was s
    // takes back the slots from s on.
    struct LoopOutcome {
        int32_t end;  // -1: no match
        int32_t fromCapture;
        int32_t toCapture;
        int32_t recorded;
    };
    // Lanes and pages of cells, found by key in one open-addressing table.
    struct Slot {
        uint64_t key;
        int32_t value;  // lane number, or index into pages_
    };
    // A cell holds kUnknown or a loop's number (its index in loops_ plus
    // one). A loop's entry holds kUnknown while it is under way (or when its
    // outcome did not fit the budget), the end offset plus kEndBias (no match:
    // -1 plus kEndBias), or -(index + 1) of a LoopOutcome.
    static constexpr int32_t kUnknown = 0;
    static constexpr int32_t kEndBias = 2;
    static constexpr int kPageBits = 8;
    static constexpr int32_t kPageSize = 1 << kPageBits;
    static constexpr size_t kPageBytes = kPageSize * sizeof(int32_t);
    static constexpr uint64_t kNoKey = ~uint64_t{0};
    // A lane's key packs the node numbers in 20 bits (see Lane); a larger
    // pattern runs without remembering.
    static constexpr size_t kMaxRememberedNodes = size_t{1} << 20;
    // What a loop under way knows of the heads it passed while remembering.
    struct LoopMarks {
        int32_t lane = -1;  // the lane of laneCapture and laneReached; -1 if none
        int32_t laneCapture;
        bool laneReached;
        int32_t loop = kUnknown;  // its number once it marks a head
        int32_t firstSlot;        // the next capture slot at its first marked head
    };

    // Matching
    const char* MatchNode(int32_t node, const char* s, int32_t follow);
    const char* MatchBranch(int32_t first, const char* s);
    const char* MatchRepeat(const Node& n, int32_t self, const char* s, int32_t follow);
    bool PassHead(LoopMarks& marks, int32_t self, int32_t follow, bool countReached, const char* cur,
                  const char*& result);
    int32_t Lane(int32_t node, int32_t follow, bool countReached);
    int32_t* Cell(int32_t lane, int32_t pos, bool create);
    int32_t NewLoop();
    void Remember(int32_t loop, int32_t firstSlot, const char* result);
    void ForgetBehind();
    const char* Replay(int32_t value);
    Slot* Find(uint64_t key);
    Slot* Place(uint64_t key);
    bool Charge(size_t bytes);
    template <class T>
    bool Room(std::vector<T>& v, size_t extra);
    // The byte an element reads at `s`: the text's own, the terminating
    // zero at the end, and -1 (nothing to read) past it.
    int ByteAt(const char* s) const;
    bool AtWordEdge(const char* s) const;
    void BeginRun(const char* text, const char* end);
    void EndRun();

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
    int64_t rememberAfter_ = 0;
    bool rememberFromStart_ = false;
    bool remembering_ = false;
    bool aborted_ = false;

    // what the run remembers; all of it is counted in rememberBytes_
    std::vector<Slot> keys_;  // size a power of two, at most half full
    size_t keyCount_ = 0;
    int32_t laneCount_ = 0;
    std::vector<std::unique_ptr<int32_t[]>> pages_;  // kPageSize cells each
    std::vector<int32_t> loops_;
    std::vector<LoopOutcome> outcomes_;
    std::vector<RecordedCapture> recorded_;
    size_t rememberBudget_ = kRememberBytes;
    size_t rememberBytes_ = 0;
    int64_t sweptAt_ = 0;  // the start of the attempt that last swept
    uint64_t cachedPage_ = kNoKey;
    int32_t* cachedCells_ = nullptr;
};

}  // namespace sqstd
