// Object model: strings, tables, arrays, closures, classes, instances, weak
// references, and the shared state with its cycle collector.

#include "sqobject.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SQ_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_WITH_ASAN 1
#endif
#endif
#if defined(SQ_WITH_ASAN)
#include <sanitizer/asan_interface.h>
// Slots of the string blocks are poisoned while free, as the heap's own are.
#define SQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SQ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SQ_POISON(p, n) ((void)(p), (void)(n))
#define SQ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "sqvm.h"

const char* GetTypeName(SQObjectType t) {
    switch (_RAW_TYPE(t)) {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_USERDATA: return "userdata";
    case _RT_CLOSURE: return "function";
    case _RT_NATIVECLOSURE: return "function";
    case _RT_GENERATOR: return "generator";
    case _RT_USERPOINTER: return "userpointer";
    case _RT_THREAD: return "thread";
    case _RT_FUNCPROTO: return "function";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    default: return "unknown";
    }
}

std::string PrintObjVal(const SQObject& o) {
    char buf[64];
    switch (sqtype(o)) {
    case OT_STRING: return std::string(_string(o)->_val.substr(0, 50).c_str());
    case OT_INTEGER: snprintf(buf, sizeof buf, "%d", static_cast<int>(_integer(o))); return buf;
    case OT_FLOAT: snprintf(buf, sizeof buf, "%.14g", static_cast<double>(_float(o))); return buf;
    default: return GetTypeName(o);
    }
}

// ---------------------------------------------------------------------------

SQRefCounted::~SQRefCounted() {
    if (_weakref) {
        _weakref->_obj._type = OT_NULL;
        _weakref->_obj._unVal.raw = 0;
        SQWeakRef* w = _weakref;
        _weakref = nullptr;
        if (--w->_uiRef == 0) w->Release();
    }
}

SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
    if (!_weakref) {
        _weakref = new SQWeakRef();
        _weakref->_uiRef = 1;  // held by its target
        _weakref->_obj._type = type;
        _weakref->_obj._unVal.raw = 0;
        _weakref->_obj._unVal.pRefCounted = this;
    }
    return _weakref;
}

SQObjectPtr BoundEnvironment(const SQObject& env) {
    if (sqtype(env) != OT_TABLE && sqtype(env) != OT_CLASS && sqtype(env) != OT_INSTANCE) return SQObjectPtr();
    return SQObjectPtr(_refcounted(env)->GetWeakRef(sqtype(env)));
}

void GCMarker::Mark(const SQObject& o) {
    switch (sqtype(o)) {
    case OT_TABLE: case OT_ARRAY: case OT_USERDATA: case OT_CLOSURE: case OT_NATIVECLOSURE:
    case OT_GENERATOR: case OT_THREAD: case OT_CLASS: case OT_INSTANCE:
        Mark(static_cast<SQCollectable*>(_refcounted(o)));
        break;
    default: break;
    }
}

SQCollectable::SQCollectable(SQSharedState* ss) : _sharedstate(ss) {
    _gcnext = ss->_gcchain;
    if (_gcnext) _gcnext->_gcprev = this;
    ss->_gcchain = this;
}

SQCollectable::~SQCollectable() {
    if (_queued) return;  // left the chain when queued
    if (_gcprev) _gcprev->_gcnext = _gcnext;
    else _sharedstate->_gcchain = _gcnext;
    if (_gcnext) _gcnext->_gcprev = _gcprev;
}

// Freeing an object releases what it holds, which may free more objects: a
// long chain would nest destructors as deep as the chain. Objects released
// while a free is under way wait in a queue and are freed one at a time.
void SQCollectable::Release() {
    SQSharedState* ss = _sharedstate;
    if (ss->_freeing) {
        // Out of the collector's chain, onto the front of the queue.
        if (_gcprev) _gcprev->_gcnext = _gcnext;
        else ss->_gcchain = _gcnext;
        if (_gcnext) _gcnext->_gcprev = _gcprev;
        _queued = true;
        _gcprev = nullptr;
        _gcnext = ss->_freequeue;
        ss->_freequeue = this;
        return;
    }
    ss->_freeing = true;
    delete this;
    while (SQCollectable* p = ss->_freequeue) {
        ss->_freequeue = p->_gcnext;
        delete p;
    }
    ss->_freeing = false;
}

// ---------------------------------------------------------------------------
// Strings

namespace {

// The hash's step over one character, sign-extended to 16 bits.
SQ_FORCE_INLINE SQHash HashStep(SQHash h, char c) {
    return h ^ ((h << 5) + (h >> 2) + static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c))));
}

// Each step needs the one before, so the loop's own counting is much of its
// cost on short keys: four steps go per turn.
SQ_FORCE_INLINE SQHash HashChars(SQHash h, const char* p, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        h = HashStep(h, p[i]);
        h = HashStep(h, p[i + 1]);
        h = HashStep(h, p[i + 2]);
        h = HashStep(h, p[i + 3]);
    }
    for (; i < n; i++) h = HashStep(h, p[i]);
    return h;
}

SQ_FORCE_INLINE SQHash HashJoined(std::string_view first, std::string_view second) {
    // A stride on long strings: the table iteration order of string keys
    // depends on this exact function. It reads the first len / step
    // characters of the joined text.
    const size_t len = first.size() + second.size();
    const size_t step = (len >> 5) | 1;
    const size_t count = step == 1 ? len : len / step;
    const size_t nfirst = std::min(count, first.size());
    const SQHash h = HashChars(static_cast<SQHash>(len), first.data(), nfirst);
    return HashChars(h, second.data(), count - nfirst);
}

}  // namespace

SQHash HashString(std::string_view first, std::string_view second) { return HashJoined(first, second); }

void SQString::Release() {
    SQSharedState* ss = _sharedstate;
    ss->RemoveString(this);
    ss->KeepStringBuffer(std::move(_val));
    this->~SQString();
    ss->_stringslots.Give(this);
}

namespace {

constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;
// Enough for the names a state starts with and a small script's strings.
constexpr size_t kFirstStringBlock = size_t(64) << 10;

}  // namespace

void* AllocateFilledArray(size_t bytes) {
#if defined(__linux__)
    // Below one large page the heap serves as well. Above, the array starts
    // on a large page, and the pages it fills are large ones; it still comes
    // from the heap, where memory limits see it.
    if (bytes >= kLargePage) {
        void* p = std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) & ~(kLargePage - 1));
        if (!p) throw std::bad_alloc();
        // Refused where large pages are switched off: small ones serve then.
        madvise(p, (bytes + kSmallPage - 1) & ~(kSmallPage - 1), MADV_HUGEPAGE);
        return p;
    }
#endif
    return ::operator new(bytes);
}

void FreeFilledArray(void* p, size_t bytes) noexcept {
#if defined(__linux__)
    if (bytes >= kLargePage) {
        std::free(p);
        return;
    }
#endif
    ::operator delete(p);
}

void* SQSharedState::StringSlots::Take() {
    if (_current < _blocks.size()) {
        Block& b = _blocks[_current];
        if (b.unused != b.end) {
            void* slot = b.unused;
            b.unused += sizeof(SQString);
            ++b.live;
            SQ_UNPOISON(slot, sizeof(SQString));
            return slot;
        }
        if (FreeSlot* slot = b.free) {
            SQ_UNPOISON(slot, sizeof(SQString));
            b.free = slot->next;
            ++b.live;
            return slot;
        }
    }
    return TakeFromAnotherBlock();
}

SQSharedState::StringSlots::Block& SQSharedState::StringSlots::BlockOf(void* slot) noexcept {
    char* const p = static_cast<char*>(slot);
    if (_current < _blocks.size() && p >= _blocks[_current].begin && p < _blocks[_current].end)
        return _blocks[_current];
    // The last block starting at or below the slot.
    auto it = std::upper_bound(_blocks.begin(), _blocks.end(), p,
                               [](const char* q, const Block& b) { return q < b.begin; });
    return *(it - 1);
}

void SQSharedState::StringSlots::Give(void* slot) noexcept {
    Block& b = BlockOf(slot);
    const size_t index = static_cast<size_t>(&b - _blocks.data());
    if (index < _current) _current = index;
    if (--b.live == 0) {
        // Every string of the block has died: it is carved from its start again.
        b.unused = b.begin;
        b.free = nullptr;
    } else {
        auto* f = static_cast<FreeSlot*>(slot);
        f->next = b.free;
        b.free = f;
    }
    SQ_POISON(slot, sizeof(SQString));
}

SQ_NOINLINE void* SQSharedState::StringSlots::TakeFromAnotherBlock() {
    // Every block below `_current` is full, and so is `_current` itself.
    for (size_t i = _current + 1; i < _blocks.size(); i++) {
        if (_blocks[i].unused != _blocks[i].end || _blocks[i].free) {
            _current = i;
            return Take();
        }
    }
    const size_t bytes = _blocks.empty() ? kFirstStringBlock : kLargePage;
    char* begin = static_cast<char*>(AllocateFilledArray(bytes));
    const Block block{begin, begin + bytes / sizeof(SQString) * sizeof(SQString), begin, nullptr, 0, bytes};
    auto at = std::upper_bound(_blocks.begin(), _blocks.end(), begin,
                               [](const char* q, const Block& b) { return q < b.begin; });
    try {
        at = _blocks.insert(at, block);
    } catch (...) {
        FreeFilledArray(begin, bytes);
        throw;
    }
    SQ_POISON(begin, bytes);
    // The blocks below the new one are full as well.
    _current = static_cast<size_t>(at - _blocks.begin());
    return Take();
}

SQSharedState::StringSlots::~StringSlots() {
    for (const Block& b : _blocks) {
        SQ_UNPOISON(b.begin, b.bytes);
        FreeFilledArray(b.begin, b.bytes);
    }
}

namespace {

// Shorter strings are cheap to allocate; longer ones are given back at once.
constexpr size_t kSpareStringMin = 1024;
constexpr size_t kSpareStringMax = size_t(16) << 20;
constexpr size_t kSpareStrings = 4;
// Bytes of a new string that cost as much of a budget as one loop iteration.
constexpr size_t kBudgetBytesPerCharge = 4096;

// Room for a long string up to the end of its size class (steps of an eighth
// of the power of two below its length), so one buffer serves a run of
// appends.
size_t StringCapacity(size_t len) {
    if (len < kSpareStringMin) return len;
    const size_t step = std::bit_floor(len) / 8;
    return (len + step - 1) / step * step;
}

}  // namespace

void SQSharedState::KeepStringBuffer(std::string&& buffer) {
    const size_t capacity = buffer.capacity();
    if (capacity < kSpareStringMin || capacity > kSpareStringMax) return;
    if (_sparestrings.size() >= kSpareStrings) _sparestrings.erase(_sparestrings.begin());
    // Kept when there is room for it: a string let go of asks for no memory.
    try {
        _sparestrings.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
    }
}

SQString* SQSharedState::NewString(const char* s, SQInteger len) {
    if (len < 0) len = static_cast<SQInteger>(strlen(s));
    return NewString(std::string_view(s, static_cast<size_t>(len)), std::string_view());
}

namespace {

// Equal bytes. Most strings looked up are short keys and parts of them:
// those are compared with two overlapping loads instead of a library call.
template <typename Word>
SQ_FORCE_INLINE bool SameEnds(const char* a, const char* b, size_t n) {
    Word a0, b0, a1, b1;
    memcpy(&a0, a, sizeof a0);
    memcpy(&b0, b, sizeof b0);
    memcpy(&a1, a + n - sizeof a1, sizeof a1);
    memcpy(&b1, b + n - sizeof b1, sizeof b1);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

SQ_FORCE_INLINE bool SameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) return n <= 16 ? SameEnds<uint64_t>(a, b, n) : memcmp(a, b, n) == 0;
    if (n >= 4) return SameEnds<uint32_t>(a, b, n);
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether `s` is the text of `first` followed by `second`, whose hash is `h`.
SQ_FORCE_INLINE bool IsJoinedText(const SQString* s, SQHash h, std::string_view first, std::string_view second) {
    return s->_hash == h && s->_val.size() == first.size() + second.size() &&
           SameBytes(s->_val.data(), first.data(), first.size()) &&
           SameBytes(s->_val.data() + first.size(), second.data(), second.size());
}

}  // namespace

SQ_FORCE_INLINE SQString* SQSharedState::FindString(std::string_view first, std::string_view second, SQHash h) const {
    for (SQString* str = _strbuckets[h & (_strbuckets.size() - 1)]; str; str = str->_nextinbucket) {
        if (IsJoinedText(str, h, first, second)) return str;
    }
    return nullptr;
}

void SQSharedState::ChargeString(size_t length) {
    // Under a budget a long string costs in proportion to its length, so that
    // the budget bounds the time spent copying text too; the charge that
    // follows ends the run once the budget is spent.
    if (_opsbudget > 0 && length >= kBudgetBytesPerCharge) {
        _opsbudget -= std::min<int64_t>(_opsbudget, static_cast<int64_t>(length / kBudgetBytesPerCharge));
    }
}

SQString* SQSharedState::AppendToString(SQString* s, std::string_view tail) {
    const SQHash h = HashJoined(s->_val, tail);
    if (SQString* found = FindString(s->_val, tail, h)) return found;
    ChargeString(s->_val.size() + tail.size());
    // Grow first: if the append fails, the string stays whole and interned.
    s->_val.append(tail);
    RemoveString(s);  // found by its old hash
    s->_hash = h;
    SQString*& head = _strbuckets[h & (_strbuckets.size() - 1)];
    s->_nextinbucket = head;
    head = s;
    _nstrings++;
    return s;
}

SQString* SQSharedState::NewString(std::string_view first, std::string_view second) {
    // Most texts asked for are interned already (keys built again to look
    // them up): those cost the hash and the bucket walk only.
    const SQHash h = HashJoined(first, second);
    if (SQString* found = FindString(first, second, h)) return found;
    return AddString(first, second, h);
}

SQ_NOINLINE SQString* SQSharedState::AddString(std::string_view first, std::string_view second, SQHash h) {
    const size_t length = first.size() + second.size();
    const size_t bucket = h & (_strbuckets.size() - 1);
    ChargeString(length);
    // The text first: when its memory is refused, nothing has changed.
    std::string text;
    if (length >= kSpareStringMin) {
        // A spare of this size class, else a new buffer with its class's room.
        auto spare = std::find_if(_sparestrings.begin(), _sparestrings.end(), [&](const std::string& b) {
            return b.capacity() >= length && b.capacity() <= StringCapacity(length) + length / 8;
        });
        if (spare != _sparestrings.end()) {
            text = std::move(*spare);
            _sparestrings.erase(spare);
        } else {
            text.reserve(StringCapacity(length));
        }
    } else {
        text.reserve(length);  // one allocation for both parts
    }
    text.assign(first);
    text.append(second);
    SQString* str = new (_stringslots.Take()) SQString();
    str->_sharedstate = this;
    str->_hash = h;
    str->_val = std::move(text);
    str->_nextinbucket = _strbuckets[bucket];
    _strbuckets[bucket] = str;
    // More buckets as strings are added; without the memory for them, the
    // chains grow longer instead.
    std::vector<SQString*> nb;
    if (++_nstrings > static_cast<SQInteger>(_strbuckets.size())) {
        try {
            nb.assign(_strbuckets.size() * 2, nullptr);
        } catch (const std::bad_alloc&) {
            return str;
        }
        for (SQString* head : _strbuckets) {
            while (head) {
                SQString* next = head->_nextinbucket;
                size_t b = head->_hash & (nb.size() - 1);
                head->_nextinbucket = nb[b];
                nb[b] = head;
                head = next;
            }
        }
        _strbuckets.swap(nb);
    }
    return str;
}

void SQSharedState::RemoveString(SQString* s) {
    size_t bucket = s->_hash & (_strbuckets.size() - 1);
    SQString** link = &_strbuckets[bucket];
    while (*link) {
        if (*link == s) {
            *link = s->_nextinbucket;
            _nstrings--;
            return;
        }
        link = &(*link)->_nextinbucket;
    }
}

// ---------------------------------------------------------------------------
// Tables



SQTable::SQTable(SQSharedState* ss, SQInteger nInitialSize) : SQDelegable(ss) {
    // The size is only a hint for the first node array (the table grows as
    // needed), and loaded code may ask for any: past a million slots it is
    // not followed.
    constexpr SQInteger kMaxInitialSize = SQInteger(1) << 20;
    SQInteger size = 4;
    while (size < nInitialSize && size < kMaxInitialSize) size <<= 1;
    AllocNodes(size);
}

SQTable::~SQTable() {
    // Entries are released in the order the array's own destruction would
    // release them; the emptied array may serve the next table.
    for (Node& n : _nodes) {
        n.next = nullptr;
        n.val.Null();
        n.key.Null();
    }
    _sharedstate->KeepSpareNodes(std::move(_nodes), false);
}

namespace {

// The size class of a node array the shared state keeps, or -1.
int SpareNodesClass(size_t size) {
    if (!std::has_single_bit(size)) return -1;
    const int shift = std::countr_zero(size);
    if (shift < SQSharedState::kSpareNodesMinShift || shift > SQSharedState::kSpareNodesMaxShift) return -1;
    return shift - SQSharedState::kSpareNodesMinShift;
}

}  // namespace

SQTable::NodeArray SQSharedState::TakeSpareNodes(size_t size) {
    const int c = SpareNodesClass(size);
    if (c < 0 || _sparenodes[c].size() != size) return {};
    return std::move(_sparenodes[c]);
}

void SQSharedState::KeepSpareNodes(SQTable::NodeArray&& nodes, bool leftbehind) {
    const int c = SpareNodesClass(nodes.size());
    if (c < 0) return;
    // A table that dies with an array of some size grew through the smaller
    // ones: once one has, the arrays other tables leave behind as they grow
    // are likely to be taken again. Before, nothing may take them, and they
    // would only hold memory.
    if (!leftbehind) _deadtableclass = std::max(_deadtableclass, c);
    else if (c > _deadtableclass) return;
    if (!_sparenodes[c].empty()) return;
    _sparenodes[c] = std::move(nodes);
}

void SQTable::AllocNodes(SQInteger size) {
    _nodes = _sharedstate->TakeSpareNodes(static_cast<size_t>(size));
    if (_nodes.empty()) _nodes = NodeArray(static_cast<size_t>(size));
    _mask = static_cast<size_t>(size) - 1;
    _firstfree = &_nodes[size - 1];
    _usednodes = 0;
    _shape = ++_sharedstate->_tableshapes;
}


SQTable::Node* SQTable::FindJoined(std::string_view first, std::string_view second) const {
    const SQHash h = HashJoined(first, second);
    // Equal strings are one object, so the key found is the very string the
    // joined text would be interned as.
    for (Node* n = const_cast<Node*>(&_nodes[h & _mask]); n; n = n->next) {
        if (sqtype(n->key) == OT_STRING && IsJoinedText(_string(n->key), h, first, second)) return n;
    }
    return nullptr;
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    if (sqtype(key) == OT_NULL) return;  // callers reject null keys; a null key would read as a free node
    if (Node* n = Find(key)) {
        n->val = val;
        return;
    }
    // Keep the key and value alive across a rehash even if they are only
    // referenced from this table.
    SQObjectPtr k(key), v(val);
    _shape = ++_sharedstate->_tableshapes;
    Insert(k, v);
}

// The empty node a key the table does not hold goes to: its main position
// when that is free; else, when the occupant is out of its own main position,
// the occupant moves (as it is) to the free node and the key takes its place;
// else the free node, chained after the main position.
SQ_FORCE_INLINE SQTable::Node* SQTable::NodeForNewKey(const SQObject& key) {
    Node* mp = MainPosition(key);
    if (sqtype(mp->key) == OT_NULL) return mp;
    Node* f = _firstfree;
    Node* othern;
    if (mp > f && (othern = MainPosition(mp->key)) != mp) {
        while (othern->next != mp) othern = othern->next;
        othern->next = f;
        static constexpr SQObject kNull = {OT_NULL, {nullptr}};
        static_cast<SQObject&>(f->key) = mp->key;
        static_cast<SQObject&>(f->val) = mp->val;
        f->next = mp->next;
        static_cast<SQObject&>(mp->key) = kNull;
        static_cast<SQObject&>(mp->val) = kNull;
        mp->next = nullptr;
        return mp;
    }
    f->next = mp->next;
    mp->next = f;
    return f;
}

void SQTable::Insert(const SQObject& k, const SQObject& v) {
    Node* mp = NodeForNewKey(k);
    mp->key = k;
    for (;;) {
        if (sqtype(_firstfree->key) == OT_NULL && _firstfree->next == nullptr) {
            mp->val = v;
            _usednodes++;
            return;
        }
        if (_firstfree == &_nodes[0]) break;
        _firstfree--;
    }
    Rehash(true);
    NewSlot(k, v);
}

// Where Insert would put the entry `from` of an outgrown array, in a new
// array that has more nodes than the entries placed in it (so a free node
// is always left): the key and value move over as they are, without counting
// them again, and `from` is left for the caller to empty.
SQ_FORCE_INLINE void SQTable::Place(Node& from) {
    Node* mp = NodeForNewKey(from.key);
    static_cast<SQObject&>(mp->key) = from.key;
    static_cast<SQObject&>(mp->val) = from.val;
    _usednodes++;
    while ((sqtype(_firstfree->key) != OT_NULL || _firstfree->next != nullptr) && _firstfree != &_nodes[0])
        _firstfree--;
}

void SQTable::Rehash(bool force) {
    SQInteger oldsize = static_cast<SQInteger>(_nodes.size());
    SQInteger nelems = _usednodes;
    SQInteger newsize;
    if (nelems >= oldsize - oldsize / 4) newsize = oldsize * 2;
    else if (nelems <= oldsize / 4 && oldsize > 4) newsize = oldsize / 2;
    else if (force) newsize = oldsize;
    else return;
    NodeArray old = std::move(_nodes);
    AllocNodes(newsize);
    // The keys are distinct and the new array has a new shape: each entry
    // moves straight to where a new slot would put it.
    for (Node& n : old) {
        if (sqtype(n.key) != OT_NULL) Place(n);
    }
    // Every entry is held by the new array now: the old one's nodes are
    // emptied without releasing anything.
    static constexpr SQObject kNull = {OT_NULL, {nullptr}};
    for (Node& n : old) {
        static_cast<SQObject&>(n.key) = kNull;
        static_cast<SQObject&>(n.val) = kNull;
        n.next = nullptr;
    }
    _sharedstate->KeepSpareNodes(std::move(old), true);
}

void SQTable::Remove(const SQObject& key) {
    Node* n = Find(key);
    if (!n) return;
    SQObjectPtr oldkey = std::move(n->key), oldval = std::move(n->val);
    n->key.Null();
    n->val.Null();
    _usednodes--;
    _shape = ++_sharedstate->_tableshapes;
    Rehash(false);
}

bool SQTable::NullLookupReachesFreeNode() const {
    for (const Node* n = &_nodes[0]; n; n = n->next)
        if (sqtype(n->key) == OT_NULL) return true;
    return false;
}

SQInteger SQTable::Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const {
    SQInteger size = static_cast<SQInteger>(_nodes.size());
    for (SQInteger i = refpos < 0 ? 0 : refpos; i < size; i++) {
        if (sqtype(_nodes[i].key) != OT_NULL) {
            outkey = _nodes[i].key;
            outval = RealVal(_nodes[i].val);
            return i + 1;
        }
    }
    return -1;
}

const char* SQTable::AdoptNodes(NodeArray& nodes, size_t firstfree) {
    if (_usednodes != 0) return "the table it is meant for is not empty";
    const size_t size = nodes.size();
    if (size < 4 || !std::has_single_bit(size)) return "its node count is not a power of two of at least 4";
    // Insert takes this node for a colliding key without looking again.
    if (firstfree >= size || sqtype(nodes[firstfree].key) != OT_NULL || nodes[firstfree].next)
        return "the node it names as free is not free";
    // Insert keeps two rules about successors, and the rest of the table
    // relies on them. The free node moves only down, and a new link always
    // names the free node it takes: so no node at or below the free node is a
    // successor, and a node found there with no key and no successor is in no
    // chain and may be taken. A new link takes the place of one (or names a
    // node nothing named): so no node has two predecessors, and moving a key
    // out of a node by relinking its one predecessor keeps every chain whole.
    std::vector<uint8_t> named(size, 0);
    for (Node& n : nodes) {
        if (!n.next) continue;
        const size_t next = static_cast<size_t>(n.next - nodes.data());
        if (next <= firstfree) return "a node at or below the free node is another node's successor";
        if (named[next]++) return "a node is the successor of two nodes";
    }
    // With one predecessor at most, a chain that does not end is a loop that
    // no chain starts into: every chain ends when the walks from the nodes
    // nothing names reach every node.
    size_t reached = 0;
    for (Node& head : nodes) {
        if (named[&head - nodes.data()]) continue;
        for (Node* n = &head; n; n = n->next) reached++;
    }
    if (reached != size) return "a chain of its nodes loops";
    // A lookup walks from the key's main node and stops at the first equal
    // key: each key must be that one. A key's main node holds no key of
    // another chain, or NodeForNewKey, moving that key out, would cut the
    // chain off from its main node.
    const size_t mask = size - 1;
    SQInteger used = 0;
    for (Node& at : nodes) {
        if (sqtype(at.key) == OT_NULL) continue;
        used++;
        Node* n = &nodes[HashObj(at.key) & mask];
        if (sqtype(n->key) != OT_NULL && n != &nodes[HashObj(n->key) & mask])
            return "a key's main node holds a key of another chain";
        while (n && n != &at && !KeyEqual(n->key, at.key)) n = n->next;
        if (n != &at) return n ? "a key is in it twice" : "a key is not in the chain of its main node";
    }
    NodeArray old = std::move(_nodes);
    _nodes = std::move(nodes);
    nodes.clear();
    _mask = mask;
    _firstfree = &_nodes[firstfree];
    _usednodes = used;
    _shape = ++_sharedstate->_tableshapes;
    _sharedstate->KeepSpareNodes(std::move(old), true);
    return nullptr;
}

SQTable* SQTable::Clone() {
    SQTable* nt = new SQTable(_sharedstate, static_cast<SQInteger>(_nodes.size()));
    for (Node& n : _nodes) {
        if (sqtype(n.key) != OT_NULL) nt->NewSlot(n.key, n.val);
    }
    nt->SetDelegate(_delegate);
    return nt;
}

void SQTable::Clear() {
    NodeArray old = std::move(_nodes);
    AllocNodes(static_cast<SQInteger>(old.size()));
    Rehash(true);
    old.clear();
}

void SQTable::Mark(GCMarker& m) {
    m.Mark(_delegate);
    for (Node& n : _nodes) {
        m.Mark(n.key);
        m.Mark(n.val);
    }
}

void SQTable::Finalize() {
    SetDelegate(nullptr);
    NodeArray old = std::move(_nodes);
    AllocNodes(4);
    old.clear();
}

// ---------------------------------------------------------------------------

SQDelegable::~SQDelegable() {
    if (_delegate) sq_releaseobj(OT_TABLE, _delegate);
}

bool SQDelegable::SetDelegate(SQTable* t) {
    for (SQTable* d = t; d; d = d->_delegate) {
        if (d == static_cast<SQCollectable*>(this)) return false;
    }
    if (t) t->_uiRef++;
    SQTable* old = _delegate;
    _delegate = t;
    if (old) sq_releaseobj(OT_TABLE, old);
    return true;
}

bool SQDelegable::GetMetaMethod(SQVM*, int mm, SQObjectPtr& res) {
    if (!_delegate) return false;
    return _delegate->Get(_sharedstate->_metamethodnames[mm], res);
}

void SQArray::Mark(GCMarker& m) {
    for (auto& v : _values) m.Mark(v);
}

SQUserData::SQUserData(SQSharedState* ss, SQInteger size)
    : SQDelegable(ss), _size(size), _data(static_cast<size_t>(size)) {}

SQUserData::~SQUserData() {
    if (_hook) _hook(_data.empty() ? nullptr : _data.data(), _size);
}

void SQUserData::Mark(GCMarker& m) { m.Mark(_delegate); }
void SQUserData::Finalize() { SetDelegate(nullptr); }

SQInteger SQFunctionProto::GetLine(SQInteger ip) const {
    SQInteger line = 0;
    for (const Line& li : _lineinfos) {
        if (li.op > ip) break;
        line = li.line;
    }
    if (line == 0 && !_lineinfos.empty()) line = _lineinfos[0].line;
    return line;
}

SQClosure* SQClosure::Clone() {
    SQClosure* c = new SQClosure(_sharedstate, _funcproto(_function));
    c->_env = _env;
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    return c;
}

void SQClosure::Mark(GCMarker& m) {
    m.Mark(_env);
    for (auto& v : _outervalues) m.Mark(v);
    for (auto& v : _defaultparams) m.Mark(v);
}

SQNativeClosure* SQNativeClosure::Clone() {
    SQNativeClosure* c = new SQNativeClosure(_sharedstate, _function);
    c->_env = _env;
    c->_name = _name;
    c->_outervalues = _outervalues;
    c->_typecheck = _typecheck;
    c->_nparamscheck = _nparamscheck;
    c->_leaf = _leaf;
    c->_inlinecall = _inlinecall;
    return c;
}

void SQNativeClosure::Mark(GCMarker& m) {
    m.Mark(_env);
    for (auto& v : _outervalues) m.Mark(v);
}

SQGenerator::SQGenerator(SQSharedState* ss, SQClosure* closure) : SQCollectable(ss) {
    _closure = SQObjectPtr(closure);
}

SQGenerator::~SQGenerator() = default;

void SQGenerator::Mark(GCMarker& m) {
    m.Mark(_closure);
    for (auto& v : _stack) m.Mark(v);
    for (auto& v : _vargsstack) m.Mark(v);
    m.Mark(_ci._closure);
}

// ---------------------------------------------------------------------------
// Classes and instances

SQClass::SQClass(SQSharedState* ss, SQClass* base) : SQCollectable(ss), _base(base) {
    if (base) {
        base->_uiRef++;
        _defaultvalues = base->_defaultvalues;
        _methods = base->_methods;
        for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
        _members = base->_members->Clone();
        _typetag = nullptr;
        _hook = base->_hook;
        _udsize = base->_udsize;
    } else {
        _members = new SQTable(ss, 0);
    }
    _members->_uiRef++;
}

SQClass::~SQClass() {
    if (_members) sq_releaseobj(OT_TABLE, _members);
    if (_base) sq_releaseobj(OT_CLASS, _base);
}

void SQClass::Finalize() {
    _attributes.Null();
    _defaultvalues.clear();
    _methods.clear();
    for (auto& mm : _metamethods) mm.Null();
    if (_members) {
        SQTable* t = _members;
        _members = new SQTable(_sharedstate, 0);
        _members->_uiRef++;
        sq_releaseobj(OT_TABLE, t);
    }
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        sq_releaseobj(OT_CLASS, b);
    }
}

void SQClass::Mark(GCMarker& m) {
    m.Mark(_members);
    m.Mark(_base);
    m.Mark(_attributes);
    for (auto& mv : _defaultvalues) {
        m.Mark(mv.val);
        m.Mark(mv.attrs);
    }
    for (auto& mv : _methods) {
        m.Mark(mv.val);
        m.Mark(mv.attrs);
    }
    for (auto& mm : _metamethods) m.Mark(mm);
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic) {
    if (_locked) return false;
    SQObjectPtr temp;
    bool exists = _members->Get(key, temp);
    if (exists && (_integer(temp) & MEMBER_TYPE_FIELD)) {
        _defaultvalues[_integer(temp) & MEMBER_IDX_MASK].val = val;
        return true;
    }
    bool isfunc = sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE;
    if (isfunc || bstatic) {
        SQInteger mm;
        if (isfunc && (mm = ss->GetMetaMethodIdxByName(key)) != -1) {
            _metamethods[mm] = val;
        } else if (!exists) {
            SQClassMember m;
            m.val = val;
            _members->NewSlot(key, SQObjectPtr(static_cast<SQInteger>(MEMBER_TYPE_METHOD | _methods.size())));
            _methods.push_back(m);
        } else {
            _methods[_integer(temp) & MEMBER_IDX_MASK].val = val;
        }
        return true;
    }
    SQClassMember m;
    m.val = val;
    _members->NewSlot(key, SQObjectPtr(static_cast<SQInteger>(MEMBER_TYPE_FIELD | _defaultvalues.size())));
    _defaultvalues.push_back(m);
    return true;
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& val) const {
    SQObjectPtr idx;
    if (!_members->Get(key, idx)) return false;
    SQInteger i = _integer(idx) & MEMBER_IDX_MASK;
    val = RealVal((_integer(idx) & MEMBER_TYPE_FIELD) ? _defaultvalues[i].val : _methods[i].val);
    return true;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& val) {
    SQObjectPtr idx;
    if (!_members->Get(key, idx)) return false;
    SQInteger i = _integer(idx) & MEMBER_IDX_MASK;
    if (_integer(idx) & MEMBER_TYPE_FIELD) _defaultvalues[i].attrs = val;
    else _methods[i].attrs = val;
    return true;
}

bool SQClass::GetAttributes(const SQObject& key, SQObjectPtr& outval) const {
    SQObjectPtr idx;
    if (!_members->Get(key, idx)) return false;
    SQInteger i = _integer(idx) & MEMBER_IDX_MASK;
    outval = (_integer(idx) & MEMBER_TYPE_FIELD) ? _defaultvalues[i].attrs : _methods[i].attrs;
    return true;
}

SQInteger SQClass::Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const {
    SQObjectPtr idx;
    SQInteger r = _members->Next(refpos, outkey, idx);
    if (r >= 0) {
        SQInteger i = _integer(idx) & MEMBER_IDX_MASK;
        outval = RealVal((_integer(idx) & MEMBER_TYPE_FIELD) ? _defaultvalues[i].val : _methods[i].val);
    }
    return r;
}

SQInstance* SQClass::CreateInstance() {
    if (!_locked) Lock();
    return new SQInstance(_sharedstate, this);
}

SQInstance::SQInstance(SQSharedState* ss, SQClass* c) : SQDelegable(ss) {
    this->_class = c;
    c->_uiRef++;
    _values.reserve(c->_defaultvalues.size());
    for (auto& m : c->_defaultvalues) _values.push_back(m.val);
    _hook = c->_hook;
    if (c->_udsize > 0) {
        _userdata.resize(static_cast<size_t>(c->_udsize));
        _userpointer = _userdata.data();
    }
}

SQInstance::~SQInstance() {
    if (_hook) _hook(_userpointer, 0);
    if (_class) sq_releaseobj(OT_CLASS, _class);
}

void SQInstance::Finalize() {
    _values.clear();
    SetDelegate(nullptr);
}

void SQInstance::Mark(GCMarker& m) {
    m.Mark(_class);
    for (auto& v : _values) m.Mark(v);
}


bool SQInstance::InstanceOf(const SQClass* trg) const {
    for (const SQClass* c = _class; c; c = c->_base) {
        if (c == trg) return true;
    }
    return false;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
    SQInstance* ni = new SQInstance(ss, _class);
    ni->_values = _values;
    return ni;
}

// ---------------------------------------------------------------------------
// Shared state and the cycle collector

static const char* const kMetaMethodNames[MT_LAST] = {
    "_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof", "_nexti",
    "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() : _strbuckets(256, nullptr) {
    _registry = SQObjectPtr(new SQTable(this, 0));
    _consts = SQObjectPtr(new SQTable(this, 0));
    for (int i = 0; i < MT_LAST; i++) _metamethodnames[i] = SQObjectPtr(NewString(kMetaMethodNames[i], -1));
    _constructoridx = SQObjectPtr(NewString("constructor", -1));
    _outofmemory = SQObjectPtr(NewString("out of memory", -1));
    RenewMemoryReserve();
}

SQSharedState::~SQSharedState() { GiveBackMemoryReserve(); }

namespace {
constexpr size_t kMemoryReserve = size_t(4) << 20;
}

void SQSharedState::GiveBackMemoryReserve() noexcept {
    ::operator delete(_memoryreserve);
    _memoryreserve = nullptr;
}

void SQSharedState::RenewMemoryReserve() noexcept {
    // The throwing form: a program that replaces operator new and delete may
    // leave the others alone.
    if (_memoryreserve) return;
    try {
        _memoryreserve = ::operator new(kMemoryReserve);
    } catch (const std::bad_alloc&) {
    }
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObject& name) const {
    if (sqtype(name) != OT_STRING) return -1;
    for (int i = 0; i < MT_LAST; i++) {
        if (_string(_metamethodnames[i]) == _string(name)) return i;
    }
    return -1;
}

void SQSharedState::MarkRoots(GCMarker& m) {
    m.Mark(_registry);
    m.Mark(_consts);
    m.Mark(_table_default_delegate);
    m.Mark(_array_default_delegate);
    m.Mark(_string_default_delegate);
    m.Mark(_number_default_delegate);
    m.Mark(_closure_default_delegate);
    m.Mark(_generator_default_delegate);
    m.Mark(_thread_default_delegate);
    m.Mark(_class_default_delegate);
    m.Mark(_instance_default_delegate);
    m.Mark(_weakref_default_delegate);
    for (auto& r : _refs) m.Mark(r.second.obj);
    if (_hostroots) _hostroots(m);
    if (_rootvm) m.Mark(static_cast<SQCollectable*>(_rootvm));
    for (SQVM* v : _activevms) m.Mark(static_cast<SQCollectable*>(v));
    for (const SQObjectPtr& o : _unwound) m.Mark(o);
}

// Frees every collectable object `garbage` lists: each is held while all of
// them drop their references, so none dies half-way through.
static SQInteger FreeObjects(std::vector<SQCollectable*>& garbage) {
    for (SQCollectable* c : garbage) c->_uiRef++;
    for (SQCollectable* c : garbage) c->Finalize();
    SQInteger n = static_cast<SQInteger>(garbage.size());
    for (SQCollectable* c : garbage) {
        if (--c->_uiRef == 0) c->Release();
    }
    return n;
}

SQInteger SQSharedState::CollectGarbage(SQVM*) {
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) c->_marked = false;
    GCMarker m;
    MarkRoots(m);
    while (!m.pending.empty()) {
        SQCollectable* c = m.pending.back();
        m.pending.pop_back();
        c->Mark(m);
    }
    std::vector<SQCollectable*> garbage;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) {
        if (!c->_marked) garbage.push_back(c);
    }
    return FreeObjects(garbage);
}

void SQSharedState::FreeEverything() {
    LetGoOfUnwound();
    std::vector<SQCollectable*> all;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) all.push_back(c);
    for (SQCollectable* c : all) c->_uiRef++;
    for (SQCollectable* c : all) c->Finalize();
    _refs.clear();
    _registry.Null();
    _consts.Null();
    _table_default_delegate.Null();
    _array_default_delegate.Null();
    _string_default_delegate.Null();
    _number_default_delegate.Null();
    _closure_default_delegate.Null();
    _generator_default_delegate.Null();
    _thread_default_delegate.Null();
    _class_default_delegate.Null();
    _instance_default_delegate.Null();
    _weakref_default_delegate.Null();
    for (SQCollectable* c : all) {
        if (--c->_uiRef == 0) c->Release();
    }
}
