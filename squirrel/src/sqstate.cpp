/*
 * Takes live VM objects apart into plain content structures and rebuilds them, so that tables,
 * prototypes, closures, threads and generators can be stored and brought back. Objects that may
 * refer to one another are rebuilt in two steps: a New function makes an empty shell that others
 * can already point to, and a Fill or Restore function gives it its content later. Prototypes must
 * be filled before the threads and generators whose frames run them, because the frame checks look
 * into their instruction lists. Prototype, table, thread and generator content is checked first,
 * and a refusal returns false with a message in `error`.
 */
#include "sqstate.h"

#include <bit>
#include <memory>
#include <unordered_map>

#include "sqstream.h"
#include "sqvm.h"

namespace sqimpl {

namespace {

// Returns false on every call, so that a check can store its message and refuse in one return
// statement.
bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
}

// The kind a prototype list value is checked as; its contents stay VM objects.
Literal KindOnly(const SQObject& o) {
    // Numbers keep their value, a string is marked as one with empty text, and any type not named
    // here counts as null.
    switch (sqtype(o)) {
    case OT_INTEGER: return Literal::Int(static_cast<int32_t>(_integer(o)));
    case OT_FLOAT: return Literal::Float(_float(o));
    case OT_STRING: return Literal::String({});
    default: return Literal::Null();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables, arrays, delegates

void ReadSlots(const SQTable* table, std::vector<Slot>& out) {
    // Whatever `out` held is dropped first, so a caller can reuse one vector for many tables.
    out.clear();
    out.reserve(static_cast<size_t>(table->CountUsed()));
    // The nodes in index order are the order SQTable::Next (and so foreach)
    // visits; read them directly so weak references are not dereferenced.
    for (const SQTable::Node& n : table->_nodes) {
        // A null key marks a free node. A slot whose key is set but whose value is null still
        // counts and is kept.
        if (sqtype(n.key) != OT_NULL) out.push_back({n.key, n.val});
    }
}

// The member table maps each name to an integer that packs a field flag together with an index.
// The flag picks the list (default values or methods) and the masked index picks the entry. An
// index past the end of its list still yields the name, with a null value, so no member silently
// disappears from the result.
void ReadClassMembers(const SQClass* cls, std::vector<Slot>& out) {
    out.clear();
    for (const SQTable::Node& n : cls->_members->_nodes) {
        if (sqtype(n.key) == OT_NULL || sqtype(n.val) != OT_INTEGER) continue;
        SQInteger idx = _integer(n.val);
        size_t i = static_cast<size_t>(idx & MEMBER_IDX_MASK);
        const std::vector<SQClassMember>& list = (idx & MEMBER_TYPE_FIELD) ? cls->_defaultvalues : cls->_methods;
        out.push_back({n.key, i < list.size() ? list[i].val : SQObjectPtr()});
    }
}

// Tries to overwrite an existing slot first and adds a new one only when that fails, so a key is
// not entered twice. Null is refused as a key because it is what marks a free node.
bool RawSet(SQTable* table, const SQObject& key, const SQObject& value) {
    if (sqtype(key) == OT_NULL) return false;
    if (!table->Set(key, value)) table->NewSlot(key, value);
    return true;
}

// Records which node each slot sits in and how the nodes are chained, so that FillTable can
// rebuild the table with the same walk order. Keys are checked before anything is written: one of
// another type than those listed gives false and leaves `out` as it was.
bool ReadTableLayout(const SQTable* table, TableLayout& out) {
    const SQTable::NodeArray& nodes = table->_nodes;
    for (const SQTable::Node& n : nodes) {
        const SQObjectType type = sqtype(n.key);
        if (type != OT_NULL && type != OT_STRING && type != OT_INTEGER && type != OT_FLOAT && type != OT_BOOL)
            return false;
    }
    out.capacity = static_cast<uint32_t>(nodes.size());
    // Positions are stored as indices from the start of the node array, since pointers would mean
    // nothing in a rebuilt table.
    out.firstfree = static_cast<uint32_t>(table->_firstfree - nodes.data());
    out.nodes.clear();
    out.next.clear();
    for (const SQTable::Node& n : nodes) {
        // Used nodes are listed in the order ReadSlots visits them, so entry i here is the node of
        // slot i there. FillTable relies on that pairing.
        if (sqtype(n.key) != OT_NULL) out.nodes.push_back(static_cast<uint32_t>(&n - nodes.data()));
        // Every node gets an entry, free or not. If node 2 is followed by node 5, next[2] is 5; a
        // node without a successor gets -1.
        out.next.push_back(n.next ? static_cast<int32_t>(n.next - nodes.data()) : -1);
    }
    return true;
}

// Builds a complete node array on the side and hands it to the table in one step at the end, so
// content refused by the checks here leaves the table untouched.
bool FillTable(SQTable* table, const std::vector<Slot>& slots, const TableLayout& layout, std::string& error) {
    if (layout.nodes.size() != slots.size() || layout.next.size() != layout.capacity) {
        error = "its layout does not name a node for each slot and a successor for each node";
        return false;
    }
    if (layout.capacity < 4 || !std::has_single_bit(layout.capacity)) {
        error = "its node count is not a power of two of at least 4";
        return false;
    }
    // The slots come in walk order: their nodes rise.
    for (size_t i = 0; i < slots.size(); i++) {
        // Strictly rising also means that no two slots share a node: with nodes {1, 4, 4} the
        // third slot is refused because 4 <= 4.
        if (layout.nodes[i] >= layout.capacity || (i > 0 && layout.nodes[i] <= layout.nodes[i - 1])) {
            error = "its slots are not in the order of their nodes";
            return false;
        }
    }
    SQTable::NodeArray nodes(layout.capacity);
    for (size_t i = 0; i < slots.size(); i++) {
        const SQObject& key = slots[i].key;
        // A null key would make the node look free anyway, so its value is not stored either.
        if (sqtype(key) == OT_NULL) continue;
        nodes[layout.nodes[i]].key = key;
        nodes[layout.nodes[i]].val = slots[i].value;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        const int32_t next = layout.next[i];
        // The upper bound is compared as a signed 64-bit number; against the unsigned size, the -1
        // that ends a chain would turn into a huge value and be refused.
        if (next < -1 || next >= static_cast<int64_t>(nodes.size())) {
            error = "a node's successor lies outside the table";
            return false;
        }
        // The array got its full size before this loop and does not grow here, so the addresses
        // taken for the links stay good while it is being linked.
        nodes[i].next = next < 0 ? nullptr : &nodes[static_cast<size_t>(next)];
    }
    // The table has the last word on the finished nodes: a non-null result is the reason it
    // refused them, and null means it took them.
    if (const char* why = table->AdoptNodes(nodes, layout.firstfree)) {
        error = why;
        return false;
    }
    return true;
}

SQObjectPtr GetDelegate(const SQObject& o) {
    switch (sqtype(o)) {
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        // These three types share the SQDelegable base, which is what makes the cast valid. An
        // object without a delegate and a type that cannot have one both give null, so callers
        // cannot tell the two apart.
        SQTable* d = static_cast<SQDelegable*>(_refcounted(o))->_delegate;
        return d ? SQObjectPtr(d) : SQObjectPtr();
    }
    default: return SQObjectPtr();
    }
}

// Passing null as the delegate removes the current one. Otherwise the table's own SetDelegate
// decides, so the result has to be checked even when both arguments are tables.
bool SetDelegate(const SQObject& table, const SQObject& delegate) {
    if (sqtype(table) != OT_TABLE) return false;
    if (sqtype(delegate) == OT_NULL) return _table(table)->SetDelegate(nullptr);
    if (sqtype(delegate) != OT_TABLE) return false;
    return _table(table)->SetDelegate(_table(delegate));
}

SQObjectPtr MakeWeakRef(const SQObject& o) {
    // A value that is not reference counted has no object to point at weakly, so it comes back as
    // itself: the integer 5 stays 5.
    if (!sqrefcounted(o)) return SQObjectPtr(o);
    return SQObjectPtr(_refcounted(o)->GetWeakRef(sqtype(o)));
}

SQObjectPtr WeakRefTarget(const SQWeakRef* w) { return SQObjectPtr(w->_obj); }

// ---------------------------------------------------------------------------
// Function prototypes

ProtoShape GetProtoShape(const SQFunctionProto* fp) {
    // A shape is list lengths only. NewProto sizes an empty prototype from it, and FillProto later
    // accepts only content with exactly these lengths.
    ProtoShape s;
    s.instructions = static_cast<uint32_t>(fp->_instructions.size());
    s.literals = static_cast<uint32_t>(fp->_literals.size());
    s.parameters = static_cast<uint32_t>(fp->_parameters.size());
    s.functions = static_cast<uint32_t>(fp->_functions.size());
    s.outervalues = static_cast<uint32_t>(fp->_outervalues.size());
    s.lineinfos = static_cast<uint32_t>(fp->_lineinfos.size());
    s.localvarinfos = static_cast<uint32_t>(fp->_localvarinfos.size());
    s.defaultparams = static_cast<uint32_t>(fp->_defaultparams.size());
    return s;
}

SQObjectPtr NewProto(const ProtoShape& shape, std::string& error) {
    for (uint32_t n : {shape.instructions, shape.literals, shape.parameters, shape.functions, shape.outervalues,
                       shape.lineinfos, shape.localvarinfos, shape.defaultparams}) {
        // The limit applies to each list separately and is tested before anything is allocated, so
        // an absurd count costs no memory.
        if (n > kMaxProtoListSize) {
            error = "function prototype too large";
            return SQObjectPtr();
        }
    }
    SQFunctionProto* fp = new SQFunctionProto();
    // Taking a reference before the lists are sized means the prototype is freed if one of the
    // allocations below throws.
    SQObjectPtr keep(fp);
    fp->_instructions.resize(shape.instructions);
    fp->_literals.resize(shape.literals);
    fp->_parameters.resize(shape.parameters);
    fp->_functions.resize(shape.functions);
    fp->_outervalues.resize(shape.outervalues, SQFunctionProto::OuterVar{0, SQObjectPtr(), SQObjectPtr()});
    fp->_lineinfos.resize(shape.lineinfos, SQFunctionProto::Line{0, 0});
    fp->_localvarinfos.resize(shape.localvarinfos, SQFunctionProto::LocalVar{SQObjectPtr(), 0, 0, 0});
    fp->_defaultparams.resize(shape.defaultparams);
    return keep;
}

// Nested functions are copied as references to their prototypes, not expanded, so functions shared
// between prototypes stay shared. ReadProtoData is the variant that leaves VM objects behind.
void ReadProto(const SQFunctionProto* fp, ProtoContent& out) {
    out.sourcename = fp->_sourcename;
    out.name = fp->_name;
    out.instructions = fp->_instructions;
    out.literals = fp->_literals;
    out.parameters = fp->_parameters;
    out.functions = fp->_functions;
    out.outervalues.clear();
    for (const auto& o : fp->_outervalues) out.outervalues.push_back({o.type, o.src, o.name});
    out.localvarinfos.clear();
    // The position goes last here, while the VM's LocalVar takes it second, right after the name.
    // FillProto reorders the values on the way back.
    for (const auto& lv : fp->_localvarinfos) out.localvarinfos.push_back({lv.name, lv.start_op, lv.end_op, lv.pos});
    out.lineinfos.clear();
    for (const auto& l : fp->_lineinfos) out.lineinfos.push_back({l.line, l.op});
    out.defaultparams = fp->_defaultparams;
    out.stacksize = fp->_stacksize;
    out.bgenerator = fp->_bgenerator;
    out.varparams = fp->_varparams;
}

namespace {

// Walks the functions nested below `functions` (iteratively: the depth is
// what is being checked). False when `self` is among them, which would make
// a cycle that nothing could free, or when the nesting is deeper than
// kMaxProtoNesting.
bool CheckNesting(const SQFunctionProto* self, const std::vector<SQObjectPtr>& functions, std::string& error) {
    struct Item {
        const SQFunctionProto* fp;
        uint32_t depth;
    };
    std::vector<Item> work;
    // Without this map, a function reachable along many paths would be walked again for each of
    // them.
    std::unordered_map<const SQFunctionProto*, uint32_t> seen;  // deepest depth visited at
    for (const SQObjectPtr& f : functions)
        if (sqtype(f) == OT_FUNCPROTO) work.push_back({_funcproto(f), 1});
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        // Tested when an item is taken off the list, so it finds `self` at any level, including
        // directly among the given functions.
        if (it.fp == self) return Fail(error, "function contains itself");
        if (it.depth > kMaxProtoNesting) return Fail(error, "functions nested too deeply");
        auto found = seen.find(it.fp);
        // A function is walked again only when reached deeper than before. Seen at depth 2 and
        // then at 5, it is revisited, because everything below it now lies 3 levels deeper; seen
        // at 5 and then at 2, it is skipped. A cycle that does not pass through `self` still ends,
        // since its depth grows on each round until the limit refuses it.
        if (found != seen.end() && found->second >= it.depth) continue;
        seen[it.fp] = it.depth;
        for (const SQObjectPtr& f : it.fp->_functions)
            if (sqtype(f) == OT_FUNCPROTO) work.push_back({_funcproto(f), it.depth + 1});
    }
    return true;
}

}  // namespace

// FillProto sees only what is nested below a prototype at that moment, and shells hold null
// entries that the walk passes over. Filling an inner prototype later can therefore deepen an
// outer one that was checked earlier. Running this once all prototypes are filled measures the
// final depth.
bool CheckProtoNesting(const SQFunctionProto* fp, std::string& error) {
    return CheckNesting(fp, fp->_functions, error);
}

// All checks run against the incoming content and a scratch ProtoData before the first assignment,
// so a refused fill leaves the prototype as it was.
bool FillProto(SQFunctionProto* fp, const ProtoContent& in, std::string& error) {
    ProtoShape shape = GetProtoShape(fp);
    if (in.instructions.size() != shape.instructions || in.literals.size() != shape.literals ||
        in.parameters.size() != shape.parameters || in.functions.size() != shape.functions ||
        in.outervalues.size() != shape.outervalues || in.lineinfos.size() != shape.lineinfos ||
        in.localvarinfos.size() != shape.localvarinfos || in.defaultparams.size() != shape.defaultparams)
        return Fail(error, "function contents do not match its shape");
    for (const SQObjectPtr& f : in.functions) {
        if (sqtype(f) != OT_FUNCPROTO) return Fail(error, "nested function is not a function prototype");
    }
    // The walk starts from the incoming list because the prototype's own list has not been
    // assigned yet.
    if (!CheckNesting(fp, in.functions, error)) return false;
    // Check the operands the way a loaded closure stream is checked. Nested
    // functions count only by number here: what the VM takes from them at
    // run time (default-value slots, outer-value indices) it bounds itself.
    ProtoData check;
    check.instructions = in.instructions;
    // Literals and parameters take part only by number, so default entries are enough.
    check.literals.resize(in.literals.size());
    check.parameters.resize(in.parameters.size());
    for (size_t i = 0; i < in.outervalues.size(); i++) {
        OuterValueInfo ov;
        // The cast comes before the range test a few lines below, but nothing looks at the scratch
        // data until that test has passed for each outer value.
        ov.type = static_cast<OuterType>(in.outervalues[i].type);
        ov.src = KindOnly(in.outervalues[i].src);
        check.outervalues.push_back(std::move(ov));
        if (in.outervalues[i].type > static_cast<uint32_t>(OuterType::Outer))
            return Fail(error, "invalid outer value kind");
    }
    for (const auto& lv : in.localvarinfos) {
        LocalVarInfo li;
        li.name = KindOnly(lv.name);
        li.pos = lv.pos;
        check.localvarinfos.push_back(std::move(li));
    }
    // Empty placeholders give the scratch function the right number of nested functions for
    // operands that index them.
    for (size_t i = 0; i < in.functions.size(); i++) check.functions.push_back(std::make_unique<ProtoData>());
    check.stacksize = in.stacksize;
    if (!CheckProto(check)) return Fail(error, "invalid or corrupted function");

    // Nothing is refused from here on. The lists already have the right lengths, so the
    // element-wise loops below can assign by index.
    fp->_sourcename = in.sourcename;
    fp->_name = in.name;
    fp->_instructions = in.instructions;
    fp->_literals = in.literals;
    fp->_parameters = in.parameters;
    fp->_functions = in.functions;
    for (size_t i = 0; i < in.outervalues.size(); i++)
        fp->_outervalues[i] = {in.outervalues[i].type, in.outervalues[i].src, in.outervalues[i].name};
    for (size_t i = 0; i < in.localvarinfos.size(); i++) {
        const auto& lv = in.localvarinfos[i];
        fp->_localvarinfos[i] = {lv.name, lv.pos, lv.start_op, lv.end_op};
    }
    for (size_t i = 0; i < in.lineinfos.size(); i++) fp->_lineinfos[i] = {in.lineinfos[i].line, in.lineinfos[i].op};
    fp->_defaultparams = in.defaultparams;
    fp->_stacksize = in.stacksize;
    fp->_bgenerator = in.bgenerator;
    fp->_varparams = in.varparams;
    return true;
}

namespace {

bool CheckProtoTree(const ProtoData& pd, int depth) {
    // Depth is tested first, which also bounds this recursion. Starting from 0 at the outermost
    // function, it allows kMaxProtoNesting levels of nesting below it.
    if (depth > static_cast<int>(kMaxProtoNesting) || !CheckProto(pd)) return false;
    for (const auto& f : pd.functions)
        if (!f || !CheckProtoTree(*f, depth + 1)) return false;
    return true;
}

}  // namespace

SQObjectPtr BuildProtoFromData(SQSharedState* ss, const ProtoData& pd, std::string& error) {
    // The whole tree is checked before any VM object is built, unlike FillProto, which gets its
    // nested functions as prototypes that already exist.
    if (!CheckProtoTree(pd, 0)) {
        error = "invalid or corrupted function";
        return SQObjectPtr();
    }
    return SQObjectPtr(BuildProto(ss, pd));
}

void ReadProtoData(const SQFunctionProto* fp, ProtoData& out) {
    // Starting from a fresh value keeps entries of an earlier use of `out` from mixing with the
    // new ones.
    out = ProtoData();
    ProtoToData(fp, out);
}

// ---------------------------------------------------------------------------
// Closures

SQObjectPtr NewClosure(SQSharedState* ss, const SQObject& proto) {
    // The prototype may still be an unfilled shell here; only its type matters. FillClosure
    // supplies the environment, outer values and default parameters later.
    if (sqtype(proto) != OT_FUNCPROTO) return SQObjectPtr();
    return SQObjectPtr(new SQClosure(ss, _funcproto(proto)));
}

SQObjectPtr ClosureProto(const SQClosure* c) { return c->_function; }

// The closure holds its environment through a weak reference; its content
// names the environment itself, so a stored state refers to the object
// (null once it is gone).
void ReadClosure(const SQClosure* c, ClosureContent& out) {
    out.env = sqtype(c->_env) == OT_WEAKREF ? SQObjectPtr(_weakref(c->_env)->_obj) : SQObjectPtr();
    out.outervalues = c->_outervalues;
    out.defaultparams = c->_defaultparams;
}

void FillClosure(SQClosure* c, const ClosureContent& in) {
    // Only what bindenv accepts becomes an environment; anything else (an
    // unresolved reference of a damaged state) leaves the closure unbound.
    const SQObject& env = in.env;
    // A weak reference is replaced by its target first, so content that holds the object and
    // content that holds a weak reference to it give the same environment.
    c->_env = BoundEnvironment(sqtype(env) == OT_WEAKREF ? _weakref(env)->_obj : env);
    c->_outervalues = in.outervalues;
    c->_defaultparams = in.defaultparams;
}

// ---------------------------------------------------------------------------
// Classes and instances

SQObjectPtr InstanceClass(const SQInstance* inst) { return SQObjectPtr(inst->_class); }

// Works like ReadClassMembers, except that field values come from the instance itself, while
// methods come from its class. An index outside its list again gives the name with a null value.
void ReadInstanceMembers(const SQInstance* inst, std::vector<Slot>& out) {
    out.clear();
    for (const SQTable::Node& n : inst->_class->_members->_nodes) {
        if (sqtype(n.key) == OT_NULL || sqtype(n.val) != OT_INTEGER) continue;
        SQInteger idx = _integer(n.val);
        size_t i = static_cast<size_t>(idx & MEMBER_IDX_MASK);
        SQObjectPtr value;
        if (idx & MEMBER_TYPE_FIELD) {
            if (i < inst->_values.size()) value = inst->_values[i];
        } else if (i < inst->_class->_methods.size()) {
            value = inst->_class->_methods[i].val;
        }
        out.push_back({n.key, value});
    }
}

bool GetMember(const SQInstance* inst, const SQObject& name, SQObjectPtr& out) { return inst->Get(name, out); }

bool SetField(SQInstance* inst, const SQObject& name, const SQObject& value) { return inst->Set(name, value); }

// ---------------------------------------------------------------------------
// Threads and generators

namespace {

// Serves threads and generators alike. WriteFrame is its counterpart, so a field added to one
// belongs in the other as well.
void ReadFrame(const SQCallInfo& ci, FrameState& f) {
    f.closure = ci._closure;
    f.generator = ci._generator;
    f.ip = ci._ip;
    f.stackbase = ci._stackbase;
    f.prevtop = ci._prevtop;
    f.prevbase = ci._prevbase;
    f.target = ci._target;
    f.vargsbase = ci._vargsbase;
    f.vargs = ci._vargs;
    f.etraps = ci._etraps;
    f.ncalls = ci._ncalls;
    f.root = ci._root;
}

void WriteFrame(const FrameState& f, SQCallInfo& ci) {
    ci._closure = f.closure;
    ci._generator = f.generator;
    ci._ip = f.ip;
    ci._stackbase = f.stackbase;
    ci._prevtop = f.prevtop;
    ci._prevbase = f.prevbase;
    ci._target = f.target;
    ci._vargsbase = f.vargsbase;
    ci._vargs = f.vargs;
    ci._etraps = f.etraps;
    ci._ncalls = f.ncalls;
    ci._root = f.root;
    // CheckFrame lets only script closures through, so a rebuilt frame is not a native one.
    ci._native = false;
    // A frame rebuilt from saved state starts a stretch where the clock
    // began.
    ci._clock = 0;
}

TrapState ReadTrap(const SQExceptionTrap& t) { return {t._stackbase, t._stacksize, t._ip, t._extarget}; }
// The values are listed in the same order as in ReadTrap. The casts are explicit because a braced
// list rejects narrowing wherever SQInteger is smaller than the saved type.
SQExceptionTrap WriteTrap(const TrapState& t) {
    return {static_cast<SQInteger>(t.stackbase), static_cast<SQInteger>(t.stacksize), static_cast<SQInteger>(t.ip),
            static_cast<SQInteger>(t.extarget)};
}

// The registers a frame of this closure uses, or -1 when it is no script closure.
int64_t FrameSize(const SQObject& closure) {
    if (sqtype(closure) != OT_CLOSURE || sqtype(_closure(closure)->_function) != OT_FUNCPROTO) return -1;
    const SQFunctionProto* fp = _funcproto(_closure(closure)->_function);
    int64_t params = static_cast<int64_t>(fp->_parameters.size());
    // The arguments occupy registers too, so the larger number wins: a stack size of 2 with 3
    // parameters needs 3.
    return fp->_stacksize > params ? fp->_stacksize : params;
}

// A frame runs a script closure at a valid instruction; its registers, its
// caller's view and its variable arguments lie inside what the state holds.
// `stacksize` bounds the bases; 0..255 registers above a base are always
// available (the VM keeps a full window beyond every frame).
bool CheckFrame(const FrameState& f, int64_t stacksize, int64_t nvargs, std::string& error) {
    int64_t framesize = FrameSize(f.closure);
    if (framesize < 0 || framesize > 4096) return Fail(error, "call frame without a script function");
    const SQFunctionProto* fp = _funcproto(_closure(f.closure)->_function);
    // An unfilled prototype has no instructions, so even ip 0 fails here. This is why prototypes
    // are filled before the frames that run them are restored.
    if (f.ip < 0 || f.ip >= static_cast<int64_t>(fp->_instructions.size()))
        return Fail(error, "call frame instruction outside its function");
    // The frame's last register must lie inside the saved stack: with 100 slots and a frame of 10,
    // base 90 passes and 91 is refused.
    if (f.stackbase < 0 || f.stackbase + framesize > stacksize || f.prevbase < 0 || f.prevbase > stacksize ||
        f.prevtop < 0 || f.prevtop > stacksize)
        return Fail(error, "call frame outside the stack");
    if (f.target < -1 || f.target > 255) return Fail(error, "invalid call frame target");
    if (f.vargs < 0 || f.vargsbase < 0 || f.vargsbase + f.vargs > nvargs)
        return Fail(error, "call frame variable arguments outside the stack");
    if (f.etraps < 0 || f.ncalls < 1) return Fail(error, "invalid call frame counts");
    if (sqtype(f.generator) != OT_NULL && sqtype(f.generator) != OT_GENERATOR)
        return Fail(error, "invalid call frame generator");
    return true;
}

bool CheckTrap(const TrapState& t, int64_t stacksize, const SQObject& closure, std::string& error) {
    // Uses the closure without testing it, so CheckFrame must have accepted the frame first; both
    // restore functions call them in that order.
    const SQFunctionProto* fp = _funcproto(_closure(closure)->_function);
    // A trap's stack size may reach beyond the saved slots into the register window kept above
    // them: with 100 saved slots, up to 356 is accepted.
    if (t.stackbase < 0 || t.stackbase > stacksize || t.stacksize < t.stackbase || t.stacksize > stacksize + 256 ||
        t.extarget < 0 || t.extarget > 255 || t.ip < 0 || t.ip >= static_cast<int64_t>(fp->_instructions.size()))
        return Fail(error, "invalid exception trap");
    return true;
}

// Brings the thread to an empty state of rest. The stack keeps its length and its slots are only
// set to null, which lets go of the objects they held. Callers make sure beforehand that the
// thread is not running.
void ResetThread(SQVM* v) {
    for (auto& o : v->_stack) o.Null();
    v->_callsstack.clear();
    v->_vargsstack.clear();
    v->_etraps.clear();
    v->_temp.Null();
    v->_top = 0;
    v->_stackbase = 0;
    v->_suspended = false;
    v->_suspendedframes = 0;
    v->_suspendrequested = false;
    v->_suspended_root = false;
    v->_suspended_target = -1;
    v->_suspended_top = 0;
    v->_nnativecalls = 0;
}

bool Running(const SQVM* v) {
    // Frames alone do not mean running, since a suspended thread keeps its frames; frames without
    // the suspended mark do. A fresh thread has neither and counts as at rest.
    return v->_nexecutes > 0 || v->_nnativecalls > 0 || (!v->_suspended && !v->_callsstack.empty());
}

}  // namespace

SQObjectPtr NewThread(SQVM* friendvm, int64_t stacksize) {
    // A size outside the range gives null, with no message, so the caller has to test the result.
    if (stacksize < 0 || stacksize > kMaxThreadStack) return SQObjectPtr();
    SQVM* v = new SQVM(friendvm->_sharedstate);
    SQObjectPtr keep(v);
    v->Init(friendvm, static_cast<SQInteger>(stacksize));
    return keep;
}

bool ReadThread(const SQVM* v, ThreadState& out, std::string& error) {
    // A running thread is refused before `out` is touched, because its registers and frames are
    // still changing.
    if (Running(v)) return Fail(error, "the thread is running");
    out.stack = v->_stack;
    out.top = v->_top;
    out.stackbase = v->_stackbase;
    out.suspended = v->_suspended;
    out.suspended_root = v->_suspended_root;
    out.suspended_target = v->_suspended_target;
    out.suspended_top = v->_suspended_top;
    out.nnativecalls = v->_nnativecalls;
    out.temp = v->_temp;
    out.vargsstack = v->_vargsstack;
    out.frames.resize(v->_callsstack.size());
    for (size_t i = 0; i < v->_callsstack.size(); i++) ReadFrame(v->_callsstack[i], out.frames[i]);
    out.etraps.clear();
    for (const auto& t : v->_etraps) out.etraps.push_back(ReadTrap(t));
    return true;
}

// A running thread is refused and left alone. After any other failure the thread is emptied, so it
// is never left half restored, but its earlier content is gone too.
bool RestoreThread(SQVM* v, const ThreadState& in, std::string& error) {
    if (Running(v)) return Fail(error, "the thread is running");
    const int64_t nstack = static_cast<int64_t>(in.stack.size());
    const int64_t nvargs = static_cast<int64_t>(in.vargsstack.size());
    // Failures are collected in `ok` instead of returning at once, so that each of them passes
    // through the reset further down.
    bool ok = true;
    if (nstack > kMaxThreadStack) {
        ok = Fail(error, "thread stack too large");
    } else if (in.top < 0 || in.top > nstack || in.stackbase < 0 || in.stackbase > in.top) {
        ok = Fail(error, "thread stack top outside the stack");
    } else if (in.suspended && in.frames.empty()) {
        ok = Fail(error, "suspended thread without call frames");
    } else if (!in.suspended && !in.frames.empty()) {
        ok = Fail(error, "call frames in a thread that is not suspended");
    } else if (!in.frames.empty() && !in.frames[0].root) {
        // Returning from the outermost frame must end the run, not look for a caller.
        ok = Fail(error, "outermost call frame is not a root frame");
    } else if (in.suspended && (in.suspended_target < -1 || in.suspended_target > 255)) {
        ok = Fail(error, "invalid suspension target");
    } else if (in.suspended && (in.suspended_top < 0 || in.suspended_top > nstack)) {
        ok = Fail(error, "suspension top outside the stack");
    }
    for (size_t i = 0; ok && i < in.frames.size(); i++) ok = CheckFrame(in.frames[i], nstack, nvargs, error);
    // Traps belong to frames from the outermost up; a frame keeps only the
    // traps that exist for it.
    std::vector<int64_t> traps(in.frames.size());
    size_t next = 0;
    for (size_t i = 0; ok && i < in.frames.size(); i++) {
        int64_t want = in.frames[i].etraps;
        // `next` never passes the end of the trap list, because each frame takes at most what is
        // left, so this subtraction cannot wrap around.
        int64_t have = static_cast<int64_t>(in.etraps.size() - next);
        // With 4 saved traps and frames asking for 2 and 3, the first frame gets traps 0 and 1 and
        // the second gets the remaining 2. CheckFrame has already refused negative counts, so
        // `next` only moves forward.
        traps[i] = want < have ? want : have;
        for (int64_t k = 0; ok && k < traps[i]; k++) ok = CheckTrap(in.etraps[next + k], nstack, in.frames[i].closure, error);
        next += static_cast<size_t>(traps[i]);
    }
    ResetThread(v);
    if (!ok) return false;

    // The VM keeps a full register window beyond the highest frame.
    int64_t need = nstack + 264;
    // The stack has to grow before the copy below writes to it by index. A saved stack of 100
    // slots asks for 364.
    v->EnsureStack(need);
    // Nothing lives above the top: slots there stay null, as calls expect.
    for (int64_t i = 0; i < nstack && i < in.top; i++) v->_stack[i] = in.stack[i];
    v->_top = in.top;
    v->_stackbase = in.stackbase;
    v->_vargsstack = in.vargsstack;
    // Only traps handed out to a frame are restored; any beyond `next` belong to no frame and are
    // dropped.
    for (size_t i = 0; i < next; i++) v->_etraps.push_back(WriteTrap(in.etraps[i]));
    for (size_t i = 0; i < in.frames.size(); i++) {
        v->_callsstack.emplace_back();
        WriteFrame(in.frames[i], v->_callsstack.back());
        // Replaces the count WriteFrame copied with the one actually granted, so the frames'
        // counts add up to the number of traps on the trap stack.
        v->_callsstack.back()._etraps = traps[i];
    }
    v->_temp = in.temp;
    v->_suspended = in.suspended;
    // The saved state has no field for this, so it is derived: every frame of a suspended thread
    // belongs to the suspension.
    v->_suspendedframes = in.suspended ? static_cast<SQInteger>(v->_callsstack.size()) : 0;
    v->_suspended_root = in.suspended_root;
    v->_suspended_target = in.suspended_target;
    v->_suspended_top = in.suspended_top;
    // Nothing native runs in a thread at rest; a saved count other than 0
    // would only make the thread refuse to suspend again.
    v->_nnativecalls = 0;
    return true;
}

// Fills in frame bases for a state that lacks them, using the fact that a frame's prevbase is its
// caller's base. With prevbases 0, 0 and 12 and an innermost base of 30, the three frames get
// bases 0, 12 and 30. It has to run before RestoreThread, which checks the bases. A state without
// frames is left unchanged.
void InferFrameBases(ThreadState& state, int64_t innermostbase) {
    for (size_t i = 0; i < state.frames.size(); i++)
        state.frames[i].stackbase = i + 1 < state.frames.size() ? state.frames[i + 1].prevbase : innermostbase;
}

SQObjectPtr NewGenerator(SQSharedState* ss, const SQObject& closure) {
    // The closure's prototype may still be empty while a state is rebuilt:
    // whether it is a generator function is checked when it is restored.
    if (sqtype(closure) != OT_CLOSURE) return SQObjectPtr();
    SQGenerator* g = new SQGenerator(ss, _closure(closure));
    // The shell counts as dead until RestoreGenerator gives it a real state.
    g->_state = SQGenerator::eDead;
    return SQObjectPtr(g);
}

// Unlike ReadThread, this accepts a running generator. The status then tells RestoreGenerator not
// to rely on the frame copied here.
void ReadGenerator(const SQGenerator* g, GeneratorState& out) {
    switch (g->_state) {
    case SQGenerator::eRunning: out.status = GeneratorState::Status::Running; break;
    case SQGenerator::eSuspended: out.status = GeneratorState::Status::Suspended; break;
    default: out.status = GeneratorState::Status::Dead; break;
    }
    out.closure = g->_closure;
    out.stack = g->_stack;
    out.vargsstack = g->_vargsstack;
    ReadFrame(g->_ci, out.frame);
    out.etraps.clear();
    for (const auto& t : g->_etraps) out.etraps.push_back(ReadTrap(t));
}

// Every check comes before Kill, so a refused restore leaves the generator as it was, whereas
// RestoreThread empties the thread.
bool RestoreGenerator(SQGenerator* g, const GeneratorState& in, std::string& error) {
    if (g->_state == SQGenerator::eRunning) return Fail(error, "the generator is running");
    if (sqtype(in.closure) != OT_CLOSURE) return Fail(error, "generator without a script function");
    if (in.status != GeneratorState::Status::Suspended) {
        g->Kill();
        // Set after Kill, so that a generator that is not suspended still knows its function.
        g->_closure = in.closure;
        // A running generator's frame is in the thread that runs it; its
        // next yield saves that frame here again.
        if (in.status == GeneratorState::Status::Running) g->_state = SQGenerator::eRunning;
        return true;
    }
    // A resumed generator's registers start at a fresh base: its frame is
    // checked relative to its own stack.
    const int64_t nstack = static_cast<int64_t>(in.stack.size());
    FrameState f = in.frame;
    f.stackbase = 0;
    f.prevbase = 0;
    f.prevtop = 0;
    f.vargsbase = 0;
    // The count is taken from the list that was actually saved, not from the frame, so the two
    // cannot disagree.
    f.vargs = static_cast<int64_t>(in.vargsstack.size());
    // The traps sit in the generator's own list, which is checked and copied separately below.
    f.etraps = 0;
    f.generator.Null();
    int64_t framesize = FrameSize(f.closure);
    // A closure that is no script function has size -1 and is let past this test, so that
    // CheckFrame can refuse it with the more fitting message.
    if (nstack > 4096 + 256 || (framesize >= 0 && nstack < framesize))
        return Fail(error, "generator stack does not fit its function");
    if (!CheckFrame(f, nstack, f.vargs, error)) return false;
    if (!_funcproto(_closure(f.closure)->_function)->_bgenerator)
        return Fail(error, "generator frame of a function that is no generator");
    for (const auto& t : in.etraps)
        if (!CheckTrap(t, nstack, f.closure, error)) return false;
    g->Kill();
    g->_closure = in.closure;
    g->_stack = in.stack;
    g->_vargsstack = in.vargsstack;
    WriteFrame(f, g->_ci);
    g->_ci._target = in.frame.target;
    g->_ci._ncalls = in.frame.ncalls;
    g->_etraps.clear();
    for (const auto& t : in.etraps) g->_etraps.push_back(WriteTrap(t));
    g->_state = SQGenerator::eSuspended;
    return true;
}

}  // namespace sqimpl
