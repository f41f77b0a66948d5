#pragma once

// Object-graph access for saving and restoring a script state.
//
// A state saver walks the VM's objects, writes each one once and names the
// others by reference; a loader makes every object empty first and fills it
// afterwards, so that shared objects and cycles need nothing special. These
// functions are the two halves for each kind: read an object out into plain
// fields (values stay counted references to the VM's objects), and make or
// fill one from such fields. Nothing here runs script code.
//
// A loader makes objects in dependency order (prototypes before the closures
// over them, closures before generators, targets before weak references),
// fills prototypes before the threads and generators whose frames run them,
// and runs CheckProtoNesting on its prototypes once all are filled.
//
// Everything taken from saved data is checked before the VM sees it: a
// function whose instructions reach outside its frame or a call frame
// outside its stack is refused with a message, never executed; a frame that
// claims more exception traps than were saved keeps only those that exist.

#include <cstdint>
#include <string>
#include <vector>

#include "sqobject.h"
#include "sqprotodata.h"

struct SQVM;

namespace sqimpl {

// ---------------------------------------------------------------------------
// Tables, arrays, delegates

struct Slot {
    SQObjectPtr key;
    SQObjectPtr value;  // a weak reference stays the weak reference
};

// The slots of a table, or the members of a class (name, default value or
// method), in the order foreach visits them. No delegation, no metamethods.
void ReadSlots(const SQTable* table, std::vector<Slot>& out);
void ReadClassMembers(const SQClass* cls, std::vector<Slot>& out);
// Stores a value under a key without delegation or metamethods: a new slot,
// or a replaced value for an existing key. False for a null key. A float key
// is found by its bits, a NaN's too, as the VM finds it.
bool RawSet(SQTable* table, const SQObject& key, const SQObject& value);

// Where a table's slots stand among its nodes and how the nodes chain. A
// table filled from it walks in the order the table it was read from did,
// a walk's position (a node number) means what it meant there, and new keys
// go where they would have gone there. It holds across VMs only when every
// key is placed by its value (a string, number or bool): an object is
// placed by its address.
struct TableLayout {
    uint32_t capacity = 0;        // the node count
    uint32_t firstfree = 0;       // the node a colliding new key takes
    std::vector<uint32_t> nodes;  // the node of each slot, in ReadSlots' order
    std::vector<int32_t> next;    // each node's successor in its chain, -1 at a chain's end
};
// False, with `out` unchanged, when a key is placed by its address.
bool ReadTableLayout(const SQTable* table, TableLayout& out);
// Fills an empty table with the slots, slot i at node layout.nodes[i]. A
// slot whose key is null (one RawSet refuses) leaves its node empty,
// chained as a deleted slot's is. False, with the table unchanged and
// why in `error`, when the layout is not one a table can have.
bool FillTable(SQTable* table, const std::vector<Slot>& slots, const TableLayout& layout, std::string& error);

// The delegate of a table, userdata or instance; null when it has none or the
// value cannot have one.
SQObjectPtr GetDelegate(const SQObject& o);
// Sets or (with null) removes the delegate of a table. False when the value
// is not a table, the delegate is neither a table nor null, or the delegate
// chain would loop.
bool SetDelegate(const SQObject& table, const SQObject& delegate);

// A weak reference to a counted object (the object's own one, as the VM's
// weakref() gives); a value that is not counted is returned as it is.
SQObjectPtr MakeWeakRef(const SQObject& o);
// The object a weak reference points at; null once the object is gone.
SQObjectPtr WeakRefTarget(const SQWeakRef* w);

// ---------------------------------------------------------------------------
// Function prototypes

// The eight list lengths of a prototype, in the order a saved state lists them.
struct ProtoShape {
    uint32_t instructions = 0;
    uint32_t literals = 0;
    uint32_t parameters = 0;
    uint32_t functions = 0;
    uint32_t outervalues = 0;
    uint32_t lineinfos = 0;
    uint32_t localvarinfos = 0;
    uint32_t defaultparams = 0;
};

// A prototype's contents with its values as VM objects: names and literals
// are strings or numbers, nested functions are prototypes. Instructions are
// exactly as the VM stores and executes them.
struct ProtoContent {
    SQObjectPtr sourcename;
    SQObjectPtr name;
    std::vector<Instruction> instructions;
    std::vector<SQObjectPtr> literals;
    std::vector<SQObjectPtr> parameters;
    std::vector<SQObjectPtr> functions;
    struct Outer {
        uint32_t type = 0;  // OuterType
        SQObjectPtr src;
        SQObjectPtr name;
    };
    std::vector<Outer> outervalues;
    struct LocalVar {
        SQObjectPtr name;
        uint32_t start_op = 0;
        uint32_t end_op = 0;
        uint32_t pos = 0;
    };
    std::vector<LocalVar> localvarinfos;
    std::vector<LineInfo> lineinfos;
    std::vector<int32_t> defaultparams;
    int32_t stacksize = 0;
    bool bgenerator = false;
    bool varparams = false;
};

// Largest list length a prototype built from saved data may have.
constexpr uint32_t kMaxProtoListSize = 1u << 22;

ProtoShape GetProtoShape(const SQFunctionProto* fp);
// A new prototype with lists of the given lengths, all nulls and zeros.
// Called before it is filled, it fails cleanly (its instructions, if any, run
// off its end and raise "invalid instruction pointer").
// Null (with a message) when a length exceeds kMaxProtoListSize.
SQObjectPtr NewProto(const ProtoShape& shape, std::string& error);
void ReadProto(const SQFunctionProto* fp, ProtoContent& out);
// Deepest nesting of functions a prototype built from saved data may have.
constexpr uint32_t kMaxProtoNesting = 256;
// Fills a prototype in place. The content must have the prototype's shape,
// every nested function must be a prototype that does not contain this one,
// and the instructions must stay inside the frame and the lists (the same
// checks a loaded closure stream passes). On failure the prototype is left
// as it was.
bool FillProto(SQFunctionProto* fp, const ProtoContent& in, std::string& error);
// Nesting below a prototype: no cycle, at most kMaxProtoNesting deep.
// FillProto sees only what is filled so far; prototypes filled outermost
// first can form a deep chain that only this check, run once everything is
// filled, sees in full.
bool CheckProtoNesting(const SQFunctionProto* fp, std::string& error);

// The same through plain data: a whole tree of prototypes, strings copied.
// Building checks the data like a loaded closure stream; null on failure.
SQObjectPtr BuildProtoFromData(SQSharedState* ss, const ProtoData& pd, std::string& error);
void ReadProtoData(const SQFunctionProto* fp, ProtoData& out);

// ---------------------------------------------------------------------------
// Closures

struct ClosureContent {
    SQObjectPtr env;                       // bound `this` (held weakly by the closure), or null
    std::vector<SQObjectPtr> outervalues;  // free variables
    std::vector<SQObjectPtr> defaultparams;
};

// A new script closure over a prototype, with no free variables and no
// default values yet; null when `proto` is not a prototype.
SQObjectPtr NewClosure(SQSharedState* ss, const SQObject& proto);
SQObjectPtr ClosureProto(const SQClosure* c);
void ReadClosure(const SQClosure* c, ClosureContent& out);
void FillClosure(SQClosure* c, const ClosureContent& in);

// ---------------------------------------------------------------------------
// Classes and instances

SQObjectPtr InstanceClass(const SQInstance* inst);
// The instance's value for each member of its class, in the class's order:
// a field's current value, or the class's method.
void ReadInstanceMembers(const SQInstance* inst, std::vector<Slot>& out);
// Field access by name. Get answers methods too (as member lookup does); Set
// changes fields only and answers false for methods and unknown names.
bool GetMember(const SQInstance* inst, const SQObject& name, SQObjectPtr& out);
bool SetField(SQInstance* inst, const SQObject& name, const SQObject& value);

// ---------------------------------------------------------------------------
// Threads and generators

struct TrapState {
    int64_t stackbase = 0;  // absolute in a thread, frame-relative in a generator
    int64_t stacksize = 0;
    int64_t ip = 0;
    int64_t extarget = 0;
};

struct FrameState {
    SQObjectPtr closure;
    SQObjectPtr generator;  // the generator this frame runs, or null
    int64_t ip = 0;         // instruction number within the closure's prototype
    int64_t stackbase = 0;
    int64_t prevtop = 0;
    int64_t prevbase = 0;
    int64_t target = -1;
    int64_t vargsbase = 0;
    int64_t vargs = 0;
    int64_t etraps = 0;
    int64_t ncalls = 1;
    bool root = false;
};

// A thread at rest: idle, or suspended with its frames in place. While it is
// suspended, `stackbase` and `top` are the empty view above its frames that
// the host sees, and `frames.back().stackbase` is the innermost frame's base.
struct ThreadState {
    std::vector<SQObjectPtr> stack;  // every slot
    int64_t top = 0;
    int64_t stackbase = 0;
    bool suspended = false;
    bool suspended_root = false;
    int64_t suspended_target = -1;
    int64_t suspended_top = 0;
    int64_t nnativecalls = 0;
    SQObjectPtr temp;
    std::vector<SQObjectPtr> vargsstack;
    std::vector<FrameState> frames;  // outermost first
    std::vector<TrapState> etraps;
};

// Largest value stack a thread rebuilt from saved data may have, in slots.
constexpr int64_t kMaxThreadStack = int64_t(1) << 20;

// A new thread that shares the friend's root table, error handler and debug
// hook, with a value stack of `stacksize` slots; null when the size is
// negative or above kMaxThreadStack.
SQObjectPtr NewThread(SQVM* friendvm, int64_t stacksize);
// False for a thread that is running right now (it has no state at rest).
bool ReadThread(const SQVM* v, ThreadState& out, std::string& error);
// Replaces the thread's stack, frames and suspension state. The frames'
// prototypes must be filled already (frames are checked against them). Checks that
// every frame runs a script closure at a valid instruction inside the stack;
// frames that claim more traps than the state holds keep only the ones that
// exist. A thread that is running is refused. On failure the thread is
// reset to idle with an empty stack.
bool RestoreThread(SQVM* v, const ThreadState& in, std::string& error);
// Infers each frame's own base from the frame above it (its previous base),
// and the innermost frame's from `innermostbase`, for saved states that
// record frames without their bases.
void InferFrameBases(ThreadState& state, int64_t innermostbase);

struct GeneratorState {
    enum class Status : uint8_t { Running, Suspended, Dead };
    Status status = Status::Dead;
    SQObjectPtr closure;
    std::vector<SQObjectPtr> stack;  // its frame's registers
    std::vector<SQObjectPtr> vargsstack;
    FrameState frame;
    std::vector<TrapState> etraps;
};

// A new generator over a closure, dead until restored; null when the value
// is not a script closure.
SQObjectPtr NewGenerator(SQSharedState* ss, const SQObject& closure);
// A running generator (one that a suspended thread's frame runs) has only
// its status and closure: its frame and registers are the thread's.
void ReadGenerator(const SQGenerator* g, GeneratorState& out);
// Restores a generator that is not running right now; a suspended one's frame
// is checked like a thread's (its prototype must be filled already). A
// generator restored as running waits for the restored thread whose frame
// runs it; resuming it from anywhere else is a script error.
bool RestoreGenerator(SQGenerator* g, const GeneratorState& in, std::string& error);

}  // namespace sqimpl
