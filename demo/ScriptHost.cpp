/*
 * Runs the demo's Squirrel scripts and gives them functions for files, input, sound and drawing.
 * The constructor opens the VM, stores the host in it and registers the functions, so each static
 * callback can find its way back through From. RunEntry executes the main script, whose top-level
 * code defines the functions that CallFrame later looks up by name. Callbacks read their arguments
 * from the VM stack and pass them to the services; apart from the core, a service may be null, and
 * the script then gets a neutral value such as false, 0, -1 or null.
 */
#include "ScriptHost.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Painter.h"
#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "Zelta/Input.h"
#include "Zelta/Sound.h"
#include "sqstdaux.h"
#include "sqstdmath.h"
#include "sqstdstring.h"

namespace Demo {

namespace {

using Zelta::IFile;
using Zelta::Ref;

// Script output goes to stdout as it is; errors and call stacks reach the
// same function through the standard error handlers.
void PrintToStdout(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

// Engine key codes (scan-code set 1) the demo script uses by name.
struct NamedKey {
    const char* name;
    SQInteger code;
};
// The constructor turns these into script constants, so a script writes keyState(KEY_LEFT). A code
// must lie between 1 and 255, or KeyState reports 0 for it.
constexpr NamedKey kKeys[] = {
    {"KEY_ESCAPE", 0x01}, {"KEY_RETURN", 0x1C}, {"KEY_SPACE", 0x39},
    {"KEY_LEFT", 0xCB},   {"KEY_RIGHT", 0xCD},  {"KEY_UP", 0xC8},
    {"KEY_DOWN", 0xD0},
};

// Errors go to stderr after whatever the script printed so far, so the two
// streams read in order.
__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Index 1 is the script's "this", so the first argument has index 2. An argument that was not
// passed leaves the fallback in place.
SQInteger OptionalInteger(HSQUIRRELVM v, SQInteger index, SQInteger fallback)
{
    SQInteger value = fallback;
    if (sq_gettop(v) >= index) sq_getinteger(v, index, &value);
    return value;
}

}  // namespace

ScriptHost::ScriptHost(const ScriptServices& services) : m_services(services)
{
    m_vm = sq_open(1024);
    // From dereferences this pointer unchecked, so it must be set before any script code runs.
    sq_setforeignptr(m_vm, this);
    sq_setprintfunc(m_vm, PrintToStdout);
    // Affects only code compiled afterwards, so it comes before the first script is loaded; call
    // stacks take their line information from it.
    sq_enabledebuginfo(m_vm, SQTrue);
    // The library registration functions add their entries to the table on top of the stack, so
    // the root table is pushed for them and popped afterwards.
    sq_pushroottable(m_vm);
    sqstd_register_mathlib(m_vm);
    sqstd_register_stringlib(m_vm);
    sqstd_seterrorhandlers(m_vm);
    sq_pop(m_vm, 1);

    // The count includes "this"; a negative one is a minimum. In the mask "." takes anything, "s"
    // a string and "n" a number. For draw, -4 with ".snnnn" demands a name, x and y, and checks
    // width and height only if they are passed. The callbacks rely on these checks: they fetch
    // strings without testing the result, so a looser mask could leave them with a null name.
    Register("readText", ReadText, 2, ".s");
    Register("include", Include, 2, ".s");
    Register("frameCount", FrameCount, 1, ".");
    Register("time", Time, 1, ".");
    Register("keyState", KeyState, 2, ".n");
    Register("mouse", Mouse, 1, ".");
    Register("screenSize", ScreenSize, 1, ".");
    Register("quit", Quit, 1, ".");
    Register("canDraw", CanDraw, 1, ".");
    Register("offscreen", Offscreen, 1, ".");
    Register("clear", Clear, 4, ".nnn");
    Register("draw", Draw, -4, ".snnnn");
    Register("fill", Fill, -9, ".nnnnnnnnn");
    Register("text", Text, -4, ".snnn");
    Register("playSound", PlaySound, 2, ".s");
    Register("soundPlaying", SoundPlaying, 2, ".n");
    Register("soundLength", SoundLength, 2, ".n");
    // The compiler puts the values of constants into the code it generates, so they must exist
    // before a script that names them is compiled.
    for (const NamedKey& key : kKeys) SetConstant(key.name, key.code);
}

ScriptHost::~ScriptHost()
{
    // Only the VM is closed here. The services belong to the caller, which destroys the host
    // before releasing them.
    if (m_vm) sq_close(m_vm);
}

ScriptHost& ScriptHost::From(HSQUIRRELVM v) { return *static_cast<ScriptHost*>(sq_getforeignptr(v)); }

void ScriptHost::Register(const char* name, SQFUNCTION function, SQInteger paramCount, const char* typeMask)
{
    sq_pushroottable(m_vm);
    sq_pushstring(m_vm, name, -1);
    sq_newclosure(m_vm, function, 0);
    // The parameter check and the name apply to the closure on top of the stack, so both are set
    // before sq_newslot takes the name and closure off and leaves the root table.
    sq_setparamscheck(m_vm, paramCount, typeMask);
    sq_setnativeclosurename(m_vm, -1, name);
    sq_newslot(m_vm, -3, SQFalse);
    sq_pop(m_vm, 1);
}

void ScriptHost::SetConstant(const char* name, SQInteger value)
{
    sq_pushconsttable(m_vm);
    sq_pushstring(m_vm, name, -1);
    sq_pushinteger(m_vm, value);
    sq_newslot(m_vm, -3, SQFalse);
    sq_pop(m_vm, 1);
}

bool ScriptHost::ReadEntry(const char* name, std::string& out)
{
    if (!m_services.files) return false;
    auto file = Ref<IFile>::Adopt(m_services.files->Open(name, 0, Zelta::FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return false;
    const unsigned size = file->Load();
    if (size == 0xFFFFFFFFu) return false;
    const char* data = static_cast<const char*>(file->GetLoadData());
    // An empty entry is valid: null data with size 0 yields an empty string and true, while null
    // data with any other size is a failure. On failure the caller's string is left untouched.
    if (!data && size != 0) return false;
    out.assign(data ? data : "", size);
    return true;
}

ScriptHost::EntryResult ScriptHost::LoadAndRun(const char* name, bool raiseError)
{
    std::string source;
    if (!ReadEntry(name, source)) return EntryResult::Missing;
    // The stack is brought back to this height on each path below. Include runs inside a script's
    // call, so leftovers here would end up among that call's values.
    const SQInteger top = sq_gettop(m_vm);
    // Compile errors are printed by the handler the standard library set.
    if (SQ_FAILED(sq_compilebuffer(m_vm, source.data(), static_cast<SQInteger>(source.size()), name, SQTrue))) {
        sq_settop(m_vm, top);
        return EntryResult::DoesNotCompile;
    }
    sq_pushroottable(m_vm);
    // The root table is passed as "this", so what the script defines at top level becomes global.
    // With raiseError the VM's handler prints the error at once; without it the error stays in the
    // VM for Include to pass on.
    const bool ok = SQ_SUCCEEDED(sq_call(m_vm, 1, SQFalse, raiseError ? SQTrue : SQFalse));
    sq_settop(m_vm, top);
    return ok ? EntryResult::Ran : EntryResult::Failed;
}

bool ScriptHost::RunEntry(const char* name)
{
    // Asks for errors to be raised, so the handler has already printed the reason and call stack
    // when the summary line below is written.
    switch (LoadAndRun(name, true)) {
    case EntryResult::Ran:
        return true;
    case EntryResult::Missing:
        Complain("zelta_demo: no package entry \"%s\"\n", name);
        return false;
    case EntryResult::DoesNotCompile:
        Complain("zelta_demo: \"%s\" does not compile\n", name);
        return false;
    case EntryResult::Failed:
        break;
    }
    Complain("zelta_demo: \"%s\" failed while running\n", name);
    return false;
}

bool ScriptHost::CallFrame(const char* name, unsigned frame)
{
    const SQInteger top = sq_gettop(m_vm);
    sq_pushroottable(m_vm);
    sq_pushstring(m_vm, name, -1);
    // Looked up anew on each call, so a script may replace the function between frames. Only a
    // function written in script is accepted, not a native one.
    if (SQ_FAILED(sq_get(m_vm, -2)) || sq_gettype(m_vm, -1) != OT_CLOSURE) {
        sq_settop(m_vm, top);
        Complain("zelta_demo: the script has no function %s\n", name);
        return false;
    }
    // This second root table is the call's "this"; with the frame number it makes the two
    // parameters given to sq_call.
    sq_pushroottable(m_vm);
    sq_pushinteger(m_vm, static_cast<SQInteger>(frame));
    const bool ok = SQ_SUCCEEDED(sq_call(m_vm, 2, SQFalse, SQTrue));
    // sq_call leaves the closure on the stack. Without this line the stack would grow with each
    // frame.
    sq_settop(m_vm, top);
    if (!ok) Complain("zelta_demo: %s(%u) failed\n", name, frame);
    return ok;
}

// ---- host functions ----------------------------------------------------------

SQInteger ScriptHost::ReadText(HSQUIRRELVM v)
{
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    std::string text;
    if (!From(v).ReadEntry(name, text)) {
        // Null tells a missing entry from an empty one, which comes back as "".
        sq_pushnull(v);
        return 1;
    }
    // The length is given explicitly, so text holding zero bytes is not cut short.
    sq_pushstring(v, text.data(), static_cast<SQInteger>(text.size()));
    return 1;
}

SQInteger ScriptHost::Include(HSQUIRRELVM v)
{
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    // Nothing records what was included before, so including an entry twice runs it twice.
    switch (From(v).LoadAndRun(name, false)) {
    case EntryResult::Ran:
        return 0;
    case EntryResult::Missing:
        // sq_throwerror makes its own copy of the message, so the temporary string may end with
        // this statement.
        return sq_throwerror(v, (std::string("no package entry \"") + name + "\"").c_str());
    case EntryResult::DoesNotCompile:
        return sq_throwerror(v, (std::string("\"") + name + "\" does not compile").c_str());
    case EntryResult::Failed:
        break;
    }
    // The included script's own error goes on unchanged, so whoever catches
    // or reports it sees the reason, and nested includes report it once.
    return SQ_ERROR;
}

SQInteger ScriptHost::PlaySound(HSQUIRRELVM v)
{
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    Zelta::ISound* sound = From(v).m_services.sound;
    // Stays -1 when there is no sound service, no free handle or no player for the file, so a
    // script can test for a negative result.
    SQInteger handle = -1;
    if (sound) {
        const int free = sound->FindFreeHandle(1, 1000);
        if (free > 0 && sound->CreatePlayer(name, 1, free, 1, 0) == 0) {
            sound->Play(free, 1, 0, 0, -1);
            handle = free;
        }
    }
    sq_pushinteger(v, handle);
    return 1;
}

SQInteger ScriptHost::SoundPlaying(HSQUIRRELVM v)
{
    Zelta::ISound* sound = From(v).m_services.sound;
    // Without sound this is false, so a script that waits for a sound to end does not wait
    // forever.
    sq_pushbool(v, sound && sound->IsPlaying(static_cast<int>(OptionalInteger(v, 2, -1)), -1) ? SQTrue : SQFalse);
    return 1;
}

SQInteger ScriptHost::SoundLength(HSQUIRRELVM v)
{
    Zelta::ISound* sound = From(v).m_services.sound;
    const int handle = static_cast<int>(OptionalInteger(v, 2, -1));
    sq_pushinteger(v, sound ? static_cast<SQInteger>(sound->GetTotalTime(handle)) : 0);
    return 1;
}

SQInteger ScriptHost::FrameCount(HSQUIRRELVM v)
{
    // The engine's own counter, separate from the number passed to update, which the main loop
    // counts itself.
    sq_pushinteger(v, static_cast<SQInteger>(From(v).m_services.core->GetFrameCount()));
    return 1;
}

SQInteger ScriptHost::Time(HSQUIRRELVM v)
{
    sq_pushinteger(v, static_cast<SQInteger>(From(v).m_services.core->GetTime()));
    return 1;
}

SQInteger ScriptHost::KeyState(HSQUIRRELVM v)
{
    SQInteger key = 0;
    sq_getinteger(v, 2, &key);
    Zelta::IKeyboard* keyboard = From(v).m_services.keyboard;
    // Codes outside the keyboard's range read as "no event".
    sq_pushinteger(v, keyboard && key > 0 && key < 256 ? keyboard->GetKeyState(static_cast<int>(key)) : 0);
    return 1;
}

SQInteger ScriptHost::Mouse(HSQUIRRELVM v)
{
    Zelta::IMouse* mouse = From(v).m_services.mouse;
    const struct {
        const char* name;
        SQInteger value;
    } fields[] = {
        {"x", mouse ? mouse->GetX() : 0},
        {"y", mouse ? mouse->GetY() : 0},
        {"left", mouse ? mouse->GetLeftButtonState() : 0},
    };
    // Each call builds a new table, so one that a script keeps does not change later. Without a
    // mouse the fields are all present and 0.
    sq_newtable(v);
    for (const auto& field : fields) {
        sq_pushstring(v, field.name, -1);
        sq_pushinteger(v, field.value);
        sq_newslot(v, -3, SQFalse);
    }
    return 1;
}

SQInteger ScriptHost::ScreenSize(HSQUIRRELVM v)
{
    Zelta::ICore* core = From(v).m_services.core;
    sq_newarray(v, 0);
    sq_pushinteger(v, static_cast<SQInteger>(core->GetRenderWidth()));
    // Appending pops the value, which puts the array back on top for the next push. The script
    // gets [width, height] of the render size, not of the window.
    sq_arrayappend(v, -2);
    sq_pushinteger(v, static_cast<SQInteger>(core->GetRenderHeight()));
    sq_arrayappend(v, -2);
    return 1;
}

SQInteger ScriptHost::Quit(HSQUIRRELVM v)
{
    ScriptHost& host = From(v);
    // The window closes through its own messages, so the loop sees the quit
    // from the engine the same way a click on the close button would give it.
    if (!host.m_quitRequested) host.m_services.core->Quit();
    // Later calls send no second request. The script's current call still runs to its end; the
    // main loop reads this flag and stops calling update.
    host.m_quitRequested = true;
    return 0;
}

SQInteger ScriptHost::CanDraw(HSQUIRRELVM v)
{
    sq_pushbool(v, From(v).m_services.painter ? SQTrue : SQFalse);
    return 1;
}

SQInteger ScriptHost::Offscreen(HSQUIRRELVM v)
{
    sq_pushbool(v, From(v).m_services.offscreen ? SQTrue : SQFalse);
    return 1;
}

SQInteger ScriptHost::Clear(HSQUIRRELVM v)
{
    Painter* painter = From(v).m_services.painter;
    if (painter) {
        painter->Clear(static_cast<int>(OptionalInteger(v, 2, 0)), static_cast<int>(OptionalInteger(v, 3, 0)),
                       static_cast<int>(OptionalInteger(v, 4, 0)));
    }
    return 0;
}

SQInteger ScriptHost::Draw(HSQUIRRELVM v)
{
    Painter* painter = From(v).m_services.painter;
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    // An omitted width or height becomes 0, which Painter::Draw replaces with the picture's own:
    // draw(name, 10, 20) passes {10, 20, 0, 0}.
    const int rect[4] = {
        static_cast<int>(OptionalInteger(v, 3, 0)),
        static_cast<int>(OptionalInteger(v, 4, 0)),
        static_cast<int>(OptionalInteger(v, 5, 0)),
        static_cast<int>(OptionalInteger(v, 6, 0)),
    };
    // false while the picture is still decoding or when it does not exist.
    sq_pushbool(v, painter && painter->Draw(name, rect) ? SQTrue : SQFalse);
    return 1;
}

// fill(x, y, width, height, red, green, blue, alpha[, blend mode]): false
// when nothing is drawn.
SQInteger ScriptHost::Fill(HSQUIRRELVM v)
{
    Painter* painter = From(v).m_services.painter;
    int values[8];
    // Arguments 2 to 5 are the rectangle and 6 to 9 the colour, hence values + 4 below. In fill(0,
    // 0, 1280, 720, 0, 0, 0, 128) the alpha is values[7], index 10 is absent and the mode becomes
    // 1.
    for (int i = 0; i < 8; ++i) values[i] = static_cast<int>(OptionalInteger(v, 2 + i, 0));
    const int mode = static_cast<int>(OptionalInteger(v, 10, 1));
    sq_pushbool(v, painter && painter->Fill(values, values + 4, mode) ? SQTrue : SQFalse);
    return 1;
}

// text(string, x, y[, size]): false when nothing is drawn.
SQInteger ScriptHost::Text(HSQUIRRELVM v)
{
    Painter* painter = From(v).m_services.painter;
    const SQChar* text = nullptr;
    sq_getstring(v, 2, &text);
    const int x = static_cast<int>(OptionalInteger(v, 3, 0)), y = static_cast<int>(OptionalInteger(v, 4, 0));
    // Painter keeps a font renderer for each different size, so a script should use few sizes
    // rather than animate this one.
    const int size = static_cast<int>(OptionalInteger(v, 5, 28));
    sq_pushbool(v, painter && painter->Text(text, x, y, size) ? SQTrue : SQFalse);
    return 1;
}

}  // namespace Demo
