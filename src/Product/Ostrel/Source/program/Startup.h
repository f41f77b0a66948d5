#pragma once

// The program entry: single instance, command line, package key, settings
// out of "system.qvt", the package list, the application's creation, the
// frame loop and shut-down.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Zelta/Window.h"
#include "program/App.h"
#include "app/IniLoader.h"
#include "app/SystemState.h"

namespace Ostrel {

using PackageKey = std::array<uint8_t, 32>;

// The start-up settings taken from "Setting.ini".
struct StartupSettings {
    int width = 1280;
    int height = 720;
    std::string windowName = "OstrelEngineStudio";
    int soundType = -1;
    int codePage = 932;
    std::string savePath = "dev/Save";
    std::string version = "0.00";
    std::vector<std::string> fontFiles;
};

// The settings entry's bytes, up to the first NUL, as text: UTF-8, else code
// page 932; false when neither fits.
bool decodeSettingsText(const std::string& bytes, WideString& text);

// What the reading above leaves out of the settings entry's bytes because
// they are in an encoding it does not read (UTF-16, known by its byte-order
// mark or its NUL bytes), said for the standard error; empty when it reads
// them all.
std::string settingsEncodingProblem(const std::string& bytes);

// Reads the values the program uses out of parsed settings.
StartupSettings readStartupSettings(const CIniLoader& ini);

// The package key: $QUILLMERE_PACKAGE_KEY (an empty one counts as unset),
// else the file "package.key" in the working directory, else the key the
// program was built with; each is 64 hexadecimal digits with white space
// around them ignored. A malformed key, or a package.key that is no regular
// file or is longer than 4096 bytes, is an error with its message in error,
// never a silent fallback (and never a wait on a pipe). source, when given, receives where the
// key came from, in words. Only nothing at all at "package.key" means no key
// file: one that is there and cannot be read is an error, with the
// system's reason.
std::optional<PackageKey> loadPackageKey(std::string& error, std::string* source = nullptr);
// 64 hexadecimal digits, white space around them ignored.
std::optional<PackageKey> parsePackageKey(const std::string& text);

// "patch/name" for everything in folder whose name ends in ".qvt" in any
// letter case (what is no package is refused, and said, when mounted), with the name lower-cased (A-Z only), in byte order and
// once per lower-cased name.
std::vector<std::string> listPatchPackages(const std::string& folder = "patch");

// The lock file that keeps a second instance from starting: in
// $XDG_RUNTIME_DIR, else (unset, or no lock can be made there) in the
// temporary folder ($TMPDIR, else /tmp). Only a lock another instance holds
// refuses the start; when no lock can be made at all the program runs
// without one.
class SingleInstanceLock {
public:
    SingleInstanceLock();
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    bool held() const { return m_fd >= 0; }
    bool heldByAnother() const { return m_heldByAnother; }
    // The lock file held, by this instance or by another; empty when none.
    const std::string& path() const { return m_path; }
    // Why no lock could be made, one reason per folder tried; empty when a
    // lock is held or another instance holds it.
    const std::string& failure() const { return m_failure; }
    void release();

private:
    int m_fd = -1;
    bool m_heldByAnother = false;
    std::string m_path;
    std::string m_failure;
};

// Builds the application and initialises it: 0 or -1.
int createApplication(int width, int height, const char* windowName, Zelta::HINSTANCE module,
                      CInitializeCallback* callback);

// The hooks the program installs.
Zelta::LRESULT appWindowProcHook(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam);
int appFrameHook();
void registerProgramScriptExtensions();
// Script globals registered by the program.
int isEcoMode();

// The program's exit statuses. A game that ends (its script quits, the
// window's close button, a close signal) and a start the player leaves in
// the launcher end with 0; a start that fails ends with its own status after
// its box or line, so that whoever started the program can tell.
enum ExitStatus : int {
    kExitPlayed = 0,
    kExitNoDisplay = 1,        // the display named cannot be opened
    kExitBadPackageKey = 2,    // the package key is not 64 hexadecimal digits
    kExitNoSettings = 3,       // "Setting.ini" cannot be read out of "system.qvt"
    kExitEngineFailed = 4,     // the engine, its window or a device could not start
    kExitNoSound = 5,          // no sound output can be opened
    kExitScriptFailed = 6,     // the main script's failure ended the game
    kExitAnotherInstance = 255,  // another instance holds the lock
};

// The whole program; returns an ExitStatus.
int programMain(int argc, char** argv);

}  // namespace Ostrel

// Hands the extended configuration to the application and runs the launcher
// (skipped with "--nodlg"); 0 when the player left the launcher.
class CVorhalInitCallback : public Ostrel::CInitializeCallback {
public:
    CVorhalInitCallback(Zelta::HINSTANCE instance_, CVorhalExConfigSerializer* serializer_)
        : instance(instance_), serializer(serializer_)
    {
    }
    int onInitialize(Zelta::ICore* core) override;

    Zelta::HINSTANCE instance;
    CVorhalExConfigSerializer* serializer;
};
