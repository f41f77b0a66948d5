// The script state reader. A save file is outside input: every count is
// checked against the bytes left before anything is sized by it, every
// entry number against its table, and prototypes and threads go through the
// same checks as a loaded closure stream before the VM can run them.
//
// A refused load changes nothing. The objects are made and filled as new
// ones, and every record is read and checked, the bounds of every restore
// record among them (those inside a saved coroutine's record too), before
// the first restore reader runs: a damaged state is refused before a
// restore reader sees what it holds. The root table takes the saved slots as
// its record is read, and the restore readers run with them in place, in the
// order their records were written; whatever refuses the load, the registry
// puts the root table and the reference table back as they were when it was
// asked for.

#include <string>
#include <vector>

#include "ObjectRegistry.h"
#include "ScriptCall.h"
#include "ScriptState.h"
#include "StateFormat.h"
#include "sqstate.h"
#include "sqvm.h"

namespace Ostrel::Squirrel {

namespace {

using state::In;

// What an object that cannot be rebuilt (a missing global, userdata) reads
// back as until its table marks the entry unresolved: a value no counted
// object is, and never what a slot gets.
SQObjectPtr placeholder() { return SQObjectPtr(static_cast<SQInteger>(0)); }
bool isPlaceholder(const SQObjectPtr& o) { return sqtype(o) != OT_NULL && !sqrefcounted(o); }

// "3 of 40": which record of how many, counted from 1.
std::string of(uint32_t index, uint32_t count) { return std::to_string(index + 1) + " of " + std::to_string(count); }

// Smallest sizes of the stored forms, for the checks against the bytes left.
constexpr uint64_t kMinValueRef = 4;
constexpr uint64_t kMinEntry = 4;
constexpr uint64_t kMinFrame = 40 + kMinValueRef;
constexpr uint64_t kMinRestore = 4 + state::kTagSize + 4;

class Reader {
public:
    Reader(CFile& stream, ObjectRegistry& registry, const ::SQObject& factory, const ::SQObject& restoreReader)
        : m_in(stream), m_registry(registry), m_factory(factory), m_restoreReader(restoreReader),
          m_vm(SquirrelContext::GetVM()), m_root(SquirrelContext::CopyRootTable().GetObjectHandle())
    {
    }

    int run(const ::SQObject& failureCallback);
    // Why the reader itself refused the state; empty when it did not (a
    // failure callback's answer is the script's own).
    const std::string& refusedWhy() const { return m_why; }
    // What a load that is taken left undone, to be said; empty when nothing.
    const std::string& leftUndone() const { return m_undone; }

private:
    // Notes the first reason the state is refused; false, for the caller to
    // return.
    bool refuse(std::string why)
    {
        if (m_why.empty()) m_why = std::move(why);
        return false;
    }
    // The answer for a damaged state, and what is wrong with it, unless a
    // reason was noted already.
    int damaged(int answer, const std::string& what)
    {
        refuse("the state is damaged: " + what + " (the reading stopped at byte " + std::to_string(m_in.position()) +
               " of the file)");
        return answer;
    }
    // `missing`: the reference gives no value; `leftOut`: because the save
    // left it out (not because its object cannot be rebuilt).
    bool valueRef(SQObjectPtr& slot, bool* missing = nullptr, bool* leftOut = nullptr);
    bool creation(SQObjectPtr& slot);
    bool content(SQObjectPtr& slot);
    // A restore record, checked and noted where it was read; its reader
    // runs once the whole state is checked.
    struct RestoreRecord {
        SQObjectPtr object;
        uint32_t start;  // the payload's first byte
        uint32_t end;    // where the next record starts
    };
    bool noteRestore(const SQObjectPtr& object);
    enum class Restored { Done, Failed, Damaged };
    Restored restore(const RestoreRecord& record);
    bool string(std::string& out);
    bool globalByName(SQObjectPtr& slot, SQObjectType wanted);
    bool table(const SQObjectPtr& o);
    bool tableLayout(uint32_t slots, uint32_t end, sqimpl::TableLayout& layout);
    bool function(const SQObjectPtr& o);
    bool thread(const SQObjectPtr& o);
    bool checkNesting();
    // A callback reads through the same stream, from the reader's position.
    ScriptCallResult call(const ::SQObject& function, const ::SQObject* argument, SQObjectPtr* result = nullptr)
    {
        if (!m_in.hand()) return ScriptCallResult::Failed;
        const ScriptCallResult r = callScript(function, argument, result);
        m_in.resync();
        return r;
    }

    In m_in;
    ObjectRegistry& m_registry;
    SQObjectPtr m_factory;
    SQObjectPtr m_restoreReader;
    HSQUIRRELVM m_vm;
    SQObjectPtr m_root;
    std::string m_why;
    std::string m_undone;
    std::vector<SQObjectPtr> m_prototypes;
    size_t m_checkedPrototypes = 0;
    std::vector<RestoreRecord> m_restores;
    // For each thread record being read, innermost last: which entries of
    // its own table could not be rebuilt.
    std::vector<std::vector<bool>> m_localUnresolved;
};

bool Reader::valueRef(SQObjectPtr& slot, bool* missing, bool* leftOut)
{
    if (missing) *missing = false;
    if (leftOut) *leftOut = false;
    int32_t kind = 0;
    uint32_t type = 0;
    uint32_t payload = 0;
    if (!m_in.i32(kind)) return false;
    if (kind < 0) {
        if (missing) *missing = true;
        if (leftOut) *leftOut = true;
        return true;
    }
    if (!m_in.u32(type)) return false;
    if (kind == state::kInline) {
        switch (type) {
        case OT_NULL:
        case OT_USERPOINTER: slot.Null(); return true;
        case OT_BOOL:
            if (!m_in.u32(payload)) return false;
            slot = SQObjectPtr(payload != 0);
            return true;
        case OT_INTEGER:
            if (!m_in.u32(payload)) return false;
            slot = SQObjectPtr(static_cast<SQInteger>(static_cast<int32_t>(payload)));
            return true;
        case OT_FLOAT: {
            if (!m_in.u32(payload)) return false;
            float f = 0;
            std::memcpy(&f, &payload, 4);
            slot = SQObjectPtr(static_cast<SQFloat>(f));
            return true;
        }
        default: return false;
        }
    }
    if (!m_in.u32(payload)) return false;
    if (kind == state::kEntry) {
        slot = m_registry.object(payload);
        if (missing && m_registry.unresolved(payload)) *missing = true;
        return true;
    }
    // A thread-local entry: only inside a thread record, and inside its table.
    ThreadTable* local = m_registry.topThreadTable();
    if (!local || payload >= local->objects.size()) return false;
    slot = local->objects[payload];
    if (missing && !m_localUnresolved.empty() && payload < m_localUnresolved.back().size() &&
        m_localUnresolved.back()[payload])
        *missing = true;
    return true;
}

bool Reader::string(std::string& out)
{
    uint32_t length = 0;
    if (!m_in.u32(length) || !m_in.fits(length, 1)) return false;
    out.resize(length);
    return m_in.bytes(out.data(), length);
}

// A native closure or class looked up by its root-table name.
bool Reader::globalByName(SQObjectPtr& slot, SQObjectType wanted)
{
    uint32_t type = 0;
    if (!m_in.u32(type)) return false;
    slot = placeholder();
    if (type != OT_STRING) return true;
    std::string name;
    if (!string(name)) return false;
    SQObjectPtr value;
    if (sqtype(m_root) == OT_TABLE && _table(m_root)->Get(SQObjectPtr(_ss(m_vm)->NewString(name)), value) &&
        sqtype(value) == wanted)
        slot = value;
    return true;
}

bool Reader::creation(SQObjectPtr& slot)
{
    uint32_t type = 0;
    uint32_t end = 0;
    if (!m_in.u32(type)) return false;
    if (!(type & SQOBJECT_REF_COUNTED)) return true;
    switch (type) {
    case OT_STRING: {
        std::string text;
        if (!m_in.open("STRI", end) || !string(text)) return false;
        slot = SQObjectPtr(_ss(m_vm)->NewString(text));
        return true;
    }
    case OT_TABLE: {
        uint32_t isRoot = 0;
        if (!m_in.open("TABI", end) || !m_in.u32(isRoot)) return false;
        slot = isRoot ? m_root : SQObjectPtr(SQTable::Create(_ss(m_vm), 0));
        return true;
    }
    case OT_ARRAY: slot = SQObjectPtr(new SQArray(_ss(m_vm), 0)); return true;
    case OT_CLOSURE: {
        SQObjectPtr proto;
        if (!m_in.open("CLOI", end) || !valueRef(proto) || sqtype(proto) != OT_FUNCPROTO) return false;
        slot = sqimpl::NewClosure(_ss(m_vm), proto);
        return sqtype(slot) == OT_CLOSURE;
    }
    case OT_NATIVECLOSURE:
        return m_in.open("NTCI", end) && globalByName(slot, OT_NATIVECLOSURE);
    case OT_CLASS:
        // A class that cannot be found is unresolved, never a failure.
        if (!m_in.open("CLSI", end) || !globalByName(slot, OT_CLASS)) slot = placeholder();
        return true;
    case OT_FUNCPROTO: {
        sqimpl::ProtoShape s;
        if (!m_in.open("FNCI", end)) return false;
        for (uint32_t* count : {&s.instructions, &s.literals, &s.parameters, &s.functions, &s.outervalues,
                                &s.lineinfos, &s.localvarinfos, &s.defaultparams})
            if (!m_in.u32(*count)) return false;
        // The prototype's lists follow in its content record: they must fit.
        const uint64_t need = uint64_t(s.instructions) * 16 + uint64_t(s.literals) * kMinValueRef +
                              uint64_t(s.parameters) * kMinValueRef + uint64_t(s.functions) * kMinValueRef +
                              uint64_t(s.outervalues) * (4 + 2 * kMinValueRef) + uint64_t(s.lineinfos) * 8 +
                              uint64_t(s.localvarinfos) * (12 + kMinValueRef) + uint64_t(s.defaultparams) * 4;
        if (s.instructions == 0 || !m_in.fits(need, 1)) return false;
        std::string error;
        slot = sqimpl::NewProto(s, error);
        if (sqtype(slot) != OT_FUNCPROTO) return false;
        m_prototypes.push_back(slot);
        return true;
    }
    case OT_THREAD: {
        uint32_t size = 0;
        if (!m_in.open("THRI", end) || !m_in.u32(size) || !m_in.fits(size, kMinValueRef)) return false;
        slot = sqimpl::NewThread(m_vm, size);
        return sqtype(slot) == OT_THREAD;
    }
    case OT_WEAKREF: {
        int32_t kind = 0;
        if (!m_in.open("WEKI", end) || !m_in.i32(kind)) return false;
        if (kind < 0) {
            slot = placeholder();
            return true;
        }
        uint32_t targetType = 0;
        uint32_t number = 0;
        if (!m_in.u32(targetType)) return false;
        if (kind == state::kInline && targetType == OT_NULL) {
            slot.Null();
            return true;
        }
        if ((kind != state::kEntry && kind != state::kThreadEntry) || !m_in.u32(number)) return false;
        SQObjectPtr target;
        if (kind == state::kEntry) {
            target = m_registry.object(number);
        } else {
            ThreadTable* local = m_registry.topThreadTable();
            if (!local || number >= local->objects.size()) return false;
            target = local->objects[number];
        }
        if (sqrefcounted(target)) slot = sqimpl::MakeWeakRef(target);
        else slot.Null();
        return true;
    }
    case OT_INSTANCE: {
        // The factory reads its own payload; the block end is not sought.
        if (!m_in.open("INSI", end)) return false;
        if (!isScriptClosure(m_factory))
            return refuse("an instance is made by the instance factory (the second argument), and no script "
                          "function was given");
        SQObjectPtr made;
        const ScriptCallResult r = call(m_factory, nullptr, &made);
        if (r == ScriptCallResult::Failed) return refuse("the instance factory failed");
        if (r == ScriptCallResult::Done) slot = made;
        // Anything else refuses the load at the instance's content record:
        // this is why.
        if (sqrefcounted(slot) && sqtype(slot) != OT_INSTANCE)
            refuse("the instance factory answered neither an instance nor null");
        return true;
    }
    case OT_GENERATOR: return true;
    case OT_USERDATA: slot = placeholder(); return true;
    default: return false;
    }
}

bool Reader::table(const SQObjectPtr& o)
{
    uint32_t end = 0;
    uint32_t n = 0;
    if (sqtype(o) != OT_TABLE || !m_in.open("TABL", end) || !m_in.u32(n) || !m_in.fits(n, 2 * kMinValueRef))
        return false;
    const bool isRoot = _table(o) == _table(m_root);
    // Another table takes its slots once the record is read: where its
    // layout puts them, when it has one.
    std::vector<sqimpl::Slot> slots;
    for (uint32_t i = 0; i < n; i++) {
        SQObjectPtr key;
        SQObjectPtr value;
        bool keyMissing = false;
        bool valueMissing = false;
        bool valueLeftOut = false;
        if (!valueRef(key, &keyMissing) || !valueRef(value, &valueMissing, &valueLeftOut)) return false;
        // The running program's classes stay; what was not resolved is left
        // alone, and a root-table value kept where the save left its value
        // out stays out of the next save, as the exclusion list had it.
        if (isRoot && !keyMissing && valueLeftOut) {
            SQObjectPtr kept;
            if (_table(o)->Get(key, kept)) m_registry.exclude(kept);
        }
        const bool skipped = keyMissing || valueMissing || (isRoot && sqtype(value) == OT_CLASS);
        if (isRoot) {
            if (!skipped) sqimpl::RawSet(_table(o), key, value);
        } else {
            slots.push_back(skipped ? sqimpl::Slot() : sqimpl::Slot{key, value});
        }
    }
    SQObjectPtr delegate;
    if (m_in.position() < end && !valueRef(delegate)) return false;
    sqimpl::TableLayout layout;
    const bool laidOut = m_in.position() < end;
    if (laidOut && !tableLayout(n, end, layout)) return false;
    if (isRoot) return true;
    std::string error;
    if (laidOut && !sqimpl::FillTable(_table(o), slots, layout, error))
        return refuse("the state is damaged: a table's node layout does not check (" + error +
                      "; the reading stopped at byte " + std::to_string(m_in.position()) + " of the file)");
    if (!laidOut)
        for (const sqimpl::Slot& slot : slots)
            if (sqtype(slot.key) != OT_NULL) sqimpl::RawSet(_table(o), slot.key, slot.value);
    if (sqtype(delegate) == OT_TABLE) sqimpl::SetDelegate(o, delegate);
    return true;
}

// A table's layout, after its delegate: it fills the record to its end.
bool Reader::tableLayout(uint32_t slots, uint32_t end, sqimpl::TableLayout& layout)
{
    if (!m_in.u32(layout.capacity) || !m_in.u32(layout.firstfree) || !m_in.fits(slots, 4)) return false;
    layout.nodes.resize(slots);
    for (uint32_t& node : layout.nodes)
        if (!m_in.u32(node)) return false;
    if (!m_in.fits(layout.capacity, 4)) return false;
    layout.next.resize(layout.capacity);
    for (int32_t& next : layout.next)
        if (!m_in.i32(next)) return false;
    return m_in.position() == end;
}

bool Reader::function(const SQObjectPtr& o)
{
    uint32_t end = 0;
    if (sqtype(o) != OT_FUNCPROTO || !m_in.open("FUNC", end)) return false;
    const sqimpl::ProtoShape shape = sqimpl::GetProtoShape(_funcproto(o));
    sqimpl::ProtoContent p;
    if (!valueRef(p.sourcename) || !valueRef(p.name)) return false;
    uint32_t codeSize = 0;
    if (!m_in.u32(codeSize) || codeSize == 0 || codeSize != uint64_t(shape.instructions) * 8 ||
        !m_in.fits(codeSize, 1))
        return false;
    // The first copy of the code and its digest are read over.
    std::vector<char> scratch(codeSize + 32);
    uint32_t stackSize = 0;
    uint8_t generatorWord[4];
    uint8_t varargsWord[4];
    if (!m_in.bytes(scratch.data(), codeSize + 32) || !m_in.u32(stackSize) || !m_in.bytes(generatorWord, 4) ||
        !m_in.bytes(varargsWord, 4))
        return false;
    p.stacksize = static_cast<int32_t>(stackSize);
    p.bgenerator = generatorWord[0] != 0;
    p.varparams = varargsWord[0] != 0;
    p.localvarinfos.resize(shape.localvarinfos);
    for (auto& local : p.localvarinfos)
        if (!valueRef(local.name) || !m_in.u32(local.start_op) || !m_in.u32(local.end_op) || !m_in.u32(local.pos))
            return false;
    p.lineinfos.resize(shape.lineinfos);
    for (auto& line : p.lineinfos)
        if (!m_in.i32(line.line) || !m_in.i32(line.op)) return false;
    p.instructions.resize(shape.instructions);
    if (!m_in.bytes(p.instructions.data(), codeSize)) return false;
    auto refs = [&](std::vector<SQObjectPtr>& list, uint32_t n) {
        list.resize(n);
        for (SQObjectPtr& value : list)
            if (!valueRef(value)) return false;
        return true;
    };
    if (!refs(p.literals, shape.literals) || !refs(p.parameters, shape.parameters) ||
        !refs(p.functions, shape.functions))
        return false;
    p.outervalues.resize(shape.outervalues);
    for (auto& outer : p.outervalues)
        if (!m_in.u32(outer.type) || !valueRef(outer.name) || !valueRef(outer.src)) return false;
    p.defaultparams.resize(shape.defaultparams);
    for (int32_t& position : p.defaultparams)
        if (!m_in.i32(position)) return false;
    std::string error;
    return sqimpl::FillProto(_funcproto(o), p, error);
}

bool Reader::checkNesting()
{
    std::string error;
    for (; m_checkedPrototypes < m_prototypes.size(); m_checkedPrototypes++)
        if (!sqimpl::CheckProtoNesting(_funcproto(m_prototypes[m_checkedPrototypes]), error)) return false;
    return true;
}

bool Reader::thread(const SQObjectPtr& o)
{
    uint32_t end = 0;
    if (sqtype(o) != OT_THREAD || m_registry.threadDepth() >= state::kMaxThreadNesting || !m_in.open("THRD", end))
        return false;
    ThreadTable& local = m_registry.pushThreadTable();
    m_localUnresolved.emplace_back();
    struct Pop {
        ObjectRegistry& registry;
        std::vector<std::vector<bool>>& unresolved;
        ~Pop()
        {
            registry.popThreadTable();
            unresolved.pop_back();
        }
    } pop{m_registry, m_localUnresolved};

    uint32_t count = 0;
    uint32_t instances = 0;
    if (!m_in.u32(count) || !m_in.u32(instances) || !m_in.fits(count, 2 * kMinEntry) ||
        !m_in.fits(instances, kMinRestore))
        return false;
    local.objects.resize(count);
    for (uint32_t i = 0; i < count; i++)
        if (!creation(local.objects[i])) return false;
    // What could not be rebuilt reads back as it does outside a thread: a
    // null value, a slot left out.
    std::vector<bool>& unresolved = m_localUnresolved.back();
    unresolved.assign(count, false);
    for (uint32_t i = 0; i < count; i++)
        if (isPlaceholder(local.objects[i])) {
            unresolved[i] = true;
            local.objects[i].Null();
        }
    for (uint32_t i = 0; i < count; i++)
        if (!content(local.objects[i])) return false;
    for (uint32_t i = 0; i < instances; i++) {
        uint32_t number = 0;
        if (!m_in.u32(number) || number >= count || !noteRestore(local.objects[number])) return false;
    }
    // The frames run prototypes that must be whole before they are checked.
    if (!checkNesting()) return false;

    uint32_t stackSize = 0, top = 0, base = 0, suspended = 0, suspendedRoot = 0, target = 0, traps = 0;
    uint32_t nativeCalls = 0, vargsCount = 0, frames = 0, allocated = 0, storeSize = 0;
    uint16_t vargsHalf[2];
    sqimpl::ThreadState t;
    if (!m_in.u32(stackSize) || stackSize > sqimpl::kMaxThreadStack || !m_in.fits(stackSize, kMinValueRef) ||
        !m_in.u32(top) || !m_in.u32(base) || !m_in.u32(suspended) || !m_in.u32(suspendedRoot) ||
        !m_in.u32(target) || !m_in.u32(traps) || !m_in.u16(vargsHalf[0]) || !m_in.u16(vargsHalf[1]) ||
        !m_in.u32(nativeCalls) || !valueRef(t.temp) || !m_in.u32(vargsCount) || !m_in.fits(vargsCount, kMinValueRef))
        return false;
    t.vargsstack.resize(vargsCount);
    for (SQObjectPtr& value : t.vargsstack)
        if (!valueRef(value)) return false;
    if (!m_in.u32(frames) || !m_in.u32(allocated) || !m_in.u32(storeSize) || frames > allocated ||
        !m_in.fits(frames, kMinFrame))
        return false;
    t.frames.resize(frames);
    for (sqimpl::FrameState& f : t.frames) {
        uint32_t word[6];
        uint16_t half[2];
        uint32_t ip = 0;
        for (uint32_t& w : word)
            if (!m_in.u32(w)) return false;
        if (!m_in.u16(half[0]) || !m_in.u16(half[1]) || !m_in.u32(ip) || !valueRef(f.closure)) return false;
        f.etraps = word[0];
        f.prevbase = word[1];
        f.prevtop = word[2];
        f.target = static_cast<int32_t>(word[3]);
        f.ncalls = word[4];
        f.root = word[5] != 0;
        f.vargs = half[0];
        f.vargsbase = half[1];
        f.ip = ip;
    }
    t.stack.resize(stackSize);
    for (SQObjectPtr& slot : t.stack)
        if (!valueRef(slot)) return false;

    t.top = top;
    t.suspended = suspended != 0;
    t.suspended_root = suspendedRoot != 0;
    t.suspended_target = static_cast<int32_t>(target);
    t.nnativecalls = nativeCalls;
    // While suspended the VM's base is its top; the stored base is the
    // innermost frame's, and the frames below it follow from their callers'.
    t.stackbase = t.suspended ? top : base;
    t.suspended_top = top;
    sqimpl::InferFrameBases(t, base);
    std::string error;
    return sqimpl::RestoreThread(_thread(o), t, error);
}

bool Reader::content(SQObjectPtr& slot)
{
    uint32_t type = 0;
    uint32_t end = 0;
    if (!m_in.u32(type)) return false;
    switch (type) {
    case OT_NULL:
    case OT_USERPOINTER: slot.Null(); return true;
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT: {
        uint32_t value = 0;
        return m_in.u32(value);
    }
    case OT_STRING:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_CLASS:
    case OT_WEAKREF:
    case OT_USERDATA: return true;
    case OT_TABLE:
        // The root table is the last entry: every prototype is whole by then,
        // and a damaged one is refused before the root table changes.
        if (sqtype(slot) == OT_TABLE && _table(slot) == _table(m_root) && !checkNesting()) return false;
        return table(slot);
    case OT_ARRAY: {
        uint32_t n = 0;
        if (sqtype(slot) != OT_ARRAY || !m_in.open("ARRY", end) || !m_in.u32(n) || !m_in.fits(n, kMinValueRef))
            return false;
        SQArray* array = _array(slot);
        array->_values.assign(n, SQObjectPtr());
        for (uint32_t i = 0; i < n && i < array->_values.size(); i++) {
            SQObjectPtr value;
            if (!valueRef(value)) return false;
            if (i < array->_values.size()) array->_values[i] = value;
        }
        return true;
    }
    case OT_CLOSURE: {
        if (sqtype(slot) != OT_CLOSURE || !m_in.open("CLOS", end)) return false;
        const sqimpl::ProtoShape shape = sqimpl::GetProtoShape(_funcproto(sqimpl::ClosureProto(_closure(slot))));
        sqimpl::ClosureContent c;
        uint32_t n = 0;
        if (!valueRef(c.env) || !m_in.u32(n) || n != shape.outervalues || !m_in.fits(n, kMinValueRef)) return false;
        c.outervalues.resize(n);
        for (SQObjectPtr& value : c.outervalues)
            if (!valueRef(value)) return false;
        if (!m_in.u32(n) || n != shape.defaultparams || !m_in.fits(n, kMinValueRef)) return false;
        c.defaultparams.resize(n);
        for (SQObjectPtr& value : c.defaultparams)
            if (!valueRef(value)) return false;
        sqimpl::FillClosure(_closure(slot), c);
        return true;
    }
    case OT_FUNCPROTO: return function(slot);
    case OT_INSTANCE: {
        if (!m_in.open("INST", end)) return false;
        if (!sqrefcounted(slot)) return end >= m_in.position() && m_in.seek(end);
        uint32_t n = 0;
        if (sqtype(slot) != OT_INSTANCE || !m_in.u32(n) || !m_in.fits(n, 4 + kMinValueRef)) return false;
        for (uint32_t i = 0; i < n; i++) {
            std::string name;
            SQObjectPtr value;
            bool missing = false;
            bool leftOut = false;
            if (!string(name) || !valueRef(value, &missing, &leftOut)) return false;
            const SQObjectPtr field(_ss(m_vm)->NewString(name));
            SQObjectPtr kept;
            if (!missing) sqimpl::SetField(_instance(slot), field, value);
            else if (leftOut && sqimpl::GetMember(_instance(slot), field, kept)) m_registry.exclude(kept);
        }
        return true;
    }
    case OT_THREAD: return thread(slot);
    default: return false;
    }
}

// The record's end is where the next record starts: it must lie in the
// file, after the record's own fields.
bool Reader::noteRestore(const SQObjectPtr& object)
{
    uint32_t end = 0;
    if (!m_in.open("INRE", end) || end < m_in.position()) return false;
    m_restores.push_back({object, m_in.position(), end});
    return m_in.seek(end);
}

// A reader that reads past its record's end read another record as its own:
// the file is damaged, whatever the reader made of it.
Reader::Restored Reader::restore(const RestoreRecord& record)
{
    if (!m_in.seek(record.start)) return Restored::Damaged;
    // What was never rebuilt has nothing to restore.
    const SQObjectPtr& o = record.object;
    const bool restored = !sqrefcounted(o) || (sqtype(o) == OT_INSTANCE && isScriptClosure(m_restoreReader) &&
                                               call(m_restoreReader, &o) != ScriptCallResult::Failed);
    if (m_in.position() > record.end) return Restored::Damaged;
    return restored ? Restored::Done : Restored::Failed;
}

int Reader::run(const ::SQObject& failureCallback)
{
    uint32_t n = 0;
    uint32_t instances = 0;
    const uint32_t start = m_in.position();
    if (!m_in.tag("ROOT") || !m_in.u32(n) || !m_in.u32(instances)) {
        refuse("there is no state at byte " + std::to_string(start) + " of the file");
        return kLoadFailed;
    }
    // Every entry has a creation and a content type word at least.
    if (!m_in.fits(n, 2 * kMinEntry) || !m_in.fits(instances, kMinRestore))
        return damaged(kLoadFailed, "it counts more records than the file holds");
    m_registry.reset(n);
    if (!m_in.tag("INSC")) return damaged(kLoadFailed, "its creation records do not begin where they should");
    for (uint32_t i = 0; i < n; i++) {
        SQObjectPtr slot;
        if (!creation(slot)) return damaged(kLoadCreationFailed, "creation record " + of(i, n) + " cannot be read");
        ReferenceEntry& entry = m_registry.entry(i);
        if (!isPlaceholder(slot)) entry = {0, slot};
        else entry = {kKeyUnresolved, SQObjectPtr()};
    }
    if (!m_in.tag("REFT")) return damaged(kLoadFailed, "its content records do not begin where they should");
    for (uint32_t i = 0; i < n; i++) {
        // A copy: the entry's object must outlive whatever the callbacks do.
        SQObjectPtr object = m_registry.entry(i).object;
        if (!content(object)) return damaged(kLoadFailed, "content record " + of(i, n) + " cannot be read");
    }
    if (!checkNesting()) return damaged(kLoadFailed, "a function's code does not check");
    if (!m_in.tag("INSR")) return damaged(kLoadFailed, "its restore records do not begin where they should");
    for (uint32_t i = 0; i < instances; i++) {
        uint32_t k = 0;
        if (!m_in.u32(k) || k >= n || !noteRestore(m_registry.entry(k).object))
            return damaged(kLoadFailed, "restore record " + of(i, instances) + " cannot be read");
    }
    const uint32_t stateEnd = m_in.position();

    // Every record is checked: the restore readers run, those of the
    // instances only a saved coroutine holds first, as their records came.
    const uint32_t total = static_cast<uint32_t>(m_restores.size());
    int result = 0;
    for (uint32_t i = 0; i < total; i++) {
        // A copy: the record must outlive whatever the callbacks do.
        const RestoreRecord record = m_restores[i];
        const Restored restored = restore(record);
        if (restored == Restored::Damaged)
            return damaged(kLoadFailed, "restore record " + of(i, total) + " was read past its end by its reader");
        if (restored == Restored::Done) continue;
        if (!isScriptClosure(failureCallback)) {
            // Nothing decides about the instances left unrestored: the load is
            // taken as it stands, and says so.
            m_undone = std::to_string(total - i) + " of " + std::to_string(total) +
                       " restore records were skipped, from restore record " + of(i, total) + " on: " +
                       (isScriptClosure(m_restoreReader) ? "its restore reader failed"
                                                         : "no restore reader (the third argument) was given") +
                       ", and no failure callback (the fourth argument) was given, so their instances keep only "
                       "what their content records hold";
            break;
        }
        SQObjectPtr answer;
        if (call(failureCallback, &record.object, &answer) != ScriptCallResult::Done)
            answer = SQObjectPtr(SQInteger(-2));
        if (sqtype(answer) == OT_INTEGER && _integer(answer) < result) result = static_cast<int>(_integer(answer));
    }
    // The script's own data may follow the state.
    if (m_in.position() != stateEnd && !m_in.seek(stateEnd)) return damaged(kLoadFailed, "it ends outside the file");
    return result;
}

}  // namespace

int deserializeRootTable(CFile& stream, const ::SQObject& instanceFactory, const ::SQObject& restoreReader,
                         const ::SQObject& failureCallback)
{
    ObjectRegistry& registry = objectRegistry();
    if (registry.busy()) return sayStateAnswer("DeserializeRootTable", kLoadFailed, kStateBusy);
    if (!SquirrelContext::GetVM()) return kLoadFailed;
    registry.setBusy(true);
    Reader reader(stream, registry, instanceFactory, restoreReader);
    registry.beginLoad(SquirrelContext::CopyRootTable().GetObjectHandle());
    const int result = reader.run(failureCallback);
    while (registry.topThreadTable()) registry.popThreadTable();
    registry.endLoad(result == 0);
    if (result < 0 && !reader.refusedWhy().empty())
        sayStateAnswer("DeserializeRootTable", result, reader.refusedWhy());
    if (result == 0 && !reader.leftUndone().empty())
        sayStateAnswer("DeserializeRootTable", result, reader.leftUndone());
    registry.setBusy(false);
    return result;
}

}  // namespace Ostrel::Squirrel
