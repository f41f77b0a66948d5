// The script state writer: every object of the reference table once as a
// creation record and once as a content record; objects name each other by
// entry number.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ObjectRegistry.h"
#include "ScriptCall.h"
#include "ScriptState.h"
#include "StateFormat.h"
#include "sqstate.h"
#include "sqvm.h"

namespace Ostrel::Squirrel {

namespace {

using state::Out;

constexpr uint32_t kFlushInterval = 0x200000;

// The value-stack slots a thread's state needs: everything up to its top and
// its frames' registers, and no null slots beyond. The VM adds its register
// window again when a thread is restored, so trailing slots kept as they are
// would pile up with every save and load.
size_t savedStackSize(const sqimpl::ThreadState& t)
{
    int64_t need = std::max(t.top, t.stackbase);
    for (const auto& f : t.frames) {
        int64_t registers = 0;
        if (sqtype(f.closure) == OT_CLOSURE) {
            const SQObjectPtr proto = sqimpl::ClosureProto(_closure(f.closure));
            if (sqtype(proto) == OT_FUNCPROTO)
                registers = std::max<int64_t>(_funcproto(proto)->_stacksize,
                                              static_cast<int64_t>(_funcproto(proto)->_parameters.size()));
        }
        need = std::max({need, f.stackbase + registers, f.prevtop, f.prevbase});
    }
    size_t n = t.stack.size();
    while (n > 0 && static_cast<int64_t>(n) > need && sqtype(t.stack[n - 1]) == OT_NULL) n--;
    return n;
}

size_t savedStackSize(SQVM* v)
{
    sqimpl::ThreadState t;
    std::string error;
    return sqimpl::ReadThread(v, t, error) ? savedStackSize(t) : v->_stack.size();
}

// A key as a script writes it after its object (defined below).
std::string keyText(const SQObjectPtr& key, bool first);

class Writer {
public:
    Writer(CFile& stream, ObjectRegistry& registry, const ::SQObject& instanceWriter, const ::SQObject& restoreWriter)
        : m_out(stream), m_stream(stream), m_stateStart(stream.getFilePosition()), m_registry(registry),
          m_instanceWriter(instanceWriter), m_restoreWriter(restoreWriter)
    {
    }

    int run();
    // False when the value is a counted one the reference table does not
    // hold: it is written as missing.
    bool valueRef(const ::SQObject& value);
    // A write came up short or a flush failed.
    bool failed() const { return m_out.failed() || m_flushFailed; }
    // The object whose record failed the save, and why; null when none did.
    const SQObjectPtr& refused() const { return m_refused; }
    const std::string& refusedWhy() const { return m_refusedWhy; }
    void sync() { m_out.sync(); }
    // A place in a saved object whose value the state leaves out: a slot (a
    // table's key and value, an array's element, an instance's field), or a
    // part of the object itself (a closure's environment, a free variable or
    // a default parameter, a weak reference's object, a table's delegate).
    struct LeftOut {
        SQObjectPtr container;
        std::optional<SQObjectPtr> where;  // the key, index or field name of a slot
        SQObjectPtr value;
        const char* part = nullptr;  // what the value is to the container, when not a slot
    };
    // Slots whose values the reference table did not collect: set after
    // CreateReferenceTable.
    const std::vector<LeftOut>& leftOut() const { return m_leftOut; }
    // Places that hold what the exclusion list left out, where a load does
    // not keep the running program's own value (anywhere but a root-table
    // slot and an instance's field): the object is lost there.
    const std::vector<LeftOut>& excludedOut() const { return m_excludedOut; }

private:
    bool creation(const SQObjectPtr& o);
    bool content(const SQObjectPtr& o);
    // An instance's restore record, written by the restore writer.
    bool restore(const SQObjectPtr& o) { return instancePayload("INRE", m_restoreWriter, o); }
    void name(const ::SQObject& key);
    bool instancePayload(const char* tag, const ::SQObject& callback, const SQObjectPtr& instance);
    bool function(const SQObjectPtr& o);
    void tableLayout(const SQObjectPtr& o);
    // False, refused, for a prototype the reader would not build: a list
    // longer, or functions nested deeper, than a loaded one may have.
    bool fitsTheReader(const SQObjectPtr& o, const sqimpl::ProtoShape& shape);
    bool thread(SQVM* v);
    // Writes a value a saved object holds: whether the state holds it, or
    // leaves it out as excluded or as set after CreateReferenceTable.
    enum class Held { Written, Excluded, SetAfter };
    Held held(const ::SQObject& value)
    {
        if (valueRef(value)) return Held::Written;
        return m_registry.excluded(value) ? Held::Excluded : Held::SetAfter;
    }
    // Notes a place whose value was left out. An excluded value is lost only
    // where the load does not keep the running program's own value
    // (`keepsOwn` false); a part of an object is never set after the table
    // was made, so only an excluded value is noted there.
    void leaveOut(Held how, bool keepsOwn, LeftOut place)
    {
        if (how == Held::SetAfter && !place.part) m_leftOut.push_back(std::move(place));
        else if (how == Held::Excluded && !keepsOwn) m_excludedOut.push_back(std::move(place));
    }
    // One table's entries: creation records, content records, then the
    // restore records of its instances numbered by `number`.
    template <typename Get>
    bool entries(size_t n, Get&& get);

    // Notes the first object whose record fails; false, for the caller to return.
    bool refuse(const SQObjectPtr& o, std::string why)
    {
        if (sqtype(m_refused) == OT_NULL) {
            m_refused = o;
            m_refusedWhy = std::move(why);
        }
        return false;
    }

    Out m_out;
    CFile& m_stream;
    const uint32_t m_stateStart;
    ObjectRegistry& m_registry;
    SQObjectPtr m_instanceWriter;
    SQObjectPtr m_restoreWriter;
    SQObjectPtr m_refused;
    std::string m_refusedWhy;
    bool m_flushFailed = false;
    std::vector<LeftOut> m_leftOut;
    std::vector<LeftOut> m_excludedOut;
};

bool Writer::valueRef(const ::SQObject& value)
{
    const uint32_t type = static_cast<uint32_t>(sqtype(value));
    if (!sqrefcounted(value)) {
        m_out.u32(state::kInline);
        switch (sqtype(value)) {
        case OT_INTEGER:
        case OT_BOOL:
        case OT_FLOAT:
            m_out.u32(type);
            m_out.u32(static_cast<uint32_t>(value._unVal.nInteger));
            break;
        case OT_USERPOINTER: m_out.u32(type); break;
        default: m_out.u32(OT_NULL); break;
        }
        return true;
    }
    if (ThreadTable* local = m_registry.topThreadTable()) {
        int i = local->find(value);
        if (i >= 0) {
            m_out.u32(state::kThreadEntry);
            m_out.u32(type);
            m_out.u32(static_cast<uint32_t>(i));
            return true;
        }
    }
    int i = m_registry.find(value);
    if (i < 0) {
        m_out.u32(static_cast<uint32_t>(state::kMissing));
        return false;
    }
    m_out.u32(state::kEntry);
    m_out.u32(type);
    m_out.u32(static_cast<uint32_t>(i));
    return true;
}

// A root-table name: its type word, and for a string its length and bytes.
void Writer::name(const ::SQObject& key)
{
    m_out.u32(static_cast<uint32_t>(sqtype(key) == OT_STRING ? OT_STRING : OT_NULL));
    if (sqtype(key) != OT_STRING) return;
    const std::string& text = _string(key)->_val;
    m_out.u32(static_cast<uint32_t>(text.size()));
    m_out.bytes(text.data(), static_cast<unsigned>(text.size()));
}

bool Writer::instancePayload(const char* tag, const ::SQObject& callback, const SQObjectPtr& instance)
{
    const uint32_t at = m_out.open(tag);
    const std::string writer = std::strcmp(tag, "INSI") == 0 ? "the instance writer (the second argument)"
                                                              : "the restore writer (the third argument)";
    if (!isScriptClosure(callback))
        return refuse(instance, "an instance is saved by " + writer + ", and no script function was given");
    // The callback writes through the same stream.
    m_out.sync();
    const uint32_t start = m_out.position();
    m_stream.guardWrites(m_stateStart, start);
    const ScriptCallResult called = callScript(callback, &instance);
    // What it writes is the record's payload: it may seek back to patch the
    // script's own bytes before the state, but not the state's, and what
    // follows is written where it leaves the position, so not before its
    // start. (A stream that came up short stands anywhere: the save fails
    // for that.) Nor may it empty, replace or take away the file, or let go
    // of the object the save writes through: what it tried was refused,
    // and so is the save, whatever else it wrote.
    const CFile::GuardBreach breach = m_stream.endGuard();
    const uint32_t left = m_stream.getFilePosition();
    if (!breach.did.empty())
        return refuse(instance, writer + " " + breach.did + " while the state was being saved there: the save is "
                                         "refused, and the file keeps what it held");
    if (breach.wroteAt >= 0 && !m_out.failed())
        return refuse(instance, writer + " wrote at byte " + std::to_string(breach.wroteAt) +
                                    ", inside the state (bytes " + std::to_string(m_stateStart) + " to " +
                                    std::to_string(start) + " so far): it would not load");
    if (left < start && !m_out.failed())
        return refuse(instance, writer + " left the file's position at byte " + std::to_string(left) +
                                    ", before byte " + std::to_string(start) +
                                    " where what it writes begins: the state would be written over");
    m_out.resync();
    // A refused call leaves an empty payload, which counts as written.
    if (called == ScriptCallResult::Failed) return refuse(instance, "the function that writes it failed");
    m_out.close(at);
    return true;
}

bool Writer::creation(const SQObjectPtr& o)
{
    m_out.u32(static_cast<uint32_t>(sqtype(o)));
    switch (sqtype(o)) {
    case OT_STRING: {
        const uint32_t at = m_out.open("STRI");
        const std::string& text = _string(o)->_val;
        m_out.u32(static_cast<uint32_t>(text.size()));
        m_out.bytes(text.data(), static_cast<unsigned>(text.size()));
        m_out.close(at);
        return true;
    }
    case OT_TABLE: {
        const uint32_t at = m_out.open("TABI");
        m_out.u32(_table(o) == _table(SquirrelContext::CopyRootTable().GetObjectHandle()) ? 1 : 0);
        m_out.close(at);
        return true;
    }
    case OT_CLOSURE: {
        const uint32_t at = m_out.open("CLOI");
        valueRef(sqimpl::ClosureProto(_closure(o)));
        m_out.close(at);
        return true;
    }
    case OT_NATIVECLOSURE:
    case OT_CLASS: {
        const bool native = sqtype(o) == OT_NATIVECLOSURE;
        const uint32_t at = m_out.open(native ? "NTCI" : "CLSI");
        name(native ? m_registry.nativeClosureName(o) : m_registry.className(o));
        m_out.close(at);
        return true;
    }
    case OT_FUNCPROTO: {
        const sqimpl::ProtoShape shape = sqimpl::GetProtoShape(_funcproto(o));
        if (!fitsTheReader(o, shape)) return false;
        const uint32_t at = m_out.open("FNCI");
        for (uint32_t count : {shape.instructions, shape.literals, shape.parameters, shape.functions,
                               shape.outervalues, shape.lineinfos, shape.localvarinfos, shape.defaultparams})
            m_out.u32(count);
        m_out.close(at);
        return true;
    }
    case OT_THREAD: {
        const size_t size = savedStackSize(_thread(o));
        if (size > static_cast<size_t>(sqimpl::kMaxThreadStack))
            return refuse(o, "its value stack holds " + std::to_string(size) + " slots, more than the " +
                                 std::to_string(sqimpl::kMaxThreadStack) + " a state loads (calls nested too deep)");
        const uint32_t at = m_out.open("THRI");
        m_out.u32(static_cast<uint32_t>(size));
        m_out.close(at);
        return true;
    }
    case OT_WEAKREF: {
        const uint32_t at = m_out.open("WEKI");
        const SQObjectPtr target = sqimpl::WeakRefTarget(_weakref(o));
        leaveOut(held(target), false, {o, std::nullopt, target, "through a weak reference"});
        m_out.close(at);
        return true;
    }
    case OT_INSTANCE: return instancePayload("INSI", m_instanceWriter, o);
    case OT_ARRAY:
    case OT_GENERATOR:
    case OT_USERDATA: return true;
    default: return !sqrefcounted(o) || refuse(o, "a state holds no value of its kind");
    }
}

bool Writer::content(const SQObjectPtr& o)
{
    m_out.u32(static_cast<uint32_t>(sqtype(o)));
    switch (sqtype(o)) {
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: m_out.u32(static_cast<uint32_t>(o._unVal.nInteger)); return true;
    case OT_NULL:
    case OT_USERPOINTER:
    case OT_STRING:
    case OT_NATIVECLOSURE:
    case OT_CLASS:
    case OT_GENERATOR:
    case OT_WEAKREF:
    case OT_USERDATA: return true;
    case OT_TABLE: {
        std::vector<sqimpl::Slot> slots;
        sqimpl::ReadSlots(_table(o), slots);
        // A load keeps the running program's own value in a root-table slot
        // the state holds nothing for, and its own delegate.
        const bool root = _table(o) == _table(SquirrelContext::CopyRootTable().GetObjectHandle());
        const uint32_t at = m_out.open("TABL");
        m_out.u32(static_cast<uint32_t>(slots.size()));
        for (const sqimpl::Slot& slot : slots) {
            const Held key = held(slot.key);
            const Held value = held(slot.value);
            // A slot is named once, by its value.
            leaveOut(std::max(key, value), root, {o, slot.key, slot.value});
        }
        const SQObjectPtr delegate = sqimpl::GetDelegate(o);
        leaveOut(held(delegate), root, {o, std::nullopt, delegate, "as the table's delegate"});
        tableLayout(o);
        m_out.close(at);
        return true;
    }
    case OT_ARRAY: {
        const uint32_t at = m_out.open("ARRY");
        const auto& elements = _array(o)->_values;
        m_out.u32(static_cast<uint32_t>(elements.size()));
        for (size_t i = 0; i < elements.size(); i++)
            leaveOut(held(elements[i]), false, {o, SQObjectPtr(static_cast<SQInteger>(i)), elements[i]});
        m_out.close(at);
        return true;
    }
    case OT_CLOSURE: {
        sqimpl::ClosureContent c;
        sqimpl::ReadClosure(_closure(o), c);
        const uint32_t at = m_out.open("CLOS");
        leaveOut(held(c.env), false, {o, std::nullopt, c.env, "as the closure's environment"});
        m_out.u32(static_cast<uint32_t>(c.outervalues.size()));
        for (const SQObjectPtr& value : c.outervalues)
            leaveOut(held(value), false, {o, std::nullopt, value, "as a free variable of the closure"});
        m_out.u32(static_cast<uint32_t>(c.defaultparams.size()));
        for (const SQObjectPtr& value : c.defaultparams)
            leaveOut(held(value), false, {o, std::nullopt, value, "as a default parameter of the closure"});
        m_out.close(at);
        return true;
    }
    case OT_FUNCPROTO: return function(o);
    case OT_INSTANCE: {
        std::vector<sqimpl::Slot> members;
        sqimpl::ReadInstanceMembers(_instance(o), members);
        const uint32_t at = m_out.open("INST");
        m_out.u32(static_cast<uint32_t>(members.size()));
        for (const sqimpl::Slot& member : members) {
            // The state names a member by its name: one under another key
            // would come back as its class's default.
            if (sqtype(member.key) != OT_STRING)
                return refuse(o, "its class has a member under " + keyText(member.key, false) +
                                     ", and a state names an instance's members only by strings");
            const std::string& text = _string(member.key)->_val;
            m_out.u32(static_cast<uint32_t>(text.size()));
            m_out.bytes(text.data(), static_cast<unsigned>(text.size()));
            // The instance keeps its own value where the state holds none.
            leaveOut(held(member.value), true, {o, member.key, member.value});
        }
        m_out.close(at);
        return true;
    }
    case OT_THREAD: return thread(_thread(o));
    default: return refuse(o, "a state holds no value of its kind");
    }
}

bool Writer::function(const SQObjectPtr& o)
{
    sqimpl::ProtoContent p;
    sqimpl::ReadProto(_funcproto(o), p);
    if (p.instructions.empty()) return refuse(o, "it has no code");
    const uint32_t at = m_out.open("FUNC");
    valueRef(p.sourcename);
    valueRef(p.name);
    const unsigned codeSize = static_cast<unsigned>(p.instructions.size() * sizeof(sqimpl::Instruction));
    m_out.u32(codeSize);
    m_out.bytes(p.instructions.data(), codeSize);
    unsigned char digest[32] = {};
    unsigned digestSize = 0;
    if (!EVP_Digest(p.instructions.data(), codeSize, digest, &digestSize, EVP_sha256(), nullptr))
        return refuse(o, "the digest of its code could not be made");
    m_out.bytes(digest, sizeof digest);
    m_out.u32(static_cast<uint32_t>(p.stacksize));
    const uint8_t generatorWord[4] = {p.bgenerator ? uint8_t(1) : uint8_t(0), p.varparams ? uint8_t(1) : uint8_t(0), 0,
                                      0};
    const uint8_t varargsWord[4] = {p.varparams ? uint8_t(1) : uint8_t(0), 0, 0,
                                    static_cast<uint8_t>(p.localvarinfos.size() & 0xFF)};
    m_out.bytes(generatorWord, 4);
    m_out.bytes(varargsWord, 4);
    for (const auto& local : p.localvarinfos) {
        valueRef(local.name);
        m_out.u32(local.start_op);
        m_out.u32(local.end_op);
        m_out.u32(local.pos);
    }
    for (const auto& line : p.lineinfos) {
        m_out.u32(static_cast<uint32_t>(line.line));
        m_out.u32(static_cast<uint32_t>(line.op));
    }
    m_out.bytes(p.instructions.data(), codeSize);
    for (const SQObjectPtr& value : p.literals) valueRef(value);
    for (const SQObjectPtr& value : p.parameters) valueRef(value);
    for (const SQObjectPtr& value : p.functions) valueRef(value);
    for (const auto& outer : p.outervalues) {
        m_out.u32(outer.type);
        valueRef(outer.name);
        valueRef(outer.src);
    }
    for (int32_t position : p.defaultparams) m_out.u32(static_cast<uint32_t>(position));
    m_out.close(at);
    return true;
}

// After a table's delegate, inside its record: where its slots stand among
// its nodes and how the nodes chain, so that the loaded table walks in the
// same order and a coroutine suspended in a walk over it goes on where it
// stood. Not for the root table (a load merges it into the running one's)
// nor for a table with a key placed by its address.
void Writer::tableLayout(const SQObjectPtr& o)
{
    sqimpl::TableLayout layout;
    if (_table(o) == _table(SquirrelContext::CopyRootTable().GetObjectHandle()) ||
        !sqimpl::ReadTableLayout(_table(o), layout))
        return;
    m_out.u32(layout.capacity);
    m_out.u32(layout.firstfree);
    for (uint32_t node : layout.nodes) m_out.u32(node);
    for (int32_t next : layout.next) m_out.u32(static_cast<uint32_t>(next));
}

bool Writer::fitsTheReader(const SQObjectPtr& o, const sqimpl::ProtoShape& shape)
{
    const SQFunctionProto* fp = _funcproto(o);
    const std::string name = "the function " +
                             (sqtype(fp->_name) == OT_STRING ? _string(fp->_name)->_val : std::string("(anonymous)")) +
                             (sqtype(fp->_sourcename) == OT_STRING ? " of " + _string(fp->_sourcename)->_val : "");
    const uint32_t largest = std::max({shape.instructions, shape.literals, shape.parameters, shape.functions,
                                       shape.outervalues, shape.lineinfos, shape.localvarinfos, shape.defaultparams});
    if (largest > sqimpl::kMaxProtoListSize)
        return refuse(o, name + " is too large for a state to load: one of its lists (code, constants, lines, "
                                "locals) has " + std::to_string(largest) + " items, more than " +
                                std::to_string(sqimpl::kMaxProtoListSize));
    std::string error;
    if (!sqimpl::CheckProtoNesting(fp, error))
        return refuse(o, name + " cannot be loaded from a state: " + error + " (more than " +
                             std::to_string(sqimpl::kMaxProtoNesting) + " levels)");
    return true;
}

template <typename Get>
bool Writer::entries(size_t n, Get&& get)
{
    for (size_t i = 0; i < n; i++)
        if (!creation(get(i))) return false;
    for (size_t i = 0; i < n; i++)
        if (!content(get(i))) return false;
    return true;
}

bool Writer::thread(SQVM* v)
{
    sqimpl::ThreadState t;
    std::string error;
    // A thread that is running right now has no state at rest to save.
    if (!sqimpl::ReadThread(v, t, error)) return refuse(SQObjectPtr(v), "a thread that is running has no state to save");
    if (m_registry.threadDepth() >= state::kMaxThreadNesting)
        return refuse(SQObjectPtr(v), "it is saved inside too many other threads");
    t.stack.resize(savedStackSize(t));
    const uint32_t at = m_out.open("THRD");
    ThreadTable& local = m_registry.pushThreadTable();
    struct Pop {
        ObjectRegistry& registry;
        ~Pop() { registry.popThreadTable(); }
    } pop{m_registry};

    for (const SQObjectPtr& slot : t.stack)
        if (sqrefcounted(slot)) local.add(m_registry, slot);
    local.add(m_registry, t.temp);
    for (const SQObjectPtr& value : t.vargsstack) local.add(m_registry, value);
    for (const auto& frame : t.frames) local.add(m_registry, frame.closure);
    local.sortByKind();

    // Copied: writing the entries may open nested tables.
    const std::vector<SQObjectPtr> objects = local.objects;
    uint32_t instances = 0;
    for (const SQObjectPtr& o : objects)
        if (sqtype(o) == OT_INSTANCE) instances++;
    m_out.u32(static_cast<uint32_t>(objects.size()));
    m_out.u32(instances);
    if (!entries(objects.size(), [&](size_t i) -> const SQObjectPtr& { return objects[i]; })) return false;
    for (size_t i = 0; i < objects.size(); i++) {
        if (sqtype(objects[i]) != OT_INSTANCE) continue;
        m_out.u32(static_cast<uint32_t>(i));
        if (!restore(objects[i])) return false;
    }

    // The file keeps no per-frame base and no exception traps: the stack base
    // word holds the innermost frame's base, from which a reader infers the
    // others; while suspended the VM's own base equals its top.
    const int64_t base = t.frames.empty() ? t.stackbase : t.frames.back().stackbase;
    m_out.u32(static_cast<uint32_t>(t.stack.size()));
    m_out.u32(static_cast<uint32_t>(t.top));
    m_out.u32(static_cast<uint32_t>(base));
    m_out.u32(t.suspended ? 1 : 0);
    m_out.u32(t.suspended_root ? 1 : 0);
    m_out.u32(static_cast<uint32_t>(t.suspended_target));
    m_out.u32(static_cast<uint32_t>(t.etraps.size()));
    m_out.u16(0);
    m_out.u16(0);
    m_out.u32(static_cast<uint32_t>(t.nnativecalls));
    valueRef(t.temp);
    m_out.u32(static_cast<uint32_t>(t.vargsstack.size()));
    for (const SQObjectPtr& value : t.vargsstack) valueRef(value);
    const uint32_t frames = static_cast<uint32_t>(t.frames.size());
    m_out.u32(frames);
    m_out.u32(frames);
    m_out.u32(frames);
    for (const auto& f : t.frames) {
        if (f.vargs > state::kMaxFrameVargs || f.vargsbase > state::kMaxFrameVargs)
            return refuse(SQObjectPtr(v), "one of its calls keeps its " + std::to_string(f.vargs) +
                                              " variable arguments from place " + std::to_string(f.vargsbase) +
                                              " on, and a state holds the count and the place only up to " +
                                              std::to_string(state::kMaxFrameVargs));
        m_out.u32(static_cast<uint32_t>(f.etraps));
        m_out.u32(static_cast<uint32_t>(f.prevbase));
        m_out.u32(static_cast<uint32_t>(f.prevtop));
        m_out.u32(static_cast<uint32_t>(f.target));
        m_out.u32(static_cast<uint32_t>(f.ncalls));
        m_out.u32(f.root ? 1 : 0);
        m_out.u16(static_cast<uint16_t>(f.vargs));
        m_out.u16(static_cast<uint16_t>(f.vargsbase));
        m_out.u32(static_cast<uint32_t>(f.ip));
        valueRef(f.closure);
    }
    for (const SQObjectPtr& slot : t.stack) valueRef(slot);
    m_out.close(at);
    return true;
}

int Writer::run()
{
    const size_t n = m_registry.size();
    uint32_t instances = 0;
    for (size_t i = 0; i < n; i++)
        if (sqtype(m_registry.entry(i).object) == OT_INSTANCE) instances++;
    m_out.tag("ROOT");
    m_out.u32(static_cast<uint32_t>(n));
    m_out.u32(instances);
    // Entries are copied out: a callback may not change the table, but a
    // value must outlive whatever the callbacks drop.
    std::vector<SQObjectPtr> objects(n);
    for (size_t i = 0; i < n; i++) objects[i] = m_registry.entry(i).object;

    m_out.tag("INSC");
    for (size_t i = 0; i < n; i++)
        if (!creation(objects[i])) return -1;
    m_flushFailed = m_out.flush() < 0;
    if (m_flushFailed) return -1;
    m_out.tag("REFT");
    for (size_t i = 0; i < n; i++)
        if (!content(objects[i])) return -1;
    m_flushFailed = m_out.flush() < 0;
    if (m_flushFailed) return -1;

    uint32_t flushedAt = m_out.position();
    m_out.tag("INSR");
    for (size_t i = 0; i < n; i++) {
        if (sqtype(objects[i]) == OT_INSTANCE) {
            m_out.u32(static_cast<uint32_t>(i));
            if (!restore(objects[i])) return -1;
        }
        if (m_out.position() - flushedAt >= kFlushInterval) {
            (void)m_out.flush();
            flushedAt = m_out.position();
        }
    }
    return 0;
}

// A key as a script writes it after its object: `.name`, `[2]`, `[2.5]`;
// after the root table's `::`, only the name.
std::string keyText(const SQObjectPtr& key, bool first)
{
    if (sqtype(key) == OT_STRING) return (first ? "" : ".") + _string(key)->_val;
    if (sqtype(key) == OT_INTEGER) return std::string("[").append(std::to_string(_integer(key))).append("]");
    if (sqtype(key) == OT_FLOAT) {
        char text[32];
        std::snprintf(text, sizeof text, "[%g]", static_cast<double>(_float(key)));
        return text;
    }
    if (sqtype(key) == OT_BOOL) return _integer(key) ? "[true]" : "[false]";
    return "[?]";
}

// A name of at most about kMaxName bytes: a long one keeps its start and
// its end, cut where a key starts (else where a character starts).
constexpr size_t kMaxName = 120;
std::string cutShort(const std::string& text)
{
    if (text.size() <= kMaxName) return text;
    const auto keyStarts = [&](size_t i) { return text[i] == '.' || text[i] == '['; };
    const auto characterStarts = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80; };
    const auto cut = [&](size_t from, int step) {
        for (size_t i = from; i > 0 && i < text.size(); i += step)
            if (keyStarts(i)) return i;
        size_t i = from;
        while (i > 0 && i < text.size() && !characterStarts(i)) i += step;
        return i;
    };
    const size_t head = cut(kMaxName / 2, -1);
    const size_t tail = cut(text.size() - kMaxName / 2, 1);
    return text.substr(0, head) + " ... " + text.substr(tail);
}

// Where the root table reaches an object, as a script would write it
// (`::title`, `::scenes[2].picture`): the shortest way through tables,
// arrays and instances' fields; empty when there is none.
std::string rootPath(const ::SQObject& root, const ::SQObject& target)
{
    // Each step keeps the one it came from: a path built at every step
    // would cost the square of a long chain's length.
    struct Step {
        SQObjectPtr object;
        SQObjectPtr key;
        size_t from;
    };
    if (sqrefcounted(target) && _refcounted(target) == _refcounted(root)) return "::";
    std::vector<Step> steps{{SQObjectPtr(root), SQObjectPtr(), 0}};
    std::unordered_set<const void*> seen{_refcounted(root)};
    std::vector<sqimpl::Slot> slots;
    for (size_t next = 0; next < steps.size(); next++) {
        const SQObjectPtr object = steps[next].object;
        slots.clear();
        if (sqtype(object) == OT_TABLE) sqimpl::ReadSlots(_table(object), slots);
        else if (sqtype(object) == OT_INSTANCE) sqimpl::ReadInstanceMembers(_instance(object), slots);
        else if (sqtype(object) == OT_ARRAY)
            for (size_t i = 0; i < _array(object)->_values.size(); i++)
                slots.push_back({SQObjectPtr(static_cast<SQInteger>(i)), _array(object)->_values[i]});
        for (const sqimpl::Slot& slot : slots) {
            if (!sqrefcounted(slot.value)) continue;
            if (_refcounted(slot.value) == _refcounted(target)) {
                std::vector<const SQObjectPtr*> keys{&slot.key};
                for (size_t at = next; at != 0; at = steps[at].from) keys.push_back(&steps[at].key);
                std::string path = "::";
                for (size_t k = keys.size(); k-- > 0;) path += keyText(*keys[k], k == keys.size() - 1);
                return path;
            }
            if (seen.insert(_refcounted(slot.value)).second) steps.push_back({slot.value, slot.key, next});
        }
    }
    return std::string();
}

// "an instance of SQSprite", "a thread": what a refused or left-out value is.
std::string kindOf(const ObjectRegistry& registry, const SQObjectPtr& o)
{
    if (sqtype(o) != OT_INSTANCE) return TypeWords(sqtype(o));
    const SQObjectPtr name = registry.className(sqimpl::InstanceClass(_instance(o)));
    return sqtype(name) == OT_STRING ? "an instance of " + _string(name)->_val : "an instance";
}

// What a save that answers 0 left out, for the standard error: the places
// as the root table reaches their objects (`::late (a table)`), the first
// few by name.
std::string leftOutText(const ObjectRegistry& registry, const std::vector<Writer::LeftOut>& leftOut,
                        const std::string& why)
{
    constexpr size_t kNamed = 8;
    const SQObjectPtr root = SquirrelContext::CopyRootTable().GetObjectHandle();
    std::string text = std::to_string(leftOut.size()) + why;
    for (size_t i = 0; i < leftOut.size() && i < kNamed; i++) {
        const Writer::LeftOut& l = leftOut[i];
        const std::string path = rootPath(root, l.container);
        std::string where;
        if (!l.where) where = path.empty() ? kindOf(registry, l.container) : path;
        else if (path.empty()) where = keyText(*l.where, true) + " in " + kindOf(registry, l.container);
        else where = path + keyText(*l.where, path == "::");
        text += (i ? ", " : " ") + cutShort(where) + " (" + kindOf(registry, l.value) +
                (l.part ? std::string(", ") + l.part : std::string()) + ")";
    }
    if (leftOut.size() > kNamed) text += ", and " + std::to_string(leftOut.size() - kNamed) + " more";
    return text;
}

std::string leftOutText(const ObjectRegistry& registry, const Writer& writer)
{
    std::string text;
    if (!writer.leftOut().empty())
        text = leftOutText(registry, writer.leftOut(),
                           writer.leftOut().size() == 1
                               ? " slot holds what the reference table did not collect (set after "
                                 "CreateReferenceTable), left out of the state:"
                               : " slots hold what the reference table did not collect (set after "
                                 "CreateReferenceTable), left out of the state:");
    if (!writer.excludedOut().empty())
        text += (text.empty() ? "" : "; ") +
                leftOutText(registry, writer.excludedOut(),
                            std::string(writer.excludedOut().size() == 1 ? " place holds" : " places hold") +
                                " what the exclusion list left out where a load does not keep the running "
                                "program's own (it does in a root-table slot and an instance's field), left out "
                                "of the state:");
    return text;
}

}  // namespace

bool writeValueRef(CFile& stream, const ::SQObject& value)
{
    Writer writer(stream, objectRegistry(), SQObjectPtr(), SQObjectPtr());
    writer.valueRef(value);
    writer.sync();
    return !writer.failed();
}

const char* const kStateBusy =
    "a save or a load is running, or the reference table's order function: this call comes from one of their "
    "callbacks";

int sayStateAnswer(const char* call, int answer, const std::string& why)
{
    std::fprintf(stderr, "quillmere_Trial: %s answers %d: %s\n", call, answer, why.c_str());
    return answer;
}

int serializeRootTable(CFile& stream, const ::SQObject& instanceWriter, const ::SQObject& restoreWriter)
{
    ObjectRegistry& registry = objectRegistry();
    if (registry.busy()) return sayStateAnswer("SerializeRootTable", -1, kStateBusy);
    registry.setBusy(true);
    Writer writer(stream, registry, instanceWriter, restoreWriter);
    int result = writer.run();
    // Whatever was written up to a failure reaches the file too.
    writer.sync();
    if (writer.failed()) result = -1;
    // A value the state cannot hold fails every save while the root table
    // reaches it: which one, and why, is said; else the file refused the
    // bytes.
    if (result < 0 && sqtype(writer.refused()) != OT_NULL) {
        const std::string path = rootPath(SquirrelContext::CopyRootTable().GetObjectHandle(), writer.refused());
        sayStateAnswer("SerializeRootTable", result,
                       (path.empty() ? "a value" : cutShort(path)) + " (" + kindOf(registry, writer.refused()) +
                           ") cannot be saved: " + writer.refusedWhy());
    } else if (writer.failed()) {
        sayStateAnswer("SerializeRootTable", result,
                       "the file could not be written (it is not open for writing, or the disk refused the bytes)");
    } else if (registry.size() == 0) {
        sayStateAnswer("SerializeRootTable", result,
                       "the reference table is empty (no CreateReferenceTable since the last ClearReferenceTable, or "
                       "its exclusion list held the root table): the state holds nothing");
    } else if (!writer.leftOut().empty() || !writer.excludedOut().empty()) {
        sayStateAnswer("SerializeRootTable", result, leftOutText(registry, writer));
    }
    registry.setBusy(false);
    while (registry.topThreadTable()) registry.popThreadTable();
    return result;
}

}  // namespace Ostrel::Squirrel
