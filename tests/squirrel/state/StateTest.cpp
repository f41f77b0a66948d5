// Saving and restoring a script state through the runtime's object-graph
// access: a script's whole state (tables with weak references, arrays, class
// instances, closures with free variables and default values, a suspended
// generator, a suspended thread, the suspended main VM) is read out into
// plain data that holds no VM object, rebuilt in a fresh VM and resumed; the
// output must match an uninterrupted run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sqdisasm.h"
#include "sqstate.h"
#include "squirrel.h"
#include "sqvm.h"

namespace {

// Turns a script's object graph into numbered plain nodes, builds it anew in another VM and
// compares what both print. Vm wraps one interpreter, and its Run hands back the text gathered in
// the shared g_printed, which is cleared before a run. Saver walks outward from the root table
// into a Snapshot; Loader first creates the objects for its nodes in passes and then fills them,
// in a VM where the class definitions have already run. The later tests call the sqimpl functions
// directly, with damaged prototypes, table layouts and thread states, and check the exact error
// texts.
std::string g_printed;

// Appends to g_printed, so one script run may print in many pieces. A single piece is cut at 4095
// characters by vsnprintf. The buffer is shared by all the VMs here, so a caller clears it before
// a run and copies it before the next one.
void CapturePrint(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    g_printed += buf;
}

// sq_getlasterror pushes the error value, so it is popped again and the caller's stack stays
// level. The text is copied into a std::string before the pop, because the pointer from
// sq_getstring belongs to the string object. A thrown table or number gives "(not a string)".
std::string LastError(HSQUIRRELVM v) {
    sq_getlasterror(v);
    const SQChar* s = "";
    std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "(not a string)";
    sq_pop(v, 1);
    return r;
}

// Owns one interpreter from sq_open to sq_close. Copying is deleted because two owners would close
// the same VM twice. Objects taken from the VM have to be released before it closes, so declare
// them after their Vm.
struct Vm {
    HSQUIRRELVM v = sq_open(1024);
    Vm() { sq_setprintfunc(v, CapturePrint); }
    ~Vm() { sq_close(v); }
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    // Compiles and runs `src` with the root table as `this`; returns what it
    // printed, or "error: <message>".
    std::string Run(const std::string& src) {
        g_printed.clear();
        // The height before compiling is kept so that whatever the compile and the call leave
        // behind can be dropped in one step at the end.
        SQInteger top = sq_gettop(v);
        std::string result;
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "state", SQFalse))) {
            result = "error: " + LastError(v);
        } else {
            sq_pushroottable(v);
            // Text printed before a failure is dropped: an error result holds only the message. A
            // script that suspends counts as a success and returns what it has printed so far.
            result = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)) ? g_printed : "error: " + LastError(v);
        }
        // A suspended VM keeps the frame and registers it will resume on this stack, so cutting it
        // back would destroy what sq_wakeupvm needs. Otherwise the closure that sq_call leaves is
        // removed here.
        if (sq_getvmstate(v) != SQ_VMSTATE_SUSPENDED) sq_settop(v, top);
        return result;
    }
    SQObjectPtr Root() const { return v->_roottable; }
};

// ---------------------------------------------------------------------------
// Plain data: every counted object becomes a numbered node; values name
// nodes by number. Classes and native functions are kept by the root-table
// name they stand under, as a saved state keeps them.

struct Val {
    // Unresolved marks a class or native function that has no name in the root table. Loader skips
    // a table slot that holds one; in other places Get turns it into null. Bool has no field of
    // its own and uses `integer` as 0 or 1, while Node uses `node` as an index into
    // Snapshot::nodes.
    enum class Kind { Null, Integer, Float, Bool, Node, Unresolved };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    float real = 0.0f;
    size_t node = 0;
};

// Saver::Frame fills this by position, not by name, so the order of the members here must match
// its initializer list. The numbers sit next to each other with the same type, so a swapped pair
// would compile without an error.
struct PlainFrame {
    Val closure, generator;
    int64_t ip, stackbase, prevtop, prevbase, target, vargsbase, vargs, etraps, ncalls;
    bool root;
};

// One struct serves all object kinds, and `type` decides which members mean something. Some are
// shared: `text` also holds the class name of an instance, and `proto` holds a prototype for a
// closure but the closure itself for a generator.
struct Node {
    SQObjectType type = OT_NULL;
    std::string text;  // string contents; root-table name of a class or native function
    bool isroot = false;
    std::vector<std::pair<Val, Val>> slots;  // table slots; instance fields (key = name)
    Val delegate, proto, env, target;
    std::vector<Val> items;  // array elements
    std::vector<Val> outers, defaults;
    // Function prototype.
    sqimpl::ProtoShape shape;
    Val sourcename, name;
    std::vector<sqimpl::Instruction> instructions;
    std::vector<Val> literals, parameters, functions;
    struct Outer { uint32_t type; Val src, name; };
    std::vector<Outer> outervalues;
    struct Local { Val name; uint32_t start_op, end_op, pos; };
    std::vector<Local> localvarinfos;
    std::vector<sqimpl::LineInfo> lineinfos;
    std::vector<int32_t> defaultparams;
    int32_t stacksize = 0;
    bool bgenerator = false, varparams = false;
    // Thread or generator.
    std::vector<Val> stack, vargsstack;
    int64_t top = 0, stackbase = 0, suspended_target = -1, suspended_top = 0, nnativecalls = 0;
    bool suspended = false, suspended_root = false;
    Val temp;
    // A thread has one entry for each active call. A generator gets exactly one, also when it is
    // dead, and Loader reads it as frames[0] without a size check.
    std::vector<PlainFrame> frames;
    std::vector<sqimpl::TrapState> etraps;
    sqimpl::GeneratorState::Status genstatus = sqimpl::GeneratorState::Status::Dead;
};

// Holds numbers, strings and copied structs but no counted VM object, so it may outlive the VM it
// was read from and be loaded into several others.
struct Snapshot {
    std::vector<Node> nodes;
    Val root;
    Val mainthread;
};

class Saver {
public:
    // Maps the address of each class and native function in the root table to its slot name. Such
    // objects are not taken apart: a snapshot stores only the name, and Loader looks it up in the
    // new VM. If one object stands under two names, emplace keeps the first one listed.
    explicit Saver(const SQObjectPtr& root) : m_root(root) {
        std::vector<sqimpl::Slot> slots;
        sqimpl::ReadSlots(_table(root), slots);
        for (const auto& s : slots) {
            if ((sqtype(s.value) == OT_CLASS || sqtype(s.value) == OT_NATIVECLOSURE) && sqtype(s.key) == OT_STRING)
                m_names.emplace(_refcounted(s.value), _string(s.key)->_val);
        }
    }

    // Works through a list instead of recursing, so a long chain of objects does not use up the
    // native stack. Fill may queue more objects while the loop runs, and the loop ends when no
    // object is left that has a number but no contents.
    Snapshot Save(const SQObjectPtr& mainthread) {
        Snapshot snap;
        // The root is the first object to be numbered, so it is node 0. Loader does not rely on
        // that and looks at Node::isroot.
        snap.root = Ref(m_root);
        if (sqtype(mainthread) != OT_NULL) snap.mainthread = Ref(mainthread);
        while (!m_work.empty()) {
            // The entry is copied before pop_back, so `obj` still holds a reference to the object
            // while Fill reads it.
            auto [index, obj] = m_work.back();
            m_work.pop_back();
            Fill(index, obj);
        }
        // The nodes are moved out while m_index keeps their numbers, so a Saver is good for one
        // Save. SaveRoot makes a new one each time.
        snap.nodes = std::move(m_nodes);
        return snap;
    }

private:
    // Turns a value into plain data. Simple values are copied; a counted object gets a node number
    // at once and its contents later. Giving out the number first is what lets Fill refer to
    // objects that have not been read yet.
    Val Ref(const SQObject& o) {
        Val v;
        switch (sqtype(o)) {
        case OT_NULL: return v;
        case OT_INTEGER: v.kind = Val::Kind::Integer; v.integer = _integer(o); return v;
        case OT_FLOAT: v.kind = Val::Kind::Float; v.real = _float(o); return v;
        case OT_BOOL: v.kind = Val::Kind::Bool; v.integer = _integer(o); return v;
        default: break;
        }
        // Kinds that are neither simple values nor counted objects, such as user pointers, are
        // stored as null.
        if (!sqrefcounted(o)) return v;
        // An object met before gives back its old number, which keeps identity. In kSetup, `[p, q,
        // p]` becomes items that name nodes P, Q and P, so pts[0] == pts[2] still holds after
        // loading.
        auto found = m_index.find(_refcounted(o));
        if (found != m_index.end()) {
            v.kind = Val::Kind::Node;
            v.node = found->second;
            return v;
        }
        // Must come before a node is made: Fill fetches the name of a class or native function
        // with at(), which would throw for one that has no name.
        if ((sqtype(o) == OT_CLASS || sqtype(o) == OT_NATIVECLOSURE) && !m_names.count(_refcounted(o))) {
            v.kind = Val::Kind::Unresolved;
            return v;
        }
        v.kind = Val::Kind::Node;
        v.node = m_nodes.size();
        // The number is recorded before the contents are read, and this ends cycles. With
        // data.self = data, filling the table asks for the table again and finds the number
        // already there.
        m_index.emplace(_refcounted(o), v.node);
        m_nodes.emplace_back();
        m_nodes.back().type = sqtype(o);
        // The SQObjectPtr keeps the object alive while it waits in the list. Its address is the
        // key in m_index, so it must not be freed and used again for another object in the
        // meantime.
        m_work.emplace_back(v.node, SQObjectPtr(o));
        return v;
    }

    std::vector<Val> Refs(const std::vector<SQObjectPtr>& list) {
        std::vector<Val> r;
        for (const auto& o : list) r.push_back(Ref(o));
        return r;
    }

    PlainFrame Frame(const sqimpl::FrameState& f) {
        return {Ref(f.closure), Ref(f.generator), f.ip, f.stackbase, f.prevtop, f.prevbase, f.target,
                f.vargsbase, f.vargs, f.etraps, f.ncalls, f.root};
    }

    void Fill(size_t index, const SQObjectPtr& o) {
        // Built as a local and stored at the end. The Ref calls below can append to m_nodes and
        // make the vector move its elements, so a reference to m_nodes[index] held across them
        // would dangle.
        Node n;
        n.type = sqtype(o);
        std::string error;
        switch (sqtype(o)) {
        case OT_STRING: n.text = _string(o)->_val; break;
        case OT_CLASS:
        case OT_NATIVECLOSURE: n.text = m_names.at(_refcounted(o)); break;
        case OT_TABLE: {
            // Compared by address, so only the root table itself is marked and not a table with
            // equal contents.
            n.isroot = _table(o) == _table(m_root);
            std::vector<sqimpl::Slot> slots;
            sqimpl::ReadSlots(_table(o), slots);
            for (const auto& s : slots) n.slots.emplace_back(Ref(s.key), Ref(s.value));
            n.delegate = Ref(sqimpl::GetDelegate(o));
            break;
        }
        case OT_ARRAY: n.items = Refs(_array(o)->_values); break;
        // The target is passed to Ref like any other object, so something reached only through a
        // weak reference gets a node of its own as well.
        case OT_WEAKREF: n.target = Ref(sqimpl::WeakRefTarget(_weakref(o))); break;
        case OT_CLOSURE: {
            sqimpl::ClosureContent c;
            sqimpl::ReadClosure(_closure(o), c);
            // The prototype is a node of its own, so closures made from the same function keep
            // sharing one prototype after loading, and its instructions are stored once.
            n.proto = Ref(sqimpl::ClosureProto(_closure(o)));
            n.env = Ref(c.env);
            n.outers = Refs(c.outervalues);
            n.defaults = Refs(c.defaultparams);
            break;
        }
        case OT_FUNCPROTO: {
            sqimpl::ProtoContent p;
            sqimpl::ReadProto(_funcproto(o), p);
            n.shape = sqimpl::GetProtoShape(_funcproto(o));
            n.sourcename = Ref(p.sourcename);
            n.name = Ref(p.name);
            n.instructions = p.instructions;
            n.literals = Refs(p.literals);
            n.parameters = Refs(p.parameters);
            n.functions = Refs(p.functions);
            for (const auto& ov : p.outervalues) n.outervalues.push_back({ov.type, Ref(ov.src), Ref(ov.name)});
            for (const auto& lv : p.localvarinfos)
                n.localvarinfos.push_back({Ref(lv.name), lv.start_op, lv.end_op, lv.pos});
            n.lineinfos = p.lineinfos;
            n.defaultparams = p.defaultparams;
            n.stacksize = p.stacksize;
            n.bgenerator = p.bgenerator;
            n.varparams = p.varparams;
            break;
        }
        case OT_INSTANCE: {
            // An instance whose class has no root name gets an empty text. Loader then finds no
            // class for it, leaves the object null, and everything that referred to the instance
            // gets null.
            n.text = m_names.count(_instance(o)->_class) ? m_names.at(_instance(o)->_class) : "";
            std::vector<sqimpl::Slot> members;
            sqimpl::ReadInstanceMembers(_instance(o), members);
            for (const auto& m : members) {
                if (sqtype(m.value) == OT_CLOSURE) continue;  // methods come from the class
                n.slots.emplace_back(Ref(m.key), Ref(m.value));
            }
            break;
        }
        case OT_THREAD: {
            sqimpl::ThreadState t;
            // ReadThread refuses a thread that is running. The test is then marked as failed, but
            // Save goes on with whatever `t` holds.
            EXPECT_TRUE(sqimpl::ReadThread(_thread(o), t, error)) << error;
            n.stack = Refs(t.stack);
            n.top = t.top;
            n.stackbase = t.stackbase;
            n.suspended = t.suspended;
            n.suspended_root = t.suspended_root;
            n.suspended_target = t.suspended_target;
            n.suspended_top = t.suspended_top;
            n.nnativecalls = t.nnativecalls;
            n.temp = Ref(t.temp);
            n.vargsstack = Refs(t.vargsstack);
            for (const auto& f : t.frames) n.frames.push_back(Frame(f));
            n.etraps = t.etraps;
            break;
        }
        case OT_GENERATOR: {
            sqimpl::GeneratorState g;
            sqimpl::ReadGenerator(_generator(o), g);
            n.genstatus = g.status;
            // This is the generator's closure, not a bare prototype, which is why Loader makes
            // generators one pass after closures.
            n.proto = Ref(g.closure);
            n.stack = Refs(g.stack);
            n.vargsstack = Refs(g.vargsstack);
            n.frames.push_back(Frame(g.frame));
            n.etraps = g.etraps;
            break;
        }
        // Other counted kinds, user data for example, fail the test here. The node is still stored
        // with its type, so the numbers of the other nodes stay right.
        default: ADD_FAILURE() << "unexpected object kind " << GetTypeName(o); break;
        }
        // Indexed afresh, because m_nodes may have grown since this call began.
        m_nodes[index] = std::move(n);
    }

    SQObjectPtr m_root;
    std::map<SQRefCounted*, std::string> m_names;
    std::map<SQRefCounted*, size_t> m_index;
    std::vector<Node> m_nodes;
    std::vector<std::pair<size_t, SQObjectPtr>> m_work;
};

// Rebuilds a snapshot in a VM whose root table already holds the classes and
// native functions by name: every object is made empty first, then filled.
class Loader {
public:
    // Keeps a reference to the snapshot, so the snapshot must outlive the Loader. One object slot
    // is reserved for each node, and a slot is null until its pass has run.
    Loader(HSQUIRRELVM v, const Snapshot& snap) : m_v(v), m_snap(snap), m_objs(snap.nodes.size()) {}

    // Returns false at the first failure with the reason in `error`; the VM may then hold part of
    // the saved state. The classes and native functions that the snapshot names must already stand
    // in the root table.
    bool Load(std::string& error) {
        SQSharedState* ss = m_v->_sharedstate;
        // Creation, in the order each kind's dependencies need.
        for (int pass = 0; pass < 4; pass++) {
            for (size_t i = 0; i < m_snap.nodes.size(); i++) {
                const Node& n = m_snap.nodes[i];
                SQObjectPtr& o = m_objs[i];
                switch (n.type) {
                case OT_STRING: if (pass == 0) o = SQObjectPtr(ss->NewString(n.text)); break;
                case OT_TABLE:
                    // The saved root is mapped onto the root table this VM already has, so
                    // references to the root lead to the live table and the slots it has stay
                    // unless a saved one replaces them.
                    if (pass == 0) o = n.isroot ? m_v->_roottable : SQObjectPtr(new SQTable(ss, 0));
                    break;
                case OT_ARRAY: if (pass == 0) o = SQObjectPtr(new SQArray(ss, 0)); break;
                case OT_CLASS:
                case OT_NATIVECLOSURE:
                    // Get writes the VM's own class or function straight into the node's slot, so
                    // saved instances and values refer to the running program's objects. Names are
                    // looked up before any saved slot is written into the root table.
                    if (pass == 0 && !_table(m_v->_roottable)->Get(SQObjectPtr(ss->NewString(n.text)), o)) {
                        error = "missing global " + n.text;
                        return false;
                    }
                    break;
                case OT_FUNCPROTO:
                    // A prototype gets its sizes from `shape` when it is made, and FillProto later
                    // refuses contents that do not fit them. The assignment inside the condition
                    // keeps the object, and null means NewProto has set `error`.
                    if (pass == 0 && sqtype(o = sqimpl::NewProto(n.shape, error)) == OT_NULL) return false;
                    break;
                case OT_THREAD:
                    if (pass == 0) o = sqimpl::NewThread(m_v, static_cast<int64_t>(n.stack.size()));
                    break;
                case OT_CLOSURE:
                    if (pass == 1 && sqtype(o = sqimpl::NewClosure(ss, Get(n.proto))) == OT_NULL) {
                        error = "closure without prototype";
                        return false;
                    }
                    break;
                case OT_GENERATOR: if (pass == 2) o = sqimpl::NewGenerator(ss, Get(n.proto)); break;
                case OT_INSTANCE: {
                    SQObjectPtr cls;
                    // A name that is missing or no longer stands for a class is not an error: the
                    // slot stays null and FillNode passes over it. The fields come later from the
                    // snapshot, so no constructor arguments are needed here.
                    if (pass == 2 && _table(m_v->_roottable)->Get(SQObjectPtr(ss->NewString(n.text)), cls) &&
                        sqtype(cls) == OT_CLASS)
                        o = SQObjectPtr(_class(cls)->CreateInstance());
                    break;
                }
                case OT_WEAKREF: if (pass == 3) o = sqimpl::MakeWeakRef(Get(n.target)); break;
                default: break;
                }
            }
        }
        // Contents: prototypes first, since frames are checked against them.
        for (bool protos : {true, false}) {
            // The first round fills only prototypes and the second everything else. The test
            // compares the node's kind with the round, so each node is filled in exactly one of
            // them.
            for (size_t i = 0; i < m_snap.nodes.size(); i++) {
                if ((m_snap.nodes[i].type == OT_FUNCPROTO) == protos && !FillNode(m_snap.nodes[i], m_objs[i], error))
                    return false;
            }
            // Runs only in the prototype round, after all of them are filled. Nodes are filled in
            // number order, so an outer function may get an inner one that is still empty, and its
            // depth cannot be judged at that moment.
            for (size_t i = 0; protos && i < m_snap.nodes.size(); i++) {
                if (m_snap.nodes[i].type == OT_FUNCPROTO && !sqimpl::CheckProtoNesting(_funcproto(m_objs[i]), error))
                    return false;
            }
        }
        return true;
    }

    // Turns plain data back into a VM value. A Node value yields the shared object itself, so two
    // references to one number become two references to one object. Null and Unresolved both come
    // back as null.
    SQObjectPtr Get(const Val& v) const {
        switch (v.kind) {
        case Val::Kind::Integer: return SQObjectPtr(static_cast<SQInteger>(v.integer));
        case Val::Kind::Float: return SQObjectPtr(static_cast<SQFloat>(v.real));
        // The comparison gives a C++ bool, so the bool constructor is chosen; passing v.integer
        // itself would make an integer.
        case Val::Kind::Bool: return SQObjectPtr(v.integer != 0);
        case Val::Kind::Node: return m_objs[v.node];
        default: return SQObjectPtr();
        }
    }

private:
    std::vector<SQObjectPtr> Gets(const std::vector<Val>& list) const {
        std::vector<SQObjectPtr> r;
        for (const auto& v : list) r.push_back(Get(v));
        return r;
    }

    sqimpl::FrameState Frame(const PlainFrame& f) const {
        sqimpl::FrameState r;
        r.closure = Get(f.closure);
        r.generator = Get(f.generator);
        r.ip = f.ip;
        r.stackbase = f.stackbase;
        r.prevtop = f.prevtop;
        r.prevbase = f.prevbase;
        r.target = f.target;
        r.vargsbase = f.vargsbase;
        r.vargs = f.vargs;
        r.etraps = f.etraps;
        r.ncalls = f.ncalls;
        r.root = f.root;
        return r;
    }

    // Puts the saved contents into an object made earlier. Strings, classes, native functions and
    // weak references were complete when they were made and end up in the default case.
    bool FillNode(const Node& n, const SQObjectPtr& o, std::string& error) {
        switch (n.type) {
        case OT_TABLE:
            for (const auto& [k, v] : n.slots) {
                // The running program's classes stay in the root table.
                if (n.isroot && sqtype(Get(v)) == OT_CLASS) continue;
                // Skipping the slot differs from writing null: in the root table, the value this
                // VM already has under that key stays.
                if (k.kind == Val::Kind::Unresolved || v.kind == Val::Kind::Unresolved) continue;
                // Functions in the root are replaced. kDefinitions has already made a `worker`
                // here, but the slot now gets the rebuilt closure, the same object that the frames
                // of the rebuilt thread refer to.
                sqimpl::RawSet(_table(o), Get(k), Get(v));
            }
            // The root table keeps whatever delegate its own VM gave it; other tables get the
            // saved one, or null.
            if (!n.isroot) sqimpl::SetDelegate(o, Get(n.delegate));
            return true;
        case OT_ARRAY: _array(o)->_values = Gets(n.items); return true;
        case OT_CLOSURE: {
            sqimpl::ClosureContent c;
            c.env = Get(n.env);
            c.outervalues = Gets(n.outers);
            c.defaultparams = Gets(n.defaults);
            sqimpl::FillClosure(_closure(o), c);
            return true;
        }
        case OT_FUNCPROTO: {
            sqimpl::ProtoContent p;
            p.sourcename = Get(n.sourcename);
            p.name = Get(n.name);
            p.instructions = n.instructions;
            p.literals = Gets(n.literals);
            p.parameters = Gets(n.parameters);
            p.functions = Gets(n.functions);
            for (const auto& ov : n.outervalues) p.outervalues.push_back({ov.type, Get(ov.src), Get(ov.name)});
            for (const auto& lv : n.localvarinfos)
                p.localvarinfos.push_back({Get(lv.name), lv.start_op, lv.end_op, lv.pos});
            p.lineinfos = n.lineinfos;
            p.defaultparams = n.defaultparams;
            p.stacksize = n.stacksize;
            p.bgenerator = n.bgenerator;
            p.varparams = n.varparams;
            return sqimpl::FillProto(_funcproto(o), p, error);
        }
        case OT_INSTANCE:
            // The class was not found in pass 2, so there is no instance to fill. The saved fields
            // are dropped and loading goes on.
            if (sqtype(o) != OT_INSTANCE) return true;
            // The result of SetField is ignored on purpose of matching by name: a saved field that
            // the present class does not have is left out, and a field the snapshot does not
            // mention keeps its value from the class.
            for (const auto& [k, v] : n.slots) sqimpl::SetField(_instance(o), Get(k), Get(v));
            return true;
        case OT_THREAD: {
            sqimpl::ThreadState t;
            t.stack = Gets(n.stack);
            t.top = n.top;
            t.stackbase = n.stackbase;
            t.suspended = n.suspended;
            t.suspended_root = n.suspended_root;
            t.suspended_target = n.suspended_target;
            t.suspended_top = n.suspended_top;
            t.nnativecalls = n.nnativecalls;
            t.temp = Get(n.temp);
            t.vargsstack = Gets(n.vargsstack);
            for (const auto& f : n.frames) t.frames.push_back(Frame(f));
            t.etraps = n.etraps;
            // RestoreThread checks the frames against their functions, so the prototypes these
            // frames run must be filled by now. A refusal stops the whole load.
            return sqimpl::RestoreThread(_thread(o), t, error);
        }
        case OT_GENERATOR: {
            // NewGenerator returns null when it is given something that is not a closure, as the
            // last test shows with a number.
            if (sqtype(o) != OT_GENERATOR) return true;
            sqimpl::GeneratorState g;
            g.status = n.genstatus;
            g.closure = Get(n.proto);
            g.stack = Gets(n.stack);
            g.vargsstack = Gets(n.vargsstack);
            g.frame = Frame(n.frames[0]);
            g.etraps = n.etraps;
            return sqimpl::RestoreGenerator(_generator(o), g, error);
        }
        default: return true;
        }
    }

    HSQUIRRELVM m_v;
    // A reference, not a copy: Get and Load read the caller's Snapshot.
    const Snapshot& m_snap;
    std::vector<SQObjectPtr> m_objs;
};

// ---------------------------------------------------------------------------

const char* const kDefinitions = R"(
class Point {
    x = 0; y = 0; tag = "pt";
    constructor(a, b) { x = a; y = b; }
    function sum() { return x + y; }
}
function worker(n) {
    local total = 0;
    for (local i = 0; i < n; i++) {
        total += i;
        local got = null;
        try {
            got = suspend("tick " + i);
            if (got == "bad") throw "bad input";
        } catch (e) {
            got = "caught " + e;
        }
        print("worker got " + got + " total " + total + "\n");
    }
    return "done " + total;
}
function inner() {
    local i = 0;
    while (true) {
        local w = suspend("in gen " + i);
        yield w + i;
        i++;
    }
}
function outer() {
    local g = inner();
    local a = resume g;
    print("a " + a + "\n");
    local b = resume g;
    print("b " + b + "\n");
    return "fin";
}
function counter(start, step, ...) {
    local k = start + vargc;
    while (true) { yield k; k += step; }
}
)";

// Leaves each kind of state half done. `th` waits at "tick 0" inside its try block, and `th2`
// waits at "in gen 0" inside a generator it is running. counter(3, 4, "extra") starts at 3 + 1
// variable argument, so g0 is 4. `data` refers to itself and holds a weak reference to its own
// list.
const char* const kSetup = R"(
::th <- newthread(worker);
::first <- th.call(3);
::th2 <- newthread(outer);
::s0 <- th2.call();
::gen <- counter(3, 4, "extra");
::g0 <- resume gen;
local base = 10;
::adder <- function(x, y = 5) : (base) { return base + x + y; };
::data <- delegate { extra = 1 } : { list = [1, 2.5, "s", null, true], self = null, n = -7 };
data.self = data;
data.weak <- data.list.weakref();
::p <- Point(3, 4);
p.tag = "moved";
::q <- Point(1, 1);
::pts <- [p, q, p];
)";

// Uses everything kSetup left. The worker is woken with a, b and c and its total goes 0, 1, 3, so
// it ends with "done 3". The generator goes on with 8 and 12, and adder(1) is 10 + 1 + 5 = 16
// while adder(1, 2) is 13. After the append, data.weak.len() is 6, which shows that the weak
// reference leads to the same list.
const char* const kFinish = R"(
print(first + " " + g0 + " " + s0 + "\n");
print(th2.wakeup("x") + "\n");
print(th2.wakeup("y") + " " + th2.getstatus() + "\n");
print(th.wakeup("a") + "\n");
print(th.wakeup("b") + "\n");
print(th.wakeup("c") + " " + th.getstatus() + "\n");
print((resume gen) + " " + (resume gen) + "\n");
print(adder(1) + " " + adder(1, 2) + "\n");
print(data.list.len() + " " + (data.self == data) + " " + typeof data.weak + " " + (data.weak == data.list) + " "
      + data.extra + " " + data.n + "\n");
print(p.sum() + " " + (p instanceof Point) + " " + p.tag + " " + (pts[0] == pts[2]) + " " + pts[1].sum() + "\n");
data.list.append(9);
print(data.weak.len() + "\n");
)";

// Without a second argument only what the root table reaches is saved, and Snapshot::mainthread
// stays null.
Snapshot SaveRoot(Vm& vm, const SQObjectPtr& mainthread = SQObjectPtr()) {
    return Saver(vm.Root()).Save(mainthread);
}

// Three generations run the same finish script: one without a break, one loaded from a snapshot,
// and one loaded from a snapshot of the loaded VM. A loss that shows only on the second save is
// caught by the last one.
TEST(ScriptState, RestoredStateResumesLikeAnUninterruptedRun) {
    Vm straight;
    ASSERT_EQ(straight.Run(kDefinitions), "");
    ASSERT_EQ(straight.Run(kSetup), "");
    std::string expected = straight.Run(kFinish);
    // rfind with position 0 looks only at the start of the text, so a script that prints the word
    // "error" further on would not trip this check.
    ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
    // The second thread suspended inside a generator that it runs.
    ASSERT_NE(expected.find("a x0\nin gen 1\nb y1\nfin idle\n"), std::string::npos) << expected;

    Snapshot snap;
    {
        Vm saved;
        ASSERT_EQ(saved.Run(kDefinitions), "");
        ASSERT_EQ(saved.Run(kSetup), "");
        snap = SaveRoot(saved);
    }  // nothing of the first VM is left

    Vm restored;
    // The definitions come first because the snapshot holds classes only by name; without them
    // Load stops with "missing global Point".
    ASSERT_EQ(restored.Run(kDefinitions), "");
    std::string error;
    ASSERT_TRUE(Loader(restored.v, snap).Load(error)) << error;
    // What was rebuilt reads out again like the original: a second
    // generation restores the same way.
    Snapshot again = SaveRoot(restored);
    EXPECT_EQ(restored.Run(kFinish), expected);

    Vm second;
    ASSERT_EQ(second.Run(kDefinitions), "");
    ASSERT_TRUE(Loader(second.v, again).Load(error)) << error;
    EXPECT_EQ(second.Run(kFinish), expected);
}

// After wakeup("bad") the worker throws, catches it and prints "worker got caught bad input total
// 0", then suspends at "tick 1". After wakeup("b") it prints total 1 and returns "tick 2".
TEST(ScriptState, RestoredThreadHandsItsTrapsAnError) {
    // The thread was suspended inside a try block: an error thrown into it
    // after restoring lands in its own catch.
    const char* finish = R"(
        print(th.wakeup("bad") + "\n");
        print(th.wakeup("b") + "\n");
    )";
    Vm saved;
    ASSERT_EQ(saved.Run(kDefinitions), "");
    ASSERT_EQ(saved.Run(kSetup), "");
    Snapshot snap = SaveRoot(saved);
    // The snapshot was taken one line earlier and is plain data, so the saved VM can go on and
    // supply the expected text without changing it.
    std::string expected = saved.Run(finish);
    ASSERT_NE(expected.find("worker got caught bad input"), std::string::npos) << expected;

    Vm restored;
    ASSERT_EQ(restored.Run(kDefinitions), "");
    std::string error;
    ASSERT_TRUE(Loader(restored.v, snap).Load(error)) << error;
    EXPECT_EQ(restored.Run(finish), expected);
}

// Here the top-level script itself is suspended, so its locals and its foreach position live in
// the main VM's stack and not in anything the root table reaches.
TEST(ScriptState, SuspendedMainVmResumesInAFreshVm) {
    const char* script = R"(
        local greeting = "hello";
        local sum = 0;
        foreach (i, v in [1, 2, 3]) {
            sum += v;
            local w = suspend(i);
            print(greeting + " " + i + " woke with " + w + " sum " + sum + "\n");
        }
        print("end\n");
    )";
    // Runs the script until its first suspension; returns the wakeup outputs.
    auto resumeAll = [](Vm& vm) {
        std::string out;
        // The script suspends three times and is woken with 100, 101 and 102, giving the sums 1, 3
        // and 6. The limit of 5 ends the loop even if the VM never leaves the suspended state.
        for (int i = 0; i < 5 && sq_getvmstate(vm.v) == SQ_VMSTATE_SUSPENDED; i++) {
            g_printed.clear();
            // The pushed integer is the value wakeup hands in, so it becomes the result of the
            // script's suspend call. The first SQTrue below says that such a value is on the
            // stack.
            sq_pushinteger(vm.v, 100 + i);
            EXPECT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(vm.v, SQTrue, SQFalse, SQFalse))) << LastError(vm.v);
            out += g_printed;
        }
        return out;
    };
    Vm straight;
    ASSERT_EQ(straight.Run(script), "");
    ASSERT_EQ(sq_getvmstate(straight.v), SQ_VMSTATE_SUSPENDED);
    std::string expected = resumeAll(straight);
    ASSERT_NE(expected.find("end"), std::string::npos);

    Vm saved;
    ASSERT_EQ(saved.Run(script), "");
    // The main VM is itself a counted thread object, so it can be handed to the Saver like any
    // other thread and gets a node of its own.
    Snapshot snap = SaveRoot(saved, SQObjectPtr(saved.v));

    Vm restored;
    std::string error;
    // Kept as a named object because its Get is needed after Load. It is declared after
    // `restored`, so the objects it holds are released before that VM closes.
    Loader loader(restored.v, snap);
    ASSERT_TRUE(loader.Load(error)) << error;
    // The saved main VM was rebuilt as a thread; its state moves into the
    // fresh VM's own root VM.
    sqimpl::ThreadState state;
    // Read out of the rebuilt thread instead of the snapshot, so this ThreadState holds live
    // objects of the new VM, as RestoreThread needs.
    ASSERT_TRUE(sqimpl::ReadThread(_thread(loader.Get(snap.mainthread)), state, error)) << error;
    ASSERT_TRUE(sqimpl::RestoreThread(restored.v, state, error)) << error;
    ASSERT_EQ(sq_getvmstate(restored.v), SQ_VMSTATE_SUSPENDED);
    EXPECT_EQ(resumeAll(restored), expected);
}

// Looks only in the root table and gives null when the name is missing, so a misspelt name shows
// up as a failed type check or a null object.
SQObjectPtr Global(Vm& vm, const char* name) {
    SQObjectPtr out;
    _table(vm.Root())->Get(SQObjectPtr(vm.v->_sharedstate->NewString(name)), out);
    return out;
}

// The script mixes integer, string and float keys and deletes some, so the table has gaps and its
// order is not the order of insertion. The loop makes 40 slots, deletes 6 (0, 7, 14, 21, 28 and
// 35) and two more are added, which leaves 36.
TEST(ScriptState, SlotsComeInForeachOrderWithWeakReferencesKept) {
    Vm vm;
    std::string printed = vm.Run(R"(
        class Cls { a = 1; function m() { return 0; } b = "x"; function n() { return 1; } }
        ::t <- {};
        for (local i = 0; i < 40; i++) t[i % 3 == 0 ? i : "k" + i] <- i;
        for (local i = 0; i < 40; i += 7) delete t[i % 3 == 0 ? i : "k" + i];
        t[2.5] <- "f";
        ::keep <- [];
        t.w <- keep.weakref();
        foreach (k, v in t) print(k + ",");
        print("|");
        foreach (k, v in Cls) print(k + ",");
    )");
    std::string listed;
    std::vector<sqimpl::Slot> slots;
    sqimpl::ReadSlots(_table(Global(vm, "t")), slots);
    EXPECT_EQ(slots.size(), static_cast<size_t>(_table(Global(vm, "t"))->CountUsed()));
    // Without this flag the test would pass even if the slot "w" were missing from the list, since
    // the checks inside the loop would just not run.
    bool sawweak = false;
    for (const auto& s : slots) {
        listed += ObjToString(s.key) + ",";
        if (sqtype(s.key) == OT_STRING && _string(s.key)->_val == "w") {
            // The raw slot has to show the weak reference itself. If it were resolved to the array
            // here, a saved state would turn it into a strong reference.
            ASSERT_EQ(sqtype(s.value), OT_WEAKREF);
            EXPECT_EQ(_array(sqimpl::WeakRefTarget(_weakref(s.value))), _array(Global(vm, "keep")));
            sawweak = true;
        }
    }
    EXPECT_TRUE(sawweak);
    listed += "|";
    // `slots` is used again: the comparison holds only if the call replaces the table's slots with
    // the class members.
    sqimpl::ReadClassMembers(_class(Global(vm, "Cls")), slots);
    for (const auto& s : slots) listed += ObjToString(s.key) + ",";
    EXPECT_EQ(listed, printed);
}

// Compiles `src` to a closure pushed nowhere: the closure value itself.
SQObjectPtr CompileClosure(Vm& vm, const std::string& src) {
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, src.data(), static_cast<SQInteger>(src.size()), "proto", SQFalse)));
    // The copy is taken before the pop, so the closure keeps a reference when the stack lets go of
    // it.
    SQObjectPtr c = vm.v->Top();
    vm.v->Pop();
    return c;
}

// Runs a closure with the root table as `this` and returns its output in the same form as Vm::Run.
// The closure stays on the stack after sq_call and is popped here, whether the call worked or not.
std::string CallClosure(Vm& vm, const SQObjectPtr& c) {
    g_printed.clear();
    vm.v->Push(c);
    sq_pushroottable(vm.v);
    std::string r = SQ_SUCCEEDED(sq_call(vm.v, 1, SQFalse, SQFalse)) ? g_printed : "error: " + LastError(vm.v);
    sq_pop(vm.v, 1);
    return r;
}

// Covers nested functions, a default parameter and a free variable. With scale 3, g(2) is 6.5 and
// g(6.5) is 20, so twice(g) gives 20; twice(g, 1) goes through 3.5 to 11.
const char* const kProtoScript = R"(
    local scale = 3;
    function twice(f, x = 2) { return f(f(x)); }
    local g = function(v) : (scale) { return v * scale + 0.5; };
    print(twice(g) + " " + twice(g, 1) + " " + "lit\x00eral".len() + "\n");
)";

// ReadProtoData gives data without VM objects, which is why it can be built in a second VM while
// the first still exists. The two are compared as text, as bytes and by what they print.
TEST(ScriptStatePrototypes, PlainDataRoundTripKeepsEveryInstruction) {
    Vm vm;
    SQObjectPtr original = CompileClosure(vm, kProtoScript);
    sqimpl::ProtoData data;
    sqimpl::ReadProtoData(_funcproto(sqimpl::ClosureProto(_closure(original))), data);
    ASSERT_FALSE(data.functions.empty());

    Vm fresh;
    std::string error;
    SQObjectPtr proto = sqimpl::BuildProtoFromData(fresh.v->_sharedstate, data, error);
    ASSERT_EQ(sqtype(proto), OT_FUNCPROTO) << error;
    sqimpl::ProtoData again;
    sqimpl::ReadProtoData(_funcproto(proto), again);
    EXPECT_EQ(sqimpl::Disassemble(again), sqimpl::Disassemble(data));
    ASSERT_EQ(again.instructions.size(), data.instructions.size());
    for (size_t i = 0; i < data.instructions.size(); i++) {
        // Compared byte for byte as well, so a difference that the disassembly would not show
        // still fails.
        EXPECT_EQ(memcmp(&again.instructions[i], &data.instructions[i], sizeof(sqimpl::Instruction)), 0) << i;
    }
    // Both calls share g_printed, but each returns its own copy, so it does not matter which side
    // is evaluated first.
    EXPECT_EQ(CallClosure(fresh, sqimpl::NewClosure(fresh.v->_sharedstate, proto)), CallClosure(vm, original));
}

// A function from plain data may return from inside its `try`, with its
// trap still pushed: the return drops the trap, so an error its caller
// raises next goes to the caller's own handler.
TEST(ScriptStatePrototypes, ReturnInsideATryDropsTheTrap) {
    Vm vm;
    SQObjectPtr closure = CompileClosure(vm,
        "function f(x) { try { return x + 1 } catch (e) { return -1 } }\n"
        "function g() { local s = \"\"; try { s += f(0); f(1); throw \"outer\" } catch (e) { s += \" \" + e } return s }\n"
        "print(g())\n");
    sqimpl::ProtoData data;
    sqimpl::ReadProtoData(_funcproto(sqimpl::ClosureProto(_closure(closure))), data);
    // The unchanged function sets the expected text: f(0) gives 1, the result of f(1) is dropped,
    // and the throw adds " outer".
    ASSERT_EQ(CallClosure(vm, closure), "1 outer");
    // f's POPTRAP before its RETURN becomes a LINE, which does nothing here.
    bool patched = false;
    for (auto& fn : data.functions) {
        if (fn->name.string != "f") continue;
        // Written as i + 1 < size because the body looks at the next instruction too; this also
        // holds for an empty list, where size - 1 would wrap around.
        for (size_t i = 0; i + 1 < fn->instructions.size(); i++) {
            if (fn->instructions[i].op == sqimpl::OP_POPTRAP && fn->instructions[i + 1].op == sqimpl::OP_RETURN) {
                // Overwritten in place, not erased, so the other instructions keep their positions
                // and jumps and trap targets still fit.
                fn->instructions[i] = {0, sqimpl::OP_LINE, 0, 0, 0};
                patched = true;
                break;
            }
        }
    }
    ASSERT_TRUE(patched);
    std::string error;
    SQObjectPtr proto = sqimpl::BuildProtoFromData(vm.v->_sharedstate, data, error);
    ASSERT_EQ(sqtype(proto), OT_FUNCPROTO) << error;
    EXPECT_EQ(CallClosure(vm, sqimpl::NewClosure(vm.v->_sharedstate, proto)), "1 outer");
    // f ran twice and returned from inside its try both times, so a trap left behind by either
    // call would still be here.
    EXPECT_TRUE(vm.v->_etraps.empty());
}

// Each case spoils a copy of sound contents in one way and expects FillProto to name the reason.
// The first case changes nothing, which shows that the refusals come from the damage and not from
// the setup.
TEST(ScriptStatePrototypes, FillingChecksShapeAndOperands) {
    Vm vm;
    SQObjectPtr closure = CompileClosure(vm, kProtoScript);
    SQFunctionProto* source = _funcproto(sqimpl::ClosureProto(_closure(closure)));
    sqimpl::ProtoContent good;
    sqimpl::ReadProto(source, good);
    ASSERT_GT(good.instructions.size(), 2u);

    struct Case {
        const char* name;
        std::function<void(sqimpl::ProtoContent&)> damage;
        const char* error;  // empty: filling succeeds
    };
    // Two kinds of check are covered. Contents whose counts differ from the shape are refused
    // before their meaning matters; contents of the right size are refused for operands out of
    // range, such as register 100000, literal 9999 or a jump of -50 from instruction 1.
    const Case cases[] = {
        {"unchanged", [](sqimpl::ProtoContent&) {}, ""},
        {"literal missing", [](sqimpl::ProtoContent& p) { p.literals.pop_back(); }, "function contents do not match its shape"},
        {"extra instruction", [](sqimpl::ProtoContent& p) { p.instructions.push_back({}); }, "function contents do not match its shape"},
        {"nested function is a string", [](sqimpl::ProtoContent& p) { p.functions[0] = p.literals[0]; },
         "nested function is not a function prototype"},
        {"register outside the frame",
         [](sqimpl::ProtoContent& p) { p.instructions[0] = {100000, sqimpl::OP_MOVE, 0, 0, 0}; },
         "invalid or corrupted function"},
        {"literal index outside the literals",
         [](sqimpl::ProtoContent& p) { p.instructions[0] = {9999, sqimpl::OP_LOAD, 0, 0, 0}; },
         "invalid or corrupted function"},
        {"jump before the start",
         [](sqimpl::ProtoContent& p) { p.instructions[1] = {-50, sqimpl::OP_JMP, 0, 0, 0}; },
         "invalid or corrupted function"},
        {"unknown opcode", [](sqimpl::ProtoContent& p) { p.instructions[0].op = 0xEE; }, "invalid or corrupted function"},
        {"frame smaller than its parameters", [](sqimpl::ProtoContent& p) { p.stacksize = 0; },
         "invalid or corrupted function"},
    };
    for (const Case& c : cases) {
        std::string error;
        // A new empty prototype for each case, with the sizes of the undamaged source, so an
        // earlier case cannot influence a later one.
        SQObjectPtr proto = sqimpl::NewProto(sqimpl::GetProtoShape(source), error);
        ASSERT_EQ(sqtype(proto), OT_FUNCPROTO) << error;
        sqimpl::ProtoContent content = good;
        c.damage(content);
        bool ok = sqimpl::FillProto(_funcproto(proto), content, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(CallClosure(vm, sqimpl::NewClosure(vm.v->_sharedstate, proto)), CallClosure(vm, closure));
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // A refused prototype stays empty and fails cleanly when called.
        sqimpl::ProtoContent after;
        sqimpl::ReadProto(_funcproto(proto), after);
        // The undamaged contents have a source name, so null here shows that nothing of the
        // refused contents was written.
        EXPECT_EQ(sqtype(after.sourcename), OT_NULL) << c.name;
        EXPECT_EQ(CallClosure(vm, sqimpl::NewClosure(vm.v->_sharedstate, proto)).rfind("error: ", 0), 0u) << c.name;
    }
}

TEST(ScriptStatePrototypes, NestingHasNoCyclesAndALimitedDepth) {
    Vm vm;
    SQSharedState* ss = vm.v->_sharedstate;
    sqimpl::ProtoShape shape;
    // The shape must agree with what `fill` supplies, one parameter and one nested function, or
    // FillProto would refuse the contents for their size instead of their nesting.
    shape.parameters = 1;
    shape.functions = 1;
    auto make = [&] {
        std::string error;
        SQObjectPtr p = sqimpl::NewProto(shape, error);
        EXPECT_EQ(sqtype(p), OT_FUNCPROTO) << error;
        return p;
    };
    auto fill = [&](const SQObjectPtr& p, const SQObjectPtr& nested, std::string& error) {
        sqimpl::ProtoContent c;
        c.parameters.push_back(SQObjectPtr(ss->NewString("this")));
        c.functions.push_back(nested);
        c.stacksize = 1;
        return sqimpl::FillProto(_funcproto(p), c, error);
    };
    std::string error;
    SQObjectPtr a = make(), b = make();
    EXPECT_FALSE(fill(a, a, error));
    EXPECT_EQ(error, "function contains itself");
    // Allowed, since b is still empty. The next call would then close the ring a, b, a, and it is
    // refused from b's side.
    ASSERT_TRUE(fill(a, b, error)) << error;
    EXPECT_FALSE(fill(b, a, error));
    EXPECT_EQ(error, "function contains itself");

    // A chain one deeper than allowed: filled innermost first, the fill that
    // makes it too deep fails; filled outermost first, only the check after
    // loading sees the whole chain.
    const size_t n = sqimpl::kMaxProtoNesting + 2;
    std::vector<SQObjectPtr> chain;
    for (size_t i = 0; i < n; i++) chain.push_back(make());
    bool allfilled = true;
    // The decrement in the condition makes the body see n - 2 down to 0, so each function receives
    // one that is already filled; the last of the chain stays empty. Once a fill fails, the &&
    // skips the rest, and `error` keeps its message.
    for (size_t i = n - 1; i-- > 0;) allfilled = allfilled && fill(chain[i], chain[i + 1], error);
    EXPECT_FALSE(allfilled);
    EXPECT_EQ(error, "functions nested too deeply");

    chain.clear();
    for (size_t i = 0; i < n; i++) chain.push_back(make());
    // Each nested function is still empty when it is put in, so no single fill can see how deep
    // the chain will get, and all of them succeed.
    for (size_t i = 0; i + 1 < n; i++) ASSERT_TRUE(fill(chain[i], chain[i + 1], error)) << error;
    EXPECT_FALSE(sqimpl::CheckProtoNesting(_funcproto(chain[0]), error));
    EXPECT_EQ(error, "functions nested too deeply");
    EXPECT_TRUE(sqimpl::CheckProtoNesting(_funcproto(chain[2]), error)) << error;
}

TEST(ScriptStatePrototypes, SizesAndPlainDataAreChecked) {
    Vm vm;
    std::string error;
    sqimpl::ProtoShape huge;
    // One above the limit, the smallest size that has to be refused.
    huge.literals = sqimpl::kMaxProtoListSize + 1;
    EXPECT_EQ(sqtype(sqimpl::NewProto(huge, error)), OT_NULL);
    EXPECT_EQ(error, "function prototype too large");

    SQObjectPtr closure = CompileClosure(vm, kProtoScript);
    sqimpl::ProtoData data;
    sqimpl::ReadProtoData(_funcproto(sqimpl::ClosureProto(_closure(closure))), data);
    // The damage is in a nested function, so this also shows that BuildProtoFromData checks inner
    // functions and gives up on the whole when one is bad.
    data.functions[0]->instructions[0] = {0, sqimpl::OP_LOADFREEVAR, 0, 0, 0};
    data.functions[0]->instructions[0].arg1 = 40;  // no such free variable
    // Cleared because it still holds the message of the failed NewProto above.
    error.clear();
    EXPECT_EQ(sqtype(sqimpl::BuildProtoFromData(vm.v->_sharedstate, data, error)), OT_NULL);
    EXPECT_EQ(error, "invalid or corrupted function");
}

// Checks the raw access that Loader builds on: which writes are refused, that equal keys share a
// slot, and that delegates cannot form a loop.
TEST(ScriptStateObjects, InstancesTablesAndDelegates) {
    Vm vm;
    ASSERT_EQ(vm.Run("class A { f = 1; function m() { return f; } }\n::a <- A()\n::t <- {}\n::u <- {}\n"), "");
    SQObjectPtr a = Global(vm, "a"), t = Global(vm, "t"), u = Global(vm, "u");
    SQSharedState* ss = vm.v->_sharedstate;
    SQObjectPtr f(ss->NewString("f")), m(ss->NewString("m")), nothing(ss->NewString("nothing"));
    EXPECT_EQ(_class(sqimpl::InstanceClass(_instance(a))), _class(Global(vm, "A")));
    EXPECT_TRUE(sqimpl::SetField(_instance(a), f, SQObjectPtr(SQInteger(5))));
    // A method belongs to the class and is shared by its instances, so it is refused like a name
    // the class does not have.
    EXPECT_FALSE(sqimpl::SetField(_instance(a), m, SQObjectPtr(SQInteger(5))));
    EXPECT_FALSE(sqimpl::SetField(_instance(a), nothing, SQObjectPtr(SQInteger(5))));
    SQObjectPtr out;
    ASSERT_TRUE(sqimpl::GetMember(_instance(a), m, out));
    EXPECT_EQ(sqtype(out), OT_CLOSURE);
    // The value was set from outside, and the method still reads it, so the script sees the same
    // field.
    EXPECT_EQ(vm.Run("print(a.m() + \"\\n\");"), "5\n");

    EXPECT_FALSE(sqimpl::RawSet(_table(t), SQObjectPtr(), SQObjectPtr(SQInteger(1))));
    EXPECT_TRUE(sqimpl::RawSet(_table(t), f, SQObjectPtr(SQInteger(1))));
    EXPECT_TRUE(sqimpl::RawSet(_table(t), f, SQObjectPtr(SQInteger(2))));
    EXPECT_EQ(_table(t)->CountUsed(), 1);
    // A NaN key is found by its bits, as the VM finds it: set again, it
    // replaces its value; a NaN of other bits is another key.
    const SQObjectPtr nan(SQFloat(std::nanf(""))), otherNan(SQFloat(-std::nanf("1")));
    EXPECT_TRUE(sqimpl::RawSet(_table(t), nan, SQObjectPtr(SQInteger(3))));
    EXPECT_TRUE(sqimpl::RawSet(_table(t), nan, SQObjectPtr(SQInteger(4))));
    EXPECT_TRUE(sqimpl::RawSet(_table(t), otherNan, SQObjectPtr(SQInteger(5))));
    // The slots are "f" and the two NaN keys; the second write with `nan` added none.
    EXPECT_EQ(_table(t)->CountUsed(), 3);
    SQObjectPtr found;
    ASSERT_TRUE(_table(t)->Get(nan, found));
    EXPECT_EQ(_integer(found), 4);
    _table(t)->Remove(nan);
    _table(t)->Remove(otherNan);
    EXPECT_TRUE(sqimpl::SetDelegate(t, u));
    // t already delegates to u, so this link would make a lookup of a missing key go round for
    // ever.
    EXPECT_FALSE(sqimpl::SetDelegate(u, t)) << "delegate loop";
    EXPECT_FALSE(sqimpl::SetDelegate(t, a)) << "an instance is no delegate";
    EXPECT_EQ(_table(sqimpl::GetDelegate(t)), _table(u));
    EXPECT_TRUE(sqimpl::SetDelegate(t, SQObjectPtr()));
    EXPECT_EQ(sqtype(sqimpl::GetDelegate(t)), OT_NULL);
}

// A node array a table is filled from must be one a table can have: every
// lookup ends, finds its key, and an insert that moves a key out of a main
// node or takes the free node keeps every chain whole. Each case is a small
// hand-made layout of integer keys (key k has main node k % 4, or k % 8 in 8
// nodes) that breaks one rule; the first is whole. A refused layout leaves
// the table empty and usable.
TEST(ScriptStateObjects, TableLayoutsNoTableCanHaveAreRefused) {
    Vm vm;
    SQSharedState* ss = vm.v->_sharedstate;
    struct Case {
        const char* name;
        std::vector<SQInteger> keys;
        // In order: node count, free node, the node of each slot, and the successor of each node,
        // with -1 for none. In the first case keys 1 and 5 both have main node 1 (5 % 4 = 1), so 5
        // sits in node 3 and successor 1 is 3. A lookup of 5 goes from node 1 to node 3.
        sqimpl::TableLayout layout;
        const char* error;  // empty: taken
    };
    const Case cases[] = {
        {"whole: 1 in its main node, 5 chained after it", {1, 5}, {4, 0, {1, 3}, {-1, 3, -1, -1}}, ""},
        {"a node count that is no power of two", {1}, {6, 0, {1}, {-1, -1, -1, -1, -1, -1}},
         "its node count is not a power of two of at least 4"},
        {"successors for fewer nodes than it has", {1}, {4, 0, {1}, {-1, -1, -1}},
         "its layout does not name a node for each slot and a successor for each node"},
        {"slots not in node order", {1, 5}, {4, 0, {3, 1}, {-1, 3, -1, -1}},
         "its slots are not in the order of their nodes"},
        {"a slot outside the nodes", {1}, {4, 0, {4}, {-1, -1, -1, -1}},
         "its slots are not in the order of their nodes"},
        {"a successor outside the nodes", {1}, {4, 0, {1}, {-1, 4, -1, -1}},
         "a node's successor lies outside the table"},
        {"a chain that loops", {1, 5}, {4, 0, {1, 3}, {-1, 3, -1, 1}}, "a chain of its nodes loops"},
        {"a free node that holds a key", {1, 5}, {4, 3, {1, 3}, {-1, 3, -1, -1}},
         "the node it names as free is not free"},
        {"a key its main node's chain does not reach", {1, 5}, {4, 0, {1, 3}, {-1, -1, -1, -1}},
         "a key is not in the chain of its main node"},
        {"a key twice in one chain", {1, 1}, {4, 0, {1, 3}, {-1, 3, -1, -1}}, "a key is in it twice"},
        // 5 sits in 2's main node, chained from 1, while 2 is chained from
        // it: moving 5 out for a new key of main node 2 would cut 2 off.
        {"a main node holding another chain's key", {1, 5, 2}, {4, 0, {1, 2, 3}, {-1, 2, 3, -1}},
         "a key's main node holds a key of another chain"},
        // The next colliding key would be chained to the free node, which
        // then names itself: 5 goes in and a lookup of 9 never ends.
        {"the free node chained after a key", {1}, {4, 3, {1}, {-1, 3, -1, -1}},
         "a node at or below the free node is another node's successor"},
        // Nodes 1 and 4 are successors the free-node search has yet to pass:
        // a new 4 is chained after 22 in node 4, its own main node, and is
        // lost when 22 moves out of it for 12.
        {"nodes the free-node search has yet to reach chained", {8, 22, 15},
         {8, 5, {0, 4, 7}, {-1, 4, -1, -1, -1, -1, 1, -1}},
         "a node at or below the free node is another node's successor"},
        // 5 follows 0 and 1: moving 16 out for a new key of main node 5
        // relinks 0 only, and 9 is lost to 1's chain.
        {"a node in two chains", {8, 1, 16, 9}, {8, 3, {0, 1, 5, 6}, {5, 5, -1, -1, -1, 6, -1, -1}},
         "a node is the successor of two nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQObjectPtr t(SQTable::Create(ss, 0));
        std::vector<sqimpl::Slot> slots;
        // The value is ten times the key, so a lookup that lands on the wrong slot gives a wrong
        // number: key 5 must give 50.
        for (SQInteger k : c.keys) slots.push_back({SQObjectPtr(k), SQObjectPtr(k * 10)});
        std::string error;
        EXPECT_EQ(sqimpl::FillTable(_table(t), slots, c.layout, error), !*c.error);
        EXPECT_EQ(error, c.error);
        if (*c.error) {
            EXPECT_EQ(_table(t)->CountUsed(), 0);
            // An insert is tried after the refusal, because a table can count zero slots and still
            // have broken nodes.
            EXPECT_TRUE(sqimpl::RawSet(_table(t), SQObjectPtr(SQInteger(9)), SQObjectPtr(SQInteger(90))));
            continue;
        }
        // Taken: each key at its node, found, and the layout read back as given.
        for (const sqimpl::Slot& slot : slots) {
            SQObjectPtr value;
            EXPECT_TRUE(_table(t)->Get(slot.key, value));
            EXPECT_EQ(_integer(value), _integer(slot.value));
        }
        sqimpl::TableLayout back;
        ASSERT_TRUE(sqimpl::ReadTableLayout(_table(t), back));
        EXPECT_EQ(back.capacity, c.layout.capacity);
        EXPECT_EQ(back.firstfree, c.layout.firstfree);
        EXPECT_EQ(back.nodes, c.layout.nodes);
        EXPECT_EQ(back.next, c.layout.next);
    }
    // A NaN key takes its node as any float does, and is found there.
    {
        SQObjectPtr from(SQTable::Create(ss, 0));
        const SQObjectPtr nan(SQFloat(std::nanf(""))), one(SQFloat(1.0f));
        ASSERT_TRUE(sqimpl::RawSet(_table(from), one, SQObjectPtr(SQInteger(10))));
        ASSERT_TRUE(sqimpl::RawSet(_table(from), nan, SQObjectPtr(SQInteger(20))));
        std::vector<sqimpl::Slot> slots;
        // The layout names a node for each slot by position, so slots and layout must be read from
        // the same table with no change in between.
        sqimpl::ReadSlots(_table(from), slots);
        sqimpl::TableLayout layout;
        ASSERT_TRUE(sqimpl::ReadTableLayout(_table(from), layout));
        SQObjectPtr t(SQTable::Create(ss, 0));
        std::string error;
        ASSERT_TRUE(sqimpl::FillTable(_table(t), slots, layout, error)) << error;
        EXPECT_EQ(_table(t)->CountUsed(), 2);
        SQObjectPtr value;
        ASSERT_TRUE(_table(t)->Get(nan, value));
        EXPECT_EQ(_integer(value), 20);
    }
    // A key placed by its address has no layout that holds in another VM.
    ASSERT_EQ(vm.Run("::byObject <- {};\n::byObject[::byObject] <- 1;"), "");
    // The table uses itself as a key, so where that key sits depends on an address.
    sqimpl::TableLayout layout;
    EXPECT_FALSE(sqimpl::ReadTableLayout(_table(Global(vm, "byObject")), layout));
}

// A thread suspended in `worker` with its state read out.
struct SuspendedWorker {
    // Declared first and so destroyed last: `thread` and `state` hold objects of this VM and must
    // let go of them before it closes.
    Vm vm;
    SQObjectPtr thread;
    sqimpl::ThreadState state;
    SuspendedWorker() {
        EXPECT_EQ(vm.Run(kDefinitions), "");
        // The thread stops at "tick 0", inside the try block of its first round, so its state has
        // a frame and an exception trap to damage.
        EXPECT_EQ(vm.Run("::th <- newthread(worker); th.call(2);"), "");
        thread = Global(vm, "th");
        std::string error;
        EXPECT_TRUE(sqimpl::ReadThread(_thread(thread), state, error)) << error;
    }
};

// A refusal is not without effect: the thread was suspended before, and afterwards it is idle and
// cannot be woken. A half-restored thread can therefore never be resumed.
TEST(ScriptStateThreads, DamagedStatesAreRefusedAndLeaveAnIdleThread) {
    struct Case {
        const char* name;
        std::function<void(sqimpl::ThreadState&)> damage;
        const char* error;
    };
    const Case cases[] = {
        {"instruction before the start", [](sqimpl::ThreadState& s) { s.frames.back().ip = -1; },
         "call frame instruction outside its function"},
        {"instruction past the end", [](sqimpl::ThreadState& s) { s.frames.back().ip = 1 << 20; },
         "call frame instruction outside its function"},
        {"frame above the stack", [](sqimpl::ThreadState& s) { s.frames.back().stackbase = 1 << 19; },
         "call frame outside the stack"},
        {"frame of a number", [](sqimpl::ThreadState& s) { s.frames.back().closure = SQObjectPtr(SQInteger(3)); },
         "call frame without a script function"},
        {"top above the stack", [](sqimpl::ThreadState& s) { s.top = static_cast<int64_t>(s.stack.size()) + 1; },
         "thread stack top outside the stack"},
        {"variable arguments outside", [](sqimpl::ThreadState& s) { s.frames.back().vargs = 4; },
         "call frame variable arguments outside the stack"},
        {"suspended without frames", [](sqimpl::ThreadState& s) { s.frames.clear(); },
         "suspended thread without call frames"},
        {"register target out of range", [](sqimpl::ThreadState& s) { s.suspended_target = 300; },
         "invalid suspension target"},
        {"outermost frame returns to nothing", [](sqimpl::ThreadState& s) { s.frames[0].root = false; },
         "outermost call frame is not a root frame"},
        {"trap outside the function",
         [](sqimpl::ThreadState& s) { s.etraps.back().ip = 1 << 20; }, "invalid exception trap"},
    };
    for (const Case& c : cases) {
        // A new VM and thread for each case, since a refused restore has already wiped the thread.
        SuspendedWorker w;
        // The trap case calls etraps.back(), which needs at least one entry.
        ASSERT_FALSE(w.state.etraps.empty());  // suspended inside its try block
        sqimpl::ThreadState damaged = w.state;
        c.damage(damaged);
        std::string error;
        EXPECT_FALSE(sqimpl::RestoreThread(_thread(w.thread), damaged, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(sq_getvmstate(_thread(w.thread)), SQ_VMSTATE_IDLE) << c.name;
        EXPECT_EQ(w.vm.Run("th.wakeup(1);"), "error: cannot wakeup a idle thread") << c.name;
    }
}

TEST(ScriptStateThreads, FramesKeepOnlyTheTrapsThatExist) {
    // Saved states may record a frame's trap count without the traps: the
    // frame then has none, and an error leaves the thread instead of
    // reaching a handler that is not there.
    SuspendedWorker w;
    sqimpl::ThreadState state = w.state;
    state.etraps.clear();
    state.frames.back().etraps = 5;
    std::string error;
    ASSERT_TRUE(sqimpl::RestoreThread(_thread(w.thread), state, error)) << error;
    // The recorded count of 5 is cut down to the traps that are really in the list, none here.
    // Unwinding therefore does not pop traps that were never pushed.
    EXPECT_EQ(_thread(w.thread)->_callsstack.back()._etraps, 0);
    // With no trap to catch it, the worker's throw leaves the thread, passes through th.wakeup and
    // ends the calling script.
    EXPECT_EQ(w.vm.Run("th.wakeup(\"bad\");"), "error: bad input");
    // Restored with its traps, the same thread catches the error.
    SuspendedWorker again;
    // This second worker still has its trap. The total is 0 because the loop is in its first
    // round; it then goes on to i = 1 and suspends again, which prints nothing.
    EXPECT_EQ(again.vm.Run("th.wakeup(\"bad\");"), "worker got caught bad input total 0\n");
}

TEST(ScriptStateThreads, FrameBasesFollowFromTheFramesAbove) {
    // Saved states that record frames without their own bases rebuild them
    // from each frame's previous base and the innermost frame's base.
    Vm vm;
    ASSERT_EQ(vm.Run(kDefinitions), "");
    ASSERT_EQ(vm.Run("::th <- newthread(worker)\n::th.call(2)\n::th2 <- newthread(outer)\n::th2.call()\n"), "");
    for (const char* name : {"th", "th2"}) {
        sqimpl::ThreadState state;
        std::string error;
        ASSERT_TRUE(sqimpl::ReadThread(_thread(Global(vm, name)), state, error)) << error;
        ASSERT_FALSE(state.frames.empty());
        sqimpl::ThreadState inferred = state;
        // -1 stands for a base that was not recorded. The innermost base is passed in separately,
        // as the starting point from which the outer ones are worked out.
        for (auto& f : inferred.frames) f.stackbase = -1;
        sqimpl::InferFrameBases(inferred, state.frames.back().stackbase);
        for (size_t i = 0; i < state.frames.size(); i++)
            EXPECT_EQ(inferred.frames[i].stackbase, state.frames[i].stackbase) << name << " frame " << i;
    }
}

TEST(ScriptStateThreads, RunningThreadsAndMismatchedGeneratorsAreRefused) {
    Vm vm;
    ASSERT_EQ(vm.Run(kDefinitions), "");
    std::string error;
    // The root VM is running while it executes this script's call.
    static std::string s_error;
    // Starts as true, so the later check for false also proves that the probe really ran.
    static bool s_read = true;
    sq_pushroottable(vm.v);
    sq_pushstring(vm.v, "probe", -1);
    sq_newclosure(vm.v, [](HSQUIRRELVM v) -> SQInteger {
        sqimpl::ThreadState st;
        s_read = sqimpl::ReadThread(v, st, s_error);
        return 0;
    }, 0);
    // At this point the root table is at -3, the name at -2 and the closure at -1. sq_newslot
    // takes the name and the closure off, and the pop below removes the table.
    sq_newslot(vm.v, -3, SQFalse);
    sq_pop(vm.v, 1);
    ASSERT_EQ(vm.Run("probe();"), "");
    EXPECT_FALSE(s_read);
    EXPECT_EQ(s_error, "the thread is running");

    SQObjectPtr gen = sqimpl::NewGenerator(vm.v->_sharedstate, Global(vm, "counter"));
    ASSERT_EQ(sqtype(gen), OT_GENERATOR);
    sqimpl::GeneratorState g;
    g.status = sqimpl::GeneratorState::Status::Suspended;
    // `worker` contains no yield, so its prototype is not a generator's. The state is otherwise
    // given a stack, so the refusal is about the function.
    g.closure = Global(vm, "worker");
    g.frame.closure = g.closure;
    g.stack.resize(64);
    EXPECT_FALSE(sqimpl::RestoreGenerator(_generator(gen), g, error));
    EXPECT_EQ(error, "generator frame of a function that is no generator");
    // Null for something that is not a closure; Loader::FillNode depends on this when it passes
    // over such a node.
    EXPECT_EQ(sqtype(sqimpl::NewGenerator(vm.v->_sharedstate, SQObjectPtr(SQInteger(1)))), OT_NULL);
    // A dead generator stays dead: resuming it is a script error.
    _table(vm.Root())->NewSlot(SQObjectPtr(vm.v->_sharedstate->NewString("dead")), gen);
    EXPECT_EQ(vm.Run("resume dead;"), "error: resuming dead generator");
}

}  // namespace
