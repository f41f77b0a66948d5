#pragma once

#include <string>

#include "squirrel.h"

namespace Zelta {
class ICore;
class IFileManager;
class IKeyboard;
class IMouse;
class ISound;
}  // namespace Zelta

namespace Demo {

class Painter;

// The engine services a script may reach. None is owned here; the painter
// may be null (then the drawing functions report that nothing is drawn).
struct ScriptServices {
    Zelta::ICore* core = nullptr;
    Zelta::IFileManager* files = nullptr;
    Zelta::IKeyboard* keyboard = nullptr;
    Zelta::IMouse* mouse = nullptr;
    Zelta::ISound* sound = nullptr;
    Painter* painter = nullptr;
    bool offscreen = false;
};

// One script VM with the standard libraries and the demo's host functions:
//   readText(name)       a package entry as a string, null when missing
//   include(name)        compiles and runs a package entry in the root table
//   frameCount()         frames the engine has run
//   time()               milliseconds of the engine clock
//   keyState(key)        0 none, 1 pressed, 2 held, 3 released (KEY_* names)
//   mouse()              {x, y, left} in virtual-screen pixels
//   screenSize()         [width, height] of the virtual screen
//   quit()               asks the window to close; the loop ends on quit
//   canDraw()            true when the renderer is drawing this run
//   offscreen()          true when nobody watches (no window shown)
//   clear(r, g, b)       clears the virtual screen
//   draw(name, x, y [, w, h [, alpha]])  draws a package picture
//   playSound(name)      streams a package sound once; its handle, or -1
//   soundPlaying(handle) true while that sound plays
//   soundLength(handle)  its length in ms (0 for no such sound)
class ScriptHost {
public:
    explicit ScriptHost(const ScriptServices& services);
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Loads, compiles and runs a package entry. False (with the reason on
    // stderr) when the entry is missing, does not compile or throws.
    bool RunEntry(const char* name);
    // Calls the script's function name(frame). False when the call throws
    // or the function is missing.
    bool CallFrame(const char* name, unsigned frame);
    bool QuitRequested() const { return m_quitRequested; }

private:
    enum class EntryResult { Ran, Missing, DoesNotCompile, Failed };

    static ScriptHost& From(HSQUIRRELVM v);
    // Loads, compiles and runs a package entry; a runtime error goes to the
    // error handler only when raiseError is set.
    EntryResult LoadAndRun(const char* name, bool raiseError);
    void Register(const char* name, SQFUNCTION function, SQInteger paramCount, const char* typeMask);
    void SetConstant(const char* name, SQInteger value);
    // The entry's bytes, or false when no mounted package holds it.
    bool ReadEntry(const char* name, std::string& out);

    static SQInteger ReadText(HSQUIRRELVM v);
    static SQInteger Include(HSQUIRRELVM v);
    static SQInteger FrameCount(HSQUIRRELVM v);
    static SQInteger Time(HSQUIRRELVM v);
    static SQInteger KeyState(HSQUIRRELVM v);
    static SQInteger Mouse(HSQUIRRELVM v);
    static SQInteger ScreenSize(HSQUIRRELVM v);
    static SQInteger Quit(HSQUIRRELVM v);
    static SQInteger CanDraw(HSQUIRRELVM v);
    static SQInteger Offscreen(HSQUIRRELVM v);
    static SQInteger Clear(HSQUIRRELVM v);
    static SQInteger Draw(HSQUIRRELVM v);
    static SQInteger Fill(HSQUIRRELVM v);
    static SQInteger Text(HSQUIRRELVM v);
    static SQInteger PlaySound(HSQUIRRELVM v);
    static SQInteger SoundPlaying(HSQUIRRELVM v);
    static SQInteger SoundLength(HSQUIRRELVM v);

    ScriptServices m_services;
    HSQUIRRELVM m_vm = nullptr;
    bool m_quitRequested = false;
};

}  // namespace Demo
