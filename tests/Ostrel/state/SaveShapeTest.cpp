// Saves over generated stories, on the game program headless. The main
// script, the generators and threads it resumes, and callbacks the host runs
// between frames open and write save files held in globals or in a
// coroutine's locals, enter tries, raise errors (a throw, a failed lookup, a
// built-in's error, a _tostring whose error its operation drops, an import
// of a file that does not compile, which passes every try), wait for
// frames, yield, suspend, drop paused coroutines, and an error handler may
// write an emergency save; the game ends with the script done, waiting, or
// stopped by an uncaught error.
//
// The model is the clock and the stretch, and nothing else: every write and
// every opening takes a stamp; every try notes where it began and every
// coroutine where its stretch last restarted (its call or resume, and the
// main script's every return from a frame wait for everything on its
// frames). An error cuts from the later of the catching try's start and the
// restart of the coroutine the try runs in (uncaught: from the main
// script's latest restart; a callback's: from its call; a dropped
// metamethod's: from its call; an import that does not compile: as an
// uncaught error, whatever tries it passes) to its first raise. A save
// whose latest
// stamp lies in a cut keeps the old file, at its release and at the game's
// end, unless it is written again; opening it again completes the one
// before. Who holds a file, and what any code may still read, play no part.
//
// A fixed set runs every time. ZELTA_SAVE_STORIES=<count> (and
// ZELTA_SAVE_STORIES_SEED=<seed>) runs another set by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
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

private:
    std::mt19937 m_engine;
};

const std::string kLastSave("\xaa\0\0\0\xbb\0\0\0", 8);
constexpr int kHandlerWord = 0xEE;

std::string Word(int value)
{
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8), '\0', '\0'};
}

enum class Ending { Done, Waiting, Uncaught };

// A story: the script, how the host drives it, and what each save file
// must hold once the game has ended.
struct Story {
    std::string script;
    // For each frame the main script waits for: the callbacks the host
    // runs before it wakes the script.
    std::vector<int> callbacksBeforeWake;
    // A callback's error the engine catches stops the game: the script is
    // not woken again.
    bool stoppedByCallback = false;
    Ending ending = Ending::Done;
    bool precompiled = false;
    std::vector<std::string> expected;
    std::string trace;  // what the model saw happen, for a failure's message
    int finished = 0, cut = 0;
};

// Builds a story while it runs it on the model: the code of each coroutine
// is written in the order it runs, so that each choice is one the script
// can make where it stands.
class StoryMaker {
public:
    StoryMaker(Dice& dice, const std::vector<std::string>& paths) : m_dice(dice), m_paths(paths) {}

    Story Make()
    {
        Story story;
        m_story = &story;
        story.precompiled = m_dice.Chance(25);
        m_handler = m_dice.Chance(40);
        m_routines.emplace_back(Routine::Main, "");
        const int generators = m_dice.Below(3), threads = m_dice.Below(3);
        for (int k = 0; k < generators; k++) m_routines.emplace_back(Routine::Generator, "g" + std::to_string(k));
        for (int k = 0; k < threads; k++) m_routines.emplace_back(Routine::Thread, "t" + std::to_string(k));
        // Each file is held in a global or in the locals of one coroutine.
        for (size_t i = 0; i < m_paths.size(); i++) {
            const int owner = m_dice.Chance(60) || m_routines.size() == 1 ? -1 : 1 + m_dice.Below(static_cast<int>(m_routines.size()) - 1);
            m_files.emplace_back(owner);
            if (owner >= 0) m_routines[static_cast<size_t>(owner)].own.push_back(static_cast<int>(i));
        }
        m_handlerFile = m_handler ? Globals().empty() ? -1 : Globals()[static_cast<size_t>(m_dice.Below(static_cast<int>(Globals().size())))] : -1;
        if (m_handlerFile < 0) m_handler = false;

        // The emergency save's file is open from the start.
        if (m_handler) {
            Emit(Ref(m_handlerFile) + ".open(\"" + m_paths[static_cast<size_t>(m_handlerFile)] + "\", 1, 0);");
            Open(m_handlerFile);
        }
        const int steps = 12 + m_dice.Below(30);
        for (int step = 0; step < steps && !m_over; step++) Step();
        m_windingDown = true;
        while (!m_over && m_current != 0) Step();
        if (!m_over) End();
        for (SaveFile& f : m_files) Release(f);
        for (const SaveFile& f : m_files) {
            story.expected.push_back(f.disk);
            (f.everCut ? story.cut : story.finished)++;
        }
        story.script = Script();
        return story;
    }

private:
    struct Routine {
        enum Kind { Main, Generator, Thread, Callback } kind;
        Routine(Kind k, std::string n) : kind(k), name(std::move(n)) {}
        std::string name;
        std::string code;
        std::vector<uint64_t> tries;  // where each open try began
        std::vector<int> own;         // the files its locals hold
        uint64_t restart = 0;         // where its stretch last restarted
        enum State { Fresh, Running, Paused, Done } state = Fresh;
        bool woken = false;  // a thread's run entered by its wakeup (not its call)
    };
    struct SaveFile {
        explicit SaveFile(int holder) : owner(holder) {}
        int owner;  // -1: a global
        bool open = false, keptBack = false, released = false, everCut = false;
        uint64_t last = 0;
        std::string words;            // what the open save has written
        std::string disk = kLastSave;  // what the file holds
    };

    std::vector<int> Globals() const
    {
        std::vector<int> g;
        for (size_t i = 0; i < m_files.size(); i++)
            if (m_files[i].owner < 0) g.push_back(static_cast<int>(i));
        return g;
    }
    Routine& Current() { return m_routines[static_cast<size_t>(m_current)]; }
    void Emit(const std::string& line) { Current().code += line + "\n"; }
    void Note(const std::string& what) { m_story->trace += what + "\n"; }
    std::string Ref(int i) const
    {
        return (m_files[static_cast<size_t>(i)].owner < 0 ? "::f" : "f") + std::to_string(i);
    }
    // The files the code running now can reach, open or not.
    std::vector<int> Reachable()
    {
        std::vector<int> r;
        for (size_t i = 0; i < m_files.size(); i++) {
            const SaveFile& f = m_files[i];
            if (!f.released && (f.owner < 0 || f.owner == m_current)) r.push_back(static_cast<int>(i));
        }
        return r;
    }
    int PickFile(bool open)
    {
        std::vector<int> r = Reachable();
        std::erase_if(r, [&](int i) { return open && !m_files[static_cast<size_t>(i)].open; });
        return r.empty() ? -1 : r[static_cast<size_t>(m_dice.Below(static_cast<int>(r.size())))];
    }

    // The model's events.
    uint64_t Stamp() { return ++m_clock; }
    void Write(int i, int word)
    {
        SaveFile& f = m_files[static_cast<size_t>(i)];
        f.last = Stamp();
        f.keptBack = false;
        f.words += Word(word);
    }
    void Complete(SaveFile& f)
    {
        if (f.open && !f.keptBack) f.disk = f.words;
    }
    void Open(int i)
    {
        SaveFile& f = m_files[static_cast<size_t>(i)];
        Complete(f);
        f.open = true;
        f.keptBack = false;
        f.words.clear();
        f.last = Stamp();
    }
    void Release(SaveFile& f)
    {
        if (f.released) return;
        Complete(f);
        f.released = true;
    }
    void Cut(uint64_t from, uint64_t raise)
    {
        Note("cut (" + std::to_string(from) + ", " + std::to_string(raise) + ")");
        for (SaveFile& f : m_files)
            if (f.open && !f.released && f.last > from && f.last < raise) f.keptBack = f.everCut = true;
    }
    uint64_t RestartOf(const Routine& r) const
    {
        // Everything on the main script's frames restarts where it wakes.
        return r.kind == Routine::Generator || r.kind == Routine::Main ? std::max(r.restart, m_wake) : r.restart;
    }
    void Finish(Routine& r)
    {
        r.state = Routine::Done;
        for (int i : r.own) Release(m_files[static_cast<size_t>(i)]);
    }
    void Report()
    {
        if (!m_handler) return;
        Note("the error handler writes");
        if (m_files[static_cast<size_t>(m_handlerFile)].open) Write(m_handlerFile, kHandlerWord);
    }

    // One statement of the coroutine running now.
    void Step()
    {
        Routine& r = Current();
        const bool inMain = r.kind == Routine::Main;
        const bool onMainFrames = inMain || r.kind == Routine::Generator;
        std::vector<std::pair<int, int>> choices;  // (action, weight)
        auto offer = [&](int action, int weight, bool possible) {
            if (possible) choices.emplace_back(action, weight);
        };
        enum { kOpen, kWrite, kTry, kEndTry, kRaise, kDropped, kWait, kYield, kSuspend, kReturn, kResume, kCall, kWake, kDrop, kEnd };
        // Winding down, a coroutine hands back to the main script.
        const bool free = !m_windingDown || r.kind == Routine::Callback;
        offer(kOpen, 4, free && !Reachable().empty());
        offer(kWrite, 10, free && PickFile(true) >= 0);
        offer(kTry, 4, free && r.tries.size() < 3);
        offer(kEndTry, 3, !r.tries.empty());
        // An error a thread raises in a run its wakeup entered is reported
        // there: the host's own handler stops the game with its box, a
        // script's handler writes its emergency save.
        // (Often where the handler writes between a thread's raise and its
        // wakeup raising it again in the main script.)
        offer(kRaise, r.kind == Routine::Thread && r.woken && r.tries.empty() ? 12 : 3,
              r.kind != Routine::Thread || !r.woken || m_handler);
        offer(kDropped, 1, free && OpenGlobal() >= 0);
        // A generator waits with the main script often: its try then spans
        // the restart.
        offer(kWait, r.kind == Routine::Generator ? 6 : 3, free && onMainFrames);
        offer(kYield, 3, r.kind == Routine::Generator);
        offer(kSuspend, 3, r.kind == Routine::Thread);
        offer(kReturn, 2, (r.kind == Routine::Generator || r.kind == Routine::Thread) && r.tries.empty());
        offer(kReturn, 4, r.kind == Routine::Callback && r.tries.empty());
        for (size_t k = 1; inMain && k < m_routines.size(); k++) {
            const Routine& other = m_routines[k];
            const bool paused = other.state == Routine::Paused;
            offer(kResume * 100 + static_cast<int>(k), 4,
                  other.kind == Routine::Generator && (other.state == Routine::Fresh || paused));
            offer(kCall * 100 + static_cast<int>(k), 3, other.kind == Routine::Thread && other.state == Routine::Fresh);
            offer(kWake * 100 + static_cast<int>(k), 4, other.kind == Routine::Thread && paused);
            offer(kDrop * 100 + static_cast<int>(k), 3, (other.kind == Routine::Generator || other.kind == Routine::Thread) && paused);
        }
        int total = 0;
        for (const auto& c : choices) total += c.second;
        int roll = m_dice.Below(total);
        int action = choices.back().first;
        for (const auto& c : choices) {
            if (roll < c.second) {
                action = c.first;
                break;
            }
            roll -= c.second;
        }
        const int other = action >= 100 ? action % 100 : 0;
        switch (action >= 100 ? action / 100 : action) {
        case kOpen: {
            const int i = PickFile(false);
            Emit(Ref(i) + ".open(\"" + m_paths[static_cast<size_t>(i)] + "\", 1, 0);");
            Open(i);
            Note(Who() + " opens " + std::to_string(i));
            break;
        }
        case kWrite: {
            const int i = PickFile(true);
            const int word = ++m_words;
            Emit(Ref(i) + ".writeInteger(" + std::to_string(word) + ");");
            Write(i, word);
            Note(Who() + " writes " + std::to_string(i));
            break;
        }
        case kTry:
            Emit("try {");
            r.tries.push_back(m_clock);
            Note(Who() + " enters a try");
            break;
        case kEndTry:
            Emit("} catch (e) { ::out += \"wrong\"; }");
            r.tries.pop_back();
            break;
        case kRaise: Raise(); break;
        case kDropped: {
            // The operation that called _tostring drops its error and goes on.
            const int i = OpenGlobal();
            const int word = ++m_words;
            Emit("::Dropping(" + Ref(i) + ", " + std::to_string(word) + ").tostring();");
            const uint64_t from = m_clock;
            Write(i, word);
            Note(Who() + " calls a _tostring that writes " + std::to_string(i) + " and fails");
            Cut(from, Stamp());
            break;
        }
        case kWait: Wait(); break;
        case kYield:
            Emit("yield 0;");
            r.state = Routine::Paused;
            Note(Who() + " yields");
            m_current = 0;
            break;
        case kSuspend:
            Emit("::suspend(0);");
            r.state = Routine::Paused;
            Note(Who() + " suspends");
            m_current = 0;
            break;
        case kReturn:
            Note(Who() + " returns");
            Emit("return;");
            Finish(r);
            m_current = r.kind == Routine::Callback ? m_waiter : 0;
            break;
        case kResume: {
            Routine& g = m_routines[static_cast<size_t>(other)];
            if (g.state == Routine::Fresh) Emit("::" + g.name + " <- " + g.name + "();");
            Emit("resume ::" + g.name + ";");
            Enter(other);
            break;
        }
        case kCall: {
            Routine& t = m_routines[static_cast<size_t>(other)];
            Emit("::" + t.name + " <- ::newthread(" + t.name + ");");
            Emit("::" + t.name + ".call();");
            Enter(other);
            t.woken = false;
            break;
        }
        case kWake:
            // Mostly inside a try: the thread's error is then caught here.
            if (r.tries.empty() && m_dice.Chance(60)) {
                Emit("try {");
                r.tries.push_back(m_clock);
            }
            Emit("::" + m_routines[static_cast<size_t>(other)].name + ".wakeup();");
            Enter(other);
            m_routines[static_cast<size_t>(other)].woken = true;
            break;
        case kDrop: {
            Routine& dropped = m_routines[static_cast<size_t>(other)];
            Emit("::" + dropped.name + " = null;");
            Note("the main script lets go of paused " + dropped.name);
            Finish(dropped);
            break;
        }
        default: break;
        }
    }
    std::string Who() { return Current().name.empty() ? "main" : Current().name; }
    int OpenGlobal()
    {
        std::vector<int> g = Globals();
        std::erase_if(g, [&](int i) { return !m_files[static_cast<size_t>(i)].open; });
        return g.empty() ? -1 : g[static_cast<size_t>(m_dice.Below(static_cast<int>(g.size())))];
    }

    void Enter(int k)
    {
        Routine& r = m_routines[static_cast<size_t>(k)];
        if (r.state == Routine::Fresh)
            for (int i : r.own) r.code += "local f" + std::to_string(i) + " = ::SQFile(\"f" + std::to_string(i) + "\");\n";
        r.state = Routine::Running;
        r.restart = m_clock;
        m_current = k;
        Note("main enters " + r.name);
    }

    void Wait()
    {
        Emit("::Suspend();");
        Note(Who() + " waits for a frame");
        m_waiter = m_current;
        int callbacks = m_dice.Chance(30) ? 1 + m_dice.Below(2) : 0;
        m_story->callbacksBeforeWake.push_back(callbacks);
        for (int c = 0; c < callbacks; c++) {
            RunCallback();
            if (!m_over) continue;
            m_story->callbacksBeforeWake.back() = c + 1;
            m_story->stoppedByCallback = true;
            return;
        }
        m_current = m_waiter;
        m_wake = m_clock;
        Note("the main script wakes");
    }

    void RunCallback()
    {
        const int k = static_cast<int>(m_routines.size());
        m_routines.emplace_back(Routine::Callback, "cb" + std::to_string(m_callbacks++));
        m_current = k;
        Routine& cb = Current();
        cb.state = Routine::Running;
        cb.restart = m_clock;
        Note("the host calls " + cb.name);
        while (m_current == k && m_routines[static_cast<size_t>(k)].state != Routine::Done) Step();
    }

    void Raise()
    {
        if (m_dice.Chance(15)) {
            Fail();
            return;
        }
        static const char* const kinds[] = {"throw \"stop\";", "[].pop();", "local x = ::none.x;"};
        // (A failed lookup in a thread keeps the thread from being let go
        // of by the host: not a save's matter, left out there.)
        Emit(kinds[m_dice.Below(Current().kind == Routine::Thread ? 2 : 3)]);
        const uint64_t raise = Stamp();
        Note(Who() + " raises");
        // Down the coroutines to the try that catches it: what it leaves is
        // let go of only after the cut.
        std::vector<int> left;
        int at = m_current;
        bool reported = false;
        for (;;) {
            Routine& r = m_routines[static_cast<size_t>(at)];
            if (!r.tries.empty()) {
                Cut(std::max(r.tries.back(), RestartOf(r)), raise);
                r.tries.pop_back();
                // The catch writes again through a cut file now and then: a
                // retry takes it back.
                m_current = at;
                std::string retry;
                const int i = m_dice.Chance(30) ? PickFile(true) : -1;
                if (i >= 0) {
                    const int word = ++m_words;
                    retry = Ref(i) + ".writeInteger(" + std::to_string(word) + "); ";
                    Write(i, word);
                    Note(Who() + " catches and writes " + std::to_string(i) + " again");
                }
                r.code += "} catch (e) { " + retry + "}\n";
                break;
            }
            left.push_back(at);
            if (r.kind == Routine::Callback) {
                // The engine catches a callback's error: cut from its call.
                // The game stops with the error's box.
                Cut(r.restart, raise);
                Report();
                Note("the game stops");
                m_story->ending = Ending::Uncaught;
                m_over = true;
                break;
            }
            if (r.kind == Routine::Main) {
                Cut(RestartOf(r), raise);
                Report();
                Note("the game stops");
                m_story->ending = Ending::Uncaught;
                m_over = true;
                break;
            }
            // A thread's wakeup reports it where the thread raised it; the
            // wakeup raises it again in the main script, as does a resume.
            if (r.kind == Routine::Thread && r.woken && !reported) {
                Report();
                reported = true;
            }
            at = 0;
        }
        for (int k : left) Finish(m_routines[static_cast<size_t>(k)]);
    }

    // An import of a file that does not compile, straight or from a
    // _tostring after it wrote: no try catches it, and the game stops.
    void Fail()
    {
        const int i = OpenGlobal();
        if (i >= 0 && m_dice.Chance(40)) {
            const int word = ++m_words;
            Emit("local s = \"\" + ::Failing(" + Ref(i) + ", " + std::to_string(word) + ");");
            Write(i, word);
            Note(Who() + " calls a _tostring that writes " + std::to_string(i) + " and imports a broken file");
        } else {
            Emit("::Import(\"bad.nut\");");
            Note(Who() + " imports a broken file");
        }
        const uint64_t raise = Stamp();
        // Everything the host's latest call of the script ran: the callback,
        // or the main script's frame with what it resumed and woke.
        const bool callback = Current().kind == Routine::Callback;
        Cut(callback ? Current().restart : m_wake, raise);
        Note("the game stops");
        m_story->ending = Ending::Uncaught;
        m_over = true;
        Finish(Current());
        if (!callback) Finish(m_routines[0]);
    }

    void End()
    {
        if (m_dice.Chance(40)) {
            m_story->ending = Ending::Waiting;
            Emit("while (true) ::Suspend();");
            Note("the main script waits until the game ends");
            m_story->callbacksBeforeWake.push_back(0);
        } else {
            m_story->ending = Ending::Done;
            Emit("::out <- \"end\";");
            Note("the main script ends");
        }
        m_over = true;
    }

    std::string Close(Routine& r)
    {
        std::string text = r.code;
        for (size_t t = 0; t < r.tries.size(); t++) text += "} catch (e) { ::out += \"wrong\"; }\n";
        return text;
    }

    std::string Script()
    {
        std::string defs =
            "::out <- \"\";\n"
            "class Dropping { f = null; w = 0; constructor(file, word) { f = file; w = word; }\n"
            "  function _tostring() { f.writeInteger(w); throw \"dropped\"; } }\n"
            "class Failing extends Dropping { function _tostring() { f.writeInteger(w); ::Import(\"bad.nut\"); } }\n";
        std::string callbacks = "::callbacks <- [";
        for (size_t k = 1; k < m_routines.size(); k++) {
            Routine& r = m_routines[k];
            const std::string body = Close(r);
            switch (r.kind) {
            case Routine::Generator: defs += "function " + r.name + "() {\n" + body + "return;\nyield 0;\n}\n"; break;
            case Routine::Thread: defs += "function " + r.name + "() {\n" + body + "}\n"; break;
            case Routine::Callback:
                defs += "function " + r.name + "() {\n" + body + "}\n";
                callbacks += r.name + ", ";
                break;
            default: break;
            }
        }
        defs += callbacks + "];\n::called <- 0;\nHold(function() { ::callbacks[::called++](); });\n";
        for (int i : Globals()) defs += "::f" + std::to_string(i) + " <- ::SQFile(\"f" + std::to_string(i) + "\");\n";
        if (m_handler)
            defs += "seterrorhandler(function(e) { if (::f" + std::to_string(m_handlerFile) + ".isOpened()) ::f" +
                    std::to_string(m_handlerFile) + ".writeInteger(" + std::to_string(kHandlerWord) + "); });\n";
        return defs + Close(m_routines[0]);
    }

    Dice& m_dice;
    const std::vector<std::string>& m_paths;
    Story* m_story = nullptr;
    std::vector<Routine> m_routines;
    std::vector<SaveFile> m_files;
    bool m_windingDown = false;
    int m_current = 0;
    int m_waiter = 0;  // the coroutine waiting for the frame the callbacks run in
    uint64_t m_clock = 0;
    uint64_t m_wake = 0;  // where the main script last woke
    int m_words = 0x100;
    int m_callbacks = 0;
    bool m_handler = false;
    int m_handlerFile = -1;
    bool m_over = false;
};

class ScriptSaveShapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = ZeltaTest::MakeTempDir("shapes");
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

    // Runs the story as the host would and ends the game; a message for each
    // thing that came out wrong.
    std::string Check(const Story& story, const std::vector<std::string>& paths)
    {
        program.files.files["media/script/bad.nut"] = "local x = = 1\n";
        program.RunMain(story.precompiled ? OstrelTest::ScriptImage(compiler, story.script).Bytes() : story.script);
        for (size_t frame = 0; frame < story.callbacksBeforeWake.size(); frame++) {
            for (int c = 0; c < story.callbacksBeforeWake[frame]; c++) program.CallHeld();
            if (frame + 1 < story.callbacksBeforeWake.size() || !story.stoppedByCallback) program.Frames(1);
        }
        std::string wrong;
        if (program.Global("out") != (story.ending == Ending::Done ? "end" : ""))
            wrong += "the script came to \"" + program.Global("out") + "\"\n";
        // The game ends: whatever the script still holds is let go of.
        program.host->close();
        std::vector<std::string> names;
        for (size_t i = 0; i < paths.size(); i++) {
            const std::string left = ZeltaTest::ReadWholeFile(paths[i]);
            if (left != story.expected[i])
                wrong += "save " + std::to_string(i) + " left " + Hex(left) + ", not " + Hex(story.expected[i]) + "\n";
            names.push_back(std::filesystem::path(paths[i]).filename().string());
        }
        if (ZeltaTest::FolderEntries(folder) != names) wrong += "other files are left beside the saves\n";
        if (!wrong.empty()) wrong = story.trace + wrong + "--- script ---\n" + story.script;
        return wrong;
    }

    // Runs `count` stories from `seed`; fails with the first few that come
    // out wrong and the number of all of them.
    void Run(uint32_t seed, int count)
    {
        Dice dice(seed);
        int failed = 0, finished = 0, cut = 0;
        for (int n = 0; n < count; n++) {
            const std::vector<std::string> paths = FreshSaves(1 + static_cast<size_t>(dice.Below(4)));
            const Story story = StoryMaker(dice, paths).Make();
            finished += story.finished;
            cut += story.cut;
            const std::string wrong = Check(story, paths);
            if (wrong.empty()) continue;
            if (++failed <= 3) ADD_FAILURE() << "story " << n << " of seed " << seed << "\n" << wrong;
        }
        EXPECT_EQ(failed, 0) << "of " << count << " stories from seed " << seed;
        std::printf("%d stories from seed %u (%d finished saves, %d cut), %d wrong\n", count, seed, finished, cut,
                    failed);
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

    StateProgram program;
    std::string folder;
    HSQUIRRELVM compiler = nullptr;
};

TEST_F(ScriptSaveShapes, ErrorsCutOnlyTheirStretchAndEverythingElseCompletes)
{
    const char* count = std::getenv("ZELTA_SAVE_STORIES");
    const char* seed = std::getenv("ZELTA_SAVE_STORIES_SEED");
    Run(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261215, count ? std::atoi(count) : 600);
}

}  // namespace
