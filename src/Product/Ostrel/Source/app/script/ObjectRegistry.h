#pragma once
// The object registry of the script state: the numbered reference table of
// every object a state save writes (collected from the root table), the
// pointer index that finds an object's number by address, the root-table
// names of native functions and classes, and the stack of thread-local
// tables that collect what only a saved thread reaches. The state reader
// reuses the table as its list of rebuilt objects, numbered as in the file;
// a load that is taken leaves it holding what a create would collect then,
// indexed and named, for the save a game makes next.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "sqobject.h"

namespace Ostrel::Squirrel {

// Sort keys of the reference table.
constexpr int32_t kKeyString = -2;
constexpr int32_t kKeyPrototype = -1;
constexpr int32_t kKeyUnresolved = -1;
constexpr int32_t kKeyObject = 0x7FFFFFFD;
constexpr int32_t kKeyWeakRef = 0x7FFFFFFE;
constexpr int32_t kKeyRoot = 0x7FFFFFFF;

struct ReferenceEntry {
    int32_t key = 0;
    SQObjectPtr object;
};

// Objects that only one saved thread reaches, numbered in the order written:
// strings, prototypes, other objects, weak references.
class ThreadTable {
public:
    std::vector<SQObjectPtr> objects;
    // Position of a counted value, -1 when absent or not counted.
    int find(const ::SQObject& value) const;
    // Collects everything reachable from the value that neither the
    // reference table nor this table holds yet.
    void add(const class ObjectRegistry& registry, const ::SQObject& value);
    // Orders by kind and numbers the objects for find().
    void sortByKind();

private:
    std::unordered_map<const SQRefCounted*, int> m_index;
};

class ObjectRegistry {
public:
    // Walks from the root table, leaving out the exclusion list (an array,
    // else nothing is left out), and takes in the object of every weak
    // reference the state holds that only a saved thread holds (a weak
    // reference can name nothing in a thread's own table); instances take the integer that the order
    // function (a script closure, else none) returns as their sort key, up
    // to the key of other objects (weak references and the root table sort
    // after every instance).
    // Refused, with nothing changed, while a save, a load or another create
    // uses the table (the order function runs inside create).
    void create(const ::SQObject& root, const ::SQObject& orderFunction, const ::SQObject& exclusions);
    void clear();
    // n empty entries, for a load.
    void reset(size_t n);
    // A load fills the table with its own objects, numbered as in the file,
    // and the root table with what was saved. What it found (the table and
    // the root table's slots) is kept aside until it ends: a load that is
    // refused puts both back as they were, whatever it or its callbacks had
    // changed in the root table by then.
    void beginLoad(const ::SQObject& root);
    void endLoad(bool taken);
    // A value the exclusion list of the last create left out (while it lives).
    bool excluded(const ::SQObject& value) const;
    // Leaves a value out as the exclusion list does: a load that keeps the
    // running program's value in a slot whose value the save left out (a
    // root-table slot or an instance's field) leaves it out of the next save
    // too, unnamed. A value kept where the saved one cannot be rebuilt (a
    // userdata, a native function or class without its name) is taken in,
    // as a create would.
    void exclude(const ::SQObject& value);

    size_t size() const { return m_entries.size(); }
    ReferenceEntry& entry(size_t i) { return m_entries[i]; }
    // The entry's object; null for a number outside the table.
    SQObjectPtr object(int64_t i) const;
    bool unresolved(int64_t i) const;
    // Entry number of a counted value by its address, -1 when not held.
    int find(const ::SQObject& value) const;
    bool holds(const SQRefCounted* p) const;
    // Root-table key of a native closure or class, null when none.
    SQObjectPtr nativeClosureName(const ::SQObject& value) const;
    SQObjectPtr className(const ::SQObject& value) const;

    ThreadTable& pushThreadTable();
    ThreadTable* topThreadTable() { return m_threadTables.empty() ? nullptr : &m_threadTables.back(); }
    void popThreadTable();
    size_t threadDepth() const { return m_threadTables.size(); }

    // A save, a load or a create is under way: the callbacks it runs may not
    // rebuild or empty the table under it.
    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

private:
    // After a taken load: the entries become what a create would collect
    // from the root table now (what the load brought back, in the file's
    // order, and what the running program's classes and root-table delegate
    // lead to), indexed and named; every object the load made is held on.
    void collectAfterLoad(const ::SQObject& root);
    // Numbers the entries by address and names the root table's native
    // closures and classes: what a save looks values up by.
    void index(const ::SQObject& root);
    // Makes the collector of the host's VM reach every value the table and
    // the thread-local tables hold.
    void holdForCollector();

    std::vector<ReferenceEntry> m_entries;
    // What the last taken load made, held until the table is emptied or made
    // again, whether a save writes it or not.
    std::vector<SQObjectPtr> m_loaded;
    // Ascending object address, with the entry number.
    std::vector<std::pair<const SQRefCounted*, int>> m_pointerIndex;
    std::unordered_map<const SQRefCounted*, SQObjectPtr> m_nativeClosureNames;
    std::unordered_map<const SQRefCounted*, SQObjectPtr> m_classNames;
    std::deque<ThreadTable> m_threadTables;  // references stay valid while nested
    // Weak references to what the exclusion list named, by address: the
    // address alone could be a later object's.
    std::unordered_map<const SQRefCounted*, SQObjectPtr> m_excluded;
    // What a load replaced: the table as it was, the root table and a copy
    // of its slots.
    struct Kept {
        std::vector<ReferenceEntry> entries;
        std::vector<SQObjectPtr> loaded;
        std::vector<std::pair<const SQRefCounted*, int>> pointerIndex;
        std::unordered_map<const SQRefCounted*, SQObjectPtr> nativeClosureNames;
        std::unordered_map<const SQRefCounted*, SQObjectPtr> classNames;
        std::unordered_map<const SQRefCounted*, SQObjectPtr> excluded;
        SQObjectPtr root;
        SQObjectPtr rootCopy;
    };
    Kept m_kept;
    bool m_busy = false;
    SQSharedState* m_state = nullptr;  // whose collector marks the table
};

// The registry of the host's VM.
ObjectRegistry& objectRegistry();

}  // namespace Ostrel::Squirrel
