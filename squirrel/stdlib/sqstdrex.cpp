#include "sqstdrex.h"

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
    // remembered with the loop's outcome once it is known. `lane` stays -1
    // until the run remembers, so a plain run pays nothing past the test of
    // `remembering_`.
    int32_t lane = -1;
    size_t firstHead = 0;
    int32_t count = 0;
    const char* cur = s;
    const char* result = nullptr;
    bool replayed = false;
    while (true) {
        if (remembering_ && (count == 0 || (n.max == kUnbounded && count >= n.min))) [[unlikely]] {
            bool reached = count >= n.min;
            if (lane < 0) firstHead = heads_.size();
            if (lane < 0 || lanes_[lane].nextCapture != nextCapture_ || lanes_[lane].countReached != reached)
                lane = Lane(LaneKey{self, follow, nextCapture_, reached});
            int32_t pos = static_cast<int32_t>(cur - bol_);
            if (const int32_t* cell = Cell(lane, pos, false); cell && *cell != kUnknown) {
                result = Replay(*cell);
                replayed = true;
                break;
            }
            heads_.push_back(Head{lane, pos});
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
    if (lane >= 0) [[unlikely]] {
        if (!aborted_ && heads_.size() > firstHead) Remember(firstHead, result);
        heads_.resize(firstHead);
    }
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
    case Kind::Char:
        return (s < eol_ && static_cast<unsigned char>(*s) == n.ch) ? s + 1 : nullptr;
    case Kind::Any:
        return s < eol_ ? s + 1 : nullptr;
    case Kind::Set:
        return (s < eol_ && sets_[n.set].test(static_cast<unsigned char>(*s))) ? s + 1 : nullptr;
    case Kind::Bol:
        return s == bol_ ? s : nullptr;
    case Kind::Eol:
        return s == eol_ ? s : nullptr;
    case Kind::WordEdge:
        return AtWordEdge(s) ? s : nullptr;
    case Kind::NotWordEdge:
        return AtWordEdge(s) ? nullptr : s;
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

int32_t Regex::Lane(const LaneKey& key) {
    auto [it, added] = laneIndex_.try_emplace(key, static_cast<int32_t>(lanes_.size()));
    if (added) lanes_.push_back(key);
    return it->second;
}

// The cell of a lane's position; pages of cells are made as heads are
// remembered, so memory follows the work done, not the text's length.
int32_t* Regex::Cell(int32_t lane, int32_t pos, bool create) {
    uint64_t page = (static_cast<uint64_t>(lane) << 32) | static_cast<uint32_t>(pos >> kPageBits);
    if (page != cachedPage_) {
        auto it = pages_.find(page);
        if (it == pages_.end()) {
            if (!create) return nullptr;
            it = pages_.emplace(page, cells_.size()).first;
            cells_.resize(cells_.size() + kPageSize, kUnknown);
        }
        cachedPage_ = page;
        cachedStart_ = it->second;
    }
    return &cells_[cachedStart_ + (pos & (kPageSize - 1))];
}

// Every head passed leads to the same outcome: where the loop ended, and the
// capture slots recorded from the head's next slot on.
void Regex::Remember(size_t firstHead, const char* result) {
    // Past the budget the run keeps what it has and carries on without
    // remembering more, as a plain backtracker would.
    size_t bytes = cells_.size() * sizeof(int32_t) + outcomes_.size() * sizeof(LoopOutcome) +
                   recorded_.size() * sizeof(RecordedCapture) + pages_.size() * 32;
    if (bytes > kRememberBytes) return;
    int32_t end = result ? static_cast<int32_t>(result - bol_) : -1;
    int32_t firstSlot = lanes_[heads_[firstHead].lane].nextCapture;
    int32_t stored = static_cast<int32_t>(recorded_.size());
    for (int32_t slot = firstSlot; slot < nextCapture_; ++slot) {
        const Capture& c = captures_[slot];
        recorded_.push_back(RecordedCapture{c.begin ? static_cast<int32_t>(c.begin - bol_) : -1, c.len});
    }
    for (size_t i = firstHead; i < heads_.size(); ++i) {
        const Head& head = heads_[i];
        int32_t slot = lanes_[head.lane].nextCapture;
        int32_t value = end + kEndBias;
        if (slot != nextCapture_) {
            outcomes_.push_back(LoopOutcome{end, slot, nextCapture_, stored + (slot - firstSlot)});
            value = -static_cast<int32_t>(outcomes_.size());
        }
        *Cell(head.lane, head.pos, true) = value;
    }
}

const char* Regex::Replay(int32_t value) {
    int32_t end = value - kEndBias;
    if (value < 0) {
        const LoopOutcome& o = outcomes_[static_cast<size_t>(-value - 1)];
        for (int32_t slot = o.fromCapture; slot < o.toCapture; ++slot) {
            const RecordedCapture& c = recorded_[static_cast<size_t>(o.recorded + (slot - o.fromCapture))];
            captures_[slot] = Capture{c.begin < 0 ? nullptr : bol_ + c.begin, c.len};
        }
        nextCapture_ = o.toCapture;
        end = o.end;
    }
    return end < 0 ? nullptr : bol_ + end;
}

size_t Regex::LaneKeyHash::operator()(const LaneKey& k) const {
    uint64_t h = static_cast<uint32_t>(k.node);
    h = h * 0x9E3779B97F4A7C15ULL + static_cast<uint32_t>(k.follow);
    h = h * 0x9E3779B97F4A7C15ULL + (static_cast<uint32_t>(k.nextCapture) * 2u + (k.countReached ? 1u : 0u));
    return static_cast<size_t>(h ^ (h >> 29));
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
    if (length >= INT32_MAX - kEndBias) rememberAfter_ = INT64_MAX;
    else if (rememberFromStart_) rememberAfter_ = 0;
    else rememberAfter_ = kRememberAfterSteps + 32 * length;
    remembering_ = false;
    aborted_ = false;
    for (Capture& c : captures_) c = Capture{};
}

void Regex::EndRun() {
    // What a run remembered is of no use to the next one; let it go.
    if (!lanes_.empty()) {
        lanes_ = {};
        laneIndex_ = {};
        pages_ = {};
        cells_ = {};
        outcomes_ = {};
        recorded_ = {};
    }
    cachedPage_ = kNoPage;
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
