// Saves that code stopped for good, over script shapes put together from
// parts: frames of different sizes entered in every way a script can enter
// one, a save file object held in every way a script can hold one (in a
// register of one frame, or where it outlives the frames: a global, a
// member, an outer, a cycle, the thrown value), written by its own frame or
// by the frame that fails, an error raised in every way and caught at any
// depth or never (dropped on the way by a metamethod's operation, caught
// and thrown on), or the game ended while the script waits for a frame,
// paused generators and threads dropped, an error handler that lets go of
// the files, a write after the catch; from source and precompiled. How a
// script was put together says what each of its saves must be afterwards:
// a file object the stopped code was in the middle of is abandoned when let
// go of (the last save stays) unless surviving code writes through it
// again; any other completes its save. Code that waits, or that an error a
// metamethod's operation drops stops, was in the middle of a file it would
// still read, or (other than the main script's own) of one it wrote through
// itself and still reaches from what it would read; code an error stops,
// also of what it wrote since where the error is caught (or since its run
// began) and can still reach.
//
// A fixed set runs every time. ZELTA_SAVE_SHAPES=<count> (and
// ZELTA_SAVE_SHAPES_SEED=<seed>) runs another set by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ScriptImage.h"
#include "StateProgram.h"
#include "squirrel.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::StateProgram;

// The same numbers from a seed with every standard library (the
// distributions of <random> are the library's own).
class Dice {
public:
    explicit Dice(uint32_t seed) : m_engine(seed) {}
    int Below(int n) { return static_cast<int>(m_engine() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename E>
    E Pick()
    {
        return static_cast<E>(Below(static_cast<int>(E::Count)));
    }

private:
    std::mt19937 m_engine;
};

// How a frame is entered from the one below it.
enum class Entry {
    Plain,
    TableMethod,
    ClassMethod,
    Constructor,
    LocalClosure,
    GetMetamethod,
    AddMetamethod,
    SortFirstCall,
    SortLaterCall,  // a comparator called directly, its code already built
    Call,
    PCall,
    ACall,
    Resume,
    ForeachGenerator,
    Thread,
    Count
};
// The construct around the code that writes and calls on (or fails).
enum class Wrap {
    None,
    Block,
    WhileBreak,
    ForContinue,
    DoWhile,
    ForeachArray,
    ForeachTable,
    Switch,
    ForeachGenerator,
    Count
};
// Registers the frame has finished with before it goes on: the locals of
// a block or of a loop left by break and continue.
enum class Dead { None, Block, Loop, Count };
// Suspend: the game ends while the main script waits for a frame.
enum class Raise { Throw, SetLookup, GetLookup, Native, Callee, CompileError, Suspend, Count };
// What holds the file object.
// Global, Member and Outer outlive the frames (reached through a global);
// Thrown is carried by the error the failing frame throws; Argument is only
// in a call's argument, a later argument of which fails.
enum class Holder {
    Local, Container, Block, Generator, ForeachGenerator, Thread, Global, Member, Outer, Cycle, Thrown, Argument, Count
};
// Writing: a write follows on its path. Holding: all written, but what
// holds it has not ended. Finished: the block that held it has ended with
// every write done.
enum class Use { Writing, Holding, Finished, Count };

const char* const kEntryNames[] = {"plain",    "table method", "class method", "constructor", "closure",
                                   "_get",     "_add",         "sort, first",  "sort, later", "call",
                                   "pcall",    "acall",        "resume",       "foreach",     "thread"};
const char* const kWrapNames[] = {"none",    "block",         "while-break",   "for-continue",      "do-while",
                                  "foreach", "foreach table", "switch",        "foreach generator"};
const char* const kDeadNames[] = {"none", "block", "loop"};
const char* const kRaiseNames[] = {"throw", "set lookup", "get lookup", "native", "callee", "compile error", "suspend"};
const char* const kHolderNames[] = {"local",  "container", "block",  "generator", "foreach generator", "thread",
                                    "global", "member",    "outer",  "cycle",     "thrown", "argument"};
const char* const kUseNames[] = {"writing", "holding", "finished"};

struct FrameShape {
    Entry entry = Entry::Plain;  // unused for the main script
    int pad = 0;                 // locals in scope throughout
    Dead dead = Dead::None;
    int deadLocals = 0;
    Wrap wrap = Wrap::None;
    bool rethrow = false;  // a try that catches the error and throws it on
    int after = 0;         // locals declared after the call
};

struct WriterShape {
    int frame = 0;
    Holder holder = Holder::Local;
    Use use = Use::Writing;
    bool outsideTry = false;  // in the frame that catches, before its try
    int pad = 0;              // locals below it in its block or generator
    bool calleeWrites = false;  // its second word is written by the failing frame
    bool takeBack = false;      // the catching frame writes a third word after the catch
};

struct Shape {
    std::vector<FrameShape> frames;  // [0] is the main script
    Raise raise = Raise::Throw;
    int calleePad = 0;
    int catchAt = -1;  // the frame whose try catches the error; -1: none
    std::vector<WriterShape> writers;
    bool precompiled = false;
    bool handlerDrops = false;  // an error handler lets go of the writers outliving the frames
};

// A compile error an Import raises passes every try; the game's end stops
// everything.
bool Uncaught(const Shape& s) { return s.catchAt < 0 || s.raise == Raise::CompileError || s.raise == Raise::Suspend; }

bool Outlives(Holder h) { return h == Holder::Global || h == Holder::Member || h == Holder::Outer; }

// Frames whose entries let the main script suspend through them.
bool Suspendable(Entry e)
{
    return e == Entry::Plain || e == Entry::TableMethod || e == Entry::ClassMethod || e == Entry::LocalClosure;
}

// The error leaves the writer's frame, or the try block it sits in.
bool ReachedByTheError(const Shape& s, const WriterShape& w)
{
    if (Uncaught(s)) return true;
    return w.frame > s.catchAt || (w.frame == s.catchAt && !w.outsideTry);
}

// The words a writer's file gets, as the script runs.
std::vector<int> Written(const Shape& s, const WriterShape& w)
{
    std::vector<int> words{0x11};
    const bool taken = w.takeBack && !Uncaught(s);
    // Written after the call, the second word follows the catch below.
    const bool afterCall = w.use == Use::Writing && !w.calleeWrites;
    if (taken && afterCall) words.push_back(0x33);
    if (!afterCall || !ReachedByTheError(s, w)) words.push_back(0x22);
    if (taken && !afterCall) words.push_back(0x33);
    return words;
}

// Frame k's entry starts a run of its own (a built-in or a metamethod
// calls it), and whether that run drops the error it ends with (a
// metamethod: the operation then raises its own error in the frame below)
// or reports an error it does not catch to the error handler.
bool StartsARun(Entry e)
{
    switch (e) {
    case Entry::GetMetamethod:
    case Entry::AddMetamethod:
    case Entry::SortFirstCall:
    case Entry::SortLaterCall:
    case Entry::Call:
    case Entry::PCall:
    case Entry::ACall:
    case Entry::Thread: return true;
    default: return false;
    }
}
bool DropsTheError(Entry e) { return e == Entry::GetMetamethod || e == Entry::AddMetamethod; }
bool Reports(const Shape& s, int frame)
{
    while (frame > 0 && !StartsARun(s.frames[static_cast<size_t>(frame)].entry)) frame--;
    const Entry e = s.frames[static_cast<size_t>(frame)].entry;
    return frame == 0 || e == Entry::Call || e == Entry::ACall;
}

// One raise of the error (or of the one a metamethod's operation raises in
// its place, or of the one a try catches and throws on), from the frame it
// is raised in down to where it ends; the game's end is one that stops
// everything while every frame waits.
struct Stop {
    enum Kind { Caught, Dropped, Uncaught, End } kind;
    int origin;
    int at;  // the frame that catches, or the first frame of the run that drops it
    bool rethrow;   // caught by a try that throws it on
    bool reported;  // the error handler hears of it
    bool thrown = false;  // raised by a throw: nothing after it in its frame runs
};

// The stops a shape's raise makes, in order.
std::vector<Stop> Stops(const Shape& s)
{
    const int top = static_cast<int>(s.frames.size()) - 1;
    if (s.raise == Raise::Suspend) return {{Stop::End, top, 0, false, false}};
    // A compile error passes every try and every run: nothing hears of it.
    if (s.raise == Raise::CompileError) return {{Stop::Uncaught, top, 0, false, false}};
    std::vector<Stop> stops;
    int origin = top;
    bool inRethrow = true;  // the raise sits inside its frame's rethrowing try
    bool thrown = s.raise == Raise::Throw;
    for (;;) {
        // Where this raise ends, and the runs it leaves on its way there.
        Stop stop{Stop::Uncaught, origin, 0, false, false};
        std::vector<int> roots;
        for (int i = origin; i >= 0; i--) {
            const FrameShape& f = s.frames[static_cast<size_t>(i)];
            if (f.rethrow && (i < origin || inRethrow)) {
                stop = {Stop::Caught, origin, i, true, false};
                break;
            }
            if (s.catchAt == i) {
                stop = {Stop::Caught, origin, i, false, false};
                break;
            }
            if (i > 0 && StartsARun(f.entry)) {
                if (DropsTheError(f.entry)) {
                    stop = {Stop::Dropped, origin, i, false, false};
                    break;
                }
                roots.push_back(i);
            }
        }
        // Each run the error leaves fails in the frame below as well: the
        // same stop, raised again there.
        std::vector<int> origins{origin};
        for (int root : roots) origins.push_back(root - 1);
        for (int o : origins) {
            // Heard of where the run it is raised in does not catch it.
            int start = o;
            while (start > 0 && !StartsARun(s.frames[static_cast<size_t>(start)].entry)) start--;
            const bool caughtInRun = stop.kind == Stop::Caught && stop.at >= start;
            Stop raised = stop;
            raised.origin = o;
            raised.reported = Reports(s, o) && !caughtInRun;
            raised.thrown = thrown && o == origin;
            stops.push_back(raised);
        }
        if (stop.kind == Stop::Caught && stop.rethrow) {
            origin = stop.at;
            inRethrow = false;
            thrown = true;
        } else if (stop.kind == Stop::Dropped) {
            origin = stop.at - 1;
            inRethrow = true;
            thrown = false;
        } else {
            return stops;
        }
    }
}

// Whether the stop takes the writer's frame (or the try block it sits in)
// with it.
bool Takes(const Stop& stop, const WriterShape& w)
{
    switch (stop.kind) {
    case Stop::Caught: return (w.frame > stop.at && w.frame <= stop.origin) || (w.frame == stop.at && !w.outsideTry);
    case Stop::Dropped: return w.frame >= stop.at && w.frame <= stop.origin;
    default: return true;
    }
}

bool Finished(const WriterShape& w) { return w.use == Use::Finished && !Outlives(w.holder); }

// What the rule says of a writer: its file keeps the last save when the
// code a stop takes was in the middle of it. Code that waits (the game's
// end) or that an error dropped on the way stops was in the middle of a
// file it still reads, or (other than the main script's own code) one it
// wrote through itself and still reaches from what it reads; code an error
// stops was also in the middle of whatever it wrote since where the error
// is caught (or, uncaught, since its run began) and can still reach.
bool Abandoned(const Shape& s, const WriterShape& w)
{
    if (Finished(w)) return false;
    const std::vector<Stop> stops = Stops(s);
    if (Outlives(w.holder)) {
        // Reached through a global: only an error's reach finds it, when its
        // last word so far came after where the error is caught.
        bool marked = false;
        for (const Stop& stop : stops) {
            if (stop.kind == Stop::Uncaught ||
                (stop.kind == Stop::Caught &&
                 (w.calleeWrites || w.frame > stop.at || (w.frame == stop.at && !w.outsideTry))))
                marked = true;
            // The error handler lets go of what is not written again.
            if (stop.reported && s.handlerDrops && !w.takeBack && !(w.use == Use::Writing && !w.calleeWrites))
                return marked;
        }
        if (s.raise == Raise::Suspend) return false;
        // A later write takes it back: after the catch, or the frame's own
        // second word when the error did not take the frame.
        const bool taken = w.takeBack && !Uncaught(s);
        const bool afterCall = w.use == Use::Writing && !w.calleeWrites && !ReachedByTheError(s, w);
        return marked && !taken && !afterCall;
    }
    // Held in a frame: decided by the first stop that takes it.
    for (const Stop& stop : stops) {
        if (!Takes(stop, w)) continue;
        // The frame still reads it after where it stopped (not past a
        // throw of its own, the raise's or a rethrow's).
        const bool reads = w.use == Use::Writing && !(stop.thrown && stop.origin == w.frame);
        switch (w.holder) {
        case Holder::Argument:
        case Holder::Thrown: return true;
        case Holder::Local: return stop.kind == Stop::Caught || stop.kind == Stop::Uncaught || reads;
        case Holder::Container:
        case Holder::Cycle:
            // A container is seen into by the frame that wrote through it,
            // unless that is the main script.
            if (stop.kind == Stop::Caught || stop.kind == Stop::Uncaught) return true;
            return reads && (stop.kind == Stop::Dropped || w.frame > 0);
        default:
            // A generator or a thread holding the file: an error reaches
            // into it; a drop (where the frame goes, or at the game's end)
            // finds it in the middle only while its code still writes.
            if (stop.kind == Stop::Caught || stop.kind == Stop::Uncaught) return true;
            return w.use == Use::Writing;
        }
    }
    return false;
}

std::string Describe(const Shape& s)
{
    std::string d;
    for (size_t k = 0; k < s.frames.size(); k++) {
        const FrameShape& f = s.frames[k];
        const std::string entry = k ? std::string(" (") + kEntryNames[static_cast<int>(f.entry)] + ")" : "";
        d += "frame " + std::to_string(k) + entry + ": pad " + std::to_string(f.pad) + ", dead " +
             kDeadNames[static_cast<int>(f.dead)] + " " + std::to_string(f.deadLocals) + ", wrap " +
             kWrapNames[static_cast<int>(f.wrap)] +
             (f.rethrow ? ", rethrows" : "") + ", after " + std::to_string(f.after) + "\n";
    }
    d += std::string("raise ") + kRaiseNames[static_cast<int>(s.raise)] + ", caught " +
         (Uncaught(s) ? "never" : "in frame " + std::to_string(s.catchAt)) +
         (s.precompiled ? ", precompiled" : "") + (s.handlerDrops ? ", the error handler lets go" : "") + "\n";
    for (size_t n = 0; n < s.writers.size(); n++) {
        const WriterShape& w = s.writers[n];
        d += "writer " + std::to_string(n) + ": frame " + std::to_string(w.frame) + ", " +
             kHolderNames[static_cast<int>(w.holder)] + ", " + kUseNames[static_cast<int>(w.use)] +
             (w.outsideTry ? ", outside the try" : "") + (w.calleeWrites ? ", the failing frame writes" : "") +
             (w.takeBack ? ", written after the catch" : "") + ", pad " + std::to_string(w.pad) + "\n";
    }
    return d;
}

Shape RandomShape(Dice& dice)
{
    Shape s;
    const int depth = 1 + dice.Below(4);
    for (int k = 0; k <= depth; k++) {
        FrameShape f;
        f.entry = dice.Pick<Entry>();
        f.pad = dice.Below(9);
        f.dead = dice.Pick<Dead>();
        f.deadLocals = 1 + dice.Below(12);
        f.wrap = dice.Pick<Wrap>();
        f.rethrow = dice.Chance(15);
        f.after = dice.Below(11);
        // A one-line wrapper: a window smaller than the frames around it.
        if (dice.Chance(35)) {
            f.pad = 0;
            f.dead = Dead::None;
            f.wrap = Wrap::None;
            f.rethrow = false;
            f.after = 0;
        }
        s.frames.push_back(f);
    }
    s.raise = dice.Pick<Raise>();
    if (s.raise == Raise::Suspend)
        for (int k = 1; k <= depth; k++)
            if (!Suspendable(s.frames[static_cast<size_t>(k)].entry)) s.raise = Raise::Throw;
    s.calleePad = dice.Below(11);
    // Caught 0 to 3 frames up, or never.
    const int up = dice.Below(5);
    s.catchAt = up == 4 || depth - up < 0 ? -1 : depth - up;
    const int writers = 1 + dice.Below(2);
    for (int n = 0; n < writers; n++) {
        WriterShape w;
        w.frame = dice.Below(depth + 1);
        w.holder = dice.Pick<Holder>();
        if (w.holder == Holder::Thrown && s.raise != Raise::Throw) w.holder = Holder::Global;
        if (w.holder == Holder::Argument && (s.raise == Raise::Throw || s.raise == Raise::SetLookup))
            w.holder = Holder::Local;
        if (w.holder == Holder::Block) w.use = Use::Finished;
        else if (w.holder == Holder::Local || w.holder == Holder::Container || Outlives(w.holder) ||
                 w.holder == Holder::Thrown)
            w.use = static_cast<Use>(dice.Below(2));
        else w.use = dice.Pick<Use>();
        if (w.holder == Holder::Thrown || w.holder == Holder::Argument) w.frame = depth;
        if (w.holder == Holder::Argument) w.use = Use::Writing;
        w.outsideTry = w.frame == s.catchAt && w.holder != Holder::Thrown && w.holder != Holder::Argument && dice.Chance(30);
        w.pad = dice.Below(7);
        if (Outlives(w.holder)) {
            w.calleeWrites = w.use == Use::Writing && dice.Chance(40);
            w.takeBack = s.catchAt >= 0 && dice.Chance(40);
        }
        s.writers.push_back(w);
    }
    s.precompiled = dice.Chance(30);
    s.handlerDrops = dice.Chance(20);
    // Often a frame whose window reaches over wrappers into the registers a
    // larger frame further down has given back (or not taken yet), with a
    // file object in it, the error leaving both.
    if (depth >= 2 && dice.Chance(30)) {
        const int low = dice.Below(depth - 1);
        FrameShape& f = s.frames[static_cast<size_t>(low)];
        if (dice.Chance(50)) f.dead = dice.Chance(50) ? Dead::Block : Dead::Loop;
        else f.after = 10;
        f.deadLocals = 8 + dice.Below(5);
        for (int k = low + 1; k < depth; k++) {
            FrameShape& wrapper = s.frames[static_cast<size_t>(k)];
            wrapper = {wrapper.entry};
        }
        WriterShape& w = s.writers[0];
        w.frame = low + 2 + dice.Below(depth - low - 1);
        w.pad = dice.Below(3);
        if (s.frames[static_cast<size_t>(w.frame)].pad > 2) s.frames[static_cast<size_t>(w.frame)].pad = dice.Below(3);
        if (w.use == Use::Finished && w.holder != Holder::Block && w.holder != Holder::Cycle) w.use = Use::Writing;
        if (w.holder == Holder::Thrown || w.holder == Holder::Argument) w.holder = Holder::Local;
        if (s.catchAt > low) s.catchAt = dice.Below(low + 2) - 1;
        w.outsideTry = false;
    }
    return s;
}

std::string Locals(const std::string& prefix, int count)
{
    if (count == 0) return "";
    std::string text = "local ";
    for (int i = 0; i < count; i++) text += (i ? ", " : "") + prefix + std::to_string(i) + " = " + std::to_string(i);
    return text + ";\n";
}

// The call from the frame below of a frame entered in one of the ways shapes
// and stories share (a function, a table's or a class's method, a local
// closure, call, pcall, acall), its function taking `params` and running
// `body` (a class gets `members` too); what it needs defined goes to `defs`.
// Nothing for the other ways.
std::string EnterPlainly(Entry entry, const std::string& n, const std::string& params, const std::string& body,
                         const std::string& args, const std::string& members, std::string& defs)
{
    const std::string function = "function f" + n + "(" + params + ") {\n" + body + "}\n";
    const std::string method = "function m(" + params + ") {\n" + body + "}";
    switch (entry) {
    case Entry::Plain: defs += function; return "::f" + n + "(" + args + ");\n";
    case Entry::TableMethod: defs += "::t" + n + " <- { " + method + " };\n"; return "::t" + n + ".m(" + args + ");\n";
    case Entry::ClassMethod:
        defs += "class C" + n + " {\n" + members + method + " }\n";
        return "::C" + n + "().m(" + args + ");\n";
    case Entry::LocalClosure:
        return "local c" + n + " = function(" + params + ") {\n" + body + "};\nc" + n + "(" + args + ");\n";
    case Entry::Call: defs += function; return "::f" + n + ".call(::getroottable(), " + args + ");\n";
    case Entry::PCall: defs += function; return "::f" + n + ".pcall(::getroottable(), " + args + ");\n";
    case Entry::ACall: defs += function; return "::f" + n + ".acall([::getroottable(), " + args + "]);\n";
    default: return "";
    }
}

// The script text of a shape; the writers' files are `paths`.
class ScriptBuilder {
public:
    ScriptBuilder(const Shape& shape, const std::vector<std::string>& paths) : m_shape(shape), m_paths(paths) {}

    std::string Text()
    {
        const std::string main = Frame(0);
        std::string handler;
        if (m_shape.handlerDrops) {
            handler = "seterrorhandler(function(e) {\n";
            for (size_t i = 0; i < m_shape.writers.size(); i++) {
                // (One the script writes through later is still needed.)
                const WriterShape& w = m_shape.writers[i];
                if (!Outlives(w.holder) || w.takeBack || (w.use == Use::Writing && !w.calleeWrites)) continue;
                const std::string name = "w" + std::to_string(i);
                handler += "if (\"" + name + "\" in ::getroottable()) ::" + name + " = null;\n";
            }
            handler += "});\n";
        }
        return "::out <- \"\";\n::state <- {};\n::caught <- null;\n" + m_defs + handler + main + "out += \"end\";\n";
    }

private:
    struct Code {
        std::string open, close;
    };

    std::string Frame(int k)
    {
        const FrameShape& f = m_shape.frames[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        std::string b = Locals("p" + n + "_", f.pad);
        if (f.dead == Dead::Block) b += "{\n" + Locals("d" + n + "_", f.deadLocals) + "}\n";
        if (f.dead == Dead::Loop)
            b += "foreach (i" + n + ", v" + n + " in [1, 2, 3]) {\n" + Locals("d" + n + "_", f.deadLocals) +
                 "if (v" + n + " == 2) continue;\nif (v" + n + " == 3) break;\n}\n";
        std::vector<Code> outside, inside;
        for (size_t i = 0; i < m_shape.writers.size(); i++) {
            const WriterShape& w = m_shape.writers[i];
            if (w.frame == k) (w.outsideTry ? outside : inside).push_back(Writer(i));
        }
        for (const Code& c : outside) b += c.open;
        if (m_shape.catchAt == k) b += "try {\n";
        if (f.rethrow) b += "try {\n";
        b += WrapOpen(f.wrap, n);
        for (const Code& c : inside) b += c.open;
        if (k + 1 == static_cast<int>(m_shape.frames.size())) {
            for (size_t i = 0; i < m_shape.writers.size(); i++)
                if (m_shape.writers[i].calleeWrites) b += Put(i, "0x22");
            b += RaiseCode();
        } else {
            b += Enter(k + 1);
        }
        for (size_t i = inside.size(); i-- > 0;) b += inside[i].close;
        b += WrapClose(f.wrap);
        if (f.rethrow) b += "} catch (r" + n + ") { throw r" + n + "; }\n";
        if (m_shape.catchAt == k) {
            b += "} catch (e" + n + ") { ::caught <- e" + n + "; }\n";
            for (size_t i = 0; i < m_shape.writers.size(); i++)
                if (m_shape.writers[i].takeBack) b += Put(i, "0x33");
        }
        for (size_t i = outside.size(); i-- > 0;) b += outside[i].close;
        return b + Locals("a" + n + "_", f.after);
    }

    static std::string WrapOpen(Wrap wrap, const std::string& n)
    {
        switch (wrap) {
        case Wrap::None: return "";
        case Wrap::Block: return "{\n";
        case Wrap::WhileBreak: return "while (true) {\n";
        case Wrap::ForContinue:
            return "for (local j" + n + " = 0; j" + n + " < 2; j" + n + "++) {\nif (j" + n + " == 0) continue;\n";
        case Wrap::DoWhile: return "do {\n";
        case Wrap::ForeachArray: return "foreach (x" + n + " in [5]) {\n";
        case Wrap::ForeachTable: return "foreach (k" + n + ", x" + n + " in { a = 1 }) {\n";
        case Wrap::Switch: return "switch (::state.len() + 1) {\ncase 0: break;\ncase 1:\n";
        case Wrap::ForeachGenerator: return "foreach (x" + n + " in ::ticker()) {\n";
        case Wrap::Count: break;
        }
        return "";
    }

    static std::string WrapClose(Wrap wrap)
    {
        switch (wrap) {
        case Wrap::None: return "";
        case Wrap::Block:
        case Wrap::ForeachArray:
        case Wrap::ForeachTable: return "}\n";
        case Wrap::WhileBreak:
        case Wrap::ForContinue:
        case Wrap::ForeachGenerator: return "break;\n}\n";
        case Wrap::DoWhile: return "} while (false);\n";
        case Wrap::Switch: return "break;\ndefault: break;\n}\n";
        case Wrap::Count: break;
        }
        return "";
    }

    std::string RaiseCode()
    {
        // Saves made and handed to a call whose next argument fails.
        std::string made;
        for (size_t i = 0; i < m_shape.writers.size(); i++) {
            if (m_shape.writers[i].holder != Holder::Argument) continue;
            const std::string n = std::to_string(i);
            m_defs += "function half" + n + "(p) { local f = ::SQFile(\"w" + n + "\"); f.open(p, 1, 0); f.writeInteger(0x11); return f; }\n";
            made += "::half" + n + "(\"" + m_paths[i] + "\"), ";
        }
        if (!made.empty()) {
            m_defs += "function consume(...) { for (local i = 0; i < vargc - 1; i++) vargv[i].writeInteger(0x22); }\n";
            std::string failing = RaiseStatement();
            if (m_shape.raise == Raise::GetLookup) failing = "::state.day;\n";
            return "::consume(" + made + failing.substr(0, failing.size() - 2) + ");\n";
        }
        return RaiseStatement();
    }

    std::string RaiseStatement()
    {
        switch (m_shape.raise) {
        case Raise::Throw: {
            std::string files;
            for (size_t i = 0; i < m_shape.writers.size(); i++)
                if (m_shape.writers[i].holder == Holder::Thrown) files += (files.empty() ? "w" : ", w") + std::to_string(i);
            return files.empty() ? "throw \"boom\";\n" : "throw { msg = \"boom\", files = [" + files + "] };\n";
        }
        case Raise::SetLookup: return "::none.x <- 1;\n";
        case Raise::GetLookup: return "local day = ::state.day;\n";
        case Raise::Native: return "::array(-1);\n";
        case Raise::Callee:
            m_defs += "function fail() {\n" + Locals("q", m_shape.calleePad) + "throw \"boom\";\n}\n";
            return "::fail();\n";
        case Raise::CompileError: return "::Import(\"uncompilable.nut\");\n";
        case Raise::Suspend: return "::Suspend();\n";
        case Raise::Count: break;
        }
        return "";
    }

    // The code in frame k - 1 that runs frame k.
    std::string Enter(int k)
    {
        const std::string n = std::to_string(k);
        const std::string body = Frame(k);
        const std::string fn = "f" + n;
        const Entry entry = m_shape.frames[static_cast<size_t>(k)].entry;
        if (std::string plain = EnterPlainly(entry, n, "x", body, "0", "", m_defs); !plain.empty()) return plain;
        switch (entry) {
        case Entry::Constructor:
            m_defs += "class C" + n + " { constructor(x) {\n" + body + "} }\n";
            return "::C" + n + "(0);\n";
        case Entry::GetMetamethod:
            m_defs += "::m" + n + " <- delegate { _get = function(key) {\n" + body + "return 0;\n} } : {};\n";
            return "local r" + n + " = ::m" + n + ".missing;\n";
        case Entry::AddMetamethod:
            m_defs += "class C" + n + " { function _add(o) {\n" + body + "return 0;\n} }\n";
            return "local r" + n + " = ::C" + n + "() + 1;\n";
        case Entry::SortFirstCall:
        case Entry::SortLaterCall: {
            const bool later = entry == Entry::SortLaterCall;
            m_defs += "::n" + n + " <- 0;\n";
            return std::string(later ? "[3, 2, 1]" : "[2, 1]") + ".sort(function(a, b) {\nif (::n" + n +
                   "++ != " + (later ? "1" : "0") + ") return 0;\n" + body + "return 0;\n});\n";
        }
        case Entry::Resume:
            m_defs += "function " + fn + "(x) {\n" + body + "yield 1;\n}\n";
            return "resume ::" + fn + "(0);\n";
        case Entry::ForeachGenerator:
            m_defs += "function " + fn + "(x) {\n" + body + "yield 1;\n}\n";
            return "foreach (g" + n + " in ::" + fn + "(0)) {}\n";
        case Entry::Thread:
            m_defs += "function " + fn + "(x) {\n" + body + "}\n";
            return "::newthread(::" + fn + ").call(0);\n";
        default: break;
        }
        return "";
    }

    // Writer i's file gets the word, written through what holds it (only for
    // the holders that outlive the frames).
    std::string Put(size_t i, const std::string& word) const
    {
        const std::string name = "::w" + std::to_string(i);
        switch (m_shape.writers[i].holder) {
        case Holder::Global: return name + ".writeInteger(" + word + ");\n";
        case Holder::Member: return name + ".put(" + word + ");\n";
        default: return name + "(" + word + ");\n";
        }
    }

    // What writer i puts before the call and after it.
    Code Writer(size_t i)
    {
        const WriterShape& w = m_shape.writers[i];
        const std::string n = std::to_string(i);
        const std::string name = "w" + n;
        const std::string create = "local " + name + " = ::SQFile(\"" + name + "\");\n";
        const std::string open = name + ".open(\"" + m_paths[i] + "\", 1, 0);\n";
        const std::string first = name + ".writeInteger(0x11);\n";
        const std::string second = name + ".writeInteger(0x22);\n";
        const std::string pad = Locals("s" + n + "_", w.pad);
        // A generator's or a thread's code: it writes, then pauses.
        auto paused = [&](const std::string& pause, const std::string& more) {
            switch (w.use) {
            case Use::Writing: return pad + create + open + first + pause + second + more;
            case Use::Holding: return pad + create + open + first + second + pause;
            default: return "{\n" + pad + create + open + first + second + "}\n" + pause;
            }
        };
        switch (w.holder) {
        case Holder::Local:
            return {create + open + first + (w.use == Use::Holding ? second : ""), w.use == Use::Writing ? second : ""};
        case Holder::Container: {
            const std::string c = "local " + name + " = { f = ::SQFile(\"" + name + "\") };\n" + name + ".f.open(\"" +
                                  m_paths[i] + "\", 1, 0);\n" + name + ".f.writeInteger(0x11);\n";
            const std::string more = name + ".f.writeInteger(0x22);\n";
            return {c + (w.use == Use::Holding ? more : ""), w.use == Use::Writing ? more : ""};
        }
        case Holder::Block: return {"{\n" + pad + create + open + first + second + "}\n", ""};
        case Holder::Global:
        case Holder::Member:
        case Holder::Outer: {
            std::string made;
            if (w.holder == Holder::Global) {
                made = "::" + name + " <- ::SQFile(\"" + name + "\");\n::" + name + ".open(\"" + m_paths[i] + "\", 1, 0);\n";
            } else if (w.holder == Holder::Member) {
                m_defs += "class SaveSys" + n + " { f = null; constructor() { f = ::SQFile(\"" + name +
                          "\"); }\nfunction open(p) { f.open(p, 1, 0); }\nfunction put(v) { f.writeInteger(v); } }\n";
                made = "::" + name + " <- ::SaveSys" + n + "();\n::" + name + ".open(\"" + m_paths[i] + "\");\n";
            } else {
                m_defs += "function make" + n + "(p) { local f = ::SQFile(\"" + name +
                          "\"); f.open(p, 1, 0);\nreturn function(v):(f) { f.writeInteger(v); }; }\n";
                made = "::" + name + " <- ::make" + n + "(\"" + m_paths[i] + "\");\n";
            }
            made += Put(i, "0x11") + (w.use == Use::Holding ? Put(i, "0x22") : "");
            return {made, w.use == Use::Writing && !w.calleeWrites ? Put(i, "0x22") : ""};
        }
        case Holder::Cycle: {
            const std::string c = "local " + name + " = { f = ::SQFile(\"" + name + "\") };\n" + name + ".me <- " + name +
                                  ";\n" + name + ".f.open(\"" + m_paths[i] + "\", 1, 0);\n" + name + ".f.writeInteger(0x11);\n";
            const std::string more = name + ".f.writeInteger(0x22);\n";
            if (w.use == Use::Finished) return {"{\n" + pad + c + more + "}\n", ""};
            return {c + (w.use == Use::Holding ? more : ""), w.use == Use::Writing ? more : ""};
        }
        case Holder::Thrown: return {create + open + first + (w.use == Use::Holding ? second : ""), ""};
        case Holder::Argument: return {};  // made in the failing call
        case Holder::Generator:
            m_defs += "function gen" + n + "() {\n" + paused("yield 1;\n", "yield 2;\n") + "}\n";
            return {"local gh" + n + " = ::gen" + n + "();\nresume gh" + n + ";\n",
                    w.use == Use::Writing ? "resume gh" + n + ";\n" : ""};
        case Holder::ForeachGenerator:
            m_defs += "function gen" + n + "() {\n" + paused("yield 1;\n", "yield 2;\n") + "}\n";
            return {"foreach (gv" + n + " in ::gen" + n + "()) {\nif (gv" + n + " == 1) {\n", "}\n}\n"};
        case Holder::Thread:
            m_defs += "function th" + n + "() {\n" + paused("::suspend(1);\n", "") + "}\n";
            return {"local tt" + n + " = ::newthread(::th" + n + ");\ntt" + n + ".call();\n",
                    w.use == Use::Writing ? "tt" + n + ".wakeup();\n" : ""};
        case Holder::Count: break;
        }
        return {};
    }

    const Shape& m_shape;
    const std::vector<std::string>& m_paths;
    std::string m_defs = "function ticker() { yield 1; yield 2; }\n";
};

// ---------------------------------------------------------------------------
// Finished saves and cut ones. Each save of a story is put together to be
// finished (all its words written, and nothing the stop takes in the middle
// of it: it must complete) or cut (the code the stop takes was in the
// middle of it: the last save must stay), half and half, in a chain of
// frames that ends in one of every way a game's code stops for good: the
// game's end while the main script waits (after some frames, with or
// without a save on quit from the callback the host holds), an uncaught
// error frames later, an error a try catches (with or without an error
// handler that lets go of the finished saves, through the runs of call and
// acall), a paused generator or thread dropped, an error a metamethod's
// caller drops. The saves are held in every way a script holds one: a
// global, a member saved by a method that returned, a local read after the
// stop or never again, a container, `this.f` of a method, variable
// arguments, paused generators and threads (their locals, their variable
// arguments, a thread's second call), the outer of a thread at rest or
// finished, of a thread's error handler or debug hook, of a callback only
// the host holds, and the last word written by a metamethod whose error is
// dropped.

enum class Ending { Wait, WaitHeld, ErrorLater, Caught, Dropped, Swallowed, Count };
const char* const kEndingNames[] = {"the game ends while the script waits",
                                    "the game ends after the callback the host holds saves on quit",
                                    "an uncaught error frames later",
                                    "an error a try catches",
                                    "a paused generator or thread dropped",
                                    "an error a metamethod's caller drops"};

// How frame k is entered from frame k - 1 (call and acall only where the
// story ends in a caught error: the game cannot wait through them).
const Entry kStoryEntries[] = {Entry::Plain, Entry::TableMethod, Entry::ClassMethod, Entry::LocalClosure, Entry::Call,
                               Entry::ACall};

// The ways a save is held and written, each finished or cut by its making.
enum class Make {
    // finished
    GlobalWhole, MemberSaved, LocalWhole, BlockWhole, HelperSavedThisMember, GeneratorBlock, ThreadLocalWhole,
    ThreadSecondCall, SavedOnQuit, CmpLastWord, ToStringLastWord, TypeofLastWord, GeneratorWroteGlobal, StateSaveWhole,
    MainContainerKept,
    // cut
    LocalRead, ContainerRead, ThisMemberRead, VargvRead, GeneratorLocal, GeneratorVargv, ThreadLocal, ThreadVargv,
    GeneratorContainer, GlobalLater, MemberLater, GlobalInTry, LocalBeforeTry, VargvOfFailing, ThreadAtRestOuter,
    FinishedThreadOuter, HeldCallbackOuter, ThreadHandlerOuter, ThreadHookOuter, CmpLiveLocal, StateSaveRead,
    StateSaveInTry,
    Count
};
const char* const kMakeNames[] = {
    "a global written whole", "a member saved by a method that returned", "a local written whole",
    "a block's local written whole", "this.f saved by a helper method that returned",
    "a paused generator's finished block", "a suspended thread's local written whole",
    "a thread's first call's save, its second call waiting", "a save on quit from the callback the host holds",
    "the last word written by a _cmp that throws in sort", "the last word written by a _tostring that throws",
    "the last word written by a _typeof that throws", "a global a paused generator wrote whole",
    "a script state saved by name between a word before and a word after",
    "a container the main script wrote whole and reads after the stop",
    "a local read after the stop", "a container read after the stop", "this.f of a method that wrote it",
    "variable arguments read after the stop", "a paused generator reading its local",
    "a paused generator reading its variable arguments", "a suspended thread reading its local",
    "a suspended thread reading its variable arguments", "a paused generator reading its container",
    "a global written since the frame the error comes in", "a member saved since the frame the error comes in",
    "a global written in the try", "a local of the catching frame from before its try, written in it",
    "variable arguments of the failing frame", "the outer of a thread at rest made in the try",
    "the outer of a thread made in the try that has finished", "the outer of a callback only the host holds",
    "the outer of a thread's error handler", "the outer of a thread's debug hook",
    "a half save in a live local of a _cmp whose error is dropped",
    "a script state saved by name after a word, its last word after the stop",
    "a script state saved by name after a word in the try, its last word after the error"};

bool Cut(Make m) { return m >= Make::LocalRead; }

struct Slot {
    Make make = Make::GlobalWhole;
    int frame = 0;
    bool before = false;  // in the catching frame, before its try
};

struct Story {
    Ending ending = Ending::Wait;
    std::vector<Entry> calls;  // [0] unused: the main script
    int catchAt = -1;
    bool handler = false;  // an error handler that lets go of the finished globals
    int frames = 0;        // the main script's returns from Suspend() before the end
    std::vector<Slot> slots;
    bool precompiled = false;
};

int Deepest(const Story& s) { return static_cast<int>(s.calls.size()) - 1; }

// Where a making may stand in a story, given how the story ends, the frame
// and the way that frame was entered.
bool Fits(const Story& s, Make m, int frame, bool before)
{
    const Ending e = s.ending;
    const bool waits = e == Ending::Wait || e == Ending::WaitHeld || e == Ending::ErrorLater;
    // In a caught story, what the try's code writes is the stopped code's:
    // finished saves stand before the try, cut ones inside it.
    const bool inTry = e == Ending::Caught && (frame > s.catchAt || (frame == s.catchAt && !before));
    if (e == Ending::Caught && !Cut(m) && inTry) return false;
    if (e == Ending::Caught && Cut(m) && !inTry) return false;
    const bool method = frame > 0 && s.calls[static_cast<size_t>(frame)] == Entry::ClassMethod;
    switch (m) {
    case Make::GlobalWhole:
    case Make::MemberSaved:
    case Make::LocalWhole:
    case Make::BlockWhole: return true;
    case Make::HelperSavedThisMember: return method && e != Ending::Caught;
    case Make::GeneratorBlock:
    case Make::ThreadLocalWhole:
    case Make::ThreadSecondCall:
    case Make::GeneratorWroteGlobal:
    case Make::StateSaveWhole: return true;
    // The main script's own code is the whole game: what it wrote itself is
    // no sign of a save it is in the middle of.
    case Make::MainContainerKept: return waits && frame == 0;
    case Make::SavedOnQuit: return e == Ending::WaitHeld;
    case Make::CmpLastWord:
    case Make::ToStringLastWord:
    case Make::TypeofLastWord:
    case Make::CmpLiveLocal: return e == Ending::Swallowed;
    // The main script's own frame holds a container without being in the
    // middle of what is in it.
    case Make::LocalRead: return waits || inTry;
    case Make::ContainerRead: return (waits && frame > 0) || inTry;
    case Make::ThisMemberRead: return method && (waits || inTry);
    // Variable arguments come from the frame below: in the try only above
    // the frame that catches.
    case Make::VargvRead: return frame > 0 && (waits || (inTry && frame > s.catchAt));
    case Make::GeneratorLocal:
    case Make::GeneratorVargv:
    case Make::ThreadLocal:
    case Make::ThreadVargv: return waits || e == Ending::Dropped || inTry;
    case Make::GeneratorContainer: return e == Ending::Dropped;
    case Make::GlobalLater:
    case Make::MemberLater: return e == Ending::ErrorLater && frame == Deepest(s);
    case Make::GlobalInTry:
    case Make::ThreadAtRestOuter:
    case Make::FinishedThreadOuter:
    case Make::HeldCallbackOuter:
    case Make::ThreadHandlerOuter:
    case Make::ThreadHookOuter: return inTry;
    case Make::LocalBeforeTry: return e == Ending::Caught && frame == s.catchAt;
    case Make::StateSaveRead: return waits;
    case Make::StateSaveInTry: return inTry;
    case Make::VargvOfFailing: return inTry && frame == Deepest(s) && frame > s.catchAt;
    case Make::Count: break;
    }
    return false;
}

bool UsesHold(Make m) { return m == Make::SavedOnQuit || m == Make::HeldCallbackOuter; }

Story RandomStory(Dice& dice)
{
    Story s;
    s.ending = dice.Pick<Ending>();
    const int deepest = dice.Below(4);
    s.calls.push_back(Entry::Plain);
    for (int k = 1; k <= deepest; k++) {
        Entry c = kStoryEntries[dice.Below(static_cast<int>(std::size(kStoryEntries)))];
        if (s.ending != Ending::Caught && (c == Entry::Call || c == Entry::ACall)) c = Entry::Plain;
        s.calls.push_back(c);
    }
    if (s.ending == Ending::Caught) {
        s.catchAt = dice.Below(deepest + 1);
        s.handler = dice.Chance(50);
    }
    if (s.ending == Ending::Wait || s.ending == Ending::WaitHeld) s.frames = dice.Chance(10) ? 60 : dice.Below(3);
    if (s.ending == Ending::ErrorLater) s.frames = 1 + dice.Below(3);
    // The host holds one callback: where the game ends after it saves on
    // quit, that one.
    bool held = s.ending == Ending::WaitHeld;
    if (held) s.slots.push_back({Make::SavedOnQuit, dice.Below(deepest + 1), false});
    const int count = (held ? 2 : 1) + dice.Below(3);
    while (static_cast<int>(s.slots.size()) < count) {
        // Half of the saves finished, half cut: the half is chosen first
        // (a cut one beside the save on quit).
        const bool cut = held && s.slots.size() == 1 ? true : dice.Chance(50);
        const int first = cut ? static_cast<int>(Make::LocalRead) : 0;
        const int makes = cut ? static_cast<int>(Make::Count) - first : static_cast<int>(Make::LocalRead);
        for (;;) {
            Slot slot;
            slot.make = static_cast<Make>(first + dice.Below(makes));
            slot.frame = dice.Below(deepest + 1);
            slot.before = s.ending == Ending::Caught && slot.frame == s.catchAt && slot.make != Make::LocalBeforeTry &&
                          dice.Chance(50);
            if (!Fits(s, slot.make, slot.frame, slot.before) || (UsesHold(slot.make) && held)) continue;
            held = held || UsesHold(slot.make);
            s.slots.push_back(slot);
            break;
        }
    }
    s.precompiled = dice.Chance(30);
    return s;
}

std::string Describe(const Story& s)
{
    std::string d = std::string(kEndingNames[static_cast<int>(s.ending)]) +
                    (s.ending == Ending::Caught ? ", caught in frame " + std::to_string(s.catchAt) : "") +
                    (s.handler ? ", an error handler lets go of the finished globals" : "") + ", " +
                    std::to_string(s.frames) + " frames" + (s.precompiled ? ", precompiled" : "") + "\n";
    for (size_t k = 1; k < s.calls.size(); k++)
        d += "frame " + std::to_string(k) + ": " + kEntryNames[static_cast<int>(s.calls[k])] + "\n";
    for (size_t i = 0; i < s.slots.size(); i++)
        d += "save " + std::to_string(i) + ": frame " + std::to_string(s.slots[i].frame) + ", " +
             kMakeNames[static_cast<int>(s.slots[i].make)] + (s.slots[i].before ? ", before the try" : "") + "\n";
    return d;
}

// The script of a story; the saves' files are `paths`.
class StoryBuilder {
public:
    StoryBuilder(const Story& story, const std::vector<std::string>& paths) : m_story(story), m_paths(paths) {}

    std::string Text()
    {
        std::string handler;
        if (m_story.handler) {
            handler = "seterrorhandler(function(e) {\n";
            for (size_t i = 0; i < m_story.slots.size(); i++) {
                const Make m = m_story.slots[i].make;
                if (m != Make::GlobalWhole && m != Make::MemberSaved) continue;
                handler += "::w" + std::to_string(i) + " = null;\n";
            }
            handler += "});\n";
        }
        const std::string main = Frame(0);
        return "::out <- \"\";\n::state <- {};\n::never <- false;\n"
               "function half(name, p) { local f = ::SQFile(name); f.open(p, 1, 0); f.writeInteger(0x11); return f; }\n"
               "function touch(x) {}\n" +
               m_defs + handler + main + "out += \"end\";\n";
    }

private:
    struct Piece {
        std::string pre, post, later, vargs, members;
    };

    std::string Frame(int k)
    {
        std::string before, inside, post, later, members;
        std::vector<std::string> vargs;
        for (size_t i = 0; i < m_story.slots.size(); i++) {
            const Slot& slot = m_story.slots[i];
            if (slot.frame != k) continue;
            Piece p = Place(i, vargs.size());
            if (slot.make == Make::LocalBeforeTry) {
                // Opened before the try, its first word written inside it.
                const std::string n = std::to_string(i);
                before += "local w" + n + " = ::SQFile(\"w" + n + "\");\nw" + n + ".open(\"" + m_paths[i] + "\", 1, 0);\n";
                inside += "w" + n + ".writeInteger(0x11);\n";
            } else {
                (slot.before ? before : inside) += p.pre;
            }
            post = p.post + post;
            later += p.later;
            members += p.members;
            if (!p.vargs.empty()) vargs.push_back(p.vargs);
        }
        m_vargs[k] = vargs;
        m_members[k] = members;
        const bool catches = m_story.ending == Ending::Caught && m_story.catchAt == k;
        std::string b = before;
        if (catches) b += "try {\n";
        b += inside;
        b += k == Deepest(m_story) ? EndAction(later) : Enter(k + 1);
        b += post;
        if (catches) b += "} catch (e" + std::to_string(k) + ") { out += \"caught\"; }\n";
        return b;
    }

    std::string EndAction(const std::string& later)
    {
        switch (m_story.ending) {
        case Ending::Wait:
        case Ending::WaitHeld: return "while (true) Suspend();\n";
        case Ending::ErrorLater:
            return "for (local i = 0; i < " + std::to_string(m_story.frames) + "; i++) Suspend();\n" + later +
                   "::none.x <- 1;\n";
        case Ending::Caught: return "::none.x <- 1;\n";
        default: return "";
        }
    }

    // The code in frame k - 1 that runs frame k, and frame k's function.
    std::string Enter(int k)
    {
        const std::string n = std::to_string(k);
        const std::string body = Frame(k);
        std::string args = "0";
        for (const std::string& a : m_vargs[k]) args += ", " + a;
        return EnterPlainly(m_story.calls[static_cast<size_t>(k)], n, "x, ...", body, args, m_members[k], m_defs);
    }

    // A file object of save i made as `made` (a local, a global, a member),
    // opened at `at` and written through `name`: its first word, and with
    // `whole` its last.
    std::string Opened(size_t i, const std::string& made, const std::string& name, const std::string& at, bool whole) const
    {
        return made + "::SQFile(\"w" + std::to_string(i) + "\");\n" + name + ".open(" + at + ", 1, 0);\n" + name +
               ".writeInteger(0x11);\n" + (whole ? name + ".writeInteger(0x22);\n" : "");
    }

    // What save i puts in its frame; `varg`: the place its variable argument takes.
    Piece Place(size_t i, size_t varg)
    {
        const std::string n = std::to_string(i);
        const std::string w = "w" + n;
        const std::string g = "::" + w;
        const std::string path = "\"" + m_paths[i] + "\"";
        const std::string half = "::half(\"" + w + "\", " + path + ")";
        const std::string v = "vargv[" + std::to_string(varg) + "]";
        const std::string last = ".writeInteger(0x22);\n";
        // A class whose member a method that returns saves whole.
        const std::string saveSys = "class SaveSys" + n + " { f = null; constructor() { f = ::SQFile(\"" + w +
                                    "\"); }\nfunction save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); } }\n";
        Piece p;
        switch (m_story.slots[i].make) {
        case Make::GlobalWhole:
        case Make::GlobalInTry: p.pre = Opened(i, g + " <- ", g, path, true); break;
        case Make::GlobalLater: p.later = Opened(i, g + " <- ", g, path, true); break;
        case Make::MemberSaved:
        case Make::MemberLater:
            m_defs += saveSys;
            (m_story.slots[i].make == Make::MemberLater ? p.later : p.pre) =
                g + " <- ::SaveSys" + n + "();\n" + g + ".save(" + path + ");\n";
            break;
        case Make::LocalWhole: p.pre = Opened(i, "local " + w + " = ", w, path, true); break;
        case Make::BlockWhole: p.pre = "{\n" + Opened(i, "local " + w + " = ", w, path, true) + "}\n"; break;
        case Make::HelperSavedThisMember:
            p.members = w + " = null;\nfunction save" + n + "(p) {\n" + Opened(i, w + " = ", w, "p", true) + "}\n";
            p.pre = "this.save" + n + "(" + path + ");\n";
            p.post = "::touch(this);\n";
            break;
        case Make::GeneratorBlock:
            p.pre = Pausing(false, n, "p", "{\n" + Opened(i, "local f = ", "f", "p", true) + "}\n", "", path);
            break;
        case Make::GeneratorWroteGlobal:
            p.pre = Pausing(false, n, "p", Opened(i, g + " <- ", g, "p", true), "::touch(" + g + ");\n", path);
            break;
        case Make::ThreadLocalWhole: p.pre = Pausing(true, n, "p", Opened(i, "local f = ", "f", "p", true), "", path); break;
        case Make::ThreadSecondCall:
            m_defs += "function th" + n + "(p, pause) {\nif (pause) { ::suspend(1); return; }\n" +
                      Opened(i, g + " <- ", g, "p", true) + "}\n";
            p.pre = "::tt" + n + " <- ::newthread(::th" + n + ");\n::tt" + n + ".call(" + path + ", false);\n::tt" + n +
                    ".call(" + path + ", true);\n" + Drop("::tt" + n);
            break;
        case Make::StateSaveWhole:
            p.pre = Opened(i, g + " <- ", g, path, false) + "SerializeRootTable(\"" + w + "\", null, null, null);\n" + g +
                    ".writeInteger(0x22);\n";
            break;
        case Make::MainContainerKept:
            p.pre = "local " + w + " = {};\n" + Opened(i, w + ".f <- ", w + ".f", path, true);
            p.post = "::touch(" + w + ");\n";
            break;
        case Make::SavedOnQuit:
            m_defs += saveSys;
            p.pre = g + " <- ::SaveSys" + n + "();\nHold(function() { " + g + ".save(" + path + "); });\n";
            break;
        case Make::CmpLastWord:
        case Make::ToStringLastWord:
        case Make::TypeofLastWord: {
            // The metamethod writes the last word, then throws.
            const std::string last = g + ".writeInteger(0x22); throw \"no answer\";";
            const Make m = m_story.slots[i].make;
            if (m == Make::CmpLastWord)
                m_defs += "class K" + n + " { v = 0; constructor(x) { v = x; }\nfunction _cmp(o) {\nif (!::done" + n + ") { ::done" +
                          n + " = true; " + last + " }\nreturn v - o.v;\n} }\n";
            else
                m_defs += "class K" + n + " { function " + (m == Make::ToStringLastWord ? "_tostring" : "_typeof") + "() { " +
                          last + " } }\n";
            const std::string use = m == Make::CmpLastWord       ? "[::K" + n + "(2), ::K" + n + "(1)].sort();\n"
                                     : m == Make::ToStringLastWord ? "local s" + n + " = \"\" + ::K" + n + "();\n"
                                                                  : "local s" + n + " = typeof ::K" + n + "();\n";
            p.pre = "::done" + n + " <- false;\n" + Opened(i, g + " <- ", g, path, false) + use;
            break;
        }
        case Make::CmpLiveLocal:
            m_defs += "class K" + n + " { v = 0; constructor(x) { v = x; }\nfunction _cmp(o) {\nif (!::done" + n + ") {\n::done" +
                      n + " = true;\n" + Opened(i, "local f = ", "f", path, false) + "f.writeInteger(::state.day);\n}\n"
                      "return v - o.v;\n} }\n";
            p.pre = "::done" + n + " <- false;\n[::K" + n + "(2), ::K" + n + "(1)].sort();\n";
            break;
        case Make::LocalRead:
        case Make::StateSaveRead:
        case Make::StateSaveInTry: {
            const bool state = m_story.slots[i].make != Make::LocalRead;
            p.pre = Opened(i, "local " + w + " = ", w, path, false) +
                    (state ? "SerializeRootTable(\"" + w + "\", null, null, null);\n" : "");
            p.post = w + ".writeInteger(0x22);\n";
            break;
        }
        case Make::ContainerRead:
            p.pre = "local " + w + " = {};\n" + Opened(i, w + ".f <- ", w + ".f", path, false);
            p.post = w + ".f.writeInteger(0x22);\n";
            break;
        case Make::ThisMemberRead:
            p.members = w + " = null;\n";
            p.pre = Opened(i, w + " = ", w, path, false);
            p.post = w + ".writeInteger(0x22);\n";
            break;
        case Make::VargvRead:
            p.vargs = half;
            p.post = v + ".writeInteger(0x22);\n";
            break;
        case Make::VargvOfFailing:
            // Never read again: only in scope.
            p.vargs = half;
            break;
        case Make::GeneratorLocal:
            p.pre = Pausing(false, n, "p", Opened(i, "local f = ", "f", "p", false), "f" + last, path);
            break;
        case Make::GeneratorContainer:
            p.pre = Pausing(false, n, "p", "local t = {};\n" + Opened(i, "t.f <- ", "t.f", "p", false), "t.f" + last, path);
            break;
        case Make::GeneratorVargv: p.pre = Pausing(false, n, "...", "", "vargv[0]" + last, half); break;
        case Make::ThreadLocal: p.pre = Pausing(true, n, "p", Opened(i, "local f = ", "f", "p", false), "f" + last, path); break;
        case Make::ThreadVargv: p.pre = Pausing(true, n, "...", "", "vargv[0]" + last, half); break;
        case Make::LocalBeforeTry: break;  // see Frame
        case Make::ThreadAtRestOuter:
        case Make::FinishedThreadOuter:
        case Make::HeldCallbackOuter:
        case Make::ThreadHandlerOuter:
        case Make::ThreadHookOuter: {
            // A helper that writes the first word and leaves the file object
            // only in the outer of a closure another holder keeps.
            const Make m = m_story.slots[i].make;
            const std::string params = m == Make::ThreadHookOuter ? "type, source, line, name" : m == Make::ThreadHandlerOuter ? "e" : "";
            const std::string keeps = "function(" + params + "):(f) { if (::never) f.writeInteger(0x22); }";
            std::string kept;
            switch (m) {
            case Make::ThreadAtRestOuter: kept = "::tt" + n + " <- ::newthread(" + keeps + ");\n"; break;
            case Make::FinishedThreadOuter:
                kept = "::tt" + n + " <- ::newthread(" + keeps + ");\n::tt" + n + ".call();\n";
                break;
            case Make::HeldCallbackOuter: kept = "Hold(" + keeps + ");\n"; break;
            default:
                kept = "::tt" + n + " <- ::newthread(function(h) { " +
                       (m == Make::ThreadHookOuter ? "setdebughook" : "seterrorhandler") +
                       "(h); h = null; ::suspend(1); });\n::tt" + n + ".call(" + keeps + ");\n";
                break;
            }
            m_defs += "function helper" + n + "(p) {\n" + Opened(i, "local f = ", "f", "p", false) + kept + "}\n";
            p.pre = "::helper" + n + "(" + path + ");\n";
            break;
        }
        case Make::Count: break;
        }
        return p;
    }

    // A paused generator or suspended thread whose code (taking `params`)
    // runs `before`, pauses, and would run `after`.
    std::string Pausing(bool thread, const std::string& n, const std::string& params, const std::string& before,
                        const std::string& after, const std::string& arg)
    {
        const std::string kind = thread ? "th" : "gen";
        m_defs += "function " + kind + n + "(" + params + ") {\n" + before + (thread ? "::suspend(1);\n" : "yield 1;\n") +
                  after + "}\n";
        return Paused(kind, n, arg);
    }

    // A paused generator or suspended thread made with `arg`: dropped at once
    // where the story ends so, else held in a global until the end.
    std::string Paused(const std::string& kind, const std::string& n, const std::string& arg)
    {
        const std::string holder = "::" + kind + "h" + n;
        const std::string make = kind == "gen" ? holder + " <- ::gen" + n + "(" + arg + ");\nresume " + holder + ";\n"
                                               : holder + " <- ::newthread(::th" + n + ");\n" + holder + ".call(" + arg + ");\n";
        return make + Drop(holder);
    }

    std::string Drop(const std::string& holder) const
    {
        return m_story.ending == Ending::Dropped ? holder + " = null;\n" : "";
    }

    const Story& m_story;
    const std::vector<std::string>& m_paths;
    std::string m_defs;
    std::map<int, std::vector<std::string>> m_vargs;
    std::map<int, std::string> m_members;
};
const std::string kLastSave("\xaa\0\0\0\xbb\0\0\0", 8);

class ScriptSaveShapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = ZeltaTest::MakeTempDir("shapes");
        program.files.files["media/script/uncompilable.nut"] = "local x = = 1;";
        program.AllowHolding();
        compiler = sq_open(1024);
    }
    void TearDown() override { sq_close(compiler); }

    // Files for `count` saves, each holding the last save, and nothing else
    // in the folder.
    std::vector<std::string> FreshSaves(size_t count)
    {
        for (const std::string& name : ZeltaTest::FolderEntries(folder)) std::filesystem::remove(folder + "/" + name);
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; i++) {
            paths.push_back(folder + "/s" + std::to_string(i) + ".dat");
            std::ofstream(paths.back(), std::ios::binary | std::ios::trunc) << kLastSave;
        }
        return paths;
    }

    // Once the game has ended: each save against what it must hold (or what
    // `right` also takes), and nothing left beside them.
    std::string CheckSaves(const std::vector<std::string>& paths, const std::function<std::string(size_t)>& expected,
                           const std::function<bool(size_t, const std::string&)>& right = nullptr)
    {
        std::string wrong;
        std::vector<std::string> names;
        for (size_t i = 0; i < paths.size(); i++) {
            const std::string left = ZeltaTest::ReadWholeFile(paths[i]);
            const std::string want = expected(i);
            if (left != want && !(right && right(i, left)))
                wrong += "save " + std::to_string(i) + " left " + Hex(left) + ", not " + Hex(want) + "\n";
            names.push_back(std::filesystem::path(paths[i]).filename().string());
        }
        if (ZeltaTest::FolderEntries(folder) != names) wrong += "other files are left beside the saves\n";
        return wrong;
    }

    // Runs the shape; a message for each thing that came out wrong.
    std::string Check(const Shape& shape)
    {
        const std::vector<std::string> paths = FreshSaves(shape.writers.size());
        const std::string text = ScriptBuilder(shape, paths).Text();
        const std::string result =
            program.RunMain(shape.precompiled ? OstrelTest::ScriptImage(compiler, text).Bytes() : text);
        // (An error a metamethod raises is reported also where a try catches it.)
        std::string wrong;
        if (program.Global("out") != (Uncaught(shape) ? "" : "end"))
            wrong += "the script ended with \"" + result + "\", out \"" + program.Global("out") + "\"\n";
        // The game ends: what the script still holds is let go of.
        program.host->close();
        wrong += CheckSaves(paths, [&](size_t i) {
            if (Abandoned(shape, shape.writers[i])) return kLastSave;
            std::string words;
            for (int word : Written(shape, shape.writers[i])) words += std::string{static_cast<char>(word), '\0', '\0', '\0'};
            return words;
        });
        if (!wrong.empty()) wrong = Describe(shape) + wrong + "--- script ---\n" + text;
        return wrong;
    }

    // Runs the story as far as it goes and ends the game; a message for
    // each thing that came out wrong.
    std::string Check(const Story& story)
    {
        const std::vector<std::string> paths = FreshSaves(story.slots.size());
        const std::string text = StoryBuilder(story, paths).Text();
        std::string out = program.RunMain(story.precompiled ? OstrelTest::ScriptImage(compiler, text).Bytes() : text);
        if (story.frames > 0) out = program.Frames(story.frames);
        if (story.ending == Ending::WaitHeld) out = program.CallHeld();
        // (The host's own handler hears of an error a call's run does not
        // catch, also where a try further down does: the script goes on.)
        if (story.ending != Ending::ErrorLater) out = program.Global("out");
        const char* expectedOut = story.ending == Ending::Wait || story.ending == Ending::WaitHeld ? ""
                                  : story.ending == Ending::ErrorLater ? "error: the index 'none' does not exist"
                                  : story.ending == Ending::Caught     ? "caughtend"
                                                                       : "end";
        std::string wrong;
        if (out != expectedOut) wrong += "the script came to \"" + out + "\", not \"" + expectedOut + "\"\n";
        program.host->close();
        const std::string first("\x11\0\0\0", 4), last("\x22\0\0\0", 4);
        wrong += CheckSaves(
            paths, [&](size_t i) { return Cut(story.slots[i].make) ? kLastSave : first + last; },
            // A state save lies between its first word and its last.
            [&](size_t i, const std::string& left) {
                return story.slots[i].make == Make::StateSaveWhole && left.size() > 8 && left.substr(0, 4) == first &&
                       left.substr(left.size() - 4) == last;
            });
        if (!wrong.empty()) wrong = Describe(story) + wrong + "--- script ---\n" + text;
        return wrong;
    }

    // Runs `count` of them from `seed` (`what`: their name); fails with the
    // first few that come out wrong and the number of all of them.
    template <typename Made>
    void Run(const char* what, uint32_t seed, int count, Made (*random)(Dice&))
    {
        Dice dice(seed);
        int failed = 0;
        for (int i = 0; i < count; i++) {
            const Made made = random(dice);
            Count(made);
            const std::string wrong = Check(made);
            if (wrong.empty()) continue;
            if (++failed <= 5) ADD_FAILURE() << what << " " << i << " of seed " << seed << "\n" << wrong;
        }
        EXPECT_EQ(failed, 0) << "of " << count << " " << what << " from seed " << seed;
        std::printf("%d %s from seed %u%s, %d wrong\n", count, what, seed, Counted().c_str(), failed);
    }
    void Count(const Shape&) {}
    void Count(const Story& story)
    {
        for (const Slot& slot : story.slots) (Cut(slot.make) ? cut : finished)++;
    }
    std::string Counted() const
    {
        if (cut + finished == 0) return "";
        return " (" + std::to_string(finished) + " finished saves, " + std::to_string(cut) + " cut)";
    }

    static std::string Hex(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string h;
        for (unsigned char c : bytes) {
            if (!h.empty()) h += ' ';
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        return h.empty() ? "nothing" : h;
    }

    int finished = 0, cut = 0;
    StateProgram program;
    std::string folder;
    HSQUIRRELVM compiler = nullptr;
};

TEST_F(ScriptSaveShapes, StoppedCodeAbandonsOnlyTheSavesItStillUsed)
{
    const char* count = std::getenv("ZELTA_SAVE_SHAPES");
    const char* seed = std::getenv("ZELTA_SAVE_SHAPES_SEED");
    Run("shapes", seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261214, count ? std::atoi(count) : 1200,
        &RandomShape);
}

TEST_F(ScriptSaveShapes, FinishedSavesCompleteAndCutOnesStayOld)
{
    const char* count = std::getenv("ZELTA_SAVE_STORIES");
    const char* seed = std::getenv("ZELTA_SAVE_STORIES_SEED");
    Run("stories", seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20270101, count ? std::atoi(count) : 800,
        &RandomStory);
}

}  // namespace
