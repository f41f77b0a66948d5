#include "sqstdrex.h"

#include <algorithm>

namespace sqstd {

namespace {

// Thrown only inside Compile, which turns it into an error message.
struct PatternError {
    const char* message;
};

// Character tests in the "C" locale, independent of the process locale.
bool IsLower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(unsigned c) { return IsLower(c) || IsUpper(c); }
bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsControl(unsigned c) { return c < 0x20 || c == 0x7F; }
bool IsXDigit(unsigned c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsPunct(unsigned c) { return c > 0x20 && c < 0x7F && !IsAlpha(c) && !IsDigit(c); }
bool IsWord(unsigned c) { return IsAlpha(c) || IsDigit(c) || c == '_'; }

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

void Regex::Fail(const char* message) { throw PatternError{message}; }

int32_t Regex::NewNode(Kind kind) {
    Node n;
    n.kind = kind;
    nodes_.push_back(n);
    return static_cast<int32_t>(nodes_.size() - 1);
}

bool Regex::Compile(std::string_view pattern, const char*& error) {
    nodes_.clear();
    sets_.clear();
    captures_.clear();
    pattern_ = pattern;
    pos_ = 0;
    error = nullptr;
    try {
        // The whole pattern is capture slot 0.
        root_ = NewNode(Kind::Group);
        nodes_[root_].b = 0;
        captures_.emplace_back();
        int32_t first = ParseSequence(0);
        nodes_[root_].a = first;
        if (pos_ < pattern_.size()) Fail("unexpected character");
    } catch (const PatternError& e) {
        nodes_.clear();
        sets_.clear();
        captures_.clear();
        root_ = -1;
        error = e.message;
        return false;
    }
    return true;
}

// A sequence of elements up to ')' or the end; '|' splits it into two
// alternatives, the right one being the rest of the sequence. A sequence
// always reads one element first, whatever the character: a '|' or ')' there
// is a plain character (so "()" ends without its closing paren and "a||b" is
// `a` or the text "|b"), and the end of the pattern there is "letter
// expected" (so are "", "^", "(" and "a|").
int32_t Regex::ParseSequence(int nesting) {
    if (nesting > kMaxNesting) Fail("pattern nested too deeply");
    int32_t first = -1, last = -1;
    auto append = [&](int32_t node) {
        if (first < 0) first = node;
        else nodes_[last].next = node;
        last = node;
    };
    if (pos_ < pattern_.size() && pattern_[pos_] == '^') {
        ++pos_;
        append(NewNode(Kind::Bol));
    }
    bool quantified = false;
    append(ParseElement(nesting, quantified));
    // `*` or `+` straight after a quantified element ends the sequence; the
    // caller then finds a character it does not expect there.
    while (pos_ < pattern_.size() && pattern_[pos_] != ')' && pattern_[pos_] != '|' &&
           !(quantified && (pattern_[pos_] == '*' || pattern_[pos_] == '+')))
        append(ParseElement(nesting, quantified));
    if (pos_ < pattern_.size() && pattern_[pos_] == '|') {
        ++pos_;
        int32_t right = ParseSequence(nesting + 1);
        int32_t alt = NewNode(Kind::Alt);
        nodes_[alt].a = first;
        nodes_[alt].b = right;
        return alt;
    }
    return first;
}

// Counts are 16-bit: more digits than that are accepted and cut to their low
// 16 bits, up to nine digits; a tenth is an overflow.
bool Regex::ParseNumber(int32_t& out) {
    if (pos_ >= pattern_.size() || !IsDigit(static_cast<unsigned char>(pattern_[pos_]))) return false;
    uint32_t value = 0;
    int digits = 0;
    while (pos_ < pattern_.size() && IsDigit(static_cast<unsigned char>(pattern_[pos_]))) {
        if (++digits == 10) Fail("overflow in numeric constant");
        value = value * 10 + static_cast<uint32_t>(pattern_[pos_] - '0');
        ++pos_;
    }
    out = static_cast<int32_t>(value & 0xFFFF);
    return true;
}

// The pattern's closing characters ('}', ')', ':' after "(?") are all
// reported as a missing paren.
void Regex::Expect(char c) {
    if (pos_ >= pattern_.size() || pattern_[pos_] != c) Fail("expected paren");
    ++pos_;
}

int32_t Regex::ParseElement(int nesting, bool& quantified) {
    int32_t atom = ParseAtom(nesting);
    quantified = false;
    if (pos_ >= pattern_.size()) return atom;
    int32_t min = 0, max = 0;
    switch (pattern_[pos_]) {
    case '*': min = 0; max = kUnbounded; ++pos_; break;
    case '+': min = 1; max = kUnbounded; ++pos_; break;
    case '?': min = 0; max = 1; ++pos_; break;
    case '{':
        ++pos_;
        if (!ParseNumber(min)) Fail("number expected");
        if (pos_ < pattern_.size() && pattern_[pos_] == '}') {
            ++pos_;
            max = min;
        } else if (pos_ < pattern_.size() && pattern_[pos_] == ',') {
            ++pos_;
            if (!ParseNumber(max)) max = kCountLimit;
            Expect('}');
        } else {
            Fail(", or } expected");
        }
        // The largest count stands for "no limit", as in `*` and `{n,}`.
        if (max == kCountLimit) max = kUnbounded;
        break;
    default:
        return atom;
    }
    // A quantifier applies once: what follows it starts the next element,
    // so "a??" is an optional `a` and a literal `?`, and "a?{2}" ends in the
    // text "{2}". Only `*` and `+` cannot start an element there; the
    // sequence ends at them (see ParseSequence).
    int32_t rep = NewNode(Kind::Repeat);
    nodes_[rep].a = atom;
    nodes_[rep].min = min;
    nodes_[rep].max = max;
    quantified = true;
    return rep;
}

unsigned char Regex::PlainEscape(unsigned char c) {
    switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return c;
    }
}

// Fills `set` for a class letter (\d, \W, ...); false when `c` is not one.
bool Regex::ClassEscape(unsigned char c, std::bitset<256>& set) const {
    bool (*test)(unsigned) = nullptr;
    switch (c | 0x20) {
    case 'a': test = IsAlpha; break;
    case 'w': test = IsWord; break;
    case 's': test = IsSpace; break;
    case 'd': test = IsDigit; break;
    case 'x': test = IsXDigit; break;
    case 'c': test = IsControl; break;
    case 'p': test = IsPunct; break;
    case 'l': test = IsLower; break;
    case 'u': test = IsUpper; break;
    default: return false;
    }
    bool negate = IsUpper(c);
    for (unsigned i = 0; i < 256; ++i)
        if (test(i) != negate) set.set(i);
    return true;
}

int32_t Regex::ParseAtom(int nesting) {
    if (pos_ >= pattern_.size()) Fail("letter expected");
    unsigned char c = static_cast<unsigned char>(pattern_[pos_]);
    switch (c) {
    case '(': {
        ++pos_;
        int32_t group = NewNode(Kind::Group);
        if (pos_ < pattern_.size() && pattern_[pos_] == '?') {
            ++pos_;
            Expect(':');
        } else {
            nodes_[group].b = static_cast<int32_t>(captures_.size());
            captures_.emplace_back();
        }
        int32_t inner = ParseSequence(nesting + 1);
        nodes_[group].a = inner;
        Expect(')');
        return group;
    }
    case '[':
        ++pos_;
        return ParseClass();
    case '$':
        ++pos_;
        return NewNode(Kind::Eol);
    case '.':
        ++pos_;
        return NewNode(Kind::Any);
    case '\\': {
        unsigned char e = EscapedLetter();
        if (e == 'b') return NewNode(Kind::WordEdge);
        if (e == 'B') return NewNode(Kind::NotWordEdge);
        std::bitset<256> set;
        if (ClassEscape(e, set)) {
            int32_t node = NewNode(Kind::Set);
            nodes_[node].set = static_cast<int32_t>(sets_.size());
            sets_.push_back(set);
            return node;
        }
        int32_t node = NewNode(Kind::Char);
        nodes_[node].ch = PlainEscape(e);
        return node;
    }
    default: {
        // Quantifier characters with nothing before them are plain characters.
        int32_t node = NewNode(Kind::Char);
        nodes_[node].ch = PlainCharacter();
        return node;
    }
    }
}

// The letter after a backslash; the backslash must not end the pattern.
unsigned char Regex::EscapedLetter() {
    ++pos_;
    if (pos_ >= pattern_.size()) Fail("letter expected");
    return static_cast<unsigned char>(pattern_[pos_++]);
}

// A character of the pattern taken as itself; control characters are refused
// there, inside a class too.
unsigned char Regex::PlainCharacter() {
    unsigned char c = static_cast<unsigned char>(pattern_[pos_]);
    if (c < 0x20) Fail("letter expected");
    ++pos_;
    return c;
}

// A class lists characters, class escapes and ranges. A range takes the
// character after '-' whatever it is, a ']' included (so "[a-]x]" is the
// range a..']' and then `x`), and an escaped letter there stands for itself
// ("[a-\d]" is a..d). Its low end cannot be a class escape. A range whose ends
// are the wrong way round matches nothing.
int32_t Regex::ParseClass() {
    std::bitset<256> set;
    bool negate = false;
    if (pos_ < pattern_.size() && pattern_[pos_] == '^') {
        negate = true;
        ++pos_;
    }
    if (pos_ < pattern_.size() && pattern_[pos_] == ']') Fail("empty class");
    // The item read last. A character is held back in case a '-' makes it a
    // range's low end; a class escape cannot be one and goes straight into
    // the set.
    enum class Last { None, Char, Class } last = Last::None;
    unsigned char low = 0;
    while (true) {
        if (pos_ >= pattern_.size()) Fail("letter expected");
        unsigned char c = static_cast<unsigned char>(pattern_[pos_]);
        if (c == ']') break;
        if (c == '-' && last != Last::None) {
            ++pos_;
            if (pos_ >= pattern_.size()) Fail("invalid range");
            if (last == Last::Class) Fail("cannot use character classes in ranges");
            unsigned char high;
            if (pattern_[pos_] == '\\') {
                high = PlainEscape(EscapedLetter());
            } else {
                high = PlainCharacter();
            }
            for (unsigned i = low; i <= high; ++i) set.set(i);
            last = Last::None;
            continue;
        }
        if (last == Last::Char) set.set(low);
        last = Last::Char;
        if (c == '\\') {
            unsigned char e = EscapedLetter();
            if (ClassEscape(e, set)) last = Last::Class;
            else low = PlainEscape(e);
        } else {
            low = PlainCharacter();
        }
    }
    if (last == Last::Char) set.set(low);
    ++pos_;  // ']'
    if (negate) set.flip();
    int32_t node = NewNode(Kind::Set);
    nodes_[node].set = static_cast<int32_t>(sets_.size());
    sets_.push_back(set);
    return node;
}

// ---------------------------------------------------------------------------
// Matching

bool Regex::AtWordEdge(const char* s) const {
    auto at = [this](const char* p) -> unsigned {
        return (p >= bol_ && p < eol_) ? static_cast<unsigned char>(*p) : 0u;
    };
    bool here = IsSpace(at(s));
    if (s == bol_ && !here) return true;
    if (s == eol_ && s > bol_ && !IsSpace(at(s - 1))) return true;
    bool after = IsSpace(at(s + 1));
    return here != after;
}

int Regex::ByteAt(const char* s) const {
    if (s < eol_) return static_cast<unsigned char>(*s);
    return s == eol_ ? 0 : -1;
}

// Matches the elements of an alternative one after another, with no
// following element known to the quantifiers inside it.
const char* Regex::MatchBranch(int32_t first, const char* s) {
    for (int32_t n = first; n >= 0 && s; n = nodes_[n].next) s = MatchNode(n, s, -1);
    return s;
}

const char* Regex::MatchRepeat(const Node& n, int32_t self, const char* s, int32_t follow) {
    // The element that may end the repetition early, and what follows it.
    int32_t stop = nodes_[self].next >= 0 ? nodes_[self].next : follow;
    int32_t stopFollow = -1;
    if (stop >= 0) {
        const Node& sn = nodes_[stop];
        // An optional element always matches, so it cannot decide anything.
        if (sn.kind == Kind::Repeat && sn.min == 0) stop = -1;
        else if (sn.next >= 0) stopFollow = sn.next;
        else if (follow >= 0) stopFollow = nodes_[follow].next;
    }
    auto inRange = [&n](int32_t count) {
        return count >= n.min && (n.max == kUnbounded || count <= n.max);
    };
    // What the loop does from its head depends on the position, the count and
    // the next capture slot. Once an unlimited count has reached its minimum
    // its value no longer matters, so those heads (and the first one) are
    // marked, and the loop's outcome answers for them once it is known. A
    // plain run pays nothing past the test of `remembering_`.
    LoopMarks marks;
    int32_t count = 0;
    const char* cur = s;
    const char* result = nullptr;
    bool replayed = false;
    while (true) {
        if (remembering_ && (count == 0 || (n.max == kUnbounded && count >= n.min))) [[unlikely]] {
            if (PassHead(marks, self, follow, count >= n.min, cur, result)) {
                replayed = true;
                break;
            }
        }
        if (n.max != kUnbounded && count >= n.max) break;
        const char* r = MatchNode(n.a, cur, stop);
        if (!r) break;
        ++count;
        if (r == cur) {
            // At the end of the text the loop ends after this try, as it does
            // when a repetition reaches the end, so an empty match there
            // counts once. Elsewhere an empty repetition would repeat
            // identically forever: count the rest as done.
            if (cur < eol_ && count < n.min) count = n.min;
            break;
        }
        cur = r;
        if (stop >= 0 && MatchNode(stop, cur, stopFollow) && inRange(count)) break;
        if (aborted_ || cur >= eol_) break;
    }
    if (aborted_) result = nullptr;
    else if (!replayed) result = inRange(count) ? cur : nullptr;
    if (marks.loop != kUnknown && !aborted_) [[unlikely]]
        Remember(marks.loop, marks.firstSlot, result);
    return result;
}

const char* Regex::MatchNode(int32_t node, const char* s, int32_t follow) {
    if (aborted_) return nullptr;
    if (depth_ >= kMaxDepth) {
        aborted_ = true;
        return nullptr;
    }
    if (++steps_ > rememberAfter_) remembering_ = true;
    const Node& n = nodes_[node];
    switch (n.kind) {
    case Kind::Char: {
        const int c = ByteAt(s);
        return c >= 0 && c == n.ch ? s + 1 : nullptr;
    }
    case Kind::Any:
        return ByteAt(s) >= 0 ? s + 1 : nullptr;
    case Kind::Set: {
        const int c = ByteAt(s);
        return c >= 0 && sets_[n.set].test(static_cast<unsigned char>(c)) ? s + 1 : nullptr;
    }
    case Kind::Bol:
        return s == bol_ ? s : nullptr;
    case Kind::Eol:
        return s == eol_ ? s : nullptr;
    // Past the terminating zero there is nothing to look at.
    case Kind::WordEdge:
        return s <= eol_ && AtWordEdge(s) ? s : nullptr;
    case Kind::NotWordEdge:
        return s <= eol_ && !AtWordEdge(s) ? s : nullptr;
    case Kind::Group: {
        ++depth_;
        int32_t slot = -1;
        if (n.b >= 0 && n.b == nextCapture_) {
            slot = nextCapture_++;
            captures_[slot].begin = s;
        }
        const char* cur = s;
        for (int32_t e = n.a; e >= 0; e = nodes_[e].next) {
            int32_t f = nodes_[e].next >= 0 ? nodes_[e].next : follow;
            cur = MatchNode(e, cur, f);
            if (!cur) {
                if (slot >= 0) captures_[slot] = Capture{};
                --depth_;
                return nullptr;
            }
        }
        if (slot >= 0) captures_[slot].len = static_cast<int32_t>(cur - captures_[slot].begin);
        --depth_;
        return cur;
    }
    case Kind::Alt: {
        ++depth_;
        const char* r = MatchBranch(n.a, s);
        if (!r && !aborted_) r = MatchBranch(n.b, s);
        --depth_;
        return r;
    }
    case Kind::Repeat: {
        ++depth_;
        const char* r = MatchRepeat(n, node, s, follow);
        --depth_;
        return r;
    }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Remembered loops

// Counts `bytes` the run is about to add to what it remembers. Past the
// budget it first gives back what lies behind the attempt; if that is not
// enough it keeps what it has and goes on without remembering more, as a
// plain backtracker would.
bool Regex::Charge(size_t bytes) {
    if (bytes > rememberBudget_ - rememberBytes_) {
        ForgetBehind();
        if (bytes > rememberBudget_ - rememberBytes_) return false;
    }
    rememberBytes_ += bytes;
    return true;
}

// Makes room for `extra` more items, growing the vector by what the budget
// still allows. The old block is held while the items move to the new one,
// so the new block must fit beside it.
template <class T>
bool Regex::Room(std::vector<T>& v, size_t extra) {
    if (v.capacity() - v.size() >= extra) return true;
    size_t need = v.size() + extra;
    size_t spare = (rememberBudget_ - rememberBytes_) / sizeof(T);
    size_t grown = std::max(need, std::min(v.capacity() * 2, spare));
    if (!Charge(grown * sizeof(T))) return false;
    size_t old = v.capacity() * sizeof(T);
    v.reserve(grown);
    rememberBytes_ -= old;
    return true;
}

Regex::Slot* Regex::Find(uint64_t key) {
    if (keys_.empty()) return nullptr;
    size_t mask = keys_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
    while (keys_[i].key != key && keys_[i].key != kNoKey) i = (i + 1) & mask;
    return &keys_[i];
}

// The empty slot where a new key goes, after making room for it in the
// table; null past the budget.
Regex::Slot* Regex::Place(uint64_t key) {
    if ((keyCount_ + 1) * 2 > keys_.size()) {
        size_t size = keys_.empty() ? 64 : keys_.size() * 2;
        if (!Charge(size * sizeof(Slot))) return nullptr;
        std::vector<Slot> old = std::move(keys_);
        keys_ = std::vector<Slot>(size, Slot{kNoKey, 0});
        for (const Slot& slot : old)
            if (slot.key != kNoKey) *Find(slot.key) = slot;
        rememberBytes_ -= old.capacity() * sizeof(Slot);
    }
    return Find(key);
}

// The lane of a loop's head at the current capture slot; -1 past the budget.
int32_t Regex::Lane(int32_t node, int32_t follow, bool countReached) {
    // The top bit tells a lane's key from a page's; node, follow + 1 and the
    // capture slot are below kMaxRememberedNodes (see BeginRun).
    uint64_t key = (uint64_t{1} << 63) | (static_cast<uint64_t>(node) << 42) |
                   (static_cast<uint64_t>(follow + 1) << 21) | (static_cast<uint64_t>(nextCapture_) << 1) |
                   (countReached ? 1u : 0u);
    Slot* slot = Find(key);
    if (slot && slot->key == key) return slot->value;
    slot = Place(key);
    if (!slot) return -1;
    *slot = Slot{key, laneCount_++};
    ++keyCount_;
    return slot->value;
}

// The cell of a lane's position; pages of cells are made as heads are
// marked, so memory follows the work done, not the text's length.
int32_t* Regex::Cell(int32_t lane, int32_t pos, bool create) {
    uint64_t page = (static_cast<uint64_t>(lane) << 32) | static_cast<uint32_t>(pos >> kPageBits);
    if (page != cachedPage_) {
        Slot* slot = Find(page);
        if (!slot || slot->key != page) {
            if (!create) return nullptr;
            slot = Place(page);
            if (!slot || !Room(pages_, 1) || !Charge(kPageBytes)) return nullptr;
            static_assert(kUnknown == 0, "new pages start unknown");
            pages_.push_back(std::make_unique<int32_t[]>(kPageSize));
            *slot = Slot{page, static_cast<int32_t>(pages_.size() - 1)};
            ++keyCount_;
        }
        int32_t* cells = pages_[static_cast<size_t>(slot->value)].get();
        if (!cells) return nullptr;  // given back by ForgetBehind
        cachedPage_ = page;
        cachedCells_ = cells;
    }
    return &cachedCells_[pos & (kPageSize - 1)];
}

// A loop passes a head at `cur`. True when a remembered outcome answers from
// there (in `result`, with the capture slots it left); otherwise the head is
// marked with the loop's number, while the budget allows.
bool Regex::PassHead(LoopMarks& marks, int32_t self, int32_t follow, bool countReached, const char* cur,
                     const char*& result) {
    if (marks.lane < 0 || marks.laneCapture != nextCapture_ || marks.laneReached != countReached) {
        marks.lane = Lane(self, follow, countReached);
        marks.laneCapture = nextCapture_;
        marks.laneReached = countReached;
    }
    if (marks.lane < 0) return false;
    int32_t pos = static_cast<int32_t>(cur - bol_);
    int32_t* cell = Cell(marks.lane, pos, false);
    if (cell && *cell != kUnknown && loops_[static_cast<size_t>(*cell - 1)] != kUnknown) {
        result = Replay(loops_[static_cast<size_t>(*cell - 1)]);
        return true;
    }
    if (marks.loop == kUnknown) {
        marks.loop = NewLoop();
        marks.firstSlot = nextCapture_;
    }
    if (marks.loop != kUnknown && (cell || (cell = Cell(marks.lane, pos, true)))) *cell = marks.loop;
    return false;
}

// A loop's number for the cells it marks; kUnknown past the budget.
int32_t Regex::NewLoop() {
    if (!Room(loops_, 1)) return kUnknown;
    loops_.push_back(kUnknown);
    return static_cast<int32_t>(loops_.size());
}

// Every head the loop marked leads to the same outcome: where the loop
// ended, and the capture slots recorded from the head's next slot on.
void Regex::Remember(int32_t loop, int32_t firstSlot, const char* result) {
    int32_t end = result ? static_cast<int32_t>(result - bol_) : -1;
    int32_t& entry = loops_[static_cast<size_t>(loop - 1)];
    if (firstSlot == nextCapture_) {
        entry = end + kEndBias;
        return;
    }
    // An outcome that does not fit leaves the loop unknown.
    size_t slots = static_cast<size_t>(nextCapture_ - firstSlot);
    if (!Room(recorded_, slots) || !Room(outcomes_, 1)) return;
    int32_t stored = static_cast<int32_t>(recorded_.size());
    for (int32_t slot = firstSlot; slot < nextCapture_; ++slot) {
        const Capture& c = captures_[slot];
        recorded_.push_back(RecordedCapture{c.begin ? static_cast<int32_t>(c.begin - bol_) : -1, c.len});
    }
    outcomes_.push_back(LoopOutcome{end, firstSlot, nextCapture_, stored});
    entry = -static_cast<int32_t>(outcomes_.size());
}

// An attempt never looks behind its start, so the pages of cells that lie
// wholly before it are of no more use; a search gives them back when its
// budget is spent. Otherwise a later start that finds its loop unknown would
// walk the rest of the text without remembering, and so would every start
// after it. Sweeping the table at most once per table's length of starts
// keeps the sweeps to a step per start.
void Regex::ForgetBehind() {
    // Slot 0 is the whole pattern: it holds where the attempt started.
    if (!captures_[0].begin) return;
    int64_t start = captures_[0].begin - bol_;
    if (start - sweptAt_ < static_cast<int64_t>(std::max<size_t>(keys_.size(), kPageSize))) return;
    sweptAt_ = start;
    uint32_t firstKept = static_cast<uint32_t>(start >> kPageBits);
    for (const Slot& slot : keys_) {
        // A page's key has the top bit clear and ends in the page's number.
        if (slot.key == kNoKey || (slot.key >> 63) != 0 || static_cast<uint32_t>(slot.key) >= firstKept) continue;
        std::unique_ptr<int32_t[]>& page = pages_[static_cast<size_t>(slot.value)];
        if (!page) continue;
        page.reset();
        rememberBytes_ -= kPageBytes;
    }
    cachedPage_ = kNoKey;
}

// Gives a head the outcome of the loop that marked it. The head's next
// capture slot is the one of its lane, which is the current one.
const char* Regex::Replay(int32_t value) {
    int32_t end = value - kEndBias;
    if (value < 0) {
        const LoopOutcome& o = outcomes_[static_cast<size_t>(-value - 1)];
        for (int32_t slot = nextCapture_; slot < o.toCapture; ++slot) {
            const RecordedCapture& c = recorded_[static_cast<size_t>(o.recorded + (slot - o.fromCapture))];
            captures_[slot] = Capture{c.begin < 0 ? nullptr : bol_ + c.begin, c.len};
        }
        nextCapture_ = o.toCapture;
        end = o.end;
    }
    return end < 0 ? nullptr : bol_ + end;
}

void Regex::BeginRun(const char* text, const char* end) {
    bol_ = text;
    eol_ = end;
    depth_ = 0;
    steps_ = 0;
    // A run that has done more work than a few passes over the text starts
    // remembering its loops; a plain search never pays for it. Positions are
    // kept as 32-bit offsets.
    int64_t length = end - text;
    if (length >= INT32_MAX - kEndBias || nodes_.size() >= kMaxRememberedNodes) rememberAfter_ = INT64_MAX;
    else if (rememberFromStart_) rememberAfter_ = 0;
    else rememberAfter_ = kRememberAfterSteps + 32 * length;
    remembering_ = false;
    aborted_ = false;
    for (Capture& c : captures_) c = Capture{};
}

void Regex::EndRun() {
    // What a run remembered is of no use to the next one; give it back
    // (assigning `{}` would keep the vectors' blocks).
    if (rememberBytes_ > 0) {
        keys_ = std::vector<Slot>();
        pages_ = std::vector<std::unique_ptr<int32_t[]>>();
        loops_ = std::vector<int32_t>();
        outcomes_ = std::vector<LoopOutcome>();
        recorded_ = std::vector<RecordedCapture>();
    }
    keyCount_ = 0;
    laneCount_ = 0;
    rememberBytes_ = 0;
    sweptAt_ = 0;
    cachedPage_ = kNoKey;
    cachedCells_ = nullptr;
}

Regex::Result Regex::Match(const char* text, const char* end) {
    if (root_ < 0) return Result::NoMatch;
    BeginRun(text, end);
    nextCapture_ = 0;
    const char* r = MatchNode(root_, text, -1);
    EndRun();
    if (aborted_) return Result::TooComplex;
    return r == end ? Result::Match : Result::NoMatch;
}

Regex::Result Regex::Search(const char* text, const char* end, const char*& outBegin,
                            const char*& outEnd) {
    if (root_ < 0) return Result::NoMatch;
    BeginRun(text, end);
    Result result = Result::NoMatch;
    // Captures left by a failed attempt stay visible to later attempts, as
    // scripts observe; only a new search clears them.
    for (const char* p = text; p < end; ++p) {
        nextCapture_ = 0;
        const char* r = MatchNode(root_, p, -1);
        if (aborted_) {
            result = Result::TooComplex;
            break;
        }
        if (r) {
            outBegin = p;
            outEnd = r;
            result = Result::Match;
            break;
        }
    }
    EndRun();
    return result;
}

bool Regex::GetCapture(int32_t n, Capture& out) const {
    if (n < 0 || n >= CaptureCount()) return false;
    out = captures_[n];
    return true;
}

}  // namespace sqstd
