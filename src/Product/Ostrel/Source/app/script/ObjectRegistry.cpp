#include "ObjectRegistry.h"

#include <algorithm>
#include <unordered_set>

#include "ScriptCall.h"
#include "sqstate.h"
#include "sqvm.h"

namespace Ostrel::Squirrel {

namespace {

const SQRefCounted* address(const ::SQObject& o) { return o._unVal.pRefCounted; }

// Calls visit(value) for everything the object leads to, in the walk's order.
// Strings, native closures, generators, threads and weak references lead
// nowhere: a thread's stack is collected by its own thread-local table, and a
// weak reference's object only counts when something else holds it.
template <typename Visit>
void visitEdges(const SQObjectPtr& o, std::vector<sqimpl::Slot>& scratch, Visit&& visit)
{
    const SQObjectType type = sqtype(o);
    if (type == OT_TABLE || type == OT_USERDATA || type == OT_INSTANCE) {
        SQObjectPtr delegate = sqimpl::GetDelegate(o);
        if (sqtype(delegate) != OT_NULL) visit(delegate);
    }
    switch (type) {
    case OT_ARRAY:
        for (const SQObjectPtr& element : _array(o)->_values) visit(element);
        break;
    case OT_CLOSURE: {
        const SQClosure* c = _closure(o);
        for (const SQObjectPtr& value : c->_defaultparams) visit(value);
        for (const SQObjectPtr& value : c->_outervalues) visit(value);
        visit(sqimpl::ClosureProto(c));
        break;
    }
    case OT_FUNCPROTO: {
        const SQFunctionProto* fp = _funcproto(o);
        visit(fp->_sourcename);
        visit(fp->_name);
        for (const auto& local : fp->_localvarinfos) visit(local.name);
        for (const SQObjectPtr& value : fp->_literals) visit(value);
        for (const SQObjectPtr& value : fp->_parameters) visit(value);
        for (const SQObjectPtr& value : fp->_functions) visit(value);
        for (const auto& outer : fp->_outervalues) {
            visit(outer.name);
            visit(outer.src);
        }
        break;
    }
    case OT_CLASS:
    case OT_TABLE:
    case OT_INSTANCE:
        if (type == OT_CLASS) sqimpl::ReadClassMembers(_class(o), scratch);
        else if (type == OT_TABLE) sqimpl::ReadSlots(_table(o), scratch);
        else sqimpl::ReadInstanceMembers(_instance(o), scratch);
        // Copied out: visiting may reuse the scratch list.
        for (const sqimpl::Slot& slot : std::vector<sqimpl::Slot>(scratch)) {
            if (type != OT_TABLE && sqtype(slot.value) == OT_CLASS) continue;
            visit(slot.key);
            visit(slot.value);
        }
        break;
    default: break;
    }
}

// Walks on from the objects in `work` with an explicit work stack; `admit`
// decides whether a value is collected (and walked on).
template <typename Admit>
void walkOn(std::vector<SQObjectPtr> work, Admit&& admit)
{
    std::vector<sqimpl::Slot> scratch;
    auto visit = [&](const ::SQObject& value) {
        if (admit(value)) work.emplace_back(value);
    };
    while (!work.empty()) {
        SQObjectPtr o = std::move(work.back());
        work.pop_back();
        visitEdges(o, scratch, visit);
    }
}

// Walks from `start`, which `admit` decides about too.
template <typename Admit>
void walk(const ::SQObject& start, Admit&& admit)
{
    if (admit(start)) walkOn({SQObjectPtr(start)}, admit);
}

// The reference table's sort key of an object by its kind: strings and
// prototypes first (what refers to them is made after them), weak
// references after the objects they name; a thread's own table is ordered
// the same way. The root table and instances have keys of their own.
int32_t entryKey(const ::SQObject& o)
{
    switch (sqtype(o)) {
    case OT_STRING: return kKeyString;
    case OT_FUNCPROTO: return kKeyPrototype;
    case OT_WEAKREF: return kKeyWeakRef;
    default: return kKeyObject;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Thread-local tables

int ThreadTable::find(const ::SQObject& value) const
{
    if (!sqrefcounted(value)) return -1;
    auto it = m_index.find(address(value));
    return it == m_index.end() ? -1 : it->second;
}

void ThreadTable::add(const ObjectRegistry& registry, const ::SQObject& value)
{
    walk(value, [&](const ::SQObject& v) {
        if (!sqrefcounted(v) || registry.holds(address(v))) return false;
        if (!m_index.emplace(address(v), static_cast<int>(objects.size())).second) return false;
        objects.emplace_back(v);
        return true;
    });
}

void ThreadTable::sortByKind()
{
    std::sort(objects.begin(), objects.end(), [](const SQObjectPtr& a, const SQObjectPtr& b) {
        const int32_t ka = entryKey(a);
        const int32_t kb = entryKey(b);
        return ka != kb ? ka < kb : std::less<const SQRefCounted*>()(address(a), address(b));
    });
    m_index.clear();
    for (size_t i = 0; i < objects.size(); i++)
        if (sqrefcounted(objects[i])) m_index.emplace(address(objects[i]), static_cast<int>(i));
}

// ---------------------------------------------------------------------------
// The reference table

namespace {

std::vector<SQObjectPtr> sortedByAddress(std::vector<SQObjectPtr> objects)
{
    std::sort(objects.begin(), objects.end(), [](const SQObjectPtr& a, const SQObjectPtr& b) {
        return std::less<const SQRefCounted*>()(address(a), address(b));
    });
    return objects;
}

// Calls visit(value) for what a suspended thread's state holds, as its
// save writes it: its stack, its temporary, its variable arguments and its
// frames' closures. A running thread has no state at rest: nothing.
template <typename Visit>
void visitThread(const SQObjectPtr& o, Visit&& visit)
{
    sqimpl::ThreadState t;
    std::string error;
    if (!sqimpl::ReadThread(_thread(o), t, error)) return;
    for (const SQObjectPtr& slot : t.stack) visit(slot);
    visit(t.temp);
    for (const SQObjectPtr& value : t.vargsstack) visit(value);
    for (const auto& frame : t.frames) visit(frame.closure);
}

// Everything the root leads to, each object once, in ascending address
// order; `leftOut` decides what is not collected (nor walked through).
// What only a saved thread holds is left to its own table, except an
// object a weak reference names: a weak reference is written among the
// objects it can name before any thread's own objects exist, so its object
// is collected here, with what it leads to, wherever the state holds it.
template <typename LeftOut>
std::vector<SQObjectPtr> collectFrom(const ::SQObject& root, LeftOut&& leftOut)
{
    std::unordered_set<const SQRefCounted*> seen;
    std::vector<SQObjectPtr> collected;
    const auto admit = [&](const ::SQObject& v) {
        if (!sqrefcounted(v) || leftOut(v) || !seen.insert(address(v)).second) return false;
        collected.emplace_back(v);
        return true;
    };
    walk(root, admit);

    // What the saved threads hold that the walk did not reach, threads
    // they alone hold included.
    std::vector<SQObjectPtr> work;
    for (const SQObjectPtr& o : collected)
        if (sqtype(o) == OT_THREAD) work.push_back(o);
    std::unordered_set<const SQRefCounted*> inThreads;
    std::vector<SQObjectPtr> threadsOnly;
    std::vector<sqimpl::Slot> scratch;
    const auto visit = [&](const ::SQObject& v) {
        if (!sqrefcounted(v) || leftOut(v) || seen.count(address(v)) || !inThreads.insert(address(v)).second) return;
        threadsOnly.emplace_back(v);
        work.emplace_back(v);
    };
    while (!work.empty()) {
        const SQObjectPtr o = std::move(work.back());
        work.pop_back();
        if (sqtype(o) == OT_THREAD) visitThread(o, visit);
        else visitEdges(o, scratch, visit);
    }
    if (threadsOnly.empty()) return sortedByAddress(std::move(collected));
    std::vector<SQObjectPtr> named;
    for (const std::vector<SQObjectPtr>* list : {&collected, &threadsOnly})
        for (const SQObjectPtr& o : *list) {
            if (sqtype(o) != OT_WEAKREF) continue;
            const SQObjectPtr target = sqimpl::WeakRefTarget(_weakref(o));
            if (sqrefcounted(target) && inThreads.count(address(target))) named.push_back(target);
        }
    std::vector<SQObjectPtr> pulled;
    for (const SQObjectPtr& target : named)
        if (admit(target)) pulled.push_back(target);
    walkOn(std::move(pulled), admit);
    return sortedByAddress(std::move(collected));
}

// The sort key an order function's answer gives an instance. Weak
// references must come after every object they can name and the root table
// after everything, so an integer at or above their keys is taken as the
// last key of the other objects; an answer that is no integer keeps that
// default too.
int32_t instanceKey(const ::SQObject& answer)
{
    if (sqtype(answer) != OT_INTEGER) return kKeyObject;
    return static_cast<int32_t>(std::min<int64_t>(_integer(answer), kKeyObject));
}

}  // namespace

void ObjectRegistry::create(const ::SQObject& root, const ::SQObject& orderFunction, const ::SQObject& exclusions)
{
    if (m_busy) return;
    clear();
    holdForCollector();
    std::vector<const SQRefCounted*> excluded;
    if (sqtype(exclusions) == OT_ARRAY) {
        for (const SQObjectPtr& value : _array(exclusions)->_values) {
            if (!sqrefcounted(value)) continue;
            excluded.push_back(address(value));
            m_excluded.emplace(address(value), sqimpl::MakeWeakRef(value));
        }
        std::sort(excluded.begin(), excluded.end());
    }
    std::vector<SQObjectPtr> collected = collectFrom(root, [&](const ::SQObject& v) {
        return std::binary_search(excluded.begin(), excluded.end(), address(v));
    });

    m_entries.resize(collected.size());
    for (size_t p = 0; p < collected.size(); p++) {
        const SQObjectPtr& o = collected[p];
        const bool isRoot = sqtype(o) == OT_TABLE && sqtype(root) == OT_TABLE && address(o) == address(root);
        m_entries[p] = {isRoot ? kKeyRoot : entryKey(o), o};
    }
    // Every object is in the table before the first script runs: the order
    // function may drop what it likes and collect.
    collected.clear();
    if (isScriptClosure(orderFunction)) {
        // It may not rebuild, empty, save or load the table being made.
        m_busy = true;
        HSQUIRRELVM v = SquirrelContext::GetVM();
        for (ReferenceEntry& entry : m_entries) {
            if (sqtype(entry.object) != OT_INSTANCE) continue;
            SQObjectPtr result;
            const SQInteger top = v ? sq_gettop(v) : 0;
            if (callScript(orderFunction, &entry.object, &result) == ScriptCallResult::Done)
                entry.key = instanceKey(result);
            if (v) sq_settop(v, top);
        }
        m_busy = false;
    }
    // Ties come in no fixed order.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const ReferenceEntry& a, const ReferenceEntry& b) { return a.key < b.key; });
    index(root);
}

void ObjectRegistry::index(const ::SQObject& root)
{
    m_pointerIndex.clear();
    for (size_t p = 0; p < m_entries.size(); p++)
        if (sqrefcounted(m_entries[p].object))
            m_pointerIndex.emplace_back(address(m_entries[p].object), static_cast<int>(p));
    // A factory may hand back one instance for two records: its first entry
    // is the one a save names.
    std::sort(m_pointerIndex.begin(), m_pointerIndex.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? std::less<const SQRefCounted*>()(a.first, b.first) : a.second < b.second;
    });
    m_pointerIndex.erase(std::unique(m_pointerIndex.begin(), m_pointerIndex.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         m_pointerIndex.end());

    m_nativeClosureNames.clear();
    m_classNames.clear();
    if (sqtype(root) != OT_TABLE) return;
    std::vector<sqimpl::Slot> slots;
    sqimpl::ReadSlots(_table(root), slots);
    for (const sqimpl::Slot& slot : slots) {
        if (sqtype(slot.value) == OT_NATIVECLOSURE) m_nativeClosureNames.emplace(address(slot.value), slot.key);
        else if (sqtype(slot.value) == OT_CLASS) m_classNames.emplace(address(slot.value), slot.key);
    }
}

void ObjectRegistry::clear()
{
    m_threadTables.clear();
    m_entries.clear();
    m_loaded.clear();
    m_pointerIndex.clear();
    m_nativeClosureNames.clear();
    m_classNames.clear();
    m_excluded.clear();
}

void ObjectRegistry::reset(size_t n)
{
    clear();
    holdForCollector();
    m_entries.resize(n);
}

void ObjectRegistry::beginLoad(const ::SQObject& root)
{
    m_kept.entries = std::move(m_entries);
    m_kept.loaded = std::move(m_loaded);
    m_kept.pointerIndex = std::move(m_pointerIndex);
    m_kept.nativeClosureNames = std::move(m_nativeClosureNames);
    m_kept.classNames = std::move(m_classNames);
    m_kept.excluded = std::move(m_excluded);
    m_kept.root = root;
    m_kept.rootCopy = sqtype(root) == OT_TABLE ? SQObjectPtr(_table(root)->Clone()) : SQObjectPtr();
    clear();
    holdForCollector();
}

void ObjectRegistry::endLoad(bool taken)
{
    Kept kept = std::move(m_kept);
    m_kept = Kept();
    if (taken) {
        // The next save writes from what the load left, without a new
        // create: it must find every object by address and every native
        // function and class by name, as after a create.
        collectAfterLoad(kept.root);
        return;
    }
    clear();
    m_entries = std::move(kept.entries);
    m_loaded = std::move(kept.loaded);
    m_pointerIndex = std::move(kept.pointerIndex);
    m_nativeClosureNames = std::move(kept.nativeClosureNames);
    m_classNames = std::move(kept.classNames);
    m_excluded = std::move(kept.excluded);
    if (sqtype(kept.root) != OT_TABLE || sqtype(kept.rootCopy) != OT_TABLE) return;
    // Slots the root table gained go, and every slot it had takes its value
    // back: the slots it kept stay where they were in its order.
    SQTable* root = _table(kept.root);
    SQTable* copy = _table(kept.rootCopy);
    std::vector<sqimpl::Slot> slots;
    sqimpl::ReadSlots(root, slots);
    SQObjectPtr value;
    for (const sqimpl::Slot& slot : slots)
        if (!copy->Get(slot.key, value)) root->Remove(slot.key);
    sqimpl::ReadSlots(copy, slots);
    for (const sqimpl::Slot& slot : slots) sqimpl::RawSet(root, slot.key, slot.value);
    sqimpl::SetDelegate(kept.root, sqimpl::GetDelegate(kept.rootCopy));
}

void ObjectRegistry::exclude(const ::SQObject& value)
{
    if (sqrefcounted(value)) m_excluded.insert_or_assign(address(value), sqimpl::MakeWeakRef(value));
}

void ObjectRegistry::collectAfterLoad(const ::SQObject& root)
{
    // Everything the load made stays alive through the table until it is
    // emptied or made again, as after a create.
    m_loaded.clear();
    for (const ReferenceEntry& entry : m_entries)
        if (sqrefcounted(entry.object)) m_loaded.push_back(entry.object);
    // A state without the root table (an empty one) reaches nothing of it.
    bool rootLoaded = false;
    for (const SQObjectPtr& o : m_loaded) rootLoaded = rootLoaded || address(o) == address(root);
    if (sqtype(root) != OT_TABLE || !rootLoaded) {
        index(root);
        return;
    }
    // A save writes what a create would collect now: copies the state held
    // of what the running program keeps (a class's methods, a value left
    // out) would be written again by every save and read back by every
    // load, so the slot would grow with each. The loaded objects keep their
    // order in the file (the order function's keys are in it); what the
    // running program adds (what its classes and the root table's delegate
    // lead to) goes just before the root table, strings and prototypes
    // before what refers to them, weak references after their objects.
    const std::vector<SQObjectPtr> reached =
        collectFrom(root, [this](const ::SQObject& v) { return excluded(v); });
    std::unordered_set<const SQRefCounted*> unplaced;
    for (const SQObjectPtr& o : reached) unplaced.insert(address(o));
    unplaced.erase(address(root));
    std::vector<ReferenceEntry> entries;
    entries.reserve(reached.size());
    for (const SQObjectPtr& o : m_loaded)
        if (unplaced.erase(address(o))) entries.push_back({entryKey(o), o});
    std::vector<SQObjectPtr> added;
    for (const SQObjectPtr& o : reached)
        if (unplaced.count(address(o))) added.push_back(o);
    std::stable_sort(added.begin(), added.end(),
                     [](const SQObjectPtr& a, const SQObjectPtr& b) { return entryKey(a) < entryKey(b); });
    for (const SQObjectPtr& o : added) entries.push_back({entryKey(o), o});
    entries.push_back({kKeyRoot, SQObjectPtr(root)});
    m_entries = std::move(entries);
    index(root);
}

bool ObjectRegistry::excluded(const ::SQObject& value) const
{
    if (!sqrefcounted(value)) return false;
    auto it = m_excluded.find(address(value));
    if (it == m_excluded.end() || sqtype(it->second) != OT_WEAKREF) return false;
    const SQObjectPtr target = sqimpl::WeakRefTarget(_weakref(it->second));
    return sqrefcounted(target) && address(target) == address(value);
}

void ObjectRegistry::holdForCollector()
{
    // The table holds its values between script calls: unless the collector
    // reaches them through it, a collection a callback runs finalises the
    // objects that only the table holds (a load's rebuilt instances, what a
    // script dropped after building the table).
    HSQUIRRELVM v = SquirrelContext::GetVM();
    m_state = v ? _ss(v) : nullptr;
    if (!m_state) return;
    m_state->_hostroots = [this, state = m_state](GCMarker& m) {
        if (m_state != state) return;
        for (const ReferenceEntry& entry : m_entries) m.Mark(entry.object);
        for (const ReferenceEntry& entry : m_kept.entries) m.Mark(entry.object);
        for (const SQObjectPtr& value : m_loaded) m.Mark(value);
        for (const SQObjectPtr& value : m_kept.loaded) m.Mark(value);
        m.Mark(m_kept.rootCopy);
        for (const ThreadTable& table : m_threadTables)
            for (const SQObjectPtr& value : table.objects) m.Mark(value);
    };
}

SQObjectPtr ObjectRegistry::object(int64_t i) const
{
    if (i < 0 || i >= static_cast<int64_t>(m_entries.size())) return SQObjectPtr();
    return m_entries[static_cast<size_t>(i)].object;
}

bool ObjectRegistry::unresolved(int64_t i) const
{
    return i >= 0 && i < static_cast<int64_t>(m_entries.size()) && m_entries[static_cast<size_t>(i)].key < 0 &&
           sqtype(m_entries[static_cast<size_t>(i)].object) == OT_NULL;
}

int ObjectRegistry::find(const ::SQObject& value) const
{
    if (!sqrefcounted(value)) return -1;
    auto it = std::lower_bound(m_pointerIndex.begin(), m_pointerIndex.end(), address(value),
                               [](const auto& element, const SQRefCounted* a) { return element.first < a; });
    return it != m_pointerIndex.end() && it->first == address(value) ? it->second : -1;
}

bool ObjectRegistry::holds(const SQRefCounted* p) const
{
    return std::binary_search(m_pointerIndex.begin(), m_pointerIndex.end(), std::make_pair(p, 0),
                              [](const auto& a, const auto& b) { return a.first < b.first; });
}

SQObjectPtr ObjectRegistry::nativeClosureName(const ::SQObject& value) const
{
    if (sqtype(value) != OT_NATIVECLOSURE) return SQObjectPtr();
    auto it = m_nativeClosureNames.find(address(value));
    return it == m_nativeClosureNames.end() ? SQObjectPtr() : it->second;
}

SQObjectPtr ObjectRegistry::className(const ::SQObject& value) const
{
    if (sqtype(value) != OT_CLASS) return SQObjectPtr();
    auto it = m_classNames.find(address(value));
    return it == m_classNames.end() ? SQObjectPtr() : it->second;
}

ThreadTable& ObjectRegistry::pushThreadTable()
{
    m_threadTables.emplace_back();
    return m_threadTables.back();
}

void ObjectRegistry::popThreadTable()
{
    if (!m_threadTables.empty()) m_threadTables.pop_back();
}

ObjectRegistry& objectRegistry()
{
    // Never destroyed: its values belong to a VM that is gone at exit.
    static ObjectRegistry* registry = new ObjectRegistry;
    return *registry;
}

}  // namespace Ostrel::Squirrel
