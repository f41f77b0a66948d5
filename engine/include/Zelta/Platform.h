#pragma once

#include <string>

#include "Zelta/Export.h"
#include "Zelta/Window.h"

namespace Zelta {

class CCore;

// Process set-up for a game, run by the root: priority, processor count and
// features. No thread is kept on chosen processors: the GL driver and the audio
// library start their threads from the main thread, and each would inherit
// its mask.
ZELTA_API void InitializeSystemPlatform(CCore* root);
ZELTA_API void FinalizeSystemPlatform();
ZELTA_API int IsSuportSSE();
ZELTA_API int IsSuportTouch();
ZELTA_API HINSTANCE GetDllModuleHandle();
// Fills the machine's description texts; those it cannot learn stay as they were.
ZELTA_API void GetDeviceName(std::string& operatingSystem, std::string& processor, std::string& physicalMemory,
                             std::string& directXVersion, std::string& displayAdapter, std::string& displayMemory);

// Message box styles: the button set in the low four bits, the icon, and
// which button Enter chooses.
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x00000006;
constexpr unsigned MB_ICONERROR = 0x00000010;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONWARNING = 0x00000030;
constexpr unsigned MB_ICONINFORMATION = 0x00000040;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_DEFBUTTON4 = 0x00000300;

// What a message box answers: the button chosen, or 0 when no box could be
// shown.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// A dialog with the style's buttons and icon when the machine has a screen,
// waiting for the player's choice; however long the text, the box fits the
// screen. Where no box can be shown (no screen, no font, a window the window
// system refuses) the text goes to standard error, nothing waits for a
// player and the answer is 0, which no button gives.
ZELTA_API int ShowMessageBox(const char* text, const char* title, unsigned style);

// Debug output for the game program; prints nothing.
class ZELTA_API CDebug {
public:
    CDebug() = default;
    explicit CDebug(const char* format, ...);
    CDebug(const CDebug&) {}
    CDebug& operator=(const CDebug&) { return *this; }
    virtual ~CDebug() = default;
    virtual void Print(const char* format, ...);
};

}  // namespace Zelta

namespace Zelta::Platform {

// SIGINT, SIGTERM and SIGHUP (the terminal that started the program
// closed) close the program cleanly: the first one asks the root's window to
// close at the next frame update, as its close button would (a modal dialog
// or message box open then closes first, as its own close button would); it
// also gives all three signals back their default action, so a second one
// ends the process at once even when the program is stuck inside a frame.
// From then on, too, a write to a pipe or socket whose reader has gone fails
// (EPIPE) instead of ending the program (SIGPIPE), and so does a write past
// the file size the process may write (EFBIG, not SIGXFSZ); both signals
// are caught and let go, not ignored, so every program this one starts has
// them at their default actions. 0, or -1 when a handler could not be
// installed.
ZELTA_API int InstallCloseSignals();

// Whether the program can show itself: 0 when the display the environment
// names (DISPLAY, WAYLAND_DISPLAY) opens, or when a driver that draws
// offscreen was asked for (SDL_VIDEODRIVER=offscreen or dummy) or no display
// is named, where it runs unseen; -1 when the display named cannot be
// opened, with the reason in *reason.
ZELTA_API int CheckDisplay(std::string* reason);

// True once the desktop took the program's display or a window of the
// program away: the connection to the X server broke, or another program
// destroyed one of its windows. A start that fails after that ends as the
// game's close does.
ZELTA_API bool DesktopLost();

}  // namespace Zelta::Platform
